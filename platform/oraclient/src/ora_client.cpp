/*
 * ora_client.cpp - the embedded-SQL runtime on PostgreSQL: the process's one
 * connection, statements with host variables, cursors, transactions, LOB
 * locators, and (in test builds) the statement trace and fault injection.
 *
 * Oracle's transaction rules on a PostgreSQL connection:
 *  - The first statement after a commit or rollback opens a transaction
 *    block (BEGIN travels in the same round trip as the statement).
 *  - Inside the block every statement is wrapped in a savepoint
 *    (SAVEPOINT, statement, RELEASE in one round trip, pipeline mode), so a
 *    failed statement undoes only itself and the transaction goes on.
 *  - A data-definition statement commits the open transaction first (the
 *    COMMIT travels with it) and runs on its own, so it takes effect at once.
 *  - The current schema is a session setting; PostgreSQL undoes a setting
 *    made inside a rolled-back transaction, so it is set again afterwards.
 *  - Cursors are declared WITH HOLD (not FOR UPDATE ones, which PostgreSQL
 *    refuses to hold) so they go on fetching after a COMMIT.
 */
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

// Provided by glibc; it becomes part of the application name that the server shows for the
// session.
extern char *program_invocation_short_name;

namespace ora {
namespace {

// Set in each new Lob and checked by as_lob before a pointer from the caller is used as a locator.
const uint32_t LOB_MAGIC = 0x4c4f4221;

// The object behind the caller's OraLob pointer. State 1 uses table, column and key and goes back
// to the row for the data; state 2 uses value alone. The blob flag picks byte functions and bytea
// over their text counterparts.
struct Lob {
    uint32_t magic = LOB_MAGIC;
    int state = 0;          /* 0 not set, 1 keyed on a row, 2 holds a value */
    bool blob = false;
    std::string table, column;
    std::string key;        /* the row's id, as text */
    std::string value;      /* state 2 */
};

/* ---- connection state --------------------------------------------------- */

PGconn *conn = nullptr;
// Raised in connect_impl, not at the moment a connection is lost. Kept statements and cursors
// store a copy; when it differs, a statement is parsed again under a new name and a cursor is
// refused.
unsigned long conn_gen = 0;     /* changes with every connection */
// Set by run_stmt once a batch that began with BEGIN has succeeded, and cleared through end_tx or
// when the connection goes.
bool in_tx = false;             /* a transaction block is open */
// Starts at 1 so that 0 can mark a cursor opened outside a transaction and match no real one.
unsigned long tx_gen = 1;       /* changes when a transaction ends */
std::string schema;             /* current schema set by ALTER SESSION */
bool schema_in_tx = false;      /* ... set inside the open transaction */
// Numbers both server statements and server cursors. It is not reset on reconnect, so a name is
// not used twice in a process.
unsigned long stmt_counter = 0;

// Four parallel arrays with one entry per parameter, so they must grow together. A NULL still
// takes an empty string in vals to keep the positions equal.
struct Params {
    std::vector<std::string> vals;
    std::vector<char> null;
    std::vector<int> fmt;
    std::vector<Oid> types;
    // Type 0 lets the server work out the type from the place where the parameter is used; format
    // 0 is text.
    void add_text(std::string v) { vals.push_back(std::move(v)); null.push_back(0); fmt.push_back(0); types.push_back(0); }
    void add_null() { vals.emplace_back(); null.push_back(1); fmt.push_back(0); types.push_back(0); }
    // Binary format with the bytea type: the length counts here, so the bytes may include NUL.
    void add_bin(std::string v) { vals.push_back(std::move(v)); null.push_back(0); fmt.push_back(1); types.push_back(17); }
    size_t size() const { return vals.size(); }
};

// One step of a batch: Text sends SQL as it is, Parse creates a named server statement and Exec
// runs one. The parameters are borrowed and must outlive the run_ops call.
struct Op {
    enum K { Text, Exec, Parse } k = Text;
    std::string sql;     /* Text, Parse */
    std::string name;    /* Exec, Parse */
    const Params *p = nullptr;
};

// Owns one result per operation of a batch. A result that must outlive the batch is removed with
// take, which leaves a null behind so that the destructor does not free it too.
struct Results {
    std::vector<PGresult *> r;
    ~Results() { for (auto *x : r) if (x) PQclear(x); }
    PGresult *take(size_t i) { PGresult *x = r[i]; r[i] = nullptr; return x; }
};

// Frees a result on every way out of a scope. Copying is deleted because two guards would free the
// same result twice.
struct ResGuard {
    PGresult *r;
    explicit ResGuard(PGresult *x = nullptr) : r(x) {}
    ~ResGuard() { if (r) PQclear(r); }
    ResGuard(const ResGuard &) = delete;
    ResGuard &operator=(const ResGuard &) = delete;
};

Op text_op(const std::string &sql, const Params *p = nullptr)
{
    Op o;
    o.k = Op::Text;
    o.sql = sql;
    o.p = p;
    return o;
}

// Brings the process state in line with a dead connection. With conn null, run_stmt answers -1012
// until the next connect; the server has dropped the open transaction and session settings, so the
// local record of them goes too.
void lost_connection()
{
    if (conn) PQfinish(conn);
    conn = nullptr;
    in_tx = false;
    tx_gen++;
    schema.clear();
    schema_in_tx = false;
}

/* Sends the operations in one round trip and collects one result each.
 * False when the connection is gone (sqlca then says so). */
#ifdef VOG_TEST_HOOKS
std::string last_batch;
int parse_count = 0;
#endif

// Works in libpq's pipeline mode: queue all operations, send a sync, then read the answers in
// order. When an operation fails, the server skips the rest up to the sync and they come back as
// aborted. A server error still returns true, so the caller must look at the results it cares
// about. Needs a non-null conn.
bool run_ops(const std::vector<Op> &ops, Results &res)
{
    // The slots start as null, so an early return leaves nothing invalid for the destructor.
    res.r.assign(ops.size(), nullptr);
#ifdef VOG_TEST_HOOKS
    last_batch.clear();
    for (const Op &o : ops) {
        if (!last_batch.empty()) last_batch += "; ";
        if (o.k == Op::Exec) last_batch += "EXECUTE " + o.name;
        else last_batch += o.sql;
        if (o.k == Op::Parse) parse_count++;
    }
#endif
    if (!PQenterPipelineMode(conn)) {
        lost_connection();
        set_sqlca(-3113);
        return false;
    }
    bool sent = true;
    for (const Op &o : ops) {
        int n = o.p ? (int)o.p->size() : 0;
        std::vector<const char *> vals((size_t)n);
        std::vector<int> lens((size_t)n);
        for (int i = 0; i < n; i++) {
            // A null pointer is how libpq is told NULL; an empty string would be sent as an empty
            // value.
            vals[(size_t)i] = o.p->null[(size_t)i] ? nullptr : o.p->vals[(size_t)i].c_str();
            lens[(size_t)i] = (int)o.p->vals[(size_t)i].size();
        }
        int ok;
        switch (o.k) {
        case Op::Text:
            ok = PQsendQueryParams(conn, o.sql.c_str(), n, n ? o.p->types.data() : nullptr,
                                   n ? vals.data() : nullptr, n ? lens.data() : nullptr,
                                   n ? o.p->fmt.data() : nullptr, 0);
            break;
        case Op::Parse:
            // A Parse carries no values, and without Params the server infers the parameter types
            // itself.
            ok = PQsendPrepare(conn, o.name.c_str(), o.sql.c_str(), n, n ? o.p->types.data() : nullptr);
            break;
        default:
            ok = PQsendQueryPrepared(conn, o.name.c_str(), n, n ? vals.data() : nullptr,
                                     n ? lens.data() : nullptr, n ? o.p->fmt.data() : nullptr, 0);
            break;
        }
        if (!ok) { sent = false; break; }
    }
    if (!sent || !PQpipelineSync(conn)) {
        lost_connection();
        set_sqlca(-3113);
        return false;
    }
    for (size_t i = 0; i < ops.size(); i++) {
        PGresult *r;
        // In pipeline mode a null ends the results of one operation, after which the next loop
        // pass reads the following one. If an operation gives several results, the last is kept.
        while ((r = PQgetResult(conn)) != nullptr) {
            if (res.r[i]) PQclear(res.r[i]);
            res.r[i] = r;
        }
        if (!res.r[i] && PQstatus(conn) == CONNECTION_BAD) {
            lost_connection();
            set_sqlca(-3113);
            return false;
        }
    }
    // The sync has a result of its own, and pipeline mode cannot be left before it has been read.
    for (;;) {
        PGresult *r = PQgetResult(conn);
        if (!r) {
            if (PQstatus(conn) == CONNECTION_BAD) {
                lost_connection();
                set_sqlca(-3113);
                return false;
            }
            continue;
        }
        ExecStatusType st = PQresultStatus(r);
        PQclear(r);
        if (st == PGRES_PIPELINE_SYNC) break;
    }
    if (!PQexitPipelineMode(conn)) {
        lost_connection();
        set_sqlca(-3113);
        return false;
    }
    return true;
}

/* SAVEPOINT and RELEASE of the statement-level rollback, parsed once per
 * connection and then only executed. */
unsigned long sp_parsed_gen = 0;

void push_kept_control(std::vector<Op> &ops, const char *name, const char *sql)
{
    // The first use on a connection puts both Parse steps into the same batch, so it reads: parse
    // ora_sp, parse ora_rel, run ora_sp, the statement, run ora_rel. Prepared statements are not
    // undone by a rollback, so later batches need only the run steps.
    if (sp_parsed_gen != conn_gen) {
        Op p1;
        p1.k = Op::Parse;
        p1.name = "ora_sp";
        p1.sql = "SAVEPOINT ora_stmt";
        ops.push_back(p1);
        Op p2;
        p2.k = Op::Parse;
        p2.name = "ora_rel";
        p2.sql = "RELEASE SAVEPOINT ora_stmt";
        ops.push_back(p2);
        sp_parsed_gen = conn_gen;
    }
    Op o;
    o.k = Op::Exec;
    o.name = name;
    (void)sql;
    ops.push_back(o);
}

void push_savepoint(std::vector<Op> &ops) { push_kept_control(ops, "ora_sp", "SAVEPOINT ora_stmt"); }
void push_release(std::vector<Op> &ops) { push_kept_control(ops, "ora_rel", "RELEASE SAVEPOINT ora_stmt"); }

// A missing result counts as a failure, and so does an operation the pipeline skipped.
bool failed(PGresult *r)
{
    if (!r) return true;
    ExecStatusType s = PQresultStatus(r);
    return !(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
}

/* The Oracle code of a server error. */
int map_error(PGresult *r, const Translated *tr, std::string &arg)
{
    // Maps by SQLSTATE, using the translated statement where one state stands for several Oracle
    // errors. tr may be null, which gives the general code. arg is filled where the message names
    // an object or carries the server's text, and otherwise stays as it was.
    if (!r) return -3113;
    // A skipped operation has no error of its own; run_stmt looks at the Parse first so that this
    // code does not hide the real one.
    if (PQresultStatus(r) == PGRES_PIPELINE_ABORTED) return -2091;
    const char *st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string s = st ? st : "";
    const char *sch = PQresultErrorField(r, PG_DIAG_SCHEMA_NAME);
    const char *con = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
    const char *col = PQresultErrorField(r, PG_DIAG_COLUMN_NAME);
    const char *tab = PQresultErrorField(r, PG_DIAG_TABLE_NAME);
    // PostgreSQL folds unquoted names to lower case while Oracle reports them in upper case:
    // app.users_pk becomes APP.USERS_PK.
    auto up = [](std::string x) { for (auto &c : x) c = (char)std::toupper((unsigned char)c); return x; };
    Kind k = tr ? tr->kind : Kind::Query;
    bool ddl = k == Kind::Ddl || k == Kind::TableCheck || k == Kind::IndexCheck || k == Kind::AlterUser;
    if (s == "23505") {
        if (con) arg = up(std::string(sch ? sch : "") + (sch ? "." : "") + con);
        return -1;
    }
    if (s == "23502") {
        if (col) arg = up("\"" + std::string(sch ? sch : "") + "\".\"" + (tab ? tab : "") + "\".\"" + col + "\"");
        // The server has one state for a NULL in a NOT NULL column, but Oracle tells an update
        // (-1407) from an insert (-1400).
        return tr && tr->first_word == "UPDATE" ? -1407 : -1400;
    }
    if (s == "23503") {
        if (con) arg = up(std::string(sch ? sch : "") + (sch ? "." : "") + con);
        // A delete that fails on a foreign key still has child rows (-2292); other statements name
        // a parent that is not there (-2291).
        return tr && tr->first_word == "DELETE" ? -2292 : -2291;
    }
    if (s == "23514") {
        if (con) arg = up(std::string(sch ? sch : "") + (sch ? "." : "") + con);
        return -2290;
    }
    if (s == "42P01") {
        if (tr && tr->kind == Kind::IndexCheck) return -1418;
        // A missing sequence has the same state as a missing table. It is told apart by a nextval
        // call in the sent SQL together with a message that speaks of a relation.
        if (tr && tr->nextval) {
            const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            if (m && std::strstr(m, "relation") && tr->sql.find("nextval(") != std::string::npos) {
                /* nextval('x') of a missing sequence */
                const char *pos = PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION);
                (void)pos;
                return -2289;
            }
        }
        return -942;
    }
    if (s == "42P07") return -955;
    if (s == "42710") return -955;
    if (s == "42P06") return -1920;
    if (s == "42704") {
        // This state covers several kinds of missing object, so the statement decides: an index,
        // the altered user, the grantee, a dropped sequence, and -4043 for the rest.
        if (tr && tr->drop_index) return -1418;
        if (tr && tr->kind == Kind::AlterUser) { arg = up(tr->object); return -1918; }
        if (tr && tr->grant) {
            const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            std::string msg = m ? m : "";
            // The name stands between the quotes of the message: role "bob" does not exist gives
            // BOB.
            size_t a = msg.find('"'), b = msg.rfind('"');
            if (a != std::string::npos && b > a) arg = up(msg.substr(a + 1, b - a - 1));
            return -1917;
        }
        if (tr && tr->first_word == "DROP" && tr->sql.find("SEQUENCE") != std::string::npos) return -2289;
        return -4043;
    }
    if (s == "42703" || s == "42883") {
        const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        std::string msg = m ? m : "";
        // The text between the first pair of quotes is taken as the column name. For an unknown
        // function (42883) arg is left alone.
        size_t a = msg.find('"'), b = msg.find('"', a == std::string::npos ? 0 : a + 1);
        if (s == "42703" && a != std::string::npos && b != std::string::npos)
            arg = "\"" + up(msg.substr(a + 1, b - a - 1)) + "\"";
        return -904;
    }
    if (s == "42601") return -900;
    if (s == "42501") return -1031;
    if (s == "21000") return -1427;
    if (s == "34000") return -1001;
    if (s == "24000") return -1002;
    if (s == "22001") return -12899;
    if (s == "22003") return -1438;
    if (s == "22P02") return -1722;
    if (s == "22012") return -1476;
    if (s == "22007" || s == "22008") return -1861;
    if (s == "22021") return -29275;
    if (s == "22P05") return -12704;
    if (s == "25001") return -1453;
    if (s == "25P02") return -2091;
    if (s == "3F000") return -1435;
    if (s == "40P01") return -60;
    if (s == "40001") return -8177;
    if (s == "55P03") return -54;
    if (s == "57014") return -1013;
    if (s == "0A000") return -3001;
    // The first two characters are the class of the state: 08 covers connection failures and 28
    // failed authorization.
    if (s.size() >= 2 && s.compare(0, 2, "08") == 0) return -3113;
    if (s.size() >= 2 && s.compare(0, 2, "28") == 0) return -1017;
    (void)ddl;
    /* anything else: the server's own words under a general code */
    const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    arg = m ? m : "error during the execution of a statement";
    return -20000;
}

// Turns a failed result into sqlca and returns the Oracle code.
int report(PGresult *r, const Translated *tr)
{
    std::string arg;
    int code = map_error(r, tr, arg);
    return set_sqlca(code, arg);
}

/* ---- test hooks ------------------------------------------------------- */

#ifdef VOG_TEST_HOOKS
bool trace_on = false;
std::vector<std::string> trace_log;
// With nth 0 the fault fires on each match and stays; with another number it fires on that match
// and is then removed. seen counts the matches so far.
struct Fault { std::string pattern; int nth; int code; int seen; };
std::vector<Fault> faults;

// Compares at each start position without regard to case. An empty needle matches everything.
bool contains_nocase(const std::string &hay, const std::string &needle)
{
    if (needle.empty()) return true;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        size_t j = 0;
        while (j < needle.size() &&
               std::tolower((unsigned char)hay[i + j]) == std::tolower((unsigned char)needle[j])) j++;
        if (j == needle.size()) return true;
    }
    return false;
}
#endif

/* Records a statement and tells whether a fault was injected for it (the
 * code, else 0).  A PREPARE entry is hit only by a pattern that begins with
 * "PREPARE ". */
int note(const std::string &entry)
{
#ifdef VOG_TEST_HOOKS
    // The entry is logged before the faults are looked at, so a statement that is made to fail
    // still shows in the trace.
    if (trace_on) trace_log.push_back(entry);
    bool prep = entry.compare(0, 8, "PREPARE ") == 0;
    for (size_t i = 0; i < faults.size(); i++) {
        Fault &f = faults[i];
        bool fprep = f.pattern.compare(0, 8, "PREPARE ") == 0 || f.pattern.compare(0, 8, "prepare ") == 0;
        if (prep != fprep) continue;
        if (!contains_nocase(entry, f.pattern)) continue;
        f.seen++;
        // With pattern "COMMIT" and nth 2, the first commit is only counted and the second returns
        // the code. The search ends there, so later faults in the list do not count this entry.
        if (f.nth == 0 || f.seen == f.nth) {
            // Copied first because erase invalidates f.
            int code = f.code;
            if (f.nth != 0) faults.erase(faults.begin() + (long)i);
            return code;
        }
    }
#else
    (void)entry;
#endif
    return 0;
}

// The callers return straight after this, so a statement with an injected fault does not reach the
// server.
int injected(int code)
{
    return set_sqlca_text(code, error_text(code));
}

/* ---- host variables --------------------------------------------------- */

Lob *as_lob(void *p)
{
    Lob *l = static_cast<Lob *>(p);
    // Null and memory without the mark give the same answer, and the callers turn that into
    // -22275.
    if (!l || l->magic != LOB_MAGIC) return nullptr;
    return l;
}

// Declared early because binding a keyed LOB runs a SELECT of its own, which needs run_stmt
// further down.
int lob_fetch_value(Lob *l, std::string &out, bool &isnull);

/* Binds the input host variables of a statement. 0 or an error code. */
int bind_inputs(const Translated &tr, OraHv *hv, int nhv, Params &p)
{
    // The position in tr.in_hv is the parameter number less one. Values are copied into p, so the
    // caller's variables are not needed once this returns. On an error p is left partly filled and
    // the caller must not send it.
    for (int h : tr.in_hv) {
        if (h >= nhv || !hv) return -1008;
        OraHv &v = hv[h];
        // A negative indicator wins over the value, and the address is not read at all.
        if (v.ind && *v.ind < 0) { p.add_null(); continue; }
        switch (v.type) {
        case ORA_HV_STR: {
            const char *s = static_cast<const char *>(v.addr);
            if (!s) { p.add_null(); break; }
            // Size 0 means the length is known from the terminator alone; otherwise the scan ends
            // at the buffer's end.
            size_t n = v.size ? strnlen(s, v.size) : std::strlen(s);
            if (n == 0) p.add_null();
            else p.add_text(std::string(s, n));
            break;
        }
        case ORA_HV_INT:
            p.add_text(std::to_string(*static_cast<int32_t *>(v.addr)));
            break;
        case ORA_HV_UINT:
            p.add_text(std::to_string(*static_cast<uint32_t *>(v.addr)));
            break;
        case ORA_HV_FLOAT: {
            char b[64];
            float f = *static_cast<float *>(v.addr);
            if (std::isnan(f)) std::snprintf(b, sizeof b, "NaN");
            else if (std::isinf(f)) std::snprintf(b, sizeof b, f > 0 ? "Infinity" : "-Infinity");
            else std::snprintf(b, sizeof b, "%.9g", (double)f);
            p.add_text(b);
            break;
        }
        case ORA_HV_VARCHAR: {
            const unsigned char *base = static_cast<const unsigned char *>(v.addr);
            unsigned short len;
            // The length prefix is copied out, as the caller's structure need not be aligned for a
            // direct read.
            std::memcpy(&len, base, sizeof len);
            if (v.size && len > v.size) len = (unsigned short)v.size;
            const char *b = reinterpret_cast<const char *>(base + sizeof(unsigned short));
            if (len == 0) { p.add_null(); break; }
            // Text parameters end at the first NUL, so a value with one inside would arrive cut
            // short.
            if (std::memchr(b, 0, len)) return -911;
            p.add_text(std::string(b, len));
            break;
        }
        case ORA_HV_LONGVARRAW: {
            const unsigned char *base = static_cast<const unsigned char *>(v.addr);
            uint32_t len;
            std::memcpy(&len, base, sizeof len);
            if (v.size && len > v.size) len = (uint32_t)v.size;
            if (len == 0) { p.add_null(); break; }
            // Raw bytes go in binary format, so NUL bytes are allowed here.
            p.add_bin(std::string(reinterpret_cast<const char *>(base + sizeof(uint32_t)), len));
            break;
        }
        case ORA_HV_CLOB:
        case ORA_HV_BLOB: {
            Lob *l = as_lob(v.addr);
            if (!l || l->state == 0) return -22275;
            std::string val;
            bool isnull = false;
            if (l->state == 2) val = l->value;
            else {
                // This is a separate round trip before the main statement, on the same connection,
                // so it sees what the open transaction has written.
                int rc = lob_fetch_value(l, val, isnull);
                if (rc) return rc;
            }
            if (isnull) p.add_null();
            else if (v.type == ORA_HV_BLOB) p.add_bin(val);
            else {
                if (val.find('\0') != std::string::npos) return -911;
                p.add_text(val);
            }
            break;
        }
        default:
            return -1008;
        }
    }
    return 0;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The bytes of a result value (a bytea in text form is decoded). */
std::string value_bytes(PGresult *r, int row, int col)
{
    const char *s = PQgetvalue(r, row, col);
    int n = PQgetlength(r, row, col);
    // A bytea comes back as \x followed by two hex digits per byte, so the decoded size is (n - 2)
    // / 2: ten characters give four bytes.
    if (PQftype(r, col) == 17 && n >= 2 && s[0] == '\\' && s[1] == 'x') {
        std::string out;
        out.reserve((size_t)(n - 2) / 2);
        for (int i = 2; i + 1 < n; i += 2) {
            int a = hexval(s[i]), b = hexval(s[i + 1]);
            if (a < 0 || b < 0) break;
            out.push_back((char)(a * 16 + b));
        }
        return out;
    }
    return std::string(s, (size_t)n);
}

void set_ind(OraHv &v, int value)
{
    // Lengths above the range of a short are stored as 32767, so a large truncated value still
    // gives a positive indicator.
    if (v.ind) *v.ind = (short)(value > 32767 ? 32767 : value);
}

/* Stores one result value into a host variable: 0 or an error code. */
int store_value(PGresult *r, int row, int col, OraHv &v, const Translated *tr, size_t out_i)
{
    bool isnull = PQgetisnull(r, row, col);
    bool lob = v.type == ORA_HV_CLOB || v.type == ORA_HV_BLOB;
    if (lob) {
        Lob *l = as_lob(v.addr);
        if (!l) return -22275;
        l->blob = v.type == ORA_HV_BLOB;
        // The key is the last column of the result. A keyed locator needs that key to be non-null
        // and a known column name; an expression without one gets a copy of its value instead.
        if (tr && tr->key_col && out_i < tr->out_cols.size() && !tr->out_cols[out_i].empty() &&
            !PQgetisnull(r, row, PQnfields(r) - 1)) {
            l->state = 1;
            l->table = tr->table;
            l->column = tr->out_cols[out_i];
            l->key = PQgetvalue(r, row, PQnfields(r) - 1);
            l->value.clear();
        } else {
            l->state = 2;
            l->table.clear();
            l->column.clear();
            l->value = isnull ? std::string() : value_bytes(r, row, col);
        }
        // The locator is set up even for NULL, so a keyed one can still be written to afterwards.
        if (isnull) { set_ind(v, -1); return v.ind ? 0 : -1405; }
        set_ind(v, 0);
        return 0;
    }
    /* Oracle's empty string is NULL */
    if (!isnull && PQgetlength(r, row, col) == 0 && PQftype(r, col) != 17) isnull = true;
    // The text and raw outputs are made empty so that no former value is mistaken for the result;
    // numeric outputs are not touched.
    if (isnull) {
        set_ind(v, -1);
        if (v.type == ORA_HV_STR && v.addr && v.size) static_cast<char *>(v.addr)[0] = 0;
        if (v.type == ORA_HV_VARCHAR) { unsigned short z = 0; std::memcpy(v.addr, &z, sizeof z); }
        if (v.type == ORA_HV_LONGVARRAW) { uint32_t z = 0; std::memcpy(v.addr, &z, sizeof z); }
        return v.ind ? 0 : -1405;
    }
    switch (v.type) {
    case ORA_HV_STR: {
        std::string b = value_bytes(r, row, col);
        char *dst = static_cast<char *>(v.addr);
        if (!dst || v.size == 0) return -1406;
        // A byte is kept for the terminator, so a value exactly as long as the buffer is already
        // cut.
        if (b.size() < v.size) {
            std::memcpy(dst, b.data(), b.size());
            dst[b.size()] = 0;
            set_ind(v, 0);
            return 0;
        }
        std::memcpy(dst, b.data(), v.size - 1);
        dst[v.size - 1] = 0;
        // The indicator gives the full length, so the caller can tell how much was cut off.
        set_ind(v, (int)b.size());
        return -1406;
    }
    case ORA_HV_VARCHAR:
    case ORA_HV_LONGVARRAW: {
        std::string b = value_bytes(r, row, col);
        unsigned char *base = static_cast<unsigned char *>(v.addr);
        size_t hdr = v.type == ORA_HV_VARCHAR ? sizeof(unsigned short) : sizeof(uint32_t);
        // The size covers the data only, not the length prefix in front of it; for ORA_HV_VARCHAR
        // that prefix is two bytes on this platform's usual short.
        size_t n = b.size() <= v.size ? b.size() : v.size;
        std::memcpy(base + hdr, b.data(), n);
        if (v.type == ORA_HV_VARCHAR) { unsigned short l = (unsigned short)n; std::memcpy(base, &l, sizeof l); }
        else { uint32_t l = (uint32_t)n; std::memcpy(base, &l, sizeof l); }
        if (n < b.size()) { set_ind(v, (int)b.size()); return -1406; }
        set_ind(v, 0);
        return 0;
    }
    case ORA_HV_INT:
    case ORA_HV_UINT: {
        const char *s = PQgetvalue(r, row, col);
        errno = 0;
        char *end;
        double d;
        // Whole numbers are taken here. Text with a point or exponent goes through a double and is
        // rounded half away from zero: "-2.5" gives -3.
        long long ll = std::strtoll(s, &end, 10);
        if (*end == '.' || *end == 'e' || *end == 'E') {
            d = std::strtod(s, &end);
            if (*end) return -1722;
            d = std::round(d);
            if (d < -9.3e18 || d > 9.3e18) return -1455;
            ll = (long long)d;
        } else if (*end || end == s) {
            // The server writes booleans as t and f; they are stored as 1 and 0.
            if (!std::strcmp(s, "t")) ll = 1;
            else if (!std::strcmp(s, "f")) ll = 0;
            else return -1722;
        } else if (errno == ERANGE) {
            return -1455;
        }
        if (v.type == ORA_HV_INT) {
            // Checked before the cast, so an overflow gives -1455 and leaves the variable as it
            // was.
            if (ll < INT32_MIN || ll > INT32_MAX) return -1455;
            *static_cast<int32_t *>(v.addr) = (int32_t)ll;
        } else {
            if (ll < 0 || ll > (long long)UINT32_MAX) return -1455;
            *static_cast<uint32_t *>(v.addr) = (uint32_t)ll;
        }
        set_ind(v, 0);
        return 0;
    }
    case ORA_HV_FLOAT: {
        const char *s = PQgetvalue(r, row, col);
        char *end;
        float f = std::strtof(s, &end);
        if (end == s) return -1722;
        *static_cast<float *>(v.addr) = f;
        set_ind(v, 0);
        return 0;
    }
    default:
        return -1007;
    }
}

/* Stores a result row into the outputs; the first error wins. */
int store_row(PGresult *r, int row, const std::vector<int> &outs, OraHv *hv, int nhv, const Translated *tr)
{
    // The key column at the end exists for LOB locators and must not count as a value for the
    // caller.
    int ncols = PQnfields(r) - (tr && tr->key_col ? 1 : 0);
    int rc = 0;
    for (size_t i = 0; i < outs.size(); i++) {
        int h = outs[i];
        if (h >= nhv || !hv) return -1008;
        // Too few columns is an error, but one found earlier in the row is reported in preference.
        if ((int)i >= ncols) return rc ? rc : -1007;
        int c = store_value(r, row, (int)i, hv[h], tr, i);
        if (c && !rc) rc = c;
    }
    return rc;
}

/* ---- running statements ------------------------------------------------- */

bool is_ddl(Kind k)
{
    return k == Kind::Ddl || k == Kind::TableCheck || k == Kind::IndexCheck || k == Kind::AlterUser;
}

struct Cursor;
std::map<std::string, Cursor> &cursors();
void cursors_after_commit();
void cursors_after_rollback();
void cursors_lost_all();

// Expects an empty p, since the schema must become $1 and the application name $2. The queued
// operation points at p, so p has to live until the batch has run. With program loader and schema
// app the name becomes LOADER/APP.
void reapply_schema(std::vector<Op> &ops, Params &p)
{
    p.add_text(schema);
    p.add_text(std::string(program_invocation_short_name ? program_invocation_short_name : "vog") + "/" + schema);
    for (auto &c : p.vals[1]) c = (char)std::toupper((unsigned char)c);
    ops.push_back(text_op("SELECT set_config('search_path', quote_ident($1) || ', oracompat', false), "
                          "set_config('application_name', $2, false)", &p));
}

// The cursor functions compare each cursor with tx_gen, so they must run before it is raised.
// schema_in_tx is cleared here too, and callers that need it read it beforehand.
void end_tx(bool committed)
{
    in_tx = false;
    if (committed) cursors_after_commit();
    else cursors_after_rollback();
    tx_gen++;
    schema_in_tx = false;
}

/* Puts the connection back in step after a failed statement. */
void recover(bool sp, bool began)
{
    if (!conn) return;
    std::vector<Op> ops;
    Params p;
    // Going back to the savepoint undoes the failed statement and keeps the earlier work. The
    // savepoint itself survives that, so it is released as well.
    if (sp) {
        ops.push_back(text_op("ROLLBACK TO SAVEPOINT ora_stmt"));
        ops.push_back(text_op("RELEASE SAVEPOINT ora_stmt"));
    } else if (began || PQtransactionStatus(conn) == PQTRANS_INERROR) {
        ops.push_back(text_op("ROLLBACK"));
        // Read before end_tx clears the flag. The rollback has put the old search path back, so
        // the current schema is sent again in the same batch.
        bool again = schema_in_tx && !schema.empty();
        end_tx(false);
        if (again) reapply_schema(ops, p);
    }
    // A statement that ran outside a transaction leaves nothing to undo and costs no extra round
    // trip.
    if (ops.empty()) return;
    Results res;
    if (!run_ops(ops, res)) return;
    // If the transaction is still in error, the savepoint could not save it, for instance because
    // it was not set; then the whole transaction is given up.
    if (PQtransactionStatus(conn) == PQTRANS_INERROR) {
        Results r2;
        run_ops({text_op("ROLLBACK")}, r2);
        end_tx(false);
    }
}

/* How a statement travels. */
struct Exec {
    const Translated *tr = nullptr;
    const std::string *sql = nullptr;   /* text to send (default tr->sql) */
    std::string server;                 /* a prepared statement's name, or "" */
    bool parse = false;                 /* send the Parse first */
    bool notx = false;                  /* outside a transaction: no BEGIN */
    Params *params = nullptr;
    std::string before, after;          /* settings sent around the statement */
};

/* Runs one statement with the transaction rules. Returns 0 with the main
 * result in *out, or the error code (sqlca set). */
int run_stmt(const Exec &e, PGresult **out)
{
    *out = nullptr;
    if (!conn) return set_sqlca(-1012);
    const Translated &tr = *e.tr;
    bool ddl = is_ddl(tr.kind);
    /* a query opens no transaction (Oracle's SET TRANSACTION may still
     * follow it); one that locks rows does */
    bool notx = e.notx || (tr.kind == Kind::Query && !tr.for_update);
    // A second pass happens after the table-in-use case below; the other ways out return in the
    // first.
    for (int attempt = 0; attempt < 2; attempt++) {
        std::vector<Op> ops;
        bool sp = false, began = false, committed_first = false;
        // This choice fixes the front of the batch: COMMIT before data definition, a savepoint
        // inside a transaction, BEGIN for the first statement of one, or nothing. A kept DML
        // statement run for the first time in a transaction gives: SAVEPOINT, parse, execute,
        // RELEASE.
        if (ddl) {
            if (in_tx) { ops.push_back(text_op("COMMIT")); committed_first = true; }
        } else if (in_tx) {
            push_savepoint(ops);
            sp = true;
        } else if (!notx) {
            ops.push_back(text_op("BEGIN"));
            began = true;
        }
        if (!e.before.empty()) ops.push_back(text_op(e.before));
        // This value means that the batch has no Parse.
        size_t parse_at = (size_t)-1;
        if (!e.server.empty() && e.parse) {
            Op o;
            o.k = Op::Parse;
            o.name = e.server;
            o.sql = e.sql ? *e.sql : tr.sql;
            o.p = nullptr;
            parse_at = ops.size();
            ops.push_back(o);
        }
        // The steps in front vary, so the place of the main statement is remembered for finding
        // its result.
        size_t main_at = ops.size();
        if (!e.server.empty()) {
            Op o;
            o.k = Op::Exec;
            o.name = e.server;
            o.p = e.params;
            ops.push_back(o);
        } else {
            ops.push_back(text_op(e.sql ? *e.sql : tr.sql, e.params));
        }
        if (sp) push_release(ops);
        if (!e.after.empty()) ops.push_back(text_op(e.after));
        Results res;
        if (!run_ops(ops, res)) return sqlca.sqlcode;
        // The COMMIT stood first in the batch, so the old transaction is over whether or not the
        // statement after it succeeded.
        if (committed_first) end_tx(true);
        PGresult *bad = nullptr;
        // When the Parse fails, the execution behind it is only reported as skipped. Looking at
        // the Parse first gives the caller the real error.
        if (parse_at != (size_t)-1 && failed(res.r[parse_at])) bad = res.r[parse_at];
        else if (failed(res.r[main_at])) bad = res.r[main_at];
        if (!bad) {
            // Set only on success: after a failure recover rolls back the BEGIN, and the next
            // statement opens a transaction again.
            if (began) in_tx = true;
            *out = res.take(main_at);
            return 0;
        }
        const char *st = PQresultErrorField(bad, PG_DIAG_SQLSTATE);
        std::string state = st ? st : "";
        std::string arg;
        int code = map_error(bad, &tr, arg);
        std::string msg = PQresultErrorField(bad, PG_DIAG_MESSAGE_PRIMARY) ?
                          PQresultErrorField(bad, PG_DIAG_MESSAGE_PRIMARY) : "";
        // Runs before sqlca is set, so the session is usable again by the time the caller sees the
        // error.
        recover(sp, began);
        if (attempt == 0 && ddl && state == "55006") {
            /* the session's own open cursors keep the table in use: Oracle
             * lets the statement go on and the cursors fail afterwards */
            cursors_lost_all();
            Results r2;
            // The retry does not repeat the COMMIT, as in_tx was cleared in the first pass.
            if (!run_ops({text_op("CLOSE ALL")}, r2)) return sqlca.sqlcode;
            continue;
        }
        if (attempt == 0 && state == "0A000" && msg.find("cached plan") != std::string::npos) {
            /* a kept statement whose table changed shape: sent afresh */
            Exec again = e;
            // Without a server name the same SQL and parameters travel as plain text, so no stored
            // plan is involved.
            again.server.clear();
            again.parse = false;
            return run_stmt(again, out);
        }
        return set_sqlca(code, arg);
    }
    return sqlca.sqlcode;
}

/* ---- statement cache (static statements and PREPAREd ones) --------------- */

struct Kept {
    // The translation is kept along with the server statement, so a repeated text skips both the
    // translation and the Parse.
    Translated tr;
    // A failed translation is remembered too, and the same text is then refused without another
    // try.
    int rc = 0;
    // Empty until the statement is first run with a name, and again after that first run fails.
    std::string server;
    unsigned long gen = 0;   /* connection the server statement lives on */
};

// Keyed by statement text, with marks in front or behind where the text alone is not enough. A
// statement runs on a reference to its entry while binding a LOB may add another one; references
// into an unordered_map stay valid through that.
std::unordered_map<std::string, Kept> kept;
// When the map is this full, ora_exec runs new texts without keeping them; existing entries are
// not pushed out.
const size_t KEPT_MAX = 512;

std::string new_server_name()
{
    return "ora_s" + std::to_string(++stmt_counter);
}

// Queries, DML and LOCK statements are kept under a server name. Other kinds are sent as text each
// time.
bool keepable(const Translated &tr)
{
    return (tr.kind == Kind::Query || tr.kind == Kind::Dml || tr.kind == Kind::Lock) && !tr.no_effect;
}

int do_commit();
int do_rollback();

/* Values of sequences drawn ahead, as Oracle's sequence cache does (the
 * catalogue creates its sequences with CACHE 20): once a process has drawn
 * SEQ_SINGLE values of a sequence one by one (a bulk load, not a repair
 * step), one round trip gives SEQ_BLOCK values of a sequence that counts up
 * by 1; a sequence with another increment is drawn one value at a time.  A
 * data-definition statement (ALTER SEQUENCE among them) forgets the values
 * drawn ahead; the end of the process loses them (fewer than SEQ_BLOCK per
 * sequence, as an Oracle instance restart does). */
const int SEQ_BLOCK = 20;
const int SEQ_SINGLE = 100;
std::map<std::string, std::vector<long long>> seq_cache;
// Counts the trips to the server per sequence. The first 100 calls fetch one value each; the 101st
// fetches 20, and the next 19 calls need no trip.
std::map<std::string, int> seq_draws;
unsigned long seq_cache_gen = 0;

// The counts in seq_draws stay, so a sequence already drawn in blocks goes on that way afterwards.
void forget_sequences()
{
    seq_cache.clear();
}

int draw_sequence(const Translated &tr, OraHv &out)
{
    if (seq_cache_gen != conn_gen) { seq_cache.clear(); seq_draws.clear(); seq_cache_gen = conn_gen; }
    // The schema is part of the key because the same name can mean another sequence after a schema
    // change. The separator keeps joined names apart: "a" with "bc" differs from "ab" with "c".
    std::string key = schema + "\x01" + tr.seq_only;
    std::vector<long long> &vals = seq_cache[key];
    if (vals.empty()) {
        int &draws = seq_draws[key];
        int block = draws < SEQ_SINGLE ? 1 : SEQ_BLOCK;
        draws++;
        Params p;
        p.add_text(tr.seq_only);
        p.add_text(tr.seq_only);
        Translated t = tr;
        t.has_into = false;
        // generate_series sets how many values are drawn: the block if the sequence in the current
        // schema counts up by 1, otherwise one. If pg_sequences has no such row the comparison is
        // not true, and one value is drawn as well.
        std::string sql = "SELECT nextval($1::regclass) FROM generate_series(1, CASE WHEN (SELECT increment_by FROM "
                          "pg_sequences WHERE schemaname = current_schema() AND sequencename = $2::text) = 1 THEN " +
                          std::to_string(block) + " ELSE 1 END)";
        Exec e;
        e.tr = &t;
        e.sql = &sql;
        e.params = &p;
        // nextval is not undone by a rollback, so drawing values does not need to open a
        // transaction.
        e.notx = true;
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) return rc;
        ResGuard g(r);
        // Stored from last to first, so that pop_back hands them out in rising order: 41, 42, 43
        // are kept as 43, 42, 41.
        for (int i = PQntuples(r) - 1; i >= 0; i--) vals.push_back(std::atoll(PQgetvalue(r, i, 0)));
        if (vals.empty()) return set_sqlca(1403);
    }
    long long v = vals.back();
    vals.pop_back();
    if (out.type == ORA_HV_INT) {
        // The value must fit the 32-bit variable; the unsigned case also refuses negative numbers.
        if (v < INT32_MIN || v > INT32_MAX) return set_sqlca(-1455);
        *static_cast<int32_t *>(out.addr) = (int32_t)v;
    } else {
        if (v < 0 || v > (long long)UINT32_MAX) return set_sqlca(-1455);
        *static_cast<uint32_t *>(out.addr) = (uint32_t)v;
    }
    set_ind(out, 0);
    return set_sqlca(0);
}

/* Runs a translated statement with its host variables. */
int execute_translated(const Translated &tr, Kept *k, OraHv *hv, int nhv)
{
    // These two check the connection themselves and take no host variables, so they leave before
    // anything is bound.
    switch (tr.kind) {
    case Kind::Commit: return do_commit();
    case Kind::Rollback: return do_rollback();
    default: break;
    }
    if (!conn) return set_sqlca(-1012);
    Params p;
    Exec e;
    e.tr = &tr;
    e.params = &p;
    std::string sql;

    if (tr.kind == Kind::AlterSession) {
        if (tr.no_effect) return set_sqlca(0);
        std::string name = tr.object;
        // An unquoted name is folded to lower case, the way PostgreSQL stores it; a quoted one is
        // taken as written.
        if (!tr.object_quoted) for (auto &c : name) c = (char)std::tolower((unsigned char)c);
        p.add_text(name);
        std::string app = std::string(program_invocation_short_name ? program_invocation_short_name : "vog") + "/";
        for (char c : name) app += (char)std::toupper((unsigned char)c);
        p.add_text(app);
        // The settings are computed per row of pg_namespace, so a schema that does not exist
        // yields no row and changes nothing. That empty result is how -1435 is found.
        sql = "SELECT set_config('search_path', quote_ident(nspname) || ', oracompat', false), "
              "set_config('application_name', $2, false) FROM pg_namespace WHERE nspname = $1";
        e.sql = &sql;
        e.notx = true;
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) return rc;
        ResGuard g(r);
        if (PQntuples(r) == 0) return set_sqlca(-1435);
        schema = name;
        // A rollback would undo the setting on the server, so this flag makes the rollback paths
        // send it again.
        if (in_tx) schema_in_tx = true;
        return set_sqlca(0);
    }
    if (tr.kind == Kind::AlterUser) {
        // The password is turned into a SCRAM verifier here, so the clear text is not part of the
        // SQL that is sent.
        char *ver = PQencryptPasswordConn(conn, tr.secret.c_str(), tr.object.c_str(), "scram-sha-256");
        if (!ver) return set_sqlca(-1017);
        char *id = PQescapeIdentifier(conn, tr.object.c_str(), tr.object.size());
        if (!id) { PQfreemem(ver); return set_sqlca(-1918, tr.object); }
        // ALTER ROLE takes no parameters, so the text is put together here: the name is escaped as
        // an identifier, and a SCRAM verifier contains no quote that could end the literal.
        sql = std::string("ALTER ROLE ") + id + " PASSWORD '" + ver + "'";
        PQfreemem(id);
        PQfreemem(ver);
        e.sql = &sql;
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) return rc;
        PQclear(r);
        return set_sqlca(0);
    }
    if (tr.kind == Kind::IndexCheck) {
        p.add_text(tr.object);
        // to_regclass gives NULL for an unknown name instead of an error, so a missing index shows
        // as no row; a table of that name is ruled out by relkind. As this kind counts as data
        // definition, run_stmt commits the open transaction first.
        sql = "SELECT 1 FROM pg_class WHERE oid = to_regclass(quote_ident($1)) AND relkind IN ('i', 'I')";
        e.sql = &sql;
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) return rc;
        ResGuard g(r);
        if (PQntuples(r) == 0) return set_sqlca(-1418);
        return set_sqlca(0);
    }

    if (is_ddl(tr.kind)) forget_sequences();
    // A statement that does nothing but draw a sequence value into an integer takes the cached
    // path. With another output type it runs as an ordinary query.
    if (!tr.seq_only.empty() && hv && tr.out_hv[0] < nhv &&
        (hv[tr.out_hv[0]].type == ORA_HV_INT || hv[tr.out_hv[0]].type == ORA_HV_UINT))
        return draw_sequence(tr, hv[tr.out_hv[0]]);
    // Binding comes before the server name is given out: if it fails, the entry does not hold a
    // name that was not parsed.
    int rc = bind_inputs(tr, hv, nhv, p);
    if (rc) return set_sqlca(rc);
    if (k && keepable(tr)) {
        // The first run on this connection sends the Parse along; later runs send only the name
        // and the values.
        if (k->server.empty() || k->gen != conn_gen) {
            k->server = new_server_name();
            k->gen = conn_gen;
            e.parse = true;
        }
        e.server = k->server;
    }
    if (tr.parallel > 0) {
        /* the index build may use that many workers */
        int n = tr.parallel > 64 ? 64 : tr.parallel;
        // The setting is raised just for this statement and reset behind it in the same batch.
        e.before = "SET max_parallel_maintenance_workers = " + std::to_string(n);
        e.after = "RESET max_parallel_maintenance_workers";
    }
    PGresult *r;
    rc = run_stmt(e, &r);
    if (rc) {
        // The Parse may have been skipped or refused, so the name is dropped and the next run
        // parses again under a new one.
        if (k && e.parse) k->server.clear();
        return rc;
    }
    ResGuard g(r);
    int ntup = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
    const char *ct = PQcmdTuples(r);
    // The command tag gives the number of rows touched; where it has none, the number of rows
    // returned is used.
    long touched = ct && *ct ? std::atol(ct) : ntup;
    if (tr.kind == Kind::Dml) {
        // DML that touches no row is "no data found" in embedded SQL, not plain success.
        if (touched == 0) return set_sqlca(1403);
        int code = 0;
        if (tr.returning) code = store_row(r, 0, tr.out_hv, hv, nhv, &tr);
        set_sqlca(code);
        // sqlerrd[2] is where embedded-SQL programs look for the number of rows processed.
        sqlca.sqlerrd[2] = (int)touched;
        return code;
    }
    if (tr.kind == Kind::Query && tr.has_into) {
        if (ntup == 0) return set_sqlca(1403);
        int code = store_row(r, 0, tr.out_hv, hv, nhv, &tr);
        // The first row has been stored by now, so the caller has its values along with -1422. An
        // error from storing takes precedence.
        if (!code && ntup > 1) code = -1422;
        set_sqlca(code);
        sqlca.sqlerrd[2] = ntup;
        return code;
    }
    set_sqlca(0);
    sqlca.sqlerrd[2] = (int)touched;
    return 0;
}

