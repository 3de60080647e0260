/*
 * ora_array.cpp - array execution (EXEC SQL FOR :n ...): one statement run
 * for n rows of column arrays in a few round trips, with Oracle's array
 * rules.
 *
 *  - An INSERT whose VALUES list is plain placeholders travels as one COPY
 *    of all rows ("SAVEPOINT; COPY ... FROM STDIN; RELEASE" in one simple
 *    query, BEGIN in front when no transaction is open).
 *  - Any other DML statement travels as one pipeline: SAVEPOINT, one
 *    execution per row of the kept server statement, RELEASE, one sync.
 *  - "select S.nextval into :v from dual" draws the values in one round
 *    trip (ora_seq.cpp).
 * When a row fails, the savepoint undoes the array; the rows before the
 * failing one go again, and the failing row runs on its own through the
 * row-at-a-time path, so its error, the statement-level rollback and what
 * stays done are exactly those of executing the rows one by one.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {
namespace {

/* The host variables of row i of an array. */
void row_hv(const OraHa *ha, int nha, int i, std::vector<OraHv> &out)
{
    out.resize((size_t)nha);
    for (int j = 0; j < nha; j++) {
        const OraHa &c = ha[j];
        OraHv v = c.hv;
        char *at = static_cast<char *>(c.hv.addr) + (size_t)i * c.stride;
        if (v.type == ORA_HV_CLOB || v.type == ORA_HV_BLOB)
            v.addr = c.hv.addr ? *reinterpret_cast<OraLob **>(at) : nullptr;
        else
            v.addr = c.hv.addr ? at : nullptr;
        if (c.hv.ind) v.ind = reinterpret_cast<short *>(reinterpret_cast<char *>(c.hv.ind) + (size_t)i * c.ind_stride);
        out[(size_t)j] = v;
    }
}

/* ---- the COPY form ---------------------------------------------------------- */

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* Reads a word (case-blind) at p. */
bool take_word(const std::string &s, size_t &p, const char *w)
{
    while (p < s.size() && space(s[p])) p++;
    size_t n = std::strlen(w);
    if (s.size() - p < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[p + i]) != w[i]) return false;
    if (p + n < s.size() && (std::isalnum((unsigned char)s[p + n]) || s[p + n] == '_')) return false;
    p += n;
    return true;
}

bool take_char(const std::string &s, size_t &p, char c)
{
    while (p < s.size() && space(s[p])) p++;
    if (p >= s.size() || s[p] != c) return false;
    p++;
    return true;
}

/* A plain or quoted name, possibly qualified: its text as it stands. */
bool take_name(const std::string &s, size_t &p, std::string &out)
{
    while (p < s.size() && space(s[p])) p++;
    size_t b = p;
    for (;;) {
        if (p < s.size() && s[p] == '"') {
            p++;
            while (p < s.size() && s[p] != '"') p++;
            if (p >= s.size()) return false;
            p++;
        } else {
            size_t w = p;
            while (p < s.size() && (std::isalnum((unsigned char)s[p]) || s[p] == '_' || s[p] == '$' || s[p] == '#')) p++;
            if (p == w) return false;
        }
        if (p < s.size() && s[p] == '.') { p++; continue; }
        break;
    }
    out = s.substr(b, p - b);
    return true;
}

/* "INSERT INTO t (c1, ...) VALUES ($a, ...)" with nothing else: the COPY
 * statement of it and, per column, the parameter it takes. */
