/*
 * dbu_dump.cpp - the repository dump file.
 *
 * Writer: prints dump elements (headers, sections, tables, records and
 * typed fields) to standard output.  Reader: reads and checks the same
 * elements from the process's one buffered standard-input stream, one
 * character at a time with the stream's one-character push-back, so that
 * other readers of standard input in this process (the credential answers
 * before the dump) lose nothing to read-ahead.
 *
 * The reader is strict and forward-only: any character other than the one
 * the format requires, the end of input included, stops the process with
 * "Illegal data in input stream, aborting\n" and exit status 1.  A dump is
 * outside input, so every store into a caller's buffer is bounded by that
 * buffer's size, every loop that reads to a line end or reads digits also
 * stops at the end of input, and lengths are digits with an upper bound.
 * Characters are always handled as int, so the end of input is distinct
 * from the data byte 255.
 *
 * Text encoding: a backslash is written as two backslashes, a byte below 32
 * as a backslash and the character byte + 32, every other byte as itself; a
 * LF after each full group of 80 value bytes that has more after it, and one
 * LF at the end.  Binary encoding: two letters 'A' + high nibble, 'A' + low
 * nibble per byte, a LF after each full group of 40 bytes with more after
 * it, one LF at the end.
 */
#include "dbu_dump.h"

#include "message.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int numrecs = 0;
int cntoutput = 1;

/* Value of the last header read. */
static char dbu_header_buf[DBU_DUMP_HEADER_MAX + 1];

static void (*dbu_stop_hook)(void) = nullptr;

#define TEXT_GROUP 80
#define BINARY_GROUP 40

/* A broken promise of the caller (not of the input): stop at once. */
#define DBU_DUMP_ASSERT(expr)                                                   \
    do {                                                                        \
        if (!(expr)) {                                                          \
            fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #expr,  \
                    "src/dbutil/dbu_dump", __LINE__);                           \
            fflush(stderr);                                                     \
            abort();                                                            \
        }                                                                       \
    } while (0)

void dbu_dump_set_stop_hook(void (*hook)(void))
{
    dbu_stop_hook = hook;
}

/* Reports text at error type and ends the process with exit status 1. */
[[noreturn]] static void dbu_stop(const char *text)
{
    Message_out(MESSAGE_ERROR, "%s", text);
    if (dbu_stop_hook != nullptr)
        dbu_stop_hook();
    exit(1);
}

[[noreturn]] static void dbu_illegal(void)
{
    dbu_stop("Illegal data in input stream, aborting\n");
}

/* ------------------------------------------------------------------------
 * Writer
 * ------------------------------------------------------------------------ */

static void dbu_checked_write(int written)
{
    if (written < 1)
        dbu_stop("Unable to write, aborting\n");
}

void putversion(const char *value)
{
    dbu_checked_write(printf("version %s\n", value));
}

void putplatform(const char *value)
{
    dbu_checked_write(printf("platform %s\n", value));
}

void putschemaversion(const char *value)
{
    dbu_checked_write(printf("schemaversion %s\n", value));
}

void puttable(const char *name)
{
    if (cntoutput)
        numrecs = 0;
    dbu_checked_write(printf("table %s\n", name));
}

void puttblend(const char *name)
{
    if (cntoutput)
        Message_out(MESSAGE_INFO, "%d records.\n", numrecs);
    dbu_checked_write(printf("tblend %s (%d)\n", name, numrecs));
}

void putrecord(void)
{
    fputs("rs\n", stdout);
}

void putrecend(void)
{
    if (cntoutput) {
        numrecs++;
        if (numrecs % 1000 == 0)
            Message_out(MESSAGE_INFO, ".");
    }
    fputs("re\n", stdout);
}

void putinteger(const char *text)
{
    if (text == nullptr)
        fputs("in\n", stdout);
    else
        printf("i:%s\n", text);
}

void putfloat(const char *text)
{
    if (text == nullptr)
        fputs("fn\n", stdout);
    else
        printf("f:%s\n", text);
}

void putstr(char *text)
{
    if (text == nullptr) {
        fputs("sn\n", stdout);
        return;
    }
    if (strchr(text, '\n') != nullptr) {
        char *to = text;
        for (const char *from = text; *from != '\0'; from++)
            if (*from != '\n')
                *to++ = *from;
        *to = '\0';
        Message_out(MESSAGE_WARNING,
                    "Newline encountered in string attribute, removing newline (new value %s).\n",
                    text);
    }
    printf("s:%s\n", text);
}

void encode_text(const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; i++) {
        if (i > 0 && i % TEXT_GROUP == 0)
            putchar('\n');
        unsigned char b = bytes[i];
        if (b == '\\') {
            putchar('\\');
            putchar('\\');
        } else if (b < 32) {
            putchar('\\');
            putchar(b + 32);
        } else {
            putchar(b);
        }
    }
    putchar('\n');
}