/* ---- transactions --------------------------------------------------------- */

int do_commit()
{
    if (!conn) return set_sqlca(-1012);
    // With no open transaction there is nothing to commit, and no round trip is made.
    if (!in_tx) return set_sqlca(0);
    Results res;
    if (!run_ops({text_op("COMMIT")}, res)) return sqlca.sqlcode;
    PGresult *r = res.r[0];
    // Taken before end_tx clears schema_in_tx.
    bool again = schema_in_tx && !schema.empty();
    if (failed(r)) {
        std::string arg;
        int code = map_error(r, nullptr, arg);
        end_tx(false);
        // A COMMIT can fail on checks deferred to the end of the transaction. Normally the server
        // is idle again by then; if not, the remains are rolled back.
        if (PQtransactionStatus(conn) != PQTRANS_IDLE) {
            Results r2;
            run_ops({text_op("ROLLBACK")}, r2);
        }
        if (again) { std::vector<Op> ops; Params p; reapply_schema(ops, p); Results r3; run_ops(ops, r3); }
        return set_sqlca(code, arg);
    }
    // PostgreSQL answers the COMMIT of an aborted transaction with success and the tag ROLLBACK,
    // so the result status alone would report a commit that did not happen.
    const char *tag = PQcmdStatus(r);
    if (tag && std::strcmp(tag, "ROLLBACK") == 0) {
        /* the server had aborted the transaction: nothing was committed */
        end_tx(false);
        if (again) { std::vector<Op> ops; Params p; reapply_schema(ops, p); Results r3; run_ops(ops, r3); }
        return set_sqlca(-2091);
    }
    end_tx(true);
    return set_sqlca(0);
}

