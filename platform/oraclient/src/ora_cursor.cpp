/*
 * ora_cursor.cpp - cursors: DECLARE, OPEN, FETCH and CLOSE on server
 * cursors.  Cursors are declared WITH HOLD (not FOR UPDATE ones, which
 * PostgreSQL refuses to hold) so they go on fetching after a COMMIT; rows
 * come FETCH_ROWS per round trip.  A held cursor opened again on a query
 * it has described fetches its first rows in the OPEN's round trip; they
 * wait for the first FETCH, which reports what that FETCH would have.  The
 * server's CLOSE goes in front of the next round trip.
 */
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {

void Cursor::drop_rows()
{
    if (buf) PQclear(buf);
    if (rest) PQclear(rest);
    buf = rest = nullptr;
}

Cursor::~Cursor() { drop_rows(); }

std::map<std::string, Cursor> &cursors()
{
    static std::map<std::string, Cursor> c;
    return c;
}

void cursors_after_commit()
{
    for (auto &kv : cursors())
        if (kv.second.open && !kv.second.hold && kv.second.gen == tx_gen) kv.second.lost = true;
}

void cursors_after_rollback()
{
    for (auto &kv : cursors())
        if (kv.second.open && kv.second.gen == tx_gen) kv.second.lost = true;
}

void cursors_lost_all()
{
    for (auto &kv : cursors())
        if (kv.second.open) kv.second.lost = true;
}

namespace {

/* The open cursors on the server that the open transaction declared and
 * that have rows left there. */
template <class F> bool each_cursor_of_tx(F f)
{
    for (auto &kv : cursors()) {
        Cursor &c = kv.second;
        if (!c.open || c.lost || !c.on_server || !c.hold || c.gen != tx_gen || c.cgen != conn_gen) continue;
        if (!f(c)) return false;
    }
    return true;
}

/* Runs a cursor statement in a savepoint; the error of the statement, if
 * any, becomes the cursor's own (for a later FETCH) and is undone. */
bool run_for_cursor(Cursor &c, const std::vector<Op> &body, PGresult **out)
{
    std::vector<Op> ops;
    ops.push_back(text_op("SAVEPOINT ora_stmt"));
    ops.insert(ops.end(), body.begin(), body.end());
    ops.push_back(text_op("RELEASE SAVEPOINT ora_stmt"));
    Results res;
    if (!run_ops(ops, res)) return false;
    for (size_t i = 1; i + 1 < ops.size(); i++) {
        if (!failed(res.r[i])) continue;
        c.pending = map_error(res.r[i], nullptr, c.pending_arg);
        c.on_server = false;    /* the server drops a cursor that failed */
        /* a cursor not fetched yet would have failed at its first FETCH */
        if (c.ahead) { PQclear(c.buf); c.buf = nullptr; }
        recover(true, false);
        return conn != nullptr;
    }
    if (out) *out = res.take(body.size());
    return true;
}

/* A cursor whose first FETCH, sent with the OPEN, failed fails here as a
 * cursor not fetched yet does: with that error, at its first FETCH. */
void fail_unfetched(Cursor &c)
{
    c.pending = c.first_error;
    c.pending_arg = c.first_error_arg;
    c.first_error = 0;
    c.on_server = false;
}

} // namespace

bool cursors_before_commit()
{
    return each_cursor_of_tx([](Cursor &c) {
        if (c.first_error) { fail_unfetched(c); return true; }
        if (c.done) return true;
        /* the server computes the rows of a held cursor at COMMIT: done
         * here first, then back to where the cursor stood */
        return run_for_cursor(c, {text_op("MOVE FORWARD ALL IN " + c.pg),
                                  text_op("MOVE ABSOLUTE " + std::to_string(c.pos) + " IN " + c.pg)}, nullptr);
    });
}

bool cursors_before_rollback()
{
    return each_cursor_of_tx([](Cursor &c) {
        if (c.first_error) fail_unfetched(c);
        else if (!c.done) {
            PGresult *r = nullptr;
            if (!run_for_cursor(c, {text_op("FETCH ALL FROM " + c.pg)}, &r)) return false;
            if (r) { if (c.rest) PQclear(c.rest); c.rest = r; }
        }
        c.on_server = false;
        c.gen = 0;
        return true;
    });
}

namespace {

std::string pg_cursor_name(const std::string &name)
{
    std::string s = "ora_c_";
    for (char c : name) s += std::isalnum((unsigned char)c) ? (char)std::tolower((unsigned char)c) : '_';
    return s;
}

/* Closes a cursor on the server, in front of the next round trip. */
void server_close(Cursor &c)
{
    c.drop_rows();
    if (!conn || c.lost || !c.on_server || c.cgen != conn_gen) return;
    close_later(c.pg);
}

const int FETCH_ROWS = 256;
/* A cursor with text or bytea columns (CLOB, BLOB) fetches as many rows as
 * fit in this many bytes, judged by its largest row so far: the first
 * batch is one row. */
const size_t LOB_BATCH_BYTES = 4u << 20;

int batch_rows(const Cursor &c)
{
    if (!c.lob_cols) return FETCH_ROWS;
    if (c.row_bytes == 0) return 1;
    size_t n = LOB_BATCH_BYTES / c.row_bytes;
    return n < 1 ? 1 : n > (size_t)FETCH_ROWS ? FETCH_ROWS : (int)n;
}

void note_row_sizes(Cursor &c, PGresult *r)
{
    for (int i = 0; i < PQntuples(r); i++) {
        size_t n = 0;
        for (int j = 0; j < PQnfields(r); j++) n += (size_t)PQgetlength(r, i, j);
        if (n > c.row_bytes) c.row_bytes = n;
    }
}

/* A batch of `asked` rows fetched from the server becomes the cursor's
 * buffer; fewer rows than asked end the cursor there. */
void take_batch(Cursor &c, PGresult *r, int asked)
{
    c.buf = r;
    c.pos += PQntuples(r);
    if (c.lob_cols) note_row_sizes(c, r);
    if (PQntuples(r) < asked) c.done = true;
}

} // namespace
} // namespace ora

