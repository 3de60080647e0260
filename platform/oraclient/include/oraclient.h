/*
 * oraclient.h - the embedded-SQL runtime that the database layer runs on.
 *
 * The repository code issues Oracle statement texts (the very texts an
 * embedded-SQL precompiler would have generated, host variables written as
 * ":name" or ":value:indicator") and reads the result from one process-wide
 * communication area, `sqlca`.  This runtime keeps the one connection of the
 * process and carries every statement to the server, translating the Oracle
 * dialect where the server speaks another one.
 *
 * Host variables are passed as an array of OraHv records, one per ":name"
 * placeholder in the order the placeholders appear in the text (an indicator
 * pair ":v:i" is one placeholder: the record's `ind` points at the 16-bit
 * indicator).  Output variables of "SELECT ... INTO", "FETCH ... INTO" and
 * "RETURNING ... INTO" are records of the same array: the runtime knows from
 * the statement which placeholders are outputs.
 *
 * Conventions that hold for every call:
 *  - The function result is sqlca.sqlcode: 0 success, 1403 no row (SELECT
 *    INTO found none, FETCH found no further row, UPDATE/DELETE touched none),
 *    negative an Oracle error code with its "ORA-NNNNN: ..." text (at most 70
 *    characters) in sqlca.sqlerrm.
 *  - A text output never writes past `size` bytes (size includes the NUL);
 *    a value that does not fit is cut to size-1 bytes, its indicator (if
 *    any) is set to the full length, and the statement reports -1406
 *    ("fetched column value was truncated"), with or without an indicator.
 *    A NULL fetched into a variable without an indicator is -1405.
 *  - SELECT ... INTO with several rows stores the first and reports -1422.
 *  - The empty string is NULL, in binds and in fetched values.
 *  - A failed statement undoes only itself; the open transaction goes on.
 *  - A data-definition statement commits the open transaction first and
 *    takes effect at once, also when it fails (not when the server cannot
 *    parse it: then nothing is committed).  It waits at most a moment for
 *    a lock another session holds, then fails with -54.
 *  - A query (without FOR UPDATE) opens no transaction, so SET TRANSACTION
 *    may still follow it; any other statement opens one.
 *  - Cursors go on fetching after a COMMIT or ROLLBACK (not those FOR
 *    UPDATE, which end with their transaction as on Oracle: -1002
 *    afterwards).  A failure of a cursor's rows is reported by its FETCH.
 *  - LOB locators filled by SELECT ... INTO or RETURNING ... INTO name the
 *    row by its "id" column; a locator filled by FETCH holds the value
 *    (read only).
 * platform/oraclient/README.md tells the rest (dialect, error codes).
 */
#ifndef ORACLIENT_H
#define ORACLIENT_H

#include <stddef.h>
#include <stdint.h>

/* Communication area, read after each statement. */
struct sqlca_t {
    int sqlcode;
    struct {
        unsigned short sqlerrml; /* length of sqlerrmc */
        char sqlerrmc[71];       /* NUL-terminated, at most 70 characters */
    } sqlerrm;
    int sqlerrd[6];              /* sqlerrd[1] is 0 */
};
extern struct sqlca_t sqlca;

/* Host variable kinds. */
enum OraHvType {
    ORA_HV_STR = 1,    /* NUL-terminated text in a fixed buffer of `size` bytes */
    ORA_HV_INT,        /* int32_t */
    ORA_HV_UINT,       /* uint32_t */
    ORA_HV_FLOAT,      /* float (single precision) */
    ORA_HV_VARCHAR,    /* OraVarchar: 2-byte length then bytes; size = capacity of arr */
    ORA_HV_LONGVARRAW, /* OraLongVarraw: 4-byte length then bytes; size = capacity of arr */
    ORA_HV_CLOB,       /* OraLob * (a locator) */
    ORA_HV_BLOB        /* OraLob * (a locator) */
};