int do_rollback()
{
    if (!conn) return set_sqlca(-1012);
    // The server is asked as well as in_tx, so a transaction that is open without the flag is
    // rolled back too.
    if (!in_tx && PQtransactionStatus(conn) == PQTRANS_IDLE) return set_sqlca(0);
    std::vector<Op> ops;
    Params p;
    ops.push_back(text_op("ROLLBACK"));
    bool again = schema_in_tx && !schema.empty();
    // Done before sending: the transaction is over whatever the answer, and cursors opened in it
    // are marked while tx_gen still matches.
    end_tx(false);
    if (again) reapply_schema(ops, p);
    Results res;
    if (!run_ops(ops, res)) return sqlca.sqlcode;
    if (failed(res.r[0])) return report(res.r[0], nullptr);
    return set_sqlca(0);
}

/* ---- cursors ---------------------------------------------------------------- */

struct Cursor {
    // Either this or text is filled. A prepared statement is looked up by name at OPEN, so
    // preparing it again changes what the next OPEN runs.
    std::string stmt;          /* prepared statement, or "" */
    std::string text;          /* DECLARE ... FOR <text> */
    bool open = false;
    bool lost = false;         /* gone on the server (rollback, DDL) */
    // Set by a fetch that brought fewer rows than asked, while buffered rows may still be waiting;
    // after_end is set once the caller has been told.
    bool done = false;         /* the server has no further rows */
    bool after_end = false;    /* 1403 was given */
    bool hold = true;
    unsigned long gen = 0;     /* transaction it was opened in */
    unsigned long cgen = 0;    /* connection */
    std::string pg;            /* server cursor name */
    // Owned rows of the last server fetch; row is the next one to hand out.
    PGresult *buf = nullptr;
    int row = 0;
    Translated tr;
    ~Cursor() { if (buf) PQclear(buf); }
};

