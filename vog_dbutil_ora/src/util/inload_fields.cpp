/*
 * inload_fields.cpp - the machinery under the table loaders
 * (inload_fields.h): the field readers, which refuse a value that does not
 * fit its buffer, a null where the layout allows none and a number text
 * that holds no number before anything of the record is written; the
 * growable text and binary buffers; the table statements and commits; the
 * array writes of a batch and the temporary LOBs of its values.
 *
 * Memory: the buffers are plain heap blocks owned by the loader that
 * declares them, growing to the longest value of its table; the LOB
 * locators of a batch are allocated once per loader.
 */
#include "inload_fields.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbu_dump.h"
#include "dbu_util.h"
#include "message.h"

/* Integer and float texts are read into a buffer of this size. */
#define INLOAD_NUMBER_SIZE 64

/* ---- reading fields ------------------------------------------------------- */

[[noreturn]] void refuse(const Rec &r, const char *field, const char *what)
{
    batch_flush_at_exit();   /* the rows read before this record go first */
    Message_out(MESSAGE_ERROR, "Record %d of table %s: %s %s, terminating\n", r.number, r.table,
                field, what);
    exit(1);
}

[[noreturn]] void out_of_memory(const char *table)
{
    batch_flush_at_exit();
    Message_out(MESSAGE_ERROR, "Out of memory, cannot load %s\n", table);
    exit(1);
}

[[noreturn]] void sql_failed_code(const char *label, int code)
{
    Dbu_failed(label, code);
    exit(1);
}

[[noreturn]] void sql_failed(const char *label)
{
    sql_failed_code(label, sqlca.sqlcode);
}

[[noreturn]] void insert_failed_code(const char *table, int code)
{
    Message_out(MESSAGE_ERROR, "Failed to add record to table %s (%d), terminating\n", table, code);
    exit(1);
}

[[noreturn]] void insert_failed(const char *table)
{
    insert_failed_code(table, sqlca.sqlcode);
}

/* Scans an integer text as "%d" does (blanks, sign, digits; anything after
 * the number is ignored) into a 32-bit int.  0 when the text holds no
 * number or one outside the 32-bit range. */
static int scan_int(const char *s, int32_t *out)
{
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    int neg = 0;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > (long long)INT32_MAX + 1)
            return 0;
    }
    if (neg)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return 0;
    *out = (int32_t)v;
    return 1;
}

/* Scans a float text as "%f" does into a single-precision float. */
static int scan_float(const char *s, float *out)
{
    char *end;
    errno = 0;
    float f = strtof(s, &end);
    if (end == s)
        return 0;
    *out = f;
    return 1;
}

/* A number field read by get (the reader's getinteger or getfloat) and
 * scanned by scan, refused as `not_number` when it holds none.  1 with a
 * value, 0 for a null (only when nullable; the value is then 0). */
template <class T>
static int read_number(const Rec &r, const char *field, T *v, int nullable, int (*get)(char *, int),
                       int (*scan)(const char *, T *), const char *not_number)
{
    char buf[INLOAD_NUMBER_SIZE];
    if (get(buf, sizeof buf) == 0) {
        if (!nullable)
            refuse(r, field, "is null where no null is allowed");
        *v = 0;
        return 0;
    }
    if (!scan(buf, v))
        refuse(r, field, not_number);
    return 1;
}

int read_int(const Rec &r, const char *field, int32_t *v, int nullable)
{
    return read_number(r, field, v, nullable, getinteger, scan_int, "is not a 32-bit integer");
}

/* An integer field that is read and not used: a null does no harm. */
void skip_int(void)
{
    char buf[INLOAD_NUMBER_SIZE];
    getinteger(buf, sizeof buf);
}

int read_float(const Rec &r, const char *field, float *v, int nullable)
{
    return read_number(r, field, v, nullable, getfloat, scan_float, "is not a number");
}

/* A string field into a host buffer of `size` bytes (at most size - 1
 * characters).  Returns 1 with a value, 0 for a null (only when nullable;
 * the buffer is then the empty text). */
int read_str(const Rec &r, const char *field, char *buf, int size, int nullable)
{
    int rc = getstr_ex(buf, size, size);
    if (rc == 0) {
        if (!nullable)
            refuse(r, field, "is null where no null is allowed");
        buf[0] = '\0';
        return 0;
    }
    if (rc < 0) {
        char what[80];
        snprintf(what, sizeof what, "is longer than %d characters", size - 1);
        refuse(r, field, what);
    }
    return 1;
}

/* ---- text and binary buffers ---------------------------------------------- */

void TextBuf::init(const char *t, int cap)
{
    table = t;
    buf = (char *)malloc((size_t)cap + 1);
    if (buf == nullptr)
        out_of_memory(table);
    buf[0] = '\0';
    capacity = cap;
}

TextBuf::~TextBuf()
{
    free(buf);
}

int TextBuf::read()
{
    int n = gettext(&buf, &capacity);
    if (n == 0)
        buf[0] = '\0';
    return n;
}

void BinBuf::init(const char *t, int cap)
{
    table = t;
    buf = (char *)malloc((size_t)cap + 4);
    if (buf == nullptr)
        out_of_memory(table);
    capacity = cap;
}

