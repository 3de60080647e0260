/*
 * ora_int.h - what the units of the client runtime share: the translated
 * form of a statement, the error texts, and the runtime's state and
 * internal routines (connection, round trips, transactions, host
 * variables, cursors, LOB locators, sequence cache, test hooks).  Not for
 * callers.
 */
#ifndef ORA_INT_H
#define ORA_INT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "oraclient.h"

namespace ora {

/* What a statement is, for the transaction rules. */
enum class Kind {
    Query,        /* SELECT: runs in the open transaction */
    Dml,          /* INSERT, UPDATE, DELETE: 1403 when no row is touched */
    Lock,         /* LOCK TABLE */
    SetTx,        /* SET TRANSACTION: first statement of a transaction */
    Ddl,          /* commits first, runs on its own */
    TableCheck,   /* storage-only ALTER TABLE: DDL that only checks the table */
    IndexCheck,   /* ALTER INDEX ... LOGGING: DDL that only checks the index */
    AlterSession, /* ALTER SESSION SET CURRENT_SCHEMA (or a setting without effect) */
    AlterUser,    /* ALTER USER or CREATE USER u IDENTIFIED BY pw */
    Commit,       /* COMMIT [WORK] given as a text */
    Rollback      /* ROLLBACK [WORK] given as a text */
};

struct Translated {
    std::string sql;           /* the server's text, inputs as $1.. */
    Kind kind = Kind::Query;
    int nplaceholders = 0;     /* ":name" places in the caller's text */
    std::vector<int> in_hv;    /* $k -> host variable index (k-1) */
    std::vector<int> out_hv;   /* result column i -> host variable index */
    bool has_into = false;     /* SELECT ... INTO */
    bool returning = false;    /* INSERT/UPDATE ... RETURNING ... INTO */
    bool key_col = false;      /* a last result column "id" keys LOB outputs */
    std::string table;         /* the single table of the statement, lower case */
    std::vector<std::string> out_cols; /* column name behind each output */
    bool nextval = false;      /* a sequence was named (42P01 means -2289) */
    std::string seq_only;      /* "select S.nextval into :v from dual": S */
    bool for_update = false;   /* SELECT ... FOR UPDATE */
    bool drop_index = false;   /* DROP INDEX (42704 means -1418) */
    bool grant = false;        /* GRANT/REVOKE (42704 means -1917) */
    bool no_effect = false;    /* accepted, nothing to send */
    std::string object;        /* schema of ALTER SESSION, index, user */
    bool object_quoted = false;
    std::string secret;        /* password of ALTER USER; never logged */
    bool create_user = false;  /* CREATE USER (else ALTER USER) */
    std::string first_word;    /* upper case */
    int parallel = 0;          /* CREATE INDEX ... PARALLEL n */
};

/* Translates an Oracle statement text.  `hv` may be null (PREPARE): the
 * host variable kinds only decide how LOB outputs of SELECT ... INTO are
 * fetched.  Returns 0 or an Oracle error code (sets nothing else). */
int translate(const char *text, const OraHv *hv, int nhv, Translated &out);

/* The workers an index build of CREATE INDEX ... PARALLEL n may use. */
inline int build_workers(const Translated &tr) { return tr.parallel > 64 ? 64 : tr.parallel; }

/* The text with every password (the word after IDENTIFIED BY) replaced by
 * asterisks: what the statement trace records. */
std::string hide_password(const std::string &text);

/* The Oracle text of a code: "ORA-NNNNN: <message>" with `arg` put where
 * the message names an object. */
std::string error_text(int code, const std::string &arg = "");

/* Sets sqlca for a code (0 clears it). Returns the code. */
int set_sqlca(int code, const std::string &arg = "");
int set_sqlca_text(int code, const std::string &text);

/* ==== the runtime's internals (ora_conn, ora_tx, ora_bind, ora_cursor,
 * ora_lob, ora_seq, ora_hooks) ============================================= */

} // namespace ora