std::map<std::string, Cursor> &cursors()
{
    static std::map<std::string, Cursor> c;
    return c;
}

void cursors_after_commit()
{
    // A held cursor outlives the commit. One that is not held is closed by the server together
    // with its transaction, and it stays open here so that the next fetch answers -1002.
    for (auto &kv : cursors())
        if (kv.second.open && !kv.second.hold && kv.second.gen == tx_gen) kv.second.lost = true;
}

void cursors_after_rollback()
{
    // A rollback removes the cursors declared in that transaction, held or not. Those from an
    // earlier committed transaction, or from outside one, have another gen and go on.
    for (auto &kv : cursors())
        if (kv.second.open && kv.second.gen == tx_gen) kv.second.lost = true;
}

void cursors_lost_all()
{
    for (auto &kv : cursors())
        if (kv.second.open) kv.second.lost = true;
}

// Characters that are not letters or digits become underscores: "C-1" gives ora_c_c_1. Two names
// can end up equal, so ora_open adds a number.
std::string pg_cursor_name(const std::string &name)
{
    std::string s = "ora_c_";
    for (char c : name) s += std::isalnum((unsigned char)c) ? (char)std::tolower((unsigned char)c) : '_';
    return s;
}

struct Stmt {
    // The original text is kept for the trace, for cursors that use the statement, and for a new
    // translation when outputs are LOBs.
    std::string text;
    Kept k;
};
std::map<std::string, Stmt> &stmts()
{
    static std::map<std::string, Stmt> s;
    return s;
}

