/*
 * inload_fields.h - the machinery under the table loaders (inload_fields.cpp;
 * private to the loader): fields read with the capacity of the buffer they
 * land in, growable text and binary buffers, the table statements and
 * commits, the array writes of a batch and the values bound as temporary
 * LOBs.
 *
 * Every function here that finds a failure prints its message and ends the
 * process with exit status 1; the stops of the process first write the
 * rows the registered batch holds (batch_flush_at_exit), so that a row
 * before the stop that fails gives its own message.
 */
#ifndef INLOAD_FIELDS_H
#define INLOAD_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "inload_batch.h"
#include "oraclient.h"

/* Initial capacity of a loader's text field buffer. */
#define INLOAD_FIELD_CAPACITY 2000000

/* Where a field is read: the table and the record (1-based), for messages. */
struct Rec {
    const char *table;
    int number;
};

/* ---- stops of the load ------------------------------------------------------ */

/* "Record <n> of table <t>: <field> <what>, terminating" after the rows read
 * before this record. */
[[noreturn]] void refuse(const Rec &r, const char *field, const char *what);
[[noreturn]] void out_of_memory(const char *table);
/* "<label> failed (<code>)" (the database layer's report), then exit. */
[[noreturn]] void sql_failed_code(const char *label, int code);
[[noreturn]] void sql_failed(const char *label);
/* "Failed to add record to table <t> (<code>), terminating". */
[[noreturn]] void insert_failed_code(const char *table, int code);
[[noreturn]] void insert_failed(const char *table);

/* ---- fields ----------------------------------------------------------------- */

/* An integer field.  Returns 1 with a value, 0 for a null (only when
 * nullable; the value is then 0). */
int read_int(const Rec &r, const char *field, int32_t *v, int nullable);
/* An integer field that is read and not used: a null does no harm. */
void skip_int(void);
int read_float(const Rec &r, const char *field, float *v, int nullable);
/* A string field into a host buffer of `size` bytes (at most size - 1
 * characters).  Returns 1 with a value, 0 for a null (only when nullable;
 * the buffer is then the empty text). */
int read_str(const Rec &r, const char *field, char *buf, int size, int nullable);

/* A growable text buffer: capacity + 1 bytes. */
struct TextBuf {
    char *buf = nullptr;
    int capacity = 0;
    const char *table = "";

    TextBuf() = default;
    TextBuf(const TextBuf &) = delete;
    TextBuf &operator=(const TextBuf &) = delete;
    void init(const char *t, int cap);
    ~TextBuf();
    /* A text field: its length (0 for null and for the empty text). */
    int read();
};

/* A growable buffer for a length-prefixed binary value: capacity + 4 bytes.
 * The reader's getbinary wants a buffer of fixed size; this one reads the
 * field with the reader's primitives and grows for a longer value. */
struct BinBuf {
    char *buf = nullptr;
    int capacity = 0;
    const char *table = "";

    BinBuf() = default;
    BinBuf(const BinBuf &) = delete;
    BinBuf &operator=(const BinBuf &) = delete;
    void init(const char *t, int cap);
    ~BinBuf();
    /* A binary field: its length (0 for null, stored in the first four bytes). */
    int read();
};

/* ---- statements ------------------------------------------------------------- */

/* Runs one of a loader's table statements (logging switches); ends the
 * load when it fails. */
void table_statement(const char *stmt);
/* The debug line every 100 records. */
void progress(int count);
void commit_work(void);

/* ---- array writes and LOBs -------------------------------------------------- */

/* Writes n rows of b with one array execution of a prepared (stmt) or
 * static (text) insert, or only starts it (start: wait_rows gives the
 * outcome).  A failing row ends the load with the table's message, after
 * `failed` (when given) is told its index. */
void write_rows(Batch *b, const char *table, const char *stmt, const char *text, OraHa *cols, int ncols,
                int n, bool start, const std::function<void(int)> &failed = {});
/* The outcome of the rows of b started last. */
void wait_rows(Batch *b, const char *table, const std::function<void(int)> &failed = {});

/* A temporary LOB for a row's value (n bytes at data; nothing for 0).  A
 * failed write is reported through *fail; after a failure the LOB stays
 * empty (the row still goes in, as a row-at-a-time load inserts it before
 * its writes). */
void lob_value(OraLob *lob, OraHvType kind, const void *data, int n, const char *label, const char **fail,
               int *fail_code);
/* A record whose LOB write failed: the record is queued all the same (its
 * row and the rows before it are written first, as a row-at-a-time load
 * inserts the row before it writes its LOBs), then the write's message. */
[[noreturn]] void lob_write_failed(Batch *b, const char *label, int code);
/* Queues the record just read into b, its text (len bytes) as its
 * temporary CLOB. */
void queue_with_text(Batch *b, OraLob *lob, const char *text, int len, size_t row_bytes, const char *label);

/* A loader's locators for one batch: one per row, allocated once. */
struct LobColumn {
    std::vector<OraLob *> lobs;
    LobColumn() = default;
    LobColumn(const LobColumn &) = delete;
    LobColumn &operator=(const LobColumn &) = delete;
    void init(const char *table, int n);
    ~LobColumn();
};

/* A column of a loader's row records: one host variable per record. */
#define ROW_COL(rows, hv) ora_column(hv, sizeof(rows[0]))

#endif /* INLOAD_FIELDS_H */