BinBuf::~BinBuf()
{
    free(buf);
}

int BinBuf::read()
{
    reqchr('b');
    int c = nextchr();
    long n = 0;
    if (c == 'n') {
        reqchr('\n');
    } else {
        unnextchr(c);
        reqchr('i');
        /* Decimal digits up to the line end; anything else (the end of
         * input included) is illegal data: a required line end that is not
         * there stops the reader. */
        while ((c = nextchr()) != '\n') {
            if (c < '0' || c > '9' || n * 10 + (c - '0') > DBU_DUMP_MAXLEN) {
                if (c != EOF)
                    unnextchr(c);
                reqchr('\n');
            }
            n = n * 10 + (c - '0');
        }
        if (n > capacity) {
            char *nb = (char *)realloc(buf, (size_t)n + 4);
            if (nb == nullptr)
                out_of_memory(table);
            buf = nb;
            capacity = (int)n;
        }
        decode_binary(buf + 4, (int)n);
        reqstr("be\n");
    }
    buf[0] = (char)((n >> 24) & 0xff);
    buf[1] = (char)((n >> 16) & 0xff);
    buf[2] = (char)((n >> 8) & 0xff);
    buf[3] = (char)(n & 0xff);
    return (int)n;
}

/* ---- statements ------------------------------------------------------------- */

/* Runs one of a loader's table statements (logging switches); ends the
 * load when it fails. */
void table_statement(const char *stmt)
{
    if (!Dbu_exec(stmt)) {
        Message_out(MESSAGE_ERROR, "Failed to execute '%s'.\n", stmt);
        exit(1);
    }
}

void progress(int count)
{
    if (count % 100 == 0)
        Message_out(MESSAGE_DEBUG, "%d records have been inserted so far.\n", count);
}

void commit_work(void)
{
    if (ora_commit() != 0)
        sql_failed("commit work");
}

/* ---- batches ---------------------------------------------------------------- */

/* A write of rows failed at row k (sqlca): `failed` (when given) is told k
 * first, then the table's message after the lines printed before row k. */
[[noreturn]] static void rows_failed(Batch *b, const char *table, const std::function<void(int)> &failed)
{
    int code = sqlca.sqlcode, k = sqlca.sqlerrd[2];
    if (failed)
        failed(k);
    batch_fail_at(b, k);
    insert_failed_code(table, code);
}

/* Writes n rows with one array execution of a prepared (stmt) or static
 * (text) insert, or only starts it (start: wait_rows gives the outcome).
 * A failing row ends the load with the table's message. */
void write_rows(Batch *b, const char *table, const char *stmt, const char *text, OraHa *cols, int ncols,
                int n, bool start, const std::function<void(int)> &failed)
{
    if (n <= 0)
        return;
    int rc;
    if (start)
        rc = stmt != nullptr ? ora_execute_array_start(stmt, cols, ncols, n)
                             : ora_exec_array_start(text, cols, ncols, n);
    else
        rc = stmt != nullptr ? ora_execute_array(stmt, cols, ncols, n) : ora_exec_array(text, cols, ncols, n);
    if (rc != 0)
        rows_failed(b, table, failed);
}

/* The outcome of the rows started last. */
void wait_rows(Batch *b, const char *table, const std::function<void(int)> &failed)
{
    if (ora_array_wait() != 0)
        rows_failed(b, table, failed);
}

/* A record whose LOB write failed: the record is queued all the same (its
 * row and the rows before it are written first, as a row-at-a-time load
 * inserts the row before it writes its LOBs), then the write's message. */
[[noreturn]] void lob_write_failed(Batch *b, const char *label, int code)
{
    batch_flush(b);
    sql_failed_code(label, code);
}

/* A temporary LOB for a row's value (n bytes at data; nothing for 0).  A
 * failed write is reported through *fail; after a failure the LOB stays
 * empty (the row still goes in, as a row-at-a-time load inserts it before
 * its writes). */
void lob_value(OraLob *lob, OraHvType kind, const void *data, int n, const char *label,
                      const char **fail, int *fail_code)
{
    int rc = ora_lob_create_temporary(lob, kind);
    if (rc == 0 && n != 0 && *fail == nullptr)
        rc = ora_lob_write(lob, 1, data, (uint32_t)n);
    if (rc != 0 && *fail == nullptr) {
        *fail = label;
        *fail_code = sqlca.sqlcode;
    }
}

/* Queues the record just read, its text (len bytes) as its temporary CLOB. */
void queue_with_text(Batch *b, OraLob *lob, const char *text, int len, size_t row_bytes, const char *label)
{
    const char *fail = nullptr;
    int fail_code = 0;
    lob_value(lob, ORA_HV_CLOB, text, len, label, &fail, &fail_code);
    batch_queue(b, row_bytes + (size_t)len);
    if (fail != nullptr)
        lob_write_failed(b, fail, fail_code);
}

void LobColumn::init(const char *table, int n)
{
    lobs.assign((size_t)n, nullptr);
    for (OraLob *&l : lobs) {
        l = ora_lob_allocate();
        if (l == nullptr)
            out_of_memory(table);
    }
}

LobColumn::~LobColumn()
{
    for (OraLob *l : lobs)
        ora_lob_free(l);
}