/* Closes a cursor on the server (errors there are of no interest). */
void server_close(Cursor &c)
{
    if (c.buf) { PQclear(c.buf); c.buf = nullptr; }
    // A lost cursor, or one from an earlier connection, no longer exists on the server, so sending
    // CLOSE would only fail.
    if (!conn || c.lost || c.cgen != conn_gen) return;
    Translated t;
    t.kind = Kind::Query;
    std::string sql = "CLOSE " + c.pg;
    Exec e;
    e.tr = &t;
    e.sql = &sql;
    e.notx = true;
    int save = sqlca.sqlcode;
    PGresult *r;
    // run_stmt puts the CLOSE under a savepoint inside a transaction, so a failure here does not
    // harm that transaction.
    if (run_stmt(e, &r) == 0) PQclear(r);
    (void)save;
}

// Rows are fetched in blocks and given to the caller one at a time. A result of 1000 rows takes
// four trips: three of 256 and one of 232, which also shows the end.
const int FETCH_ROWS = 256;

} // namespace
} // namespace ora

using namespace ora;

/* ==== the interface ========================================================== */

struct OraHv ora_clob(struct OraLob *lob, short *ind) { return OraHv{ORA_HV_CLOB, lob, 0, ind}; }
// Size is 0 because a locator brings its own length; the type tells the binding code whether it is
// text or bytes.
struct OraHv ora_blob(struct OraLob *lob, short *ind) { return OraHv{ORA_HV_BLOB, lob, 0, ind}; }