/* libpq's own declarations, so that this header needs no libpq include path */
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef unsigned int Oid;

namespace ora {

const uint32_t LOB_MAGIC = 0x4c4f4221;

struct Lob {
    uint32_t magic = LOB_MAGIC;
    int state = 0;          /* 0 not set, 1 keyed on a row, 2 holds a value */
    bool temporary = false; /* state 2 of LOB CREATE TEMPORARY: writable */
    bool blob = false;
    std::string table, column;
    std::string key;        /* the row's id, as text */
    std::string value;      /* state 2 */
};

/* ---- connection state (ora_conn.cpp) ---------------------------------- */

extern PGconn *conn;
extern unsigned long conn_gen;     /* changes with every connection */
extern bool in_tx;                 /* a transaction block is open */
extern unsigned long tx_gen;       /* changes when a transaction ends */
extern std::string schema;         /* current schema set by ALTER SESSION */
extern bool schema_in_tx;          /* ... set inside the open transaction */
extern unsigned long stmt_counter;
extern unsigned long names_gen;    /* changes with what names may stand for: DDL, the current schema */
extern bool client_utf8;           /* the client encoding has several bytes to a character */

struct Params {
    std::vector<std::string> vals;
    std::vector<char> null;
    std::vector<int> fmt;
    std::vector<Oid> types;
    void add_text(std::string v) { vals.push_back(std::move(v)); null.push_back(0); fmt.push_back(0); types.push_back(0); }
    void add_null() { vals.emplace_back(); null.push_back(1); fmt.push_back(0); types.push_back(0); }
    void add_bin(std::string v) { vals.push_back(std::move(v)); null.push_back(0); fmt.push_back(1); types.push_back(17); }
    size_t size() const { return vals.size(); }
    void clear() { vals.clear(); null.clear(); fmt.clear(); types.clear(); }
};

/* One statement of a round trip. */
struct Op {
    enum K { Text, Exec, Parse, Describe } k = Text;
    std::string sql;     /* Text, Parse */
    std::string name;    /* Exec, Parse, Describe (a cursor) */
    const Params *p = nullptr;
};

/* The results of a round trip, one per operation (freed with it). */
struct Results {
    std::vector<PGresult *> r;
    PGresult *at_sync = nullptr;   /* an error at the end of the round trip: the
                                    * commit of its implicit transaction failed */
    ~Results();
    PGresult *take(size_t i) { PGresult *x = r[i]; r[i] = nullptr; return x; }
};

struct ResGuard {
    PGresult *r;
    explicit ResGuard(PGresult *x = nullptr) : r(x) {}
    ~ResGuard();
    ResGuard(const ResGuard &) = delete;
    ResGuard &operator=(const ResGuard &) = delete;
};

inline Op text_op(const std::string &sql, const Params *p = nullptr)
{
    Op o;
    o.k = Op::Text;
    o.sql = sql;
    o.p = p;
    return o;
}

/* A statement kept on the server under `server`, or, when it is not kept,
 * its text. */
inline Op stmt_op(const std::string &server, const std::string &sql, const Params *p)
{
    if (server.empty())
        return text_op(sql, p);
    Op o;
    o.k = Op::Exec;
    o.name = server;
    o.p = p;
    return o;
}

/* Drops a broken connection and the state that lived on it. */
void lost_connection();
/* A second session of the connection's login and current schema, opened on
 * first use (null when it cannot be: not tried again on this connection);
 * it runs no transaction.  Closed with the connection. */
PGconn *side_connection();
void close_side();
/* A new session of the connection's login and current schema (null when
 * it cannot be had); `what` ends its application name. */
PGconn *open_beside(const char *what);
bool set_beside_schema(PGconn *c, const char *what);
/* The sessions of parallel data definition go with the connection. */
void close_ddl_sessions();
/* Sends the operations in one round trip and collects one result each.
 * False when the connection is gone (sqlca then says so). */
bool run_ops(const std::vector<Op> &ops, Results &res);
/* Closes a server cursor of the connection in front of the next round
 * trip (its failure is of no interest and touches nothing else). */
void close_later(const std::string &cursor);
/* A result that is not a success (or none). */
bool failed(PGresult *r);
/* The Oracle code of a server error; `arg` gets the object it names. */
int map_error(PGresult *r, const Translated *tr, std::string &arg);
/* Sets sqlca for a server error; returns the code. */
int report(PGresult *r, const Translated *tr);

/* A kept statement: translated once, parsed once per connection. */
struct Kept {
    Translated tr;
    int rc = 0;
    std::string server;
    unsigned long gen = 0;   /* connection the server statement lives on */
    /* The DML wrapped so that touching no row fails (the committed
     * arrays' none_fails), kept on the server the same way. */
    std::string checked_server;
    unsigned long checked_gen = 0;
    /* The set form of a keyed UPDATE array (its text), kept the same way. */
    std::string set_server, set_sql;
    unsigned long set_gen = 0;
};
extern std::unordered_map<std::string, Kept> kept;
std::string new_server_name();
bool keepable(const Translated &tr);

/* A PREPAREd statement. */
struct Stmt {
    std::string text;
    Kept k;
};
std::map<std::string, Stmt> &stmts();

/* Runs a translated statement with its host variables (k: its kept form). */
int execute_translated(const Translated &tr, Kept *k, OraHv *hv, int nhv);

/* ---- transactions (ora_tx.cpp) ----------------------------------------- */

/* How a statement travels. */
struct Exec {
    const Translated *tr = nullptr;
    const std::string *sql = nullptr;   /* text to send (default tr->sql) */
    std::string server;                 /* a prepared statement's name, or "" */
    bool parse = false;                 /* send the Parse first */
    bool notx = false;                  /* outside a transaction: no BEGIN */
    Params *params = nullptr;
    std::string before, after;          /* settings sent around the statement */
    std::string describe;               /* a cursor to describe after the statement */
    PGresult **described = nullptr;     /* ... its description */
    PGresult **at_sync = nullptr;       /* an error at the end of the round trip */
    std::string then;                   /* a statement sent after it (and the description): inside a
                                         * transaction in a savepoint of its own, so that its failure
                                         * undoes only itself; outside one in the round trip's own
                                         * transaction, so that it undoes the statement too.  Not
                                         * with a statement that begins a transaction. */
    PGresult **then_result = nullptr;   /* ... its result, failed or not */
};

bool is_ddl(Kind k);
/* The setting a data-definition statement runs under (ora_tx.cpp). */
extern const char DDL_LOCK_LIMIT[];
/* Adds the statement that sets the current schema again (p holds its values). */
void reapply_schema(std::vector<Op> &ops, Params &p);
/* The transaction has ended (committed or not): what it held goes. */
void end_tx(bool committed);
/* Puts the connection back in step after a failed statement. */
void recover(bool sp, bool began);
/* Runs one statement with the transaction rules. Returns 0 with the main
 * result in *out, or the error code (sqlca set). */
int run_stmt(const Exec &e, PGresult **out);
int do_commit();
int do_rollback();

/* ---- host variables (ora_bind.cpp) ------------------------------------- */

/* Binds the input host variables of a statement. 0 or an error code. */
int bind_inputs(const Translated &tr, OraHv *hv, int nhv, Params &p);
/* One input value as it is bound: NULL, or n bytes at p (text, or binary
 * when bin), which live in the host variable, its locator, `num` or
 * `held` (the value of a locator keyed on a row, fetched with a statement
 * of its own) until the next call.  0 or an error code. */
struct InValue {
    bool null = true;
    bool bin = false;
    const char *p = nullptr;
    size_t n = 0;
    char num[64];
};
int input_value(const OraHv &v, InValue &out, std::string &held);
/* The bytes of a result value (a bytea in text form is decoded). */
std::string value_bytes(PGresult *r, int row, int col);
void set_ind(OraHv &v, int value);
/* Stores one result value into a host variable: 0 or an error code. */
int store_value(PGresult *r, int row, int col, OraHv &v, const Translated *tr, size_t out_i);
/* Stores a result row into the outputs; the first error wins. */
int store_row(PGresult *r, int row, const std::vector<int> &outs, OraHv *hv, int nhv, const Translated *tr);

/* ---- cursors (ora_cursor.cpp) ------------------------------------------ */

struct Cursor {
    std::string stmt;          /* prepared statement, or "" */
    std::string text;          /* DECLARE ... FOR <text> */
    bool open = false;
    bool lost = false;         /* gone on the server (rollback, DDL) */
    bool done = false;         /* the server has no further rows */
    bool after_end = false;    /* 1403 was given */
    bool hold = true;
    unsigned long gen = 0;     /* transaction it was opened in */
    unsigned long cgen = 0;    /* connection */
    std::string pg;            /* server cursor name */
    PGresult *buf = nullptr;
    int row = 0;
    Translated tr;
    long pos = 0;              /* rows fetched from the server cursor */
    bool on_server = true;     /* false: the rest of the rows (if any) are in `rest` */
    PGresult *rest = nullptr;  /* rows the runtime kept across a ROLLBACK */
    int pending = 0;           /* error of the cursor's rows, for the FETCH after the rows in hand */
    std::string pending_arg;
    bool lob_cols = false;     /* text or bytea columns: rows come in batches of bounded size */
    size_t row_bytes = 0;      /* the largest row fetched so far */
    bool ahead = false;        /* `buf` came with the OPEN and no FETCH has reached it yet */
    int first_error = 0;       /* the failure of the first FETCH, sent with the OPEN inside a
                                * transaction: the cursor stands on the server, failed */
    std::string first_error_arg;
    std::string shape_sql;     /* the query the cursor last described ... */
    unsigned long shape_conn = 0, shape_names = 0;   /* ... on that connection, with those names */
    bool shape_lob = false;    /* ... and whether it had text or bytea columns */
    void drop_rows();
    ~Cursor();
};

std::map<std::string, Cursor> &cursors();
void cursors_after_commit();
void cursors_after_rollback();
void cursors_lost_all();
/* Before the COMMIT of a transaction: the open cursors it opened are
 * computed to the end in a savepoint, so that a failure of their rows
 * fails their FETCH and not the COMMIT.  Before a ROLLBACK: the runtime
 * takes the remaining rows of those cursors, so that they go on as on
 * Oracle.  False when the connection is gone. */
bool cursors_before_commit();
bool cursors_before_rollback();

/* ---- LOB locators (ora_lob.cpp) ---------------------------------------- */

/* The locator behind a host variable's address, or null. */
Lob *as_lob(void *p);
/* The value of a keyed locator's row. */
int lob_fetch_value(Lob *l, std::string &out, bool &isnull);

/* ---- arrays (ora_array.cpp) ------------------------------------------- */

/* An array started (ora_execute_array_start) and on its way: its outcome is
 * read now and kept for ora_array_wait.  Every round trip calls it first. */
void complete_pending_array();
/* A started array's rows are on their way: the connection is taken. */
bool array_on_its_way();

/* ---- sequence cache (ora_seq.cpp) -------------------------------------- */

/* Another path has drawn from a sequence (or may have): the values drawn
 * ahead are forgotten, so the process keeps one view of every sequence. */
void forget_sequences();
int draw_sequence(const Translated &tr, OraHv &out);
/* n values into an output column (sqlerrd[2]: how many were stored); while
 * a started array has the connection, drawn on the side session. */
int draw_sequence_array(const Translated &tr, OraHa &out, int n);

/* ---- test hooks (ora_hooks.cpp) ---------------------------------------- */

#ifdef VOG_TEST_HOOKS
extern std::string last_batch;
extern int parse_count;
#endif
/* Records a statement and tells whether a fault was injected for it (the
 * code, else 0). */
int note(const std::string &entry);
/* Sets sqlca for an injected fault's code. */
int injected(int code);

} // namespace ora

#endif