bool copy_form(const Translated &tr, std::string &copy_sql, std::vector<int> &param_of)
{
    if (tr.kind != Kind::Dml || tr.returning || tr.nextval) return false;
    const std::string &s = tr.sql;
    size_t p = 0;
    std::string table, col;
    std::vector<std::string> cols;
    if (!take_word(s, p, "insert") || !take_word(s, p, "into") || !take_name(s, p, table) || !take_char(s, p, '('))
        return false;
    do {
        if (!take_name(s, p, col)) return false;
        cols.push_back(col);
    } while (take_char(s, p, ','));
    if (!take_char(s, p, ')') || !take_word(s, p, "values") || !take_char(s, p, '(')) return false;
    param_of.clear();
    do {
        if (!take_char(s, p, '$')) return false;
        size_t b = p;
        while (p < s.size() && std::isdigit((unsigned char)s[p])) p++;
        if (p == b || p - b > 5) return false;
        int n = std::atoi(s.c_str() + b);
        if (n < 1 || n > (int)tr.in_hv.size()) return false;
        param_of.push_back(n - 1);
    } while (take_char(s, p, ','));
    if (!take_char(s, p, ')')) return false;
    while (p < s.size() && (space(s[p]) || s[p] == ';')) p++;
    if (p != s.size() || param_of.size() != cols.size()) return false;
    copy_sql = "COPY " + table + " (";
    for (size_t i = 0; i < cols.size(); i++) copy_sql += (i ? ", " : "") + cols[i];
    copy_sql += ") FROM STDIN";
    return true;
}

/* Appends one value in COPY's text form. */
void copy_value(std::string &out, const Params &p, size_t i)
{
    if (p.null[i]) { out += "\\N"; return; }
    const std::string &v = p.vals[i];
    if (p.fmt[i] == 1) {
        static const char hx[] = "0123456789abcdef";
        out += "\\\\x";
        size_t at = out.size();
        out.resize(at + 2 * v.size());
        for (unsigned char c : v) { out[at++] = hx[c >> 4]; out[at++] = hx[c & 15]; }
        return;
    }
    const char *b = v.data(), *e = b + v.size(), *run = b;
    for (const char *q = b; q < e; q++) {
        char c = *q;
        if (c != '\\' && (unsigned char)c >= ' ') continue;
        if (c != '\\' && c != '\n' && c != '\r' && c != '\t') continue;
        out.append(run, (size_t)(q - run));
        out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        run = q + 1;
    }
    out.append(run, (size_t)(e - run));
}

/* ---- one array execution ------------------------------------------------------ */

struct Array {
    const Translated *tr;
    Kept *k;
    OraHa *ha;
    int nha;
    bool copy = false;
    std::string copy_sql;
    std::vector<int> param_of;
    long touched = 0;
};

/* What a try of rows [from, to) gave. */
enum { TRY_DONE = -1, TRY_LOST = -2 };

/* The row of a COPY error ("COPY t, line N"), or -1. */
int copy_error_row(PGresult *r)
{
    const char *ctx = r ? PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
    const char *l = ctx ? std::strstr(ctx, ", line ") : nullptr;
    if (!l) return -1;
    return std::atoi(l + 7) - 1;
}

/* Sends a simple query and reads its results; data (when not null) is the
 * COPY's rows.  The first failed result, or null.  False: the connection
 * is gone. */
bool simple_query(const std::string &q, const std::string *data, PGresult **bad)
{
    *bad = nullptr;
#ifdef VOG_TEST_HOOKS
    last_batch = q;
#endif
    if (!PQsendQuery(conn, q.c_str())) return false;
    for (;;) {
        PGresult *r = PQgetResult(conn);
        if (!r) break;
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COPY_IN) {
            PQclear(r);
            bool ok = true;
            const size_t chunk = (size_t)1 << 20;
            for (size_t off = 0; data && off < data->size() && ok; off += chunk) {
                size_t n = data->size() - off < chunk ? data->size() - off : chunk;
                ok = PQputCopyData(conn, data->data() + off, (int)n) == 1;
            }
            if (!ok || PQputCopyEnd(conn, nullptr) != 1) return false;
            continue;
        }
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !*bad) { *bad = r; continue; }
        PQclear(r);
    }
    return PQstatus(conn) != CONNECTION_BAD;
}

void undo_savepoint()
{
    Results res;
    run_ops({text_op("ROLLBACK TO SAVEPOINT ora_arr"), text_op("RELEASE SAVEPOINT ora_arr")}, res);
}

