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
 *
 * A started array (ora_execute_array_start): the COPY's rows are bound,
 * put in text form and sent a piece at a time by a thread of their own
 * while the caller goes on; every later round trip
 * first joins the thread and reads the outcome (complete_pending_array),
 * which ora_array_wait then gives.  Only that thread and, after joining
 * it, the caller's thread touch the connection.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {
namespace {

/* The host variable of row i of an array's column. */
OraHv row_value(const OraHa &c, int i)
{
    OraHv v = c.hv;
    char *at = static_cast<char *>(c.hv.addr) + (size_t)i * c.stride;
    if (v.type == ORA_HV_CLOB || v.type == ORA_HV_BLOB)
        v.addr = c.hv.addr ? *reinterpret_cast<OraLob **>(at) : nullptr;
    else
        v.addr = c.hv.addr ? at : nullptr;
    if (c.hv.ind) v.ind = reinterpret_cast<short *>(reinterpret_cast<char *>(c.hv.ind) + (size_t)i * c.ind_stride);
    return v;
}

/* The host variables of row i of an array. */
void row_hv(const OraHa *ha, int nha, int i, std::vector<OraHv> &out)
{
    out.resize((size_t)nha);
    for (int j = 0; j < nha; j++) out[(size_t)j] = row_value(ha[j], i);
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
void copy_value(std::string &out, const InValue &v)
{
    if (v.null) { out += "\\N"; return; }
    if (v.bin) {
        static const char hx[] = "0123456789abcdef";
        out += "\\\\x";
        size_t at = out.size();
        out.resize(at + 2 * v.n);
        for (size_t i = 0; i < v.n; i++) {
            unsigned char c = (unsigned char)v.p[i];
            out[at++] = hx[c >> 4];
            out[at++] = hx[c & 15];
        }
        return;
    }
    const char *b = v.p, *e = b + v.n, *run = b;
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

/* ---- the set form of a keyed UPDATE ------------------------------------------ */

/* "UPDATE t SET c1 = $a, ... WHERE k = $b" with nothing else, k not among
 * the columns set: the value of each column set and the parameter of the
 * key.  A value is a parameter or a parenthesized subquery without calls
 * that does not name t (it reads what the executions one by one read).
 * Such an array can go as one statement joining the rows as a relation,
 * which does what the executions one by one do as long as no two rows name
 * the same key (checked per array). */
struct SetForm {
    std::string table, key;
    std::vector<std::string> cols;
    std::vector<std::string> values;   /* per column set, parameters as ora_v.pN */
    int key_param = -1;
};

bool take_param(const std::string &s, size_t &p, int nparams, int &out)
{
    if (!take_char(s, p, '$')) return false;
    size_t b = p;
    while (p < s.size() && std::isdigit((unsigned char)s[p])) p++;
    if (p == b || p - b > 5) return false;
    int n = std::atoi(s.c_str() + b);
    if (n < 1 || n > nparams) return false;
    out = n - 1;
    return true;
}

bool same_word(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

/* A parenthesized subquery value at p, its parameters rewritten; false when
 * it is not one the set form takes. */
bool take_subquery(const std::string &s, size_t &p, int nparams, const std::string &table, std::string &out)
{
    while (p < s.size() && space(s[p])) p++;
    if (p >= s.size() || s[p] != '(') return false;
    std::string last = table.substr(table.rfind('.') == std::string::npos ? 0 : table.rfind('.') + 1);
    static const char *const volatile_words[] = {"sysdate", "systimestamp", "current_timestamp", "current_date",
                                                 "localtimestamp", "now", "random", "rownum", "nextval", "user"};
    out = "(";
    p++;
    bool select = false;
    while (p < s.size() && s[p] != ')') {
        char c = s[p];
        if (c == '(' || c == ';') return false;
        if (c == '\'' || c == '"') {
            size_t e = p + 1;
            while (e < s.size() && s[e] != c) e++;
            if (e >= s.size()) return false;
            out.append(s, p, e + 1 - p);
            p = e + 1;
            continue;
        }
        if (c == '$') {
            int n = -1;
            if (!take_param(s, p, nparams, n)) return false;
            out += "ora_v.p" + std::to_string(n + 1);
            continue;
        }
        if (std::isalpha((unsigned char)c) || c == '_') {
            size_t e = p;
            while (e < s.size() && (std::isalnum((unsigned char)s[e]) || s[e] == '_' || s[e] == '$' || s[e] == '#')) e++;
            std::string w = s.substr(p, e - p);
            if (same_word(w, last)) return false;
            for (const char *v : volatile_words)
                if (same_word(w, v)) return false;
            if (same_word(w, "select")) select = true;
            out += w;
            p = e;
            continue;
        }
        out += c;
        p++;
    }
    if (p >= s.size() || !select) return false;
    out += ')';
    p++;
    return true;
}

bool set_form(const Translated &tr, SetForm &f)
{
    if (tr.kind != Kind::Dml || tr.returning || tr.nextval) return false;
    const std::string &s = tr.sql;
    int np = (int)tr.in_hv.size();
    size_t p = 0;
    if (!take_word(s, p, "update") || !take_name(s, p, f.table) || !take_word(s, p, "set")) return false;
    do {
        std::string col, value;
        int par = -1;
        if (!take_name(s, p, col) || !take_char(s, p, '=')) return false;
        size_t at = p;
        if (take_param(s, p, np, par)) {
            value = "ora_v.p" + std::to_string(par + 1);
        } else {
            p = at;
            if (!take_subquery(s, p, np, f.table, value)) return false;
        }
        f.cols.push_back(col);
        f.values.push_back(value);
    } while (take_char(s, p, ','));
    if (!take_word(s, p, "where")) return false;
    bool paren = take_char(s, p, '(');
    if (!take_name(s, p, f.key) || !take_char(s, p, '=') || !take_param(s, p, np, f.key_param)) return false;
    if (paren && !take_char(s, p, ')')) return false;
    while (p < s.size() && (space(s[p]) || s[p] == ';')) p++;
    if (p != s.size()) return false;
    for (const std::string &c : f.cols)
        if (c.find('.') != std::string::npos || c == f.key || c.find('"') != std::string::npos) return false;
    return f.key.find('.') == std::string::npos && f.key.find('"') == std::string::npos;
}

/* The array type of a host variable's values, or null when the set form
 * does not take it. */
const char *array_type(const OraHv &hv)
{
    switch (hv.type) {
    case ORA_HV_INT:
    case ORA_HV_UINT: return "int8[]";
    case ORA_HV_STR:
    case ORA_HV_VARCHAR: return "text[]";
    default: return nullptr;
    }
}

/* Appends one element of an array's text form. */
void array_element(std::string &out, const Params &p, size_t i)
{
    if (p.null[i]) { out += "NULL"; return; }
    out += '"';
    for (char c : p.vals[i]) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

/* ---- one array execution ------------------------------------------------------ */

struct Array {
    const Translated *tr;
    Kept *k;
    OraHa *ha;
    int nha;
    bool copy = false;
    bool set = false;          /* the set form may be tried */
    SetForm form;
    bool began = false;        /* the COPY sent opened the transaction */
    bool background = false;   /* its rows go from the sender thread */
    std::string copy_sql;
    std::vector<int> param_of;
    long touched = 0;
};

/* What a try of rows [from, to) gave. */
enum { TRY_DONE = -1, TRY_LOST = -2, TRY_NONE = -3, TRY_AGAIN = -4 };

/* A failure read before the COPY began (BEGIN or SAVEPOINT refused). */
PGresult *early_bad = nullptr;

/* The row of a COPY error ("COPY t, line N"), or -1. */
int copy_error_row(PGresult *r)
{
    const char *ctx = r ? PQresultErrorField(r, PG_DIAG_CONTEXT) : nullptr;
    const char *l = ctx ? std::strstr(ctx, ", line ") : nullptr;
    if (!l) return -1;
    return std::atoi(l + 7) - 1;
}

/* Appends row i of an array in COPY's text form, its values bound as
 * bind_inputs binds them: 0, or the error code of a value that does not
 * bind (the text then holds part of the row). */
int copy_row(std::string &out, const Array &a, int i)
{
    InValue in;
    std::string held;
    for (size_t c = 0; c < a.param_of.size(); c++) {
        int h = a.tr->in_hv[(size_t)a.param_of[c]];
        if (h >= a.nha) return -1008;
        int rc = input_value(row_value(a.ha[h], i), in, held);
        if (rc) return rc;
        if (c) out += '\t';
        copy_value(out, in);
    }
    out += '\n';
    return 0;
}

/* True when every LOB value of rows [from, to) is held by the client: the
 * rows then bind without a statement of their own, so they may be bound
 * while the COPY is open (a keyed locator's value is fetched first). */
bool binds_without_sql(const Array &a, int from, int to)
{
    for (int j = 0; j < a.nha; j++) {
        const OraHa &c = a.ha[j];
        if ((c.hv.type != ORA_HV_CLOB && c.hv.type != ORA_HV_BLOB) || !c.hv.addr) continue;
        for (int i = from; i < to; i++) {
            Lob *l = as_lob(*reinterpret_cast<OraLob **>(static_cast<char *>(c.hv.addr) + (size_t)i * c.stride));
            if (l && l->state == 1) return false;
        }
    }
    return true;
}

/* The COPY being sent: either a text built beforehand (`whole`) or the
 * rows [from, to) of `a`, bound and put in text form while they are sent,
 * a piece at a time, by the sender thread (or the caller's, when not
 * started).  Only that thread and, after joining it (complete_pending_array),
 * the caller's thread touch the connection. */
struct Sending {
    const Array *a = nullptr;
    int from = 0, to = 0;
    std::string whole;
    int unbound = -1;   /* the row whose values did not bind: the COPY ended with an error there */
    bool ok = true;     /* false: the connection was lost while sending */
};
Sending sending;
std::thread *sender = nullptr;   /* never destroyed: an exit while it runs ends it with the process */

/* Bytes of COPY text handed to libpq at a time. */
const size_t COPY_PIECE = (size_t)64 << 10;

/* Hands one piece of COPY text to libpq: 1 sent, 0 refused while the
 * connection stands (the server has already answered: an error in an
 * earlier row, which the results tell), -1 the connection is gone. */
int put_piece(const char *data, size_t n)
{
    if (PQputCopyData(conn, data, (int)n) == 1) return 1;
    return PQstatus(conn) != CONNECTION_BAD ? 0 : -1;
}

/* Sends the rows and the end of the COPY.  False: the connection is gone. */
bool put_copy_data(Sending &s)
{
    if (!s.a) {
        for (size_t off = 0; off < s.whole.size(); off += COPY_PIECE) {
            size_t n = s.whole.size() - off < COPY_PIECE ? s.whole.size() - off : COPY_PIECE;
            int rc = put_piece(s.whole.data() + off, n);
            if (rc <= 0) return rc == 0;
        }
        return PQputCopyEnd(conn, nullptr) == 1 || PQstatus(conn) != CONNECTION_BAD;
    }
    std::string data;
    data.reserve(COPY_PIECE + 4096);
    for (int i = s.from; i < s.to; i++) {
        if (copy_row(data, *s.a, i)) {
            /* the server drops the COPY; the row alone says why */
            s.unbound = i;
            break;
        }
        if (data.size() >= COPY_PIECE) {
            int rc = put_piece(data.data(), data.size());
            if (rc <= 0) return rc == 0;
            data.clear();
        }
    }
    if (!data.empty() && s.unbound < 0) {
        int rc = put_piece(data.data(), data.size());
        if (rc <= 0) return rc == 0;
    }
    return PQputCopyEnd(conn, s.unbound < 0 ? nullptr : "a row does not bind") == 1 ||
           PQstatus(conn) != CONNECTION_BAD;
}

/* Joins the sender thread: false when its sending failed. */
bool join_sender()
{
    if (sender != nullptr) {
        sender->join();
        delete sender;
        sender = nullptr;
    }
    std::string().swap(sending.whole);
    sending.a = nullptr;
    return sending.ok;
}

/* Sends a simple query whose COPY takes rows [from, to) of `a` (or the text
 * `whole`, when given): false when the connection is gone.  Its results
 * are read by read_results.  a.background: the rows go from a thread of
 * their own, so the caller goes on while the server reads them (the thread
 * is joined before the results are read). */
bool send_copy(const std::string &q, const Array &a, int from, int to, std::string *whole)
{
    complete_pending_array();
#ifdef VOG_TEST_HOOKS
    last_batch = q;
#endif
    sending.unbound = -1;
    sending.ok = true;
    if (!PQsendQuery(conn, q.c_str())) return false;
    for (;;) {
        PGresult *r = PQgetResult(conn);
        if (!r) return PQstatus(conn) != CONNECTION_BAD;   /* failed before the COPY: read_results says why */
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COPY_IN) {
            PQclear(r);
            sending.a = whole ? nullptr : &a;
            sending.from = from;
            sending.to = to;
            if (whole) sending.whole.swap(*whole);
            if (a.background) sender = new (std::nothrow) std::thread([] { sending.ok = put_copy_data(sending); });
            if (sender != nullptr) return true;
            sending.ok = put_copy_data(sending);
            return sending.ok;
        }
        if (st != PGRES_COMMAND_OK && !early_bad) early_bad = r;
        else PQclear(r);
    }
}

/* Reads the results of the query sent: the first failed one, or null.
 * False: the connection is gone. */
bool read_results(PGresult **bad)
{
    *bad = early_bad;
    early_bad = nullptr;
    for (;;) {
        PGresult *r = PQgetResult(conn);
        if (!r) break;
        ExecStatusType st = PQresultStatus(r);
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

/* Sends rows [from, to) as one COPY without reading its outcome: TRY_DONE
 * (sent), TRY_LOST, or a row whose values do not bind (nothing sent).  The
 * rows are bound as they are sent, unless a LOB value must be fetched
 * first: then the whole text is built before the COPY opens. */
int copy_send(Array &a, int from, int to)
{
    std::string data;
    bool built = !binds_without_sql(a, from, to);
    if (built) {
        for (int i = from; i < to; i++)
            if (copy_row(data, a, i)) return i;   /* the row alone says why */
    }
    a.began = !in_tx;
    std::string q = std::string(a.began ? "BEGIN; " : "") + "SAVEPOINT ora_arr; " + a.copy_sql +
                    "; RELEASE SAVEPOINT ora_arr";
    if (!send_copy(q, a, from, to, built ? &data : nullptr)) {
        join_sender();
        lost_connection();
        set_sqlca(-3113);
        return TRY_LOST;
    }
    in_tx = true;
    return TRY_DONE;
}

/* The outcome of a COPY sent: TRY_DONE, TRY_LOST or the failing row. */
int copy_finish(Array &a, int from, int to)
{
    PGresult *bad;
    bool sent = join_sender();
    int unbound = sending.unbound;
    a.background = false;
    if (!read_results(&bad) || !sent) {
        if (bad) PQclear(bad);
        lost_connection();
        set_sqlca(-3113);
        return TRY_LOST;
    }
    if (a.began) in_tx = PQtransactionStatus(conn) != PQTRANS_IDLE;
    if (!bad) {
        a.touched += to - from;
        return TRY_DONE;
    }
    int row = copy_error_row(bad);
    PQclear(bad);
    undo_savepoint();
    /* the COPY ended at a row that did not bind: an earlier row's error
     * comes first, else that row fails alone */
    if (unbound >= 0 && (row < 0 || row >= unbound - from)) return unbound;
    if (row < 0 || row >= to - from) {
        /* the COPY itself was refused (no row of it named): the rows go
         * as executions of the statement */
        a.copy = false;
        return from;
    }
    return from + row;
}

/* Rows [from, to) as one COPY: TRY_DONE, TRY_LOST or the failing row. */
int try_copy(Array &a, int from, int to)
{
    int sent = copy_send(a, from, to);
    return sent == TRY_DONE ? copy_finish(a, from, to) : sent;
}

/* A statement kept on the server under (name, gen): when it is not kept on
 * this connection yet it gets a new name, and its Parse goes into ops
 * (true then). */
bool keep_on_server(std::string &name, unsigned long &gen, const std::string &sql, std::vector<Op> &ops)
{
    if (!name.empty() && gen == conn_gen) return false;
    name = new_server_name();
    gen = conn_gen;
    Op o;
    o.k = Op::Parse;
    o.name = name;
    o.sql = sql;
    ops.push_back(o);
    return true;
}

/* Rows [from, to) as one UPDATE of the set form: TRY_DONE, TRY_LOST, or
 * TRY_AGAIN when the form does not fit these rows or the statement failed
 * (undone; the rows then go as executions, which find the failing one). */
int try_set(Array &a, int from, int to)
{
    a.set = false;
    const SetForm &f = a.form;
    size_t np = a.tr->in_hv.size();
    std::vector<std::string> lists(np, "{");
    std::vector<const char *> types(np, nullptr);
    std::unordered_set<std::string> keys;
    std::vector<OraHv> hv;
    Params p;
    for (int i = from; i < to; i++) {
        row_hv(a.ha, a.nha, i, hv);
        p.clear();
        if (bind_inputs(*a.tr, hv.data(), a.nha, p) || p.size() != np) return TRY_AGAIN;
        for (size_t j = 0; j < np; j++) {
            int h = a.tr->in_hv[j];
            const char *t = h >= 0 && h < a.nha ? array_type(hv[(size_t)h]) : nullptr;
            if (t == nullptr || p.fmt[j] != 0) return TRY_AGAIN;
            types[j] = t;
            if (i > from) lists[j] += ',';
            array_element(lists[j], p, j);
        }
        size_t k = (size_t)f.key_param;
        if (!p.null[k] && !keys.insert(p.vals[k]).second) return TRY_AGAIN;   /* a key twice */
    }
    Params arrays;
    std::string sql = "UPDATE " + f.table + " AS ora_t SET ";
    for (size_t c = 0; c < f.cols.size(); c++)
        sql += (c ? ", " : "") + f.cols[c] + " = " + f.values[c];
    sql += " FROM unnest(";
    for (size_t j = 0; j < np; j++) {
        arrays.add_text(lists[j] + "}");
        sql += (j ? ", $" : "$") + std::to_string(j + 1) + "::" + types[j];
    }
    sql += ") AS ora_v(";
    for (size_t j = 0; j < np; j++) sql += (j ? ", p" : "p") + std::to_string(j + 1);
    sql += ") WHERE ora_t." + f.key + " = ora_v.p" + std::to_string(f.key_param + 1);

    bool began = !in_tx;
    std::vector<Op> ops;
    if (began) ops.push_back(text_op("BEGIN"));
    ops.push_back(text_op("SAVEPOINT ora_arr"));
    /* the text is the same for every batch of the statement: parsed once
     * and kept on the server (a failure parses it afresh next time) */
    std::string server;
    if (a.k) {
        Kept &k = *a.k;
        if (k.set_sql != sql) k.set_server.clear();
        k.set_sql = sql;
        keep_on_server(k.set_server, k.set_gen, sql, ops);
        server = k.set_server;
    }
    size_t at = ops.size();
    ops.push_back(stmt_op(server, sql, &arrays));
    ops.push_back(text_op("RELEASE SAVEPOINT ora_arr"));
    Results res;
    if (!run_ops(ops, res)) return TRY_LOST;
    if (began) in_tx = PQtransactionStatus(conn) != PQTRANS_IDLE;
    for (size_t j = 0; j < ops.size(); j++)
        if (failed(res.r[j])) {
            if (a.k) a.k->set_server.clear();
            if (j >= 1) undo_savepoint();
            return TRY_AGAIN;
        }
    const char *ct = PQcmdTuples(res.r[at]);
    a.touched += ct && *ct ? std::atol(ct) : 0;
    return TRY_DONE;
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
    size_t parse_at = 0;
    if (a.k && keepable(*a.tr)) {
        if (keep_on_server(a.k->server, a.k->gen, a.tr->sql, ops)) parse_at = ops.size() - 1;
        server = a.k->server;
    }
    size_t first = ops.size();
    for (int i = from; i < to; i++)
        ops.push_back(stmt_op(server, a.tr->sql, &ps[(size_t)(i - from)]));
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
    if (parse_at && failed(res.r[parse_at])) a.k->server.clear();   /* parsed afresh next time */
    undo_savepoint();
    return failed_row;
}

/* Runs rows [from, to); returns the number of rows done from `from` on
 * (to - from when all are), sqlca holding the failing row's error.
 * `first`: the outcome of a first try already made. */
int run_rows(Array &a, int from, int to, int first = TRY_NONE)
{
    int start = from;
    while (from < to) {
        int bad = first != TRY_NONE ? first : a.copy ? try_copy(a, from, to)
                : a.set ? try_set(a, from, to) : try_pipeline(a, from, to);
        first = TRY_NONE;
        if (bad == TRY_AGAIN) continue;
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

/* sqlca after an array of n rows of which `done` were done. */
int array_outcome(Array &a, int n, int done, int fault, bool began)
{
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

/* The array started and not yet waited for (one at a time), and the
 * outcome that ora_array_wait gives. */
struct Pending {
    bool on = false;             /* its COPY is on its way: its outcome unread */
    Translated tr;
    Array a{};
    std::vector<OraHa> cols;
    int n = 0, fault = 0;
    bool began = false;
    unsigned long gen = 0;
    bool have = false;           /* an outcome waits */
    int rc = 0, done = 0;
    std::string msg;
};
Pending pending;

/* Keeps the outcome in sqlca for ora_array_wait. */
int keep_outcome(int rc)
{
    pending.have = true;
    pending.rc = rc;
    pending.done = sqlca.sqlerrd[2];
    pending.msg.assign(sqlca.sqlerrm.sqlerrmc, sqlca.sqlerrm.sqlerrml);
    return 0;
}

/* The whole array: the trace and injected faults per row, then the rows
 * (async: a COPY is sent and its outcome read by complete_pending_array). */
int execute_array(const std::string &text, const Translated &tr, Kept *k, OraHa *ha, int nha, int nrows,
                  bool async = false)
{
    /* before the rows are planned on the state it leaves; a sequence draw
     * does not wait for it (drawn beside it when it can) */
    if (tr.seq_only.empty()) complete_pending_array();
    if (async) {
        if (nrows <= 0 || !conn || !ha || nha <= 0 || !tr.seq_only.empty() || tr.kind != Kind::Dml)
            return keep_outcome(execute_array(text, tr, k, ha, nha, nrows));   /* runs now; its outcome waits */
    }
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
    a.set = !a.copy && n > 1 && set_form(tr, a.form);
    bool began = !in_tx;
    if (async && a.copy && n > 0) {
        /* the sender thread reads the array's own copy of the statement
         * and columns, which stay until its outcome is read */
        pending.tr = tr;
        pending.cols.assign(ha, ha + nha);
        pending.a = a;
        pending.a.tr = &pending.tr;
        pending.a.ha = pending.cols.data();
        pending.a.background = true;
        int sent = copy_send(pending.a, 0, n);
        pending.a.background = false;
        if (sent == TRY_DONE) {
            pending.n = n;
            pending.fault = fault;
            pending.began = began;
            pending.gen = conn_gen;
            pending.on = true;
            return 0;
        }
        return keep_outcome(array_outcome(pending.a, n, run_rows(pending.a, 0, n, sent), fault, began));
    }
    int rc = array_outcome(a, n, n > 0 ? run_rows(a, 0, n) : 0, fault, began);
    return async ? keep_outcome(rc) : rc;
}

bool take_first_word(const std::string &s, const char *w)
{
    size_t p = 0;
    return take_word(s, p, w);
}

/* Rows of ora_exec_array_committed sent to one round trip. */
const int COMMITTED_CHUNK = 256;

/* Row i alone, as a caller executing and committing it runs it: the
 * statement, then COMMIT, or ROLLBACK after a failure.  0, or the code. */
int committed_row(const Translated &tr, Kept *k, OraHa *ha, int nha, int i, int commit_fault, bool none_fails)
{
    std::vector<OraHv> hv;
    row_hv(ha, nha, i, hv);
    int rc = execute_translated(tr, k, hv.data(), nha);
    if (rc == 1403 && !none_fails) rc = 0;
    if (rc == 0 && commit_fault) rc = injected(commit_fault);
    if (rc == 0) return do_commit();
    int code = sqlca.sqlcode;
    std::string msg(sqlca.sqlerrm.sqlerrmc, sqlca.sqlerrm.sqlerrml);
    do_rollback();
    set_sqlca_text(code, msg);
    return code;
}

/* Rows [from, to) each as BEGIN, execution, COMMIT in one pipeline: the
 * rows committed from `from` on (the first failing one is rolled back
 * and not counted), or -1 when the connection is gone.  none_fails: the
 * statement goes inside one that fails when it touched no row, so that
 * the rows after it do not run. */
int committed_pipeline(const Translated &tr, Kept *k, OraHa *ha, int nha, int from, int to, bool none_fails)
{
    std::vector<Params> ps((size_t)(to - from));
    std::vector<OraHv> hv;
    for (int i = from; i < to; i++) {
        row_hv(ha, nha, i, hv);
        if (bind_inputs(tr, hv.data(), nha, ps[(size_t)(i - from)])) {
            to = i;   /* the row alone says why */
            break;
        }
    }
    if (to == from) return 0;
    std::vector<Op> ops;
    std::string server;
    size_t parse_at = 0;
    bool parsed = false;
    /* none_fails: the statement inside one that fails when it touched no
     * row; either form is parsed once and kept on the server */
    std::string checked;
    if (none_fails)
        checked = "WITH ora_u AS (" + tr.sql + " RETURNING 1) SELECT 1 / count(*) FROM ora_u";
    const std::string &sql = none_fails ? checked : tr.sql;
    std::string *kept_name = nullptr;
    if (k && keepable(tr)) {
        kept_name = none_fails ? &k->checked_server : &k->server;
        unsigned long &gen = none_fails ? k->checked_gen : k->gen;
        parse_at = ops.size();
        parsed = keep_on_server(*kept_name, gen, sql, ops);
        server = *kept_name;
    }
    size_t first = ops.size();
    for (int i = from; i < to; i++) {
        ops.push_back(text_op("BEGIN"));
        ops.push_back(stmt_op(server, sql, &ps[(size_t)(i - from)]));
        ops.push_back(text_op("COMMIT"));
    }
    Results res;
    if (!run_ops(ops, res)) return -1;
    if (parsed && failed(res.r[parse_at])) {
        kept_name->clear();
        if (PQtransactionStatus(conn) != PQTRANS_IDLE) {
            Results r2;
            run_ops({text_op("ROLLBACK")}, r2);
        }
        return 0;
    }
    int committed = 0;
    for (int i = from; i < to; i++) {
        size_t at = first + (size_t)(i - from) * 3;
        if (failed(res.r[at]) || failed(res.r[at + 1]) || failed(res.r[at + 2])) break;
        committed++;
    }
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) {
        Results r2;
        run_ops({text_op("ROLLBACK")}, r2);
    }
    return committed;
}

} // namespace

bool array_on_its_way()
{
    return pending.on;
}

void complete_pending_array()
{
    if (!pending.on) return;
    pending.on = false;
    join_sender();
    if (!conn || pending.gen != conn_gen) {
        set_sqlca(-3113);
        sqlca.sqlerrd[2] = 0;
        keep_outcome(-3113);
        return;
    }
    Array &a = pending.a;
    int first = copy_finish(a, 0, pending.n);
    keep_outcome(array_outcome(a, pending.n, run_rows(a, 0, pending.n, first), pending.fault, pending.began));
}

} // namespace ora

using namespace ora;

int ora_execute_array_start(const char *stmt_name, struct OraHa *ha, int nha, int nrows)
{
    auto it = stmt_name ? stmts().find(stmt_name) : stmts().end();
    if (it == stmts().end()) return keep_outcome(ora_execute_array(stmt_name, ha, nha, nrows));
    return execute_array(it->second.text, it->second.k.tr, &it->second.k, ha, nha, nrows, true);
}

int ora_exec_array_start(const char *text, struct OraHa *ha, int nha, int nrows)
{
    std::string t = text ? text : "";
    auto it = kept.find(t);
    if (it == kept.end() || it->second.rc) return keep_outcome(ora_exec_array(text, ha, nha, nrows));
    return execute_array(t, it->second.tr, &it->second, ha, nha, nrows, true);
}

int ora_array_wait(void)
{
    complete_pending_array();
    if (!pending.have) return set_sqlca(0);
    pending.have = false;
    if (pending.rc == 0) set_sqlca(0);
    else set_sqlca_text(pending.rc, pending.msg);
    sqlca.sqlerrd[2] = pending.done;
    return pending.rc;
}

/* The kept translation of an array statement's text t, made at its first
 * use; null when the text does not translate, with sqlca set and its code
 * in *rc (a text that fails is not kept). */
static Kept *kept_array_text(const char *text, const std::string &t, int *rc)
{
    auto it = kept.find(t);
    if (it == kept.end()) {
        Kept k;
        k.rc = translate(text, nullptr, 0, k.tr);
        if (k.rc) { note(t); *rc = set_sqlca(k.rc); return nullptr; }
        it = kept.emplace(t, std::move(k)).first;
    }
    if (it->second.rc) { note(t); *rc = set_sqlca(it->second.rc); return nullptr; }
    return &it->second;
}

int ora_exec_array(const char *text, struct OraHa *ha, int nha, int nrows)
{
    std::string t = text ? text : "";
    int refused = 0;
    Kept *k = kept_array_text(text, t, &refused);
    if (!k) return refused;
    return execute_array(t, k->tr, k, ha, nha, nrows);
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

int ora_exec_array_committed(const char *text, struct OraHa *ha, int nha, int nrows, int none_fails)
{
    std::string t = text ? text : "";
    int refused = 0;
    Kept *k = kept_array_text(text, t, &refused);
    if (!k) return refused;
    complete_pending_array();
    const Translated &tr = k->tr;
    if (nrows <= 0) { set_sqlca(0); sqlca.sqlerrd[2] = 0; return 0; }
    if (!conn) return set_sqlca(-1012);
    if (!ha || nha <= 0) return set_sqlca(-1008);
    if (in_tx || tr.kind != Kind::Dml || tr.returning || !tr.seq_only.empty()) return set_sqlca(-3001);
    /* the check needs a statement RETURNING can follow */
    if (none_fails && !(take_first_word(tr.sql, "update") || take_first_word(tr.sql, "delete")))
        return set_sqlca(-3001);
    int done = 0;
    while (done < nrows) {
        int end = nrows - done < COMMITTED_CHUNK ? nrows : done + COMMITTED_CHUNK;
        /* the trace and the faults, row by row: a fault stops the rows there */
        int stop = end, fault = 0, on_commit = 0;
        for (int i = done; i < end && !fault; i++) {
            if ((fault = note(t)) != 0) { stop = i; break; }
            if ((fault = note("COMMIT WORK")) != 0) { stop = i; on_commit = 1; }
        }
        while (done < stop) {
            int n = committed_pipeline(tr, k, ha, nha, done, stop, none_fails != 0);
            if (n < 0) { sqlca.sqlerrd[2] = done; return sqlca.sqlcode; }
            done += n;
            if (done < stop) {
                /* the failing row alone gives its error, as row by row */
                int rc = committed_row(tr, k, ha, nha, done, 0, none_fails != 0);
                if (rc != 0) { sqlca.sqlerrd[2] = done; return rc; }
                done++;
            }
        }
        if (fault) {
            int rc = on_commit ? committed_row(tr, k, ha, nha, stop, fault, none_fails != 0) : injected(fault);
            sqlca.sqlerrd[2] = done;
            return rc;
        }
    }
    set_sqlca(0);
    sqlca.sqlerrd[2] = done;
    return 0;
}