struct OraHv {
    enum OraHvType type;
    void *addr;        /* the variable (for LOBs: the OraLob *) */
    size_t size;       /* capacity in bytes for STR, VARCHAR, LONGVARRAW */
    short *ind;        /* 16-bit indicator, or null; negative marks NULL */
};

/* VARCHAR and LONG VARRAW host buffers: the header is followed by the bytes.
 * Declare them with the macros so that the bytes follow the length word. */
#define ORA_VARCHAR(name, cap) struct { unsigned short len; unsigned char arr[cap]; } name
#define ORA_LONG_VARRAW(name, cap) struct { uint32_t len; unsigned char arr[cap]; } name

/* Convenience makers for host variable records. */
static inline struct OraHv ora_str(char *buf, size_t size, short *ind = nullptr)
{ return OraHv{ORA_HV_STR, buf, size, ind}; }
static inline struct OraHv ora_cstr(const char *buf, short *ind = nullptr) /* input only */
{ return OraHv{ORA_HV_STR, const_cast<char *>(buf), 0, ind}; }
static inline struct OraHv ora_int(int32_t *v, short *ind = nullptr)
{ return OraHv{ORA_HV_INT, v, sizeof *v, ind}; }
static inline struct OraHv ora_uint(uint32_t *v, short *ind = nullptr)
{ return OraHv{ORA_HV_UINT, v, sizeof *v, ind}; }
static inline struct OraHv ora_float(float *v, short *ind = nullptr)
{ return OraHv{ORA_HV_FLOAT, v, sizeof *v, ind}; }
template <class V> static inline struct OraHv ora_varchar(V *v, short *ind = nullptr)
{ return OraHv{ORA_HV_VARCHAR, v, sizeof v->arr, ind}; }
template <class V> static inline struct OraHv ora_longvarraw(V *v, short *ind = nullptr)
{ return OraHv{ORA_HV_LONGVARRAW, v, sizeof v->arr, ind}; }

/* LOB locator: opaque to callers; allocate and free it through the runtime. */
struct OraLob;
struct OraHv ora_clob(struct OraLob *lob, short *ind = nullptr);
struct OraHv ora_blob(struct OraLob *lob, short *ind = nullptr);

/* ---- connection ---------------------------------------------------------- */

/* CONNECT :userpass ("user/password"; "/" is operating-system authentication). */
int ora_connect(const char *userpass);
/* CONNECT :user IDENTIFIED BY :password [IN SYSDBA MODE]. */
int ora_connect_user(const char *user, const char *password, int sysdba);
int ora_connected(void);

/* ---- statements ----------------------------------------------------------- */

/* EXECUTE IMMEDIATE :text. */
int ora_exec_immediate(const char *text);
/* n data-definition statements at once, each on a session of its own
 * beside the connection (its login and current schema), up to width at a
 * time, each as ora_exec_immediate runs it; inside a transaction, for a
 * text that is not plain DDL or when no second session can be had, one by
 * one on the connection.  Returns how many failed; ora_parallel_outcome(i)
 * then puts statement i's outcome into sqlca as ora_exec_immediate would
 * have left it, and returns its code. */
int ora_exec_immediate_parallel(const char *const *texts, int n, int width);
int ora_parallel_outcome(int i);

/* A static statement (SELECT ... INTO, INSERT, UPDATE, DELETE, LOCK, ...)
 * with its host variables in placeholder order. */
int ora_exec(const char *text, struct OraHv *hv, int nhv);

/* PREPARE name FROM :text. */
int ora_prepare(const char *stmt_name, const char *text);
/* EXECUTE name USING hv... */
int ora_execute(const char *stmt_name, struct OraHv *hv, int nhv);

/* DECLARE cursor CURSOR FOR stmt_name (a prepared statement). */
int ora_declare(const char *cursor, const char *stmt_name);
/* DECLARE cursor CURSOR FOR <static select text> (placeholders bound at OPEN). */
int ora_declare_text(const char *cursor, const char *text);
/* OPEN cursor [USING hv...]; nhv 0 for a plain OPEN. */
int ora_open(const char *cursor, struct OraHv *hv, int nhv);
/* FETCH cursor INTO hv... */
int ora_fetch(const char *cursor, struct OraHv *hv, int nhv);
/* CLOSE cursor. */
int ora_close(const char *cursor);