using namespace ora;

int ora_declare(const char *cursor, const char *stmt_name)
{
    if (!cursor || !stmt_name) return set_sqlca(-1001);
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
    int f = note(text.empty() ? std::string("OPEN ") + (cursor ? cursor : "") : text);
    if (f) return injected(f);
    if (it == cursors().end()) return set_sqlca(-1001);
    if (text.empty()) return set_sqlca(-1003);
    Cursor &c = it->second;
    if (c.open) { server_close(c); c.open = false; }
    int rc = translate(text.c_str(), nullptr, 0, c.tr);
    if (rc) return set_sqlca(rc);
    if (c.tr.kind != Kind::Query) return set_sqlca(-1003);
    if (c.tr.nextval) forget_sequences();   /* the cursor draws: one view of the sequence */
    Params p;
    rc = bind_inputs(c.tr, hv, nhv, p);
    if (rc) return set_sqlca(rc);
    c.pg = pg_cursor_name(cursor) + "_" + std::to_string(++stmt_counter);
    c.hold = !c.tr.for_update;
    /* a held cursor opened inside a transaction is computed ahead of the
     * COMMIT and then put back where it stood: it must be able to scroll */
    bool scroll = c.hold && in_tx;
    std::string sql = "DECLARE " + c.pg + (scroll ? " SCROLL CURSOR " : " NO SCROLL CURSOR ") +
                      (c.hold ? "WITH HOLD " : "") + "FOR " + c.tr.sql;
    Exec e;
    e.tr = &c.tr;
    e.sql = &sql;
    e.params = &p;
    e.describe = c.pg;
    PGresult *desc = nullptr, *at_sync = nullptr, *first = nullptr;
    e.described = &desc;
    e.at_sync = &at_sync;
    /* The first FETCH goes with the OPEN when the cursor knows the shape of
     * its rows (the batch size depends on it).  Not for a FOR UPDATE
     * cursor (its rows would be locked earlier) nor one that draws from a
     * sequence (the values would be drawn earlier). */
    bool known = c.shape_sql == c.tr.sql && c.shape_conn == conn_gen && c.shape_names == names_gen;
    int first_rows = c.shape_lob ? 1 : FETCH_ROWS;
    if (known && c.hold && !c.tr.nextval) {
        e.then = "FETCH FORWARD " + std::to_string(first_rows) + " FROM " + c.pg;
        e.then_result = &first;
    }
    bool tx = in_tx;
    PGresult *r;
    rc = run_stmt(e, &r);
    if (rc) return rc;
    PQclear(r);
    ResGuard gd(desc), gs(at_sync), gf(first);
    c.drop_rows();
    c.lob_cols = c.shape_lob;
    if (desc) {
        c.lob_cols = false;
        for (int i = 0; i < PQnfields(desc); i++)
            if (PQftype(desc, i) == 25 || PQftype(desc, i) == 17) c.lob_cols = true;
        c.shape_sql = c.tr.sql;
        c.shape_conn = conn_gen;
        c.shape_names = names_gen;
        c.shape_lob = c.lob_cols;
    }
    c.row_bytes = 0;
    c.pos = 0;
    c.on_server = true;
    c.pending = 0;
    c.pending_arg.clear();
    c.done = false;
    c.ahead = false;
    c.first_error = 0;
    c.first_error_arg.clear();
    if (at_sync) {
        /* outside a transaction the rows are computed at once: their
         * failure is the first FETCH's (before any row fetched with the OPEN) */
        c.pending = map_error(at_sync, nullptr, c.pending_arg);
        c.on_server = false;
    } else if (first && failed(first) && tx) {
        /* the cursor stands, failed, as after a first FETCH that failed */
        c.first_error = map_error(first, nullptr, c.first_error_arg);
    } else if (first && failed(first)) {
        /* outside a transaction the failure undid the cursor too */
        c.pending = map_error(first, nullptr, c.pending_arg);
        c.on_server = false;
    } else if (first) {
        take_batch(c, first, first_rows);
        gf.r = nullptr;
        c.ahead = true;
    }
    c.open = true;
    c.lost = false;
    c.after_end = false;
    c.gen = in_tx ? tx_gen : 0;   /* a cursor declared outside a transaction survives rollbacks */
    c.cgen = conn_gen;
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
    if (c.after_end) return set_sqlca(-1002);
    c.ahead = false;
    if (c.first_error) {
        int code = c.first_error;
        c.first_error = 0;
        return set_sqlca(code, c.first_error_arg);
    }
    while (!c.buf || c.row >= PQntuples(c.buf)) {
        if (c.buf) { PQclear(c.buf); c.buf = nullptr; }
        c.row = 0;
        if (!c.on_server) {
            /* rows the runtime kept, then the cursor's own error */
            if (c.rest) { c.buf = c.rest; c.rest = nullptr; continue; }
            if (c.pending) { c.lost = true; return set_sqlca(c.pending, c.pending_arg); }
            c.after_end = true;
            return set_sqlca(1403);
        }
        if (c.done) { c.after_end = true; return set_sqlca(1403); }
        int rows = batch_rows(c);
        std::string sql = "FETCH FORWARD " + std::to_string(rows) + " FROM " + c.pg;
        Translated t;
        t.kind = Kind::Query;
        Exec e;
        e.tr = &t;
        e.sql = &sql;
        e.notx = true;
        if (c.tr.nextval) forget_sequences();
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) {
            if (rc == -1001) { c.lost = true; return set_sqlca(-1002); }
            return rc;
        }
        take_batch(c, r, rows);
        if (PQntuples(r) == 0) { c.after_end = true; return set_sqlca(1403); }
    }
    std::vector<int> outs;
    for (int i = 0; i < nhv; i++) outs.push_back(i);
    int code = store_row(c.buf, c.row, outs, hv, nhv, nullptr);
    c.row++;
    return set_sqlca(code);
}

int ora_close(const char *cursor)
{
    int f = note(std::string("CLOSE ") + (cursor ? cursor : ""));
    if (f) return injected(f);
    auto it = cursor ? cursors().find(cursor) : cursors().end();
    if (it == cursors().end() || !it->second.open) return set_sqlca(-1001);
    Cursor &c = it->second;
    server_close(c);
    c.open = false;
    return set_sqlca(0);
}

