/*
 * dbu_dump.h - the repository dump file: a writer that prints dump elements
 * to standard output and a strict, forward-only reader that reads and checks
 * them from the process's one buffered standard-input stream.
 *
 * Dump layout (every line ends with LF; the reader drops every CR):
 *   version <release>            platform <name>         schemaversion <nnnn>
 *   Section START <name>         s:<item> ...            Section END
 *   table <name>   rs   <fields>   re   ...   tblend <name> (<count>)
 * Fields: i:<text> | in, f:<text> | fn, s:<text> | sn,
 *         tx<len> <encoded lines> te | tn,  bi<len> <encoded lines> be | bn.
 *
 * Reader rules
 * - Whenever the input does not hold what the format requires (the end of
 *   input included) the reader writes "Illegal data in input stream,
 *   aborting\n" at error type and ends the process with exit status 1.
 * - Every reader that stores into a caller's buffer is told that buffer's
 *   size in bytes (`bufsize`, the NUL included).  A value that does not fit
 *   is illegal data; the reader never writes past the end of a buffer.
 *   Only the reads with a positive `maxlen` cut a value instead (to
 *   maxlen - 1 characters, result -1); maxlen must then not exceed bufsize.
 * - The length of a text or binary field must be decimal digits and at most
 *   DBU_DUMP_MAXLEN, else illegal data.
 * - For a null field the caller's buffer is left as it was (getbinary stores
 *   the length 0 in its first four bytes).
 *
 * Results in static storage: the header readers return the one header buffer
 * (DBU_DUMP_HEADER_MAX characters and a NUL), valid until the next header
 * read.  Module state `numrecs` and `cntoutput` is process-wide.
 */
#ifndef DBU_DUMP_H
#define DBU_DUMP_H

/* Longest header value kept by the header readers. */
#define DBU_DUMP_HEADER_MAX 256

/* Largest length accepted on a "tx" or "bi" line. */
#define DBU_DUMP_MAXLEN (1 << 30)

/* Records of the current table (reader: set to 0 at table start, one added
 * per record end; writer: the same while cntoutput is non-zero). */
extern int numrecs;

/* While non-zero the writer counts records and reports progress
 * (initially 1). */
extern int cntoutput;

/* ---- Writer: standard output ----------------------------------------- */

/* Header lines "version %s\n", "platform %s\n", "schemaversion %s\n".
 * A failed write: "Unable to write, aborting\n", exit status 1. */
void putversion(const char *value);
void putplatform(const char *value);
void putschemaversion(const char *value);

/* "table %s\n" (numrecs := 0 first while cntoutput is set) and
 * "tblend %s (%d)\n" with numrecs (after "%d records.\n" at information
 * type while cntoutput is set).  A failed write stops as above. */
void puttable(const char *name);
void puttblend(const char *name);

/* "rs\n"; "re\n" (counts the record, "." every 1000 while cntoutput). */
void putrecord(void);
void putrecend(void);

/* Scalar fields; a null pointer writes the null form ("in", "fn", "sn"). */
void putinteger(const char *text);
void putfloat(const char *text);
/* Removes every LF from text in place (warning once) before writing it. */
void putstr(char *text);

/* Text field: "tx<strlen>", the encoded text, "te"; null: "tn". */
void puttext(const char *text);
/* Binary field from a length-prefixed binary (4-byte length, most
 * significant byte first, then the bytes); null or length 0: "bn". */
void putbinary(const char *value);

/* Dump sections; each returns 1.  A null name writes "Section START" alone.
 * put_section_item writes the item as putstr does (LFs removed in place). */
int put_section_start(const char *name);
int put_section_item(char *item);
int put_section_end(void);

/* The encoded part of a text or binary field, its final LF included. */
void encode_text(const unsigned char *bytes, int n);
void encode_binary(const unsigned char *bytes, int n);

/* ---- Reader: standard input ------------------------------------------ */

/* Next character as an int (EOF at the end of input), CRs skipped. */
int nextchr(void);
/* Pushes c back onto standard input (one character at most). */
void unnextchr(int c);
/* The next character must be c, the next characters must be text. */
void reqchr(int c);
void reqstr(const char *text);

/* Optional header line "<keyword><separator><value>\n": the value in the
 * header buffer, or null when the header is absent (see the rules in
 * dbu_dump.cpp).  A value of more than DBU_DUMP_HEADER_MAX characters is cut;
 * the rest of its line stays in the input. */
char *getheader(const char *keyword, int separator);
char *getversion(void);
char *getplatform(void);
char *getschemaversion(void);

/* "table <name>\n" is required; numrecs := 0. */
void gettable(const char *name);
/* "tblend" is required, the rest of its line is skipped; then
 * "%d records.\n" with numrecs at information type. */
void gettblend(void);
/* 1: "rs\n" read, a record follows; 0: a table end follows (nothing read). */
int getrecord(void);
/* Counts the record ("." every 1000), then "re\n" is required. */
void getrecend(void);

/* Scalar field with tag 'i', 'f' or 's' into buf of bufsize bytes.
 * maxlen -1: the whole value must fit (bufsize - 1 characters).
 * maxlen > 0 (and <= bufsize): the first maxlen - 1 characters are kept.
 * Result 1 value, 0 null (buf untouched), -1 value cut to maxlen - 1. */
int geteol_ex(int tag, char *buf, int maxlen, int bufsize);
int getinteger(char *buf, int bufsize);                 /* 'i', maxlen -1 */
int getfloat(char *buf, int bufsize);                   /* 'f', maxlen -1 */
int getstr(char *buf, int bufsize);                     /* 's', maxlen -1 */
int getstr_ex(char *buf, int maxlen, int bufsize);      /* 's' */

/* Text field into *buf, which holds *capacity + 1 bytes; grown with realloc
 * (capacity := length) when the text is longer.  Returns the length; 0 for
 * null (buffer untouched) and for the empty text.  buf[length] is NUL.
 * Growth failing: "Out of memory, cannot gettext\n", exit status 1. */
int gettext(char **buf, int *capacity);

/* Binary field into buf of bufsize bytes as a length-prefixed binary
 * (needs 4 + length bytes).  Returns the length; 0 for null. */
int getbinary(char *buf, int bufsize);

/* Decode the encoded part of a field of length n into buf (n bytes; the
 * caller adds a NUL for text), its LFs included. */
void decode_text(char *buf, int n);
void decode_binary(char *buf, int n);

/* "Section START", then for a name a blank and the name, then LF. */
void get_section_start(const char *name);
/* 1 item read into buf (as getstr_ex), 0 section end read or null item,
 * -1 item cut. */
int get_next_section_item(char *buf, int maxlen, int bufsize);

/* ---- For test drivers ------------------------------------------------- */

/* Called after the illegal-data (or out-of-memory) message in place of the
 * exit; when it returns, the process still exits with status 1.  A driver
 * that reads many dumps in one process throws or jumps out of it.  Null
 * restores the plain exit. */
void dbu_dump_set_stop_hook(void (*hook)(void));

#endif