/* Rows [from, to) as one COPY: TRY_DONE, TRY_LOST or the failing row. */
int try_copy(Array &a, int from, int to)
{
    std::string data;
    std::vector<OraHv> hv;
    Params p;
    for (int i = from; i < to; i++) {
        row_hv(a.ha, a.nha, i, hv);
        p.clear();
        if (bind_inputs(*a.tr, hv.data(), a.nha, p)) return i;   /* the row alone says why */
        for (size_t c = 0; c < a.param_of.size(); c++) {
            if (c) data += '\t';
            copy_value(data, p, (size_t)a.param_of[c]);
        }
        data += '\n';
    }
    bool began = !in_tx;
    std::string q = std::string(began ? "BEGIN; " : "") + "SAVEPOINT ora_arr; " + a.copy_sql +
                    "; RELEASE SAVEPOINT ora_arr";
    PGresult *bad;
    if (!simple_query(q, &data, &bad)) {
        if (bad) PQclear(bad);
        lost_connection();
        set_sqlca(-3113);
        return TRY_LOST;
    }
    if (began) in_tx = PQtransactionStatus(conn) != PQTRANS_IDLE;
    if (!bad) {
        a.touched += to - from;
        return TRY_DONE;
    }
    int row = copy_error_row(bad);
    PQclear(bad);
    undo_savepoint();
    return row >= 0 && row < to - from ? from + row : from;
}

/* Rows [from, to) as one pipeline of executions: TRY_DONE, TRY_LOST or the
 * failing row. */
int try_pipeline(Array &a, int from, int to)
{
    std::vector<Params> ps((size_t)(to - from));
    std::vector<OraHv> hv;
    for (int i = from; i < to; i++) {
        row_hv(a.ha, a.nha, i, hv);
        if (bind_inputs(*a.tr, hv.data(), a.nha, ps[(size_t)(i - from)])) return i;
    }
    bool began = !in_tx;
    std::vector<Op> ops;
    if (began) ops.push_back(text_op("BEGIN"));
    ops.push_back(text_op("SAVEPOINT ora_arr"));
    std::string server;
    bool parsed_here = false;
    if (a.k && keepable(*a.tr)) {
        if (a.k->server.empty() || a.k->gen != conn_gen) {
            a.k->server = new_server_name();
            a.k->gen = conn_gen;
            Op o;
            o.k = Op::Parse;
            o.name = a.k->server;
            o.sql = a.tr->sql;
            ops.push_back(o);
            parsed_here = true;
        }
        server = a.k->server;
    }
    size_t first = ops.size();
    for (int i = from; i < to; i++) {
        if (server.empty()) {
            ops.push_back(text_op(a.tr->sql, &ps[(size_t)(i - from)]));
        } else {
            Op o;
            o.k = Op::Exec;
            o.name = server;
            o.p = &ps[(size_t)(i - from)];
            ops.push_back(o);
        }
    }
    ops.push_back(text_op("RELEASE SAVEPOINT ora_arr"));
    Results res;
    if (!run_ops(ops, res)) return TRY_LOST;
    if (began) in_tx = PQtransactionStatus(conn) != PQTRANS_IDLE;
    int failed_row = TRY_DONE;
    for (size_t j = 0; j < first; j++)
        if (failed(res.r[j])) failed_row = from;
    long touched = 0;
    for (int i = from; i < to && failed_row == TRY_DONE; i++) {
        PGresult *r = res.r[first + (size_t)(i - from)];
        if (failed(r)) { failed_row = i; break; }
        const char *ct = PQcmdTuples(r);
        touched += ct && *ct ? std::atol(ct) : 0;
    }
    if (failed_row == TRY_DONE && failed(res.r.back())) failed_row = from;
    if (failed_row == TRY_DONE) {
        a.touched += touched;
        return TRY_DONE;
    }
    if (parsed_here) a.k->server.clear();
    undo_savepoint();
    return failed_row;
}

/* Runs rows [from, to); returns the number of rows done from `from` on
 * (to - from when all are), sqlca holding the failing row's error. */
