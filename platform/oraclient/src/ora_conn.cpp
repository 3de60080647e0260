/*
 * ora_conn.cpp - the process's one connection and the round trips on it:
 * connecting (NLS_LANG's character set, case-blind user names), sending a
 * batch of statements in one round trip (pipeline mode; the CLOSEs of the
 * cursors closed since the last one go in front), the Oracle code of
 * a server error, and the statements with host variables (static texts,
 * EXECUTE IMMEDIATE, PREPARE and EXECUTE; the static and prepared ones are
 * parsed once per connection); the side session of the same login that
 * draws sequence values while a started array has the connection.
 */
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

extern char *program_invocation_short_name;

namespace ora {

/* ---- connection state --------------------------------------------------- */

PGconn *conn = nullptr;
unsigned long conn_gen = 0;     /* changes with every connection */
bool in_tx = false;             /* a transaction block is open */
unsigned long tx_gen = 1;       /* changes when a transaction ends */
std::string schema;             /* current schema set by ALTER SESSION */
bool schema_in_tx = false;      /* ... set inside the open transaction */
unsigned long stmt_counter = 0;
unsigned long names_gen = 0;
bool client_utf8 = false;

Results::~Results()
{
    for (auto *x : r) if (x) PQclear(x);
    if (at_sync) PQclear(at_sync);
}
ResGuard::~ResGuard() { if (r) PQclear(r); }

/* ---- the side session ------------------------------------------------------ */

namespace {
PGconn *side = nullptr;
unsigned long side_gen = 0;        /* connection it was opened beside */
unsigned long side_refused = 0;    /* connection beside which it could not be opened */
std::string side_schema;           /* current schema set on it */
} // namespace

void close_side()
{
    if (side) PQfinish(side);
    side = nullptr;
    side_schema.clear();
}

/* A new session of the connection's login (its own options from libpq:
 * the same server, database and settings; the copy of the password is
 * cleared at once), with the connection's current schema and an
 * application name that says what it is for; null when it cannot be had. */
PGconn *open_beside(const char *what)
{
    PQconninfoOption *opts = PQconninfo(conn);
    if (!opts) return nullptr;
    std::vector<const char *> keys, vals;
    for (PQconninfoOption *o = opts; o->keyword; o++)
        if (o->val && *o->val) { keys.push_back(o->keyword); vals.push_back(o->val); }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    PGconn *c = PQconnectdbParams(keys.data(), vals.data(), 0);
    for (PQconninfoOption *o = opts; o->keyword; o++)
        if (o->val && std::strcmp(o->keyword, "password") == 0) std::memset(o->val, 0, std::strlen(o->val));
    PQconninfoFree(opts);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        if (c) PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    if (!set_beside_schema(c, what)) {
        PQfinish(c);
        return nullptr;
    }
    return c;
}

/* Makes the names a session beside the connection gives resolve as the
 * connection's do. */
bool set_beside_schema(PGconn *c, const char *what)
{
    std::string app = std::string(program_invocation_short_name ? program_invocation_short_name : "vog");
    if (!schema.empty()) app += "/";
    for (char ch : schema) app += (char)std::toupper((unsigned char)ch);
    app += " ";
    app += what;
    const char *v[] = {schema.c_str(), app.c_str()};
    PGresult *r = PQexecParams(c,
                               schema.empty() ? "SELECT set_config('application_name', $2, false), $1::text"
                                              : "SELECT set_config('search_path', quote_ident($1) || ', oracompat', "
                                                "false), set_config('application_name', $2, false)",
                               2, nullptr, v, nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return ok;
}

PGconn *side_connection()
{
    if (side && (side_gen != conn_gen || PQstatus(side) != CONNECTION_OK)) close_side();
    if (!conn || side_refused == conn_gen) return nullptr;
    if (!side) {
        PGconn *c = open_beside("ids");
        if (!c) {
            side_refused = conn_gen;
            return nullptr;
        }
        side = c;
        side_gen = conn_gen;
        side_schema = schema;
    }
    if (side_schema != schema) {
        if (!set_beside_schema(side, "ids")) {
            close_side();
            side_refused = conn_gen;
            return nullptr;
        }
        side_schema = schema;
    }
    return side;
}

void lost_connection()
{
    close_side();
    close_ddl_sessions();
    if (conn) PQfinish(conn);
    conn = nullptr;
    in_tx = false;
    tx_gen++;
    schema.clear();
    schema_in_tx = false;
}

namespace {

/* Server cursors the program has closed, on connection `closing_gen`: their
 * CLOSE goes in front of the next round trip. */
std::vector<std::string> closing;
unsigned long closing_gen = 0;

bool send_op(const Op &o)
{
    int n = o.p ? (int)o.p->size() : 0;
    std::vector<const char *> vals((size_t)n);
    std::vector<int> lens((size_t)n);
    for (int i = 0; i < n; i++) {
        vals[(size_t)i] = o.p->null[(size_t)i] ? nullptr : o.p->vals[(size_t)i].c_str();
        lens[(size_t)i] = (int)o.p->vals[(size_t)i].size();
    }
    switch (o.k) {
    case Op::Text:
        return PQsendQueryParams(conn, o.sql.c_str(), n, n ? o.p->types.data() : nullptr, n ? vals.data() : nullptr,
                                 n ? lens.data() : nullptr, n ? o.p->fmt.data() : nullptr, 0);
    case Op::Parse:
        return PQsendPrepare(conn, o.name.c_str(), o.sql.c_str(), n, n ? o.p->types.data() : nullptr);
    case Op::Describe:
        return PQsendDescribePortal(conn, o.name.c_str());
    default:
        return PQsendQueryPrepared(conn, o.name.c_str(), n, n ? vals.data() : nullptr, n ? lens.data() : nullptr,
                                   n ? o.p->fmt.data() : nullptr, 0);
    }
}

/* The results of one operation: the last one in *r.  False when the
 * connection is gone. */
bool read_op(PGresult *&r)
{
    PGresult *x;
    while ((x = PQgetResult(conn)) != nullptr) {
        if (r) PQclear(r);
        r = x;
    }
    return r || PQstatus(conn) != CONNECTION_BAD;
}

/* Up to the end of a segment of the pipeline; its first error (the commit
 * of its implicit transaction failed) in *at_sync, when asked for. */
bool read_sync(PGresult **at_sync)
{
    for (;;) {
        PGresult *r = PQgetResult(conn);
        if (!r) {
            if (PQstatus(conn) == CONNECTION_BAD) return false;
            continue;
        }
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_FATAL_ERROR && at_sync && !*at_sync) { *at_sync = r; continue; }
        PQclear(r);
        if (st == PGRES_PIPELINE_SYNC) return true;
    }
}

} // namespace

void close_later(const std::string &cursor)
{
    if (closing_gen != conn_gen) closing.clear();
    closing_gen = conn_gen;
    closing.push_back(cursor);
}

/* Sends the operations in one round trip and collects one result each.
 * False when the connection is gone (sqlca then says so). */
bool run_ops(const std::vector<Op> &ops, Results &res)
{
    complete_pending_array();   /* one statement on the connection at a time (callers complete it first) */
    res.r.assign(ops.size(), nullptr);
    /* The cursors closed since the last round trip go first, in a segment
     * of their own, so that a CLOSE's failure (of no interest, as ever)
     * touches nothing else; inside a transaction they run in a savepoint
     * that is rolled back after them, which undoes such a failure and not
     * the CLOSE.  In a failed transaction they wait for its end. */
    std::vector<Op> closes, after_closes;
    if (closing_gen != conn_gen) closing.clear();
    PGTransactionStatusType ts = PQtransactionStatus(conn);
    if (!closing.empty() && (ts == PQTRANS_IDLE || ts == PQTRANS_INTRANS)) {
        if (ts == PQTRANS_INTRANS) {
            closes.push_back(text_op("SAVEPOINT ora_close"));
            after_closes.push_back(text_op("ROLLBACK TO SAVEPOINT ora_close"));
            after_closes.push_back(text_op("RELEASE SAVEPOINT ora_close"));
        }
        for (const std::string &c : closing) closes.push_back(text_op("CLOSE " + c));
        closing.clear();
    }
#ifdef VOG_TEST_HOOKS
    last_batch.clear();
    const std::vector<Op> *lists[] = {&closes, &after_closes, &ops};
    for (const std::vector<Op> *list : lists)
        for (const Op &o : *list) {
            if (!last_batch.empty()) last_batch += "; ";
            if (o.k == Op::Exec) last_batch += "EXECUTE " + o.name;
            else last_batch += o.sql;
            if (o.k == Op::Parse) parse_count++;
        }
#endif
    bool ok = PQenterPipelineMode(conn);
    for (size_t i = 0; ok && i < closes.size(); i++) ok = send_op(closes[i]);
    if (ok && !closes.empty()) ok = PQpipelineSync(conn);
    for (size_t i = 0; ok && i < after_closes.size(); i++) ok = send_op(after_closes[i]);
    for (size_t i = 0; ok && i < ops.size(); i++) ok = send_op(ops[i]);
    ok = ok && PQpipelineSync(conn);
    for (size_t i = 0; ok && i < closes.size(); i++) {
        PGresult *r = nullptr;
        ok = read_op(r);
        if (r) PQclear(r);
    }
    if (ok && !closes.empty()) ok = read_sync(nullptr);
    for (size_t i = 0; ok && i < after_closes.size(); i++) {
        PGresult *r = nullptr;
        ok = read_op(r);
        if (r) PQclear(r);
    }
    for (size_t i = 0; ok && i < ops.size(); i++) ok = read_op(res.r[i]);
    ok = ok && read_sync(&res.at_sync) && PQexitPipelineMode(conn);
    if (!ok) {
        lost_connection();
        set_sqlca(-3113);
        return false;
    }
    return true;
}

bool failed(PGresult *r)
{
    if (!r) return true;
    ExecStatusType s = PQresultStatus(r);
    return !(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK);
}

/* The Oracle code of a server error. */
int map_error(PGresult *r, const Translated *tr, std::string &arg)
{
    if (!r) return -3113;
    if (PQresultStatus(r) == PGRES_PIPELINE_ABORTED) return -2091;
    const char *st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string s = st ? st : "";
    const char *sch = PQresultErrorField(r, PG_DIAG_SCHEMA_NAME);
    const char *con = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
    const char *col = PQresultErrorField(r, PG_DIAG_COLUMN_NAME);
    const char *tab = PQresultErrorField(r, PG_DIAG_TABLE_NAME);
    auto up = [](std::string x) { for (auto &c : x) c = (char)std::toupper((unsigned char)c); return x; };
    Kind k = tr ? tr->kind : Kind::Query;
    bool ddl = k == Kind::Ddl || k == Kind::TableCheck || k == Kind::IndexCheck || k == Kind::AlterUser;
    if (s == "23505") {
        if (con) arg = up(std::string(sch ? sch : "") + (sch ? "." : "") + con);
        return -1;
    }
    if (s == "23502") {
        if (col) arg = up("\"" + std::string(sch ? sch : "") + "\".\"" + (tab ? tab : "") + "\".\"" + col + "\"");
        return tr && tr->first_word == "UPDATE" ? -1407 : -1400;
    }
    if (s == "23503") {
        if (con) arg = up(std::string(sch ? sch : "") + (sch ? "." : "") + con);
        return tr && tr->first_word == "DELETE" ? -2292 : -2291;
    }
    if (s == "23514") {
        if (con) arg = up(std::string(sch ? sch : "") + (sch ? "." : "") + con);
        return -2290;
    }
    if (s == "42P01") {
        if (tr && tr->kind == Kind::IndexCheck) return -1418;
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
    if (s == "42710" && tr && tr->kind == Kind::AlterUser) { arg = up(tr->object); return -1920; }
    if (s == "42710") return -955;
    if (s == "42P06") return -1920;
    if (s == "42704") {
        if (tr && tr->drop_index) return -1418;
        if (tr && tr->kind == Kind::AlterUser) { arg = up(tr->object); return -1918; }
        if (tr && tr->grant) {
            const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
            std::string msg = m ? m : "";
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
    if (s.size() >= 2 && s.compare(0, 2, "08") == 0) return -3113;
    if (s.size() >= 2 && s.compare(0, 2, "28") == 0) return -1017;
    (void)ddl;
    /* anything else: the server's own words under a general code */
    const char *m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    arg = m ? m : "error during the execution of a statement";
    return -20000;
}

int report(PGresult *r, const Translated *tr)
{
    std::string arg;
    int code = map_error(r, tr, arg);
    return set_sqlca(code, arg);
}

/* ---- statement cache (static statements and PREPAREd ones) --------------- */

std::unordered_map<std::string, Kept> kept;
const size_t KEPT_MAX = 512;

std::string new_server_name()
{
    return "ora_s" + std::to_string(++stmt_counter);
}

bool keepable(const Translated &tr)
{
    return (tr.kind == Kind::Query || tr.kind == Kind::Dml || tr.kind == Kind::Lock) && !tr.no_effect;
}

std::map<std::string, Stmt> &stmts()
{
    static std::map<std::string, Stmt> s;
    return s;
}

/* Runs a translated statement with its host variables. */
int execute_translated(const Translated &tr, Kept *k, OraHv *hv, int nhv)
{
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
        if (!tr.object_quoted) for (auto &c : name) c = (char)std::tolower((unsigned char)c);
        p.add_text(name);
        std::string app = std::string(program_invocation_short_name ? program_invocation_short_name : "vog") + "/";
        for (char c : name) app += (char)std::toupper((unsigned char)c);
        p.add_text(app);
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
        names_gen++;
        if (in_tx) schema_in_tx = true;
        return set_sqlca(0);
    }
    if (tr.kind == Kind::AlterUser) {
        char *ver = PQencryptPasswordConn(conn, tr.secret.c_str(), tr.object.c_str(), "scram-sha-256");
        if (!ver) return set_sqlca(-1017);
        char *id = PQescapeIdentifier(conn, tr.object.c_str(), tr.object.size());
        if (!id) { PQfreemem(ver); return set_sqlca(-1918, tr.object); }
        sql = std::string(tr.create_user ? "CREATE ROLE " : "ALTER ROLE ") + id +
              (tr.create_user ? " LOGIN" : "") + " PASSWORD '" + ver + "'";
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
    if (!tr.seq_only.empty() && hv && tr.out_hv[0] < nhv &&
        (hv[tr.out_hv[0]].type == ORA_HV_INT || hv[tr.out_hv[0]].type == ORA_HV_UINT))
        return draw_sequence(tr, hv[tr.out_hv[0]]);
    if (tr.nextval) forget_sequences();   /* drawn another way: one view of the sequence */
    int rc = bind_inputs(tr, hv, nhv, p);
    if (rc) return set_sqlca(rc);
    if (k && keepable(tr)) {
        if (k->server.empty() || k->gen != conn_gen) {
            k->server = new_server_name();
            k->gen = conn_gen;
            e.parse = true;
        }
        e.server = k->server;
    }
    if (tr.parallel > 0) {
        /* the index build may use that many workers */
        e.before = "SET max_parallel_maintenance_workers = " + std::to_string(build_workers(tr));
        e.after = "RESET max_parallel_maintenance_workers";
    }
    PGresult *r;
    rc = run_stmt(e, &r);
    if (rc) {
        if (k && e.parse) k->server.clear();
        return rc;
    }
    ResGuard g(r);
    int ntup = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : 0;
    const char *ct = PQcmdTuples(r);
    long touched = ct && *ct ? std::atol(ct) : ntup;
    if (tr.kind == Kind::Dml) {
        if (touched == 0) return set_sqlca(1403);
        int code = 0;
        if (tr.returning) code = store_row(r, 0, tr.out_hv, hv, nhv, &tr);
        set_sqlca(code);
        sqlca.sqlerrd[2] = (int)touched;
        return code;
    }
    if (tr.kind == Kind::Query && tr.has_into) {
        if (ntup == 0) return set_sqlca(1403);
        int code = store_row(r, 0, tr.out_hv, hv, nhv, &tr);
        if (!code && ntup > 1) code = -1422;
        set_sqlca(code);
        sqlca.sqlerrd[2] = ntup;
        return code;
    }
    set_sqlca(0);
    sqlca.sqlerrd[2] = (int)touched;
    return 0;
}

} // namespace ora

using namespace ora;

namespace {

/* The client encoding for the character set of NLS_LANG (text after the
 * last dot); empty for one the server has no counterpart of. */
std::string client_encoding()
{
    const char *nls = std::getenv("NLS_LANG");
    if (!nls || !*nls) return "WIN1252";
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
    return "";
}

int connect_impl(const std::string &user, const std::string &password, int sysdba)
{
    complete_pending_array();
    close_side();
    close_ddl_sessions();
    if (conn) {
        PQfinish(conn);
        conn = nullptr;
    }
    in_tx = false;
    tx_gen++;
    conn_gen++;
    schema.clear();
    schema_in_tx = false;
    for (auto &kv : cursors()) { kv.second.drop_rows(); kv.second.open = false; kv.second.lost = true; }

    std::string enc = client_encoding();
    if (enc.empty()) return set_sqlca(-12705);
    client_utf8 = enc == "UTF8";
    std::vector<const char *> keys, vals;
    /* Oracle user names are case-blind: the roles are in lower case */
    std::string luser = user;
    for (auto &ch : luser) ch = (char)std::tolower((unsigned char)ch);
    const char *sid = std::getenv("ORACLE_SID");
    if (sid && *sid) { keys.push_back("dbname"); vals.push_back(sid); }
    if (!luser.empty()) { keys.push_back("user"); vals.push_back(luser.c_str()); }
    if (!password.empty()) { keys.push_back("password"); vals.push_back(password.c_str()); }
    keys.push_back("client_encoding"); vals.push_back(enc.c_str());
    keys.push_back("options");
    vals.push_back("-c standard_conforming_strings=on -c search_path=\"$user\",public,oracompat");
    keys.push_back("fallback_application_name");
    vals.push_back(program_invocation_short_name ? program_invocation_short_name : "vog");
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    (void)sysdba;   /* sys is a superuser role: nothing else to ask for */
    PGconn *c = PQconnectdbParams(keys.data(), vals.data(), 0);
    if (!c) return set_sqlca(-12541);
    if (PQstatus(c) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        if (msg.find("password") != std::string::npos || msg.find("authentication") != std::string::npos ||
            (msg.find("role") != std::string::npos && msg.find("does not exist") != std::string::npos))
            return set_sqlca(-1017);
        if (msg.find("database") != std::string::npos && msg.find("does not exist") != std::string::npos)
            return set_sqlca(-12154);
        return set_sqlca(-12541);
    }
    PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    conn = c;
    return set_sqlca(0);
}

} // namespace

int ora_connect(const char *userpass)
{
    std::string up = userpass ? userpass : "";
    std::string user, pw;
    size_t slash = up.find('/');
    if (slash == std::string::npos) user = up;
    else { user = up.substr(0, slash); pw = up.substr(slash + 1); }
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
    return conn != nullptr && PQstatus(conn) == CONNECTION_OK;
}

int ora_exec_immediate(const char *text)
{
    int f = note(text ? text : "");
    if (f) return injected(f);
    Translated tr;
    int rc = translate(text, nullptr, 0, tr);
    if (rc) return set_sqlca(rc);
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
    if (lob_out) {
        key += '\x01';
        for (int i = 0; i < nhv; i++) key += (char)('0' + hv[i].type);
    }
    auto it = kept.find(key);
    if (it == kept.end()) {
        Kept k;
        k.rc = translate(text, hv, nhv, k.tr);
        if (kept.size() >= KEPT_MAX) {
            if (k.rc) return set_sqlca(k.rc);
            return execute_translated(k.tr, nullptr, hv, nhv);
        }
        it = kept.emplace(key, std::move(k)).first;
    }
    if (it->second.rc) return set_sqlca(it->second.rc);
    return execute_translated(it->second.tr, &it->second, hv, nhv);
}

namespace {

/* Adds the DEALLOCATE of the server statement behind a PREPAREd name that
 * is about to be replaced or dropped (the server keeps it otherwise). */
void push_release_name(std::vector<Op> &ops, const char *stmt_name)
{
    auto it = stmts().find(stmt_name);
    if (it == stmts().end()) return;
    Kept &k = it->second.k;
    if (!k.server.empty() && k.gen == conn_gen) ops.push_back(text_op("DEALLOCATE " + k.server));
    if (!k.checked_server.empty() && k.checked_gen == conn_gen)
        ops.push_back(text_op("DEALLOCATE " + k.checked_server));
    if (!k.set_server.empty() && k.set_gen == conn_gen) ops.push_back(text_op("DEALLOCATE " + k.set_server));
    k.server.clear();
    k.checked_server.clear();
    k.set_server.clear();
}

/* Runs operations inside the statement savepoint when a transaction is
 * open; the index of the first operation's result, or -1 when the
 * connection is gone. */
long run_guarded(std::vector<Op> &ops, Results &res, bool &sp)
{
    sp = in_tx;
    if (sp) {
        ops.insert(ops.begin(), text_op("SAVEPOINT ora_stmt"));
        ops.push_back(text_op("RELEASE SAVEPOINT ora_stmt"));
    }
    if (!run_ops(ops, res)) return -1;
    return sp ? 1 : 0;
}

/* Forgets a PREPAREd name, on the server too. */
void drop_stmt(const char *stmt_name)
{
    std::vector<Op> ops;
    if (conn) push_release_name(ops, stmt_name);
    if (!ops.empty()) {
        Results res;
        bool sp;
        if (run_guarded(ops, res, sp) >= 0 && failed(res.r[sp ? 1 : 0])) recover(sp, false);
    }
    stmts().erase(stmt_name);
}

} // namespace

int ora_prepare(const char *stmt_name, const char *text)
{
    std::string t = text ? text : "";
    int f = note("PREPARE " + t);
    if (f) return injected(f);
    if (!stmt_name) return set_sqlca(-1003);
    complete_pending_array();
    Stmt s;
    s.text = t;
    s.k.rc = translate(text, nullptr, 0, s.k.tr);
    if (s.k.rc) {
        drop_stmt(stmt_name);
        return set_sqlca(s.k.rc);
    }
    if (!conn) return set_sqlca(-1012);
    /* the name's earlier server statement goes in the same round trip; the
     * new one is parsed now, so that a statement the server refuses fails
     * here */
    std::vector<Op> ops;
    push_release_name(ops, stmt_name);
    if (keepable(s.k.tr)) {
        s.k.server = new_server_name();
        s.k.gen = conn_gen;
        Op o;
        o.k = Op::Parse;
        o.name = s.k.server;
        o.sql = s.k.tr.sql;
        ops.push_back(o);
    }
    if (!ops.empty()) {
        Results res;
        bool sp;
        if (run_guarded(ops, res, sp) < 0) return sqlca.sqlcode;
        for (size_t i = 0; i < ops.size(); i++) {
            if (!failed(res.r[i])) continue;
            std::string arg;
            int code = map_error(res.r[i], &s.k.tr, arg);
            recover(sp, false);
            stmts().erase(stmt_name);
            return set_sqlca(code, arg);
        }
    }
    stmts()[stmt_name] = std::move(s);
    return set_sqlca(0);
}

int ora_execute(const char *stmt_name, struct OraHv *hv, int nhv)
{
    auto it = stmt_name ? stmts().find(stmt_name) : stmts().end();
    std::string t = it == stmts().end() ? std::string("EXECUTE ") + (stmt_name ? stmt_name : "") : it->second.text;
    int f = note(t);
    if (f) return injected(f);
    if (it == stmts().end()) return set_sqlca(-1003);
    Stmt &s = it->second;
    bool lob_out = false;
    for (int i = 0; i < nhv && hv; i++)
        if (hv[i].type == ORA_HV_CLOB || hv[i].type == ORA_HV_BLOB) lob_out = true;
    if (lob_out && s.k.tr.has_into) {
        Translated tr;
        int rc = translate(s.text.c_str(), hv, nhv, tr);
        if (rc) return set_sqlca(rc);
        if (tr.sql != s.k.tr.sql) return execute_translated(tr, nullptr, hv, nhv);
    }
    return execute_translated(s.k.tr, &s.k, hv, nhv);
}
