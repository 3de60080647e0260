/*
 * ora_cursor.cpp - cursors: DECLARE, OPEN, FETCH and CLOSE on server
 * cursors.  Cursors are declared WITH HOLD (not FOR UPDATE ones, which
 * PostgreSQL refuses to hold) so they go on fetching after a COMMIT; rows
 * come FETCH_ROWS per round trip.
 */
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {

Cursor::~Cursor() { if (buf) PQclear(buf); }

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

std::string pg_cursor_name(const std::string &name)
{
    std::string s = "ora_c_";
    for (char c : name) s += std::isalnum((unsigned char)c) ? (char)std::tolower((unsigned char)c) : '_';
    return s;
}

/* Closes a cursor on the server (errors there are of no interest). */
void server_close(Cursor &c)
{
    if (c.buf) { PQclear(c.buf); c.buf = nullptr; }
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
    if (run_stmt(e, &r) == 0) PQclear(r);
    (void)save;
}

const int FETCH_ROWS = 256;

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
    Params p;
    rc = bind_inputs(c.tr, hv, nhv, p);
    if (rc) return set_sqlca(rc);
    c.pg = pg_cursor_name(cursor) + "_" + std::to_string(++stmt_counter);
    c.hold = !c.tr.for_update;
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
    if (c.after_end) return set_sqlca(-1002);
    if (!c.buf || c.row >= PQntuples(c.buf)) {
        if (c.buf) { PQclear(c.buf); c.buf = nullptr; }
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
            if (rc == -1001) { c.lost = true; return set_sqlca(-1002); }
            return rc;
        }
        c.buf = r;
        c.row = 0;
        if (PQntuples(r) < FETCH_ROWS) c.done = true;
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