namespace {

/* The client encoding for the character set of NLS_LANG (text after the
 * last dot); empty for one the server has no counterpart of. */
std::string client_encoding()
{
    const char *nls = std::getenv("NLS_LANG");
    if (!nls || !*nls) return "WIN1252";
    // In GERMAN_GERMANY.WE8MSWIN1252 the part after the dot is the character set, which gives
    // WIN1252.
    const char *dot = std::strrchr(nls, '.');
    std::string cs = dot ? dot + 1 : nls;
    for (auto &c : cs) c = (char)std::toupper((unsigned char)c);
    static const char *const map[][2] = {
        {"WE8MSWIN1252", "WIN1252"}, {"AL32UTF8", "UTF8"}, {"UTF8", "UTF8"},
        {"WE8ISO8859P1", "LATIN1"}, {"WE8ISO8859P15", "LATIN9"}, {"US7ASCII", "SQL_ASCII"},
        {"EE8MSWIN1250", "WIN1250"}, {"CL8MSWIN1251", "WIN1251"},
    };
    for (auto &m : map) if (cs == m[0]) return m[1];
    if (!dot) return "WIN1252";   /* language and territory only */
    // connect_impl turns the empty answer into -12705 before it contacts the server.
    return "";
}

// Replaces the current connection, if there is one. State is reset before the attempt, so after a
// failed connect the process has no connection rather than the old one.
int connect_impl(const std::string &user, const std::string &password, int sysdba)
{
    if (conn) {
        // Closing without a COMMIT makes the server roll back an open transaction.
        PQfinish(conn);
        conn = nullptr;
    }
    in_tx = false;
    tx_gen++;
    conn_gen++;
    schema.clear();
    schema_in_tx = false;
    // Cursors of the former connection are gone on the server, so they must be opened again before
    // a fetch.
    for (auto &kv : cursors()) { kv.second.open = false; kv.second.lost = true; }

    std::string enc = client_encoding();
    if (enc.empty()) return set_sqlca(-12705);
    // These arrays hold pointers, so luser, enc and password must live until PQconnectdbParams has
    // returned.
    std::vector<const char *> keys, vals;
    /* Oracle user names are case-blind: the roles are in lower case */
    std::string luser = user;
    for (auto &ch : luser) ch = (char)std::tolower((unsigned char)ch);
    const char *sid = std::getenv("ORACLE_SID");
    // A setting without a value is left out, and libpq then uses its own default or environment
    // variable.
    if (sid && *sid) { keys.push_back("dbname"); vals.push_back(sid); }
    if (!luser.empty()) { keys.push_back("user"); vals.push_back(luser.c_str()); }
    if (!password.empty()) { keys.push_back("password"); vals.push_back(password.c_str()); }
    keys.push_back("client_encoding"); vals.push_back(enc.c_str());
    keys.push_back("options");
    // oracompat stands last in the path, so an object of the same name in the user's own schema or
    // in public is found first.
    vals.push_back("-c standard_conforming_strings=on -c search_path=\"$user\",public,oracompat");
    keys.push_back("fallback_application_name");
    vals.push_back(program_invocation_short_name ? program_invocation_short_name : "vog");
    // libpq reads both arrays up to this null entry.
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    (void)sysdba;   /* sys is a superuser role: nothing else to ask for */
    PGconn *c = PQconnectdbParams(keys.data(), vals.data(), 0);
    if (!c) return set_sqlca(-12541);
    if (PQstatus(c) != CONNECTION_OK) {
        // Copied before PQfinish, which frees the message.
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        // The code is chosen from the words of the message: a password, authentication or
        // unknown-role failure gives -1017, an unknown database -12154, and everything else
        // -12541.
        if (msg.find("password") != std::string::npos || msg.find("authentication") != std::string::npos ||
            (msg.find("role") != std::string::npos && msg.find("does not exist") != std::string::npos))
            return set_sqlca(-1017);
        if (msg.find("database") != std::string::npos && msg.find("does not exist") != std::string::npos)
            return set_sqlca(-12154);
        return set_sqlca(-12541);
    }
    // libpq prints server notices to stderr by default; they are dropped here.
    PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    conn = c;
    return set_sqlca(0);
}

} // namespace

int ora_connect(const char *userpass)
{
    std::string up = userpass ? userpass : "";
    std::string user, pw;
    // The first slash divides user and password, so a password may contain further slashes. A lone
    // "/" leaves both empty, and libpq's defaults apply.
    size_t slash = up.find('/');
    if (slash == std::string::npos) user = up;
    else { user = up.substr(0, slash); pw = up.substr(slash + 1); }
    // The entry names the user but leaves the password out of the trace.
    int f = note("CONNECT " + (user.empty() ? std::string("/") : user));
    if (f) return injected(f);
    return connect_impl(user, pw, 0);
}

int ora_connect_user(const char *user, const char *password, int sysdba)
{
    std::string u = user ? user : "";
    int f = note("CONNECT " + u + (sysdba ? " IN SYSDBA MODE" : ""));
    if (f) return injected(f);
    return connect_impl(u, password ? password : "", sysdba);
}

int ora_connected(void)
{
    // This is the status libpq last saw; no message is sent, so a connection that broke since then
    // may still count as open.
    return conn != nullptr && PQstatus(conn) == CONNECTION_OK;
}

int ora_exec_immediate(const char *text)
{
    int f = note(text ? text : "");
    if (f) return injected(f);
    Translated tr;
    int rc = translate(text, nullptr, 0, tr);
    if (rc) return set_sqlca(rc);
    // There are no host variables to fill placeholders, so such a statement is refused before it
    // is sent.
    if (tr.nplaceholders > 0 && tr.kind != Kind::AlterUser) return set_sqlca(-1008);
    return execute_translated(tr, nullptr, nullptr, 0);
}

int ora_exec(const char *text, struct OraHv *hv, int nhv)
{
    std::string t = text ? text : "";
    int f = note(t);
    if (f) return injected(f);
    std::string key = t;
    bool lob_out = false;
    for (int i = 0; i < nhv && hv; i++)
        if (hv[i].type == ORA_HV_CLOB || hv[i].type == ORA_HV_BLOB) lob_out = true;
    // LOB outputs can change the translation, so the variable types become part of the key. The
    // same text run with a string output and with a CLOB output thus has two entries.
    if (lob_out) {
        key += '\x01';
        for (int i = 0; i < nhv; i++) key += (char)('0' + hv[i].type);
    }
    auto it = kept.find(key);
    if (it == kept.end()) {
        Kept k;
        k.rc = translate(text, hv, nhv, k.tr);
        // With the cache full, the statement runs from the local translation and no server
        // statement is created for it.
        if (kept.size() >= KEPT_MAX) {
            if (k.rc) return set_sqlca(k.rc);
            return execute_translated(k.tr, nullptr, hv, nhv);
        }
        it = kept.emplace(key, std::move(k)).first;
    }
    if (it->second.rc) return set_sqlca(it->second.rc);
    return execute_translated(it->second.tr, &it->second, hv, nhv);
}