/* COMMIT WORK / ROLLBACK WORK / COMMIT WORK RELEASE (ends the connection). */
int ora_commit(void);
int ora_rollback(void);
int ora_commit_release(void);

/* ---- LOB locators --------------------------------------------------------- */

/* LOB ALLOCATE / FREE.  ora_lob_allocate returns null (and sets sqlca) when
 * memory runs out. */
struct OraLob *ora_lob_allocate(void);
int ora_lob_free(struct OraLob *lob);
/* LOB DESCRIBE :lob GET LENGTH INTO :len (characters of a CLOB, bytes of a BLOB). */
int ora_lob_length(struct OraLob *lob, uint32_t *len);
/* LOB READ :amount FROM :lob AT :offset INTO :buf WITH LENGTH :size.
 * offset counts from 1 (characters of a CLOB, bytes of a BLOB); *amount is
 * in: wanted (characters of a CLOB; 0 for as much as fits), out: the bytes
 * written, never more than size and never part of a character. */
int ora_lob_read(struct OraLob *lob, uint32_t offset, void *buf, uint32_t size, uint32_t *amount);
/* LOB WRITE :amount FROM :buf INTO :lob AT :offset. */
int ora_lob_write(struct OraLob *lob, uint32_t offset, const void *buf, uint32_t amount);

/* ---- arrays: EXEC SQL FOR :n ... ----------------------------------------- */

/* One column of an array execution: the host variable of row 0 (type,
 * address, capacity, indicator) and the distance in bytes from one row's
 * variable to the next row's, and from one row's indicator to the next.
 * Columns of an array of row records share the record's size as stride;
 * a plain array of values has the value's size.  For a LOB column, `addr`
 * points at row 0's `struct OraLob *` (an array of locator pointers). */
struct OraHa {
    struct OraHv hv;
    size_t stride;
    size_t ind_stride;
};
static inline struct OraHa ora_column(struct OraHv hv, size_t stride, size_t ind_stride = 0)
{ return OraHa{hv, stride, ind_stride ? ind_stride : stride}; }
/* A column of locators: lobs[i] is row i's (kind ORA_HV_CLOB or ORA_HV_BLOB). */
static inline struct OraHa ora_lob_column(enum OraHvType kind, struct OraLob **lobs)
{ return OraHa{OraHv{kind, lobs, 0, nullptr}, sizeof(struct OraLob *), sizeof(short)}; }

/* FOR :nrows <static statement> / FOR :nrows EXECUTE name USING arrays.
 * The statement runs once per row with that row's values, as a few round
 * trips for all of them.  Oracle's array rules: the rows run in order;
 * rows before a failing row stay done and sqlca.sqlerrd[2] counts them; the
 * failing row's error is the statement's (the rows after it do not run).
 * Inside a transaction the whole array is undone by nothing but its own
 * failing row: the result is exactly what row-at-a-time execution leaves.
 * An INSERT with a VALUES list of plain placeholders goes as one COPY of
 * the rows; any other statement as one pipeline.  sqlerrd[2] of a DML array
 * is the number of rows it touched; 1403 when it touched none.
 * "select S.nextval into :v from dual" fills the output column with nrows
 * values of the sequence in at most one round trip.
 * In test builds every row counts as one statement for the trace and the
 * fault injection: a fault on row k makes row k the failing row. */
int ora_exec_array(const char *text, struct OraHa *ha, int nha, int nrows);
/* Each of the nrows rows of a DML statement in a transaction of its own,
 * committed after it, as executing and committing them one by one does,
 * but many rows to a round trip.  No transaction may be open (-3001
 * otherwise; nothing runs).  A row touching none is no failure, unless
 * none_fails: then it fails with 1403.  The first failing row stops it:
 * the rows before stay committed, the failing row is rolled back and its
 * error is in sqlca, no later row runs; sqlerrd[2] is the number of rows
 * committed.  The trace and the fault injection see the statement and a
 * "COMMIT WORK" per row. */