int run_rows(Array &a, int from, int to)
{
    int start = from;
    while (from < to) {
        int bad = a.copy ? try_copy(a, from, to) : try_pipeline(a, from, to);
        if (bad == TRY_DONE) return to - start;
        if (bad == TRY_LOST || !conn) return from - start;
        if (bad > from) {
            int done = run_rows(a, from, bad);
            if (done < bad - from) return from - start + done;
        }
        /* the failing row alone, as row-at-a-time runs it */
        std::vector<OraHv> hv;
        row_hv(a.ha, a.nha, bad, hv);
        int rc = execute_translated(*a.tr, a.k, hv.data(), a.nha);
        if (rc != 0 && rc != 1403) return bad - start;
        if (rc == 0) a.touched += sqlca.sqlerrd[2];
        from = bad + 1;
    }
    return to - start;
}

/* The whole array: the trace and injected faults per row, then the rows. */
int execute_array(const std::string &text, const Translated &tr, Kept *k, OraHa *ha, int nha, int nrows)
{
    int fault = 0, n = nrows;
    for (int i = 0; i < nrows; i++) {
        int f = note(text);
        if (f) { fault = f; n = i; break; }
    }
    if (nrows <= 0) { set_sqlca(0); return 0; }
    if (!conn) return set_sqlca(-1012);
    if (!ha || nha <= 0) return set_sqlca(-1008);
    if (!tr.seq_only.empty()) {
        OraHa &out = ha[tr.out_hv[0] < nha ? tr.out_hv[0] : 0];
        if (out.hv.type != ORA_HV_INT && out.hv.type != ORA_HV_UINT) return set_sqlca(-1008);
        int rc = draw_sequence_array(tr, out, n);
        if (rc) return rc;
        if (fault) { int done = sqlca.sqlerrd[2]; injected(fault); sqlca.sqlerrd[2] = done; return fault; }
        return 0;
    }
    if (tr.kind != Kind::Dml || tr.returning) return set_sqlca(-3001);
    Array a{&tr, k, ha, nha};
    a.copy = copy_form(tr, a.copy_sql, a.param_of);
    bool began = !in_tx;
    int done = n > 0 ? run_rows(a, 0, n) : 0;
    if (done < n) {
        int code = sqlca.sqlcode;
        std::string msg(sqlca.sqlerrm.sqlerrmc, sqlca.sqlerrm.sqlerrml);
        if (began && done == 0 && in_tx && conn) {
            /* nothing of the array stays: no transaction either, as when
             * the first statement of one fails */
            Results res;
            run_ops({text_op("ROLLBACK")}, res);
            end_tx(false);
        }
        set_sqlca_text(code, msg);
        sqlca.sqlerrd[2] = done;
        return code;
    }
    if (fault) { injected(fault); sqlca.sqlerrd[2] = done; return fault; }
    if (a.touched == 0) return set_sqlca(1403);
    set_sqlca(0);
    sqlca.sqlerrd[2] = (int)a.touched;
    return 0;
}

} // namespace
} // namespace ora

using namespace ora;

int ora_exec_array(const char *text, struct OraHa *ha, int nha, int nrows)
{
    std::string t = text ? text : "";
    auto it = kept.find(t);
    if (it == kept.end()) {
        Kept k;
        k.rc = translate(text, nullptr, 0, k.tr);
        if (k.rc) { note(t); return set_sqlca(k.rc); }
        it = kept.emplace(t, std::move(k)).first;
    }
    if (it->second.rc) { note(t); return set_sqlca(it->second.rc); }
    return execute_array(t, it->second.tr, &it->second, ha, nha, nrows);
}

int ora_execute_array(const char *stmt_name, struct OraHa *ha, int nha, int nrows)
{
    auto it = stmt_name ? stmts().find(stmt_name) : stmts().end();
    if (it == stmts().end()) {
        int f = note(std::string("EXECUTE ") + (stmt_name ? stmt_name : ""));
        if (f) return injected(f);
        return set_sqlca(-1003);
    }
    return execute_array(it->second.text, it->second.k.tr, &it->second.k, ha, nha, nrows);
}