int ora_prepare(const char *stmt_name, const char *text)
{
    std::string t = text ? text : "";
    int f = note("PREPARE " + t);
    if (f) return injected(f);
    if (!stmt_name) return set_sqlca(-1003);
    Stmt s;
    s.text = t;
    s.k.rc = translate(text, nullptr, 0, s.k.tr);
    if (s.k.rc) {
        // A failed PREPARE also removes an earlier statement of that name, so EXECUTE then reports
        // -1003 instead of running the old text.
        stmts().erase(stmt_name);
        return set_sqlca(s.k.rc);
    }
    if (!conn) return set_sqlca(-1012);
    /* parse it now, so that a statement the server refuses fails here */
    if (keepable(s.k.tr)) {
        s.k.server = new_server_name();
        s.k.gen = conn_gen;
        Exec e;
        e.tr = &s.k.tr;
        e.notx = true;
        Op o;
        std::vector<Op> ops;
        // The Parse goes out without an execution, so run_stmt is not used and the savepoint is
        // built here. A refused Parse would otherwise abort the open transaction.
        bool sp = in_tx;
        if (sp) ops.push_back(text_op("SAVEPOINT ora_stmt"));
        o.k = Op::Parse;
        o.name = s.k.server;
        o.sql = s.k.tr.sql;
        size_t at = ops.size();
        ops.push_back(o);
        if (sp) ops.push_back(text_op("RELEASE SAVEPOINT ora_stmt"));
        Results res;
        if (!run_ops(ops, res)) return sqlca.sqlcode;
        if (failed(res.r[at])) {
            std::string arg;
            int code = map_error(res.r[at], &s.k.tr, arg);
            // Undoes the savepoint so the transaction goes on after the failed PREPARE.
            recover(sp, false);
            stmts().erase(stmt_name);
            return set_sqlca(code, arg);
        }
    }
    // A former statement of this name is replaced here, once the server has accepted the new one.
    stmts()[stmt_name] = std::move(s);
    return set_sqlca(0);
}

int ora_execute(const char *stmt_name, struct OraHv *hv, int nhv)
{
    auto it = stmt_name ? stmts().find(stmt_name) : stmts().end();
    // The trace gets the statement's text rather than its name, so that fault patterns can match
    // the SQL.
    std::string t = it == stmts().end() ? std::string("EXECUTE ") + (stmt_name ? stmt_name : "") : it->second.text;
    int f = note(t);
    if (f) return injected(f);
    if (it == stmts().end()) return set_sqlca(-1003);
    Stmt &s = it->second;
    bool lob_out = false;
    for (int i = 0; i < nhv && hv; i++)
        if (hv[i].type == ORA_HV_CLOB || hv[i].type == ORA_HV_BLOB) lob_out = true;
    // PREPARE translated the text without knowing the variables. With LOB outputs it is translated
    // again, and if the SQL differs the new form is run without being kept.
    if (lob_out && s.k.tr.has_into) {
        Translated tr;
        int rc = translate(s.text.c_str(), hv, nhv, tr);
        if (rc) return set_sqlca(rc);
        if (tr.sql != s.k.tr.sql) return execute_translated(tr, nullptr, hv, nhv);
    }
    return execute_translated(s.k.tr, &s.k, hv, nhv);
}

int ora_declare(const char *cursor, const char *stmt_name)
{
    if (!cursor || !stmt_name) return set_sqlca(-1001);
    // Creates the entry on first use. The prepared statement need not exist yet, as ora_open looks
    // it up; a cursor declared again while open is closed first.
    Cursor &c = cursors()[cursor];
    if (c.open) server_close(c);
    c.open = false;
    c.stmt = stmt_name;
    c.text.clear();
    return set_sqlca(0);
}

int ora_declare_text(const char *cursor, const char *text)
{
    if (!cursor || !text) return set_sqlca(-1001);
    Cursor &c = cursors()[cursor];
    // Declaring again closes the open server cursor and drops its buffered rows.
    if (c.open) server_close(c);
    c.open = false;
    c.stmt.clear();
    c.text = text;
    return set_sqlca(0);
}

int ora_open(const char *cursor, struct OraHv *hv, int nhv)
{
    auto it = cursor ? cursors().find(cursor) : cursors().end();
    std::string text;
    if (it != cursors().end()) {
        if (!it->second.stmt.empty()) {
            auto s = stmts().find(it->second.stmt);
            if (s != stmts().end()) text = s->second.text;
        } else {
            text = it->second.text;
        }
    }
    // The trace shows the query behind the cursor, or OPEN with the cursor's name when no text was
    // found.
    int f = note(text.empty() ? std::string("OPEN ") + (cursor ? cursor : "") : text);
    if (f) return injected(f);
    if (it == cursors().end()) return set_sqlca(-1001);
    if (text.empty()) return set_sqlca(-1003);
    Cursor &c = it->second;
    // Opening an open cursor starts it over: the old server cursor is closed and new input values
    // are bound.
    if (c.open) { server_close(c); c.open = false; }
    int rc = translate(text.c_str(), nullptr, 0, c.tr);
    if (rc) return set_sqlca(rc);
    if (c.tr.kind != Kind::Query) return set_sqlca(-1003);
    Params p;
    rc = bind_inputs(c.tr, hv, nhv, p);
    if (rc) return set_sqlca(rc);
    // The running number gives each OPEN a fresh server name, so it cannot clash with a cursor
    // left over under the old one.
    c.pg = pg_cursor_name(cursor) + "_" + std::to_string(++stmt_counter);
    c.hold = !c.tr.for_update;
    // Cursor C1 as the fifth numbered name gives DECLARE ora_c_c1_5 NO SCROLL CURSOR WITH HOLD FOR
    // and the query. The input values are bound at this point, so later changes to the variables
    // do not affect the fetches.
    std::string sql = "DECLARE " + c.pg + " NO SCROLL CURSOR " + (c.hold ? "WITH HOLD " : "") + "FOR " + c.tr.sql;
    Exec e;
    e.tr = &c.tr;
    e.sql = &sql;
    e.params = &p;
    PGresult *r;
    rc = run_stmt(e, &r);
    if (rc) return rc;
    PQclear(r);
    c.open = true;
    c.lost = false;
    c.done = false;
    c.after_end = false;
    // Read after the DECLARE, since that statement may itself have opened the transaction.
    c.gen = in_tx ? tx_gen : 0;   /* a cursor declared outside a transaction survives rollbacks */
    c.cgen = conn_gen;
    if (c.buf) { PQclear(c.buf); c.buf = nullptr; }
    c.row = 0;
    return set_sqlca(0);
}

int ora_fetch(const char *cursor, struct OraHv *hv, int nhv)
{
    int f = note(std::string("FETCH ") + (cursor ? cursor : ""));
    if (f) return injected(f);
    auto it = cursor ? cursors().find(cursor) : cursors().end();
    if (it == cursors().end() || !it->second.open) return set_sqlca(-1001);
    Cursor &c = it->second;
    if (c.lost || c.cgen != conn_gen) return set_sqlca(-1002);
    // The end was already reported with 1403; fetching past it is an error until the cursor is
    // opened again.
    if (c.after_end) return set_sqlca(-1002);
    if (!c.buf || c.row >= PQntuples(c.buf)) {
        if (c.buf) { PQclear(c.buf); c.buf = nullptr; }
        // The last block was a short one, so the end is known without asking the server.
        if (c.done) { c.after_end = true; return set_sqlca(1403); }
        std::string sql = "FETCH FORWARD " + std::to_string(FETCH_ROWS) + " FROM " + c.pg;
        Translated t;
        t.kind = Kind::Query;
        Exec e;
        e.tr = &t;
        e.sql = &sql;
        e.notx = true;
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) {
            // The server no longer knows the cursor. It is marked lost so that the next fetch
            // gives -1002 without a trip.
            if (rc == -1001) { c.lost = true; return set_sqlca(-1002); }
            return rc;
        }
        c.buf = r;
        c.row = 0;
        if (PQntuples(r) < FETCH_ROWS) c.done = true;
        if (PQntuples(r) == 0) { c.after_end = true; return set_sqlca(1403); }
    }
    // Columns go to the variables by position, the first column to the first variable.
    std::vector<int> outs;
    for (int i = 0; i < nhv; i++) outs.push_back(i);
    // No translation is passed, so LOB outputs of a cursor hold their value instead of being keyed
    // on a row.
    int code = store_row(c.buf, c.row, outs, hv, nhv, nullptr);
    // The position moves on even when storing failed, so the next fetch brings the next row.
    c.row++;
    return set_sqlca(code);
}

int ora_close(const char *cursor)
{
    int f = note(std::string("CLOSE ") + (cursor ? cursor : ""));
    if (f) return injected(f);
    auto it = cursor ? cursors().find(cursor) : cursors().end();
    // A lost cursor still counts as open here and closes without an error.
    if (it == cursors().end() || !it->second.open) return set_sqlca(-1001);
    Cursor &c = it->second;
    server_close(c);
    c.open = false;
    return set_sqlca(0);
}

int ora_commit(void)
{
    int f = note("COMMIT WORK");
    if (f) return injected(f);
    return do_commit();
}

int ora_rollback(void)
{
    int f = note("ROLLBACK WORK");
    if (f) return injected(f);
    return do_rollback();
}

int ora_commit_release(void)
{
    int f = note("COMMIT WORK RELEASE");
    if (f) return injected(f);
    int rc = do_commit();
    // If the commit fails, the connection stays, and the caller can still react to the error.
    if (rc) return rc;
    if (conn) PQfinish(conn);
    conn = nullptr;
    in_tx = false;
    tx_gen++;
    schema.clear();
    schema_in_tx = false;
    // The server's cursors end with the connection, so just the local buffers are freed and no
    // CLOSE is sent.
    for (auto &kv : cursors()) { if (kv.second.buf) { PQclear(kv.second.buf); kv.second.buf = nullptr; }
                                 kv.second.open = false; }
    return set_sqlca(0);
}