int ora_exec_array_committed(const char *text, struct OraHa *ha, int nha, int nrows, int none_fails);
int ora_execute_array(const char *stmt_name, struct OraHa *ha, int nha, int nrows);

/* The same, started: the rows of an INSERT in the COPY form go to the
 * server and the call returns before the server has stored them, so the
 * caller can prepare the next rows meanwhile; ora_array_wait gives the
 * outcome (sqlca as ora_execute_array would have set it).  The column
 * arrays must stay as they are until then.  Any other statement first
 * waits for the array (its outcome is still the one ora_array_wait gives).
 * Every start needs its wait; a statement not in the COPY form runs at
 * once and its outcome waits the same way. */
int ora_execute_array_start(const char *stmt_name, struct OraHa *ha, int nha, int nrows);
int ora_exec_array_start(const char *text, struct OraHa *ha, int nha, int nrows);
int ora_array_wait(void);

/* Sequence values drawn (by the array form above) and not used, all of
 * them the last ones drawn: the sequence is set back to before them when
 * nothing has drawn from it since, so a failed array leaves the sequence
 * where row-at-a-time execution would.  `values` ascending. */
int ora_seq_put_back(const char *sequence, const int32_t *values, int n);

/* LOB CREATE TEMPORARY :lob (kind ORA_HV_CLOB or ORA_HV_BLOB): the locator
 * becomes an empty temporary LOB held by the client; LOB WRITE, READ and
 * DESCRIBE work on it without a round trip, and bound as an input (also
 * in an array) it gives its value to the row: a temporary LOB never
 * written gives the empty value, not NULL.  Creating it again empties it;
 * its memory goes with ora_lob_free or the next CREATE TEMPORARY. */
int ora_lob_create_temporary(struct OraLob *lob, enum OraHvType kind);

/* ---- test hooks (test builds only: compiled with VOG_TEST_HOOKS) ---------- */
#ifdef VOG_TEST_HOOKS
/* Statement trace: every statement text exactly as the caller issued it. */
void ora_trace_start(void);
void ora_trace_stop(void);
int ora_trace_count(void);
const char *ora_trace_get(int i);   /* 0-based, null past the end */
void ora_trace_clear(void);
/* Fault injection: the nth (1-based) statement from now whose text contains
 * `pattern` fails with `code` (and the matching ORA- text) without reaching
 * the server.  nth 0 means every such statement.  ora_fault_clear removes all.
 *
 * What the trace holds and the patterns are matched against (case does not
 * matter in patterns):
 *   ora_exec_immediate, ora_exec     the text
 *   ora_prepare                      "PREPARE " + the text (hit only by a
 *                                    pattern that itself begins "PREPARE ")
 *   ora_execute                      the prepared text (once per execution)
 *   ora_open                         the cursor's statement text
 *   ora_fetch, ora_close             "FETCH <cursor>", "CLOSE <cursor>"
 *   ora_commit, ora_rollback,        "COMMIT WORK", "ROLLBACK WORK",
 *   ora_commit_release               "COMMIT WORK RELEASE"
 *   ora_connect, ora_connect_user    "CONNECT <user>" [" IN SYSDBA MODE"]
 *                                    (never the password)
 *   LOB DESCRIBE / READ / WRITE      "LOB DESCRIBE <column>", "LOB READ
 *                                    <column>", "LOB WRITE <column>"
 * DECLARE is not traced (it runs nothing). */
void ora_fault_inject(const char *pattern, int nth, int code);
void ora_fault_clear(void);
/* The server texts of the last round trip, joined by "; " (a kept statement
 * shows as "EXECUTE <name>"), the number of statements parsed on the server
 * so far, and a text sent as it stands (no translation, no savepoint), for
 * states that the runtime itself never lets arise. */
const char *ora_test_last_batch(void);
int ora_test_parse_count(void);
int ora_test_raw(const char *sql);
#endif

#endif /* ORACLIENT_H */