void encode_binary(const unsigned char *bytes, int n)
{
    for (int i = 0; i < n; i++) {
        if (i > 0 && i % BINARY_GROUP == 0)
            putchar('\n');
        putchar('A' + (bytes[i] >> 4));
        putchar('A' + (bytes[i] & 0x0f));
    }
    putchar('\n');
}

void puttext(const char *text)
{
    if (text == nullptr) {
        fputs("tn\n", stdout);
        return;
    }
    int n = (int)strlen(text);
    printf("tx%d\n", n);
    encode_text((const unsigned char *)text, n);
    fputs("te\n", stdout);
}

void putbinary(const char *value)
{
    if (value == nullptr) {
        fputs("bn\n", stdout);
        return;
    }
    const unsigned char *v = (const unsigned char *)value;
    unsigned long n = ((unsigned long)v[0] << 24) | ((unsigned long)v[1] << 16) |
                      ((unsigned long)v[2] << 8) | (unsigned long)v[3];
    if (n == 0) {
        fputs("bn\n", stdout);
        return;
    }
    printf("bi%lu\n", n);
    encode_binary(v + 4, (int)n);
    fputs("be\n", stdout);
}

int put_section_start(const char *name)
{
    if (name == nullptr)
        fputs("Section START\n", stdout);
    else
        printf("Section START %s\n", name);
    return 1;
}

int put_section_item(char *item)
{
    putstr(item);
    return 1;
}

int put_section_end(void)
{
    fputs("Section END\n", stdout);
    return 1;
}

/* ------------------------------------------------------------------------
 * Reader
 * ------------------------------------------------------------------------ */

int nextchr(void)
{
    int c;
    do {
        c = getc_unlocked(stdin);   /* one thread reads the dump */
    } while (c == '\r');
    return c;
}

void unnextchr(int c)
{
    if (c != EOF)
        ungetc(c, stdin);
}

void reqchr(int c)
{
    if (nextchr() != c)
        dbu_illegal();
}

void reqstr(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++)
        reqchr(*p);
}

/* Skips the rest of a line, its LF included. */
static void dbu_skip_line(void)
{
    for (;;) {
        int c = nextchr();
        if (c == '\n')
            return;
        if (c == EOF)
            dbu_illegal();
    }
}

/*
 * Optional header line.  The keyword is compared character by character; at
 * the first one that differs, that character is pushed back and the header
 * is absent (what matched before stays consumed).  Then the separator must
 * follow, else it is pushed back and the header is absent.  The value is
 * read up to LF; at most DBU_DUMP_HEADER_MAX characters are stored.  When
 * the buffer is full the line end is still taken if it follows at once, so
 * that a value of exactly that length leaves nothing behind; a longer value
 * leaves the rest of its line for the next element's reader.
 */
char *getheader(const char *keyword, int separator)
{
    for (const unsigned char *p = (const unsigned char *)keyword; *p != '\0'; p++) {
        int c = nextchr();
        if (c != *p) {
            unnextchr(c);
            return nullptr;
        }
    }
    int c = nextchr();
    if (c != separator) {
        unnextchr(c);
        return nullptr;
    }
    int n = 0;
    for (;;) {
        c = nextchr();
        if (c == '\n')
            break;
        if (c == EOF)
            dbu_illegal();
        dbu_header_buf[n++] = (char)c;
        if (n == DBU_DUMP_HEADER_MAX) {
            c = nextchr();
            if (c != '\n')
                unnextchr(c);
            break;
        }
    }
    dbu_header_buf[n] = '\0';
    return dbu_header_buf;
}

char *getversion(void)
{
    return getheader("version", ' ');
}

char *getplatform(void)
{
    return getheader("platform", ' ');
}

char *getschemaversion(void)
{
    return getheader("schemaversion", ' ');
}

void gettable(const char *name)
{
    numrecs = 0;
    reqstr("table ");
    reqstr(name);
    reqchr('\n');
}

void gettblend(void)
{
    reqstr("tblend");
    dbu_skip_line();
    Message_out(MESSAGE_INFO, "%d records.\n", numrecs);
}

int getrecord(void)
{
    int c = nextchr();
    if (c == 'r') {
        reqchr('s');
        reqchr('\n');
        return 1;
    }
    if (c == 't') {
        unnextchr(c);
        return 0;
    }
    dbu_illegal();
}

void getrecend(void)
{
    numrecs++;
    if (numrecs % 1000 == 0)
        Message_out(MESSAGE_INFO, ".");
    reqchr('r');
    reqchr('e');
    reqchr('\n');
}