/* ==== LOB locators ============================================================ */

namespace ora {
namespace {

std::string lob_ident(const std::string &name)
{
    /* table names may be schema-qualified */
    std::string out;
    size_t start = 0;
    for (;;) {
        // Each part is quoted on its own and quotes inside it are doubled: app.docs becomes
        // "app"."docs". Quoting also keeps the case exactly as stored.
        size_t dot = name.find('.', start);
        std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        std::string q = "\"";
        for (char c : part) { if (c == '"') q += '"'; q += c; }
        q += "\"";
        if (!out.empty()) out += ".";
        out += q;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

/* Runs a LOB statement on the row of a keyed locator. */
int lob_stmt(const std::string &sql, Params &p, PGresult **out)
{
    Translated t;
    // As DML the statement opens a transaction if none is open, and runs under a savepoint
    // otherwise. The text is set as well because run_stmt may have to send it without the server
    // name.
    t.kind = Kind::Dml;
    t.sql = sql;
    // The leading mark keeps these entries apart from statements with the same text run through
    // ora_exec.
    Kept &k = kept[std::string("\x02") + sql];
    if (k.server.empty() || k.gen != conn_gen) {
        k.server = new_server_name();
        k.gen = conn_gen;
        Exec e;
        e.tr = &t;
        e.server = k.server;
        e.parse = true;
        e.params = &p;
        int rc = run_stmt(e, out);
        // Makes the next call parse again under a new name.
        if (rc) k.server.clear();
        return rc;
    }
    Exec e;
    e.tr = &t;
    e.server = k.server;
    e.params = &p;
    return run_stmt(e, out);
}

int lob_fetch_value(Lob *l, std::string &out, bool &isnull)
{
    Params p;
    p.add_text(l->key);
    PGresult *r;
    int rc = lob_stmt("SELECT " + lob_ident(l->column) + " FROM " + lob_ident(l->table) + " WHERE id = $1", p, &r);
    if (rc) return rc;
    ResGuard g(r);
    // The row was deleted, or is not visible, since the locator was set, so the locator no longer
    // points at anything.
    if (PQntuples(r) == 0) return -22275;
    isnull = PQgetisnull(r, 0, 0);
    out = isnull ? std::string() : value_bytes(r, 0, 0);
    return 0;
}

} // namespace
} // namespace ora

struct OraLob *ora_lob_allocate(void)
{
    // The nothrow form returns null, so a lack of memory reaches a C caller as -4030 and not as an
    // exception.
    Lob *l = new (std::nothrow) Lob();
    if (!l) { set_sqlca(-4030, "out of process memory"); return nullptr; }
    set_sqlca(0);
    return reinterpret_cast<OraLob *>(l);
}

int ora_lob_free(struct OraLob *lob)
{
    Lob *l = as_lob(lob);
    // Freeing a null locator succeeds; a non-null pointer without the mark gives -22275.
    if (!lob) return set_sqlca(0);
    if (!l) return set_sqlca(-22275);
    l->magic = 0;
    delete l;
    return set_sqlca(0);
}

int ora_lob_length(struct OraLob *lob, uint32_t *len)
{
    Lob *l = as_lob(lob);
    int f = note("LOB DESCRIBE " + (l ? l->column : std::string()));
    if (f) return injected(f);
    if (!l || l->state == 0 || !len) return set_sqlca(-22275);
    if (l->state == 2) { *len = (uint32_t)l->value.size(); return set_sqlca(0); }
    if (!conn) return set_sqlca(-1012);
    Params p;
    p.add_text(l->key);
    PGresult *r;
    // A BLOB is measured in bytes; length of a CLOB column counts characters.
    int rc = lob_stmt(std::string("SELECT ") + (l->blob ? "octet_length(" : "length(") + lob_ident(l->column) +
                      ") FROM " + lob_ident(l->table) + " WHERE id = $1", p, &r);
    if (rc) return rc;
    ResGuard g(r);
    if (PQntuples(r) == 0) return set_sqlca(-22275);
    *len = PQgetisnull(r, 0, 0) ? 0 : (uint32_t)std::strtoul(PQgetvalue(r, 0, 0), nullptr, 10);
    return set_sqlca(0);
}

int ora_lob_read(struct OraLob *lob, uint32_t offset, void *buf, uint32_t size, uint32_t *amount)
{
    Lob *l = as_lob(lob);
    int f = note("LOB READ " + (l ? l->column : std::string()));
    if (f) return injected(f);
    if (!l || l->state == 0 || !amount || (!buf && size)) return set_sqlca(-22275);
    if (offset < 1) return set_sqlca(-1722);
    uint32_t want = *amount;
    // An amount of 0, or one larger than the buffer, asks for as much as the buffer size: amount 0
    // with size 4096 requests 4096.
    if (want == 0 || want > size) want = size;
    std::string data;
    if (l->state == 2) {
        // Offsets start at 1, so offset 5 is index 4. An offset past the end leaves data empty and
        // ends in 1403.
        if (offset - 1 < l->value.size()) data = l->value.substr(offset - 1, want);
    } else {
        if (!conn) return set_sqlca(-1012);
        Params p;
        p.add_text(l->key);
        p.add_text(std::to_string(offset));
        p.add_text(std::to_string(want));
        PGresult *r;
        int rc = lob_stmt("SELECT substr(" + lob_ident(l->column) + ", $2::int, $3::int) FROM " +
                          lob_ident(l->table) + " WHERE id = $1", p, &r);
        if (rc) return rc;
        ResGuard g(r);
        if (PQntuples(r) == 0) return set_sqlca(-22275);
        if (!PQgetisnull(r, 0, 0)) data = value_bytes(r, 0, 0);
    }
    *amount = (uint32_t)data.size();
    // The amount has already been set to 0, so a read loop can rely on either sign of the end.
    if (data.empty()) return set_sqlca(1403);
    std::memcpy(buf, data.data(), data.size());
    return set_sqlca(0);
}

int ora_lob_write(struct OraLob *lob, uint32_t offset, const void *buf, uint32_t amount)
{
    Lob *l = as_lob(lob);
    int f = note("LOB WRITE " + (l ? l->column : std::string()));
    if (f) return injected(f);
    // Writing needs a row to update, so a locator that merely holds a value is refused.
    if (!l || l->state != 1) return set_sqlca(-22275);
    if (offset < 1) return set_sqlca(-1722);
    if (amount == 0) return set_sqlca(0);
    if (!buf) return set_sqlca(-22275);
    if (!conn) return set_sqlca(-1012);
    std::string data(static_cast<const char *>(buf), amount);
    Params p;
    p.add_text(l->key);
    if (l->blob) p.add_bin(data);
    else {
        if (data.find('\0') != std::string::npos) return set_sqlca(-911);
        p.add_text(data);
    }
    p.add_text(std::to_string(offset));
    p.add_text(std::to_string(amount));
    std::string c = lob_ident(l->column), t = lob_ident(l->table);
    // A NULL column is treated as empty, as both overlay and || would turn a NULL into a NULL
    // result.
    std::string cur = "coalesce(" + c + (l->blob ? ", ''::bytea)" : ", ''::text)");
    std::string len = std::string(l->blob ? "octet_length(" : "length(") + cur + ")";
    // Fills the gap when writing starts past the end: length 3 and offset 6 give 6 - 1 - 3 = 2
    // fill characters, so the new data begins at position 6. Bytes are filled with zero and text
    // with spaces.
    std::string pad = l->blob ? "decode(repeat('00', $3::int - 1 - " + len + "), 'hex')"
                              : "repeat(' ', $3::int - 1 - " + len + ")";
    std::string val = l->blob ? "$2::bytea" : "$2::text";
    // When the current length reaches at least offset - 1, the data is laid over the old value and
    // may extend it: length 3 with offset 4 appends. Otherwise the gap is filled first.
    std::string sql = "UPDATE " + t + " SET " + c + " = CASE WHEN " + len + " >= $3::int - 1 THEN overlay(" + cur +
                      " placing " + val + " from $3::int for $4::int) ELSE " + cur + " || " + pad + " || " + val +
                      " END WHERE id = $1";
    PGresult *r;
    int rc = lob_stmt(sql, p, &r);
    if (rc) return rc;
    ResGuard g(r);
    const char *ct = PQcmdTuples(r);
    // No row was updated, so the row behind the locator is gone.
    if (!ct || std::strcmp(ct, "0") == 0) return set_sqlca(-22275);
    return set_sqlca(0);
}

/* ==== test hooks ================================================================= */

#ifdef VOG_TEST_HOOKS
void ora_trace_start(void) { trace_on = true; }
void ora_trace_stop(void) { trace_on = false; }
int ora_trace_count(void) { return (int)trace_log.size(); }
const char *ora_trace_get(int i)
{
    // An index out of range gives null. The pointer belongs to the log and is valid until the log
    // is changed or cleared.
    if (i < 0 || (size_t)i >= trace_log.size()) return nullptr;
    return trace_log[(size_t)i].c_str();
}
void ora_trace_clear(void) { trace_log.clear(); }
void ora_fault_inject(const char *pattern, int nth, int code)
{
    // Faults are tried in the order in which they were added.
    faults.push_back(Fault{pattern ? pattern : "", nth, code, 0});
}
void ora_fault_clear(void) { faults.clear(); }
const char *ora_test_last_batch(void) { return last_batch.c_str(); }
int ora_test_parse_count(void) { return parse_count; }
// Sends the text as it is, without BEGIN or savepoint, so a test can put the session into any
// state.
int ora_test_raw(const char *sql)
{
    if (!conn) return set_sqlca(-1012);
    Results res;
    if (!run_ops({text_op(sql ? sql : "")}, res)) return sqlca.sqlcode;
    // The text may itself have begun or ended a transaction, so the flag is taken from the
    // server's view.
    in_tx = PQtransactionStatus(conn) != PQTRANS_IDLE;
    if (failed(res.r[0])) return report(res.r[0], nullptr);
    return set_sqlca(0);
}
#endif