int geteol_ex(int tag, char *buf, int maxlen, int bufsize)
{
    DBU_DUMP_ASSERT(buf != nullptr && bufsize >= 1);
    DBU_DUMP_ASSERT(maxlen == -1 || (maxlen > 0 && maxlen <= bufsize));

    reqchr(tag);
    int c = nextchr();
    if (c == 'n') {
        reqchr('\n');
        return 0;
    }
    unnextchr(c);
    reqchr(':');

    /* Characters stored at most, and whether more than that is a cut
     * (maxlen given) or illegal data (the value must fit). */
    int keep = (maxlen == -1) ? bufsize - 1 : maxlen - 1;
    int n = 0;
    bool cut = false;
    for (;;) {
        c = nextchr();
        if (c == '\n')
            break;
        if (c == EOF)
            dbu_illegal();
        if (n < keep) {
            buf[n++] = (char)c;
        } else if (maxlen == -1) {
            dbu_illegal();
        } else {
            cut = true;
        }
    }
    buf[n] = '\0';
    return cut ? -1 : 1;
}

int getinteger(char *buf, int bufsize)
{
    return geteol_ex('i', buf, -1, bufsize);
}

int getfloat(char *buf, int bufsize)
{
    return geteol_ex('f', buf, -1, bufsize);
}

int getstr(char *buf, int bufsize)
{
    return geteol_ex('s', buf, -1, bufsize);
}

int getstr_ex(char *buf, int maxlen, int bufsize)
{
    return geteol_ex('s', buf, maxlen, bufsize);
}

/* The length of a text or binary field: decimal digits up to LF (LF at once
 * is 0), at most DBU_DUMP_MAXLEN; anything else is illegal data. */
static int dbu_get_length(void)
{
    long len = 0;
    for (;;) {
        int c = nextchr();
        if (c == '\n')
            return (int)len;
        if (c < '0' || c > '9')
            dbu_illegal();
        len = len * 10 + (c - '0');
        if (len > DBU_DUMP_MAXLEN)
            dbu_illegal();
    }
}

void decode_text(char *buf, int n)
{
    for (int i = 0; i < n; i++) {
        if (i > 0 && i % TEXT_GROUP == 0)
            reqchr('\n');
        int c = nextchr();
        if (c == EOF)
            dbu_illegal();
        if (c == '\\') {
            c = nextchr();
            if (c == EOF)
                dbu_illegal();
            if (c != '\\')
                c = (c - 32) & 0xff;
        }
        buf[i] = (char)c;
    }
    reqchr('\n');
}

void decode_binary(char *buf, int n)
{
    for (int i = 0; i < n; i++) {
        if (i > 0 && i % BINARY_GROUP == 0)
            reqchr('\n');
        int c1 = nextchr();
        if (c1 == EOF)
            dbu_illegal();
        int c2 = nextchr();
        if (c2 == EOF)
            dbu_illegal();
        buf[i] = (char)((16 * (c1 - 'A') + (c2 - 'A')) & 0xff);
    }
    reqchr('\n');
}

int gettext(char **buf, int *capacity)
{
    DBU_DUMP_ASSERT(buf != nullptr && *buf != nullptr && capacity != nullptr && *capacity >= 0);

    reqchr('t');
    int c = nextchr();
    if (c == 'n') {
        reqchr('\n');
        return 0;
    }
    unnextchr(c);
    reqchr('x');
    int len = dbu_get_length();
    if (len > *capacity) {
        char *grown = (char *)realloc(*buf, (size_t)len + 1);
        if (grown == nullptr)
            dbu_stop("Out of memory, cannot gettext\n");
        *buf = grown;
        *capacity = len;
    }
    decode_text(*buf, len);
    (*buf)[len] = '\0';
    reqchr('t');
    reqchr('e');
    reqchr('\n');
    return len;
}

int getbinary(char *buf, int bufsize)
{
    DBU_DUMP_ASSERT(buf != nullptr && bufsize >= 4);

    reqchr('b');
    int c = nextchr();
    int len = 0;
    bool isnull = (c == 'n');
    if (isnull) {
        reqchr('\n');
    } else {
        unnextchr(c);
        reqchr('i');
        len = dbu_get_length();
        if (len > bufsize - 4)
            dbu_illegal();
        decode_binary(buf + 4, len);
    }
    unsigned int u = (unsigned int)len;
    buf[0] = (char)((u >> 24) & 0xff);
    buf[1] = (char)((u >> 16) & 0xff);
    buf[2] = (char)((u >> 8) & 0xff);
    buf[3] = (char)(u & 0xff);
    if (!isnull) {
        reqchr('b');
        reqchr('e');
        reqchr('\n');
    }
    return len;
}

void get_section_start(const char *name)
{
    reqstr("Section START");
    if (name != nullptr) {
        reqchr(' ');
        reqstr(name);
    }
    reqchr('\n');
}

int get_next_section_item(char *buf, int maxlen, int bufsize)
{
    int c = nextchr();
    unnextchr(c);
    if (c == 'S') {
        reqstr("Section END\n");
        return 0;
    }
    return getstr_ex(buf, maxlen, bufsize);
}
