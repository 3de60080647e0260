/*
 * ora_lob.cpp - LOB locators: a locator filled by SELECT ... INTO or
 * RETURNING ... INTO names its row (table, column, the row's id) and each
 * DESCRIBE, READ and WRITE is a statement on that row (a WRITE is an
 * `overlay` that keeps the tail); one filled by FETCH holds the value.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {

Lob *as_lob(void *p)
{
    Lob *l = static_cast<Lob *>(p);
    if (!l || l->magic != LOB_MAGIC) return nullptr;
    return l;
}

namespace {

/* Characters of a text in the client encoding: of the encodings the
 * runtime accepts only UTF8 has several bytes to a character. */
bool continuation(unsigned char c) { return client_utf8 && (c & 0xC0) == 0x80; }

size_t client_chars(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s) if (!continuation(c)) n++;
    return n;
}

/* The byte where character `chars` (from 0) begins, or the size. */
size_t client_char_offset(std::string_view s, size_t chars)
{
    size_t i = 0;
    for (; i < s.size(); i++) {
        if (continuation((unsigned char)s[i])) continue;
        if (chars == 0) return i;
        chars--;
    }
    return i;
}

/* Bytes of the longest head of `s` of at most `chars` whole characters
 * and at most `bytes` bytes. */
size_t client_prefix(std::string_view s, size_t chars, size_t bytes)
{
    size_t end = client_char_offset(s, chars);
    if (end <= bytes) return end;
    end = bytes;
    while (end > 0 && continuation((unsigned char)s[end])) end--;
    return end;
}

std::string lob_ident(const std::string &name)
{
    /* table names may be schema-qualified */
    std::string out;
    size_t start = 0;
    for (;;) {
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
    t.kind = Kind::Dml;
    t.sql = sql;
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
        if (rc) k.server.clear();
        return rc;
    }
    Exec e;
    e.tr = &t;
    e.server = k.server;
    e.params = &p;
    return run_stmt(e, out);
}

} // namespace

int lob_fetch_value(Lob *l, std::string &out, bool &isnull)
{
    Params p;
    p.add_text(l->key);
    PGresult *r;
    int rc = lob_stmt("SELECT " + lob_ident(l->column) + " FROM " + lob_ident(l->table) + " WHERE id = $1", p, &r);
    if (rc) return rc;
    ResGuard g(r);
    if (PQntuples(r) == 0) return -22275;
    isnull = PQgetisnull(r, 0, 0);
    out = isnull ? std::string() : value_bytes(r, 0, 0);
    return 0;
}


/* WRITE into a temporary LOB, held by the client: the same overlay (the
 * tail is kept, a gap before the offset filled with blanks or zero bytes). */
static int write_temporary(Lob *l, uint32_t offset, const void *buf, uint32_t amount)
{
    if (offset < 1) return set_sqlca(-1722);
    if (amount == 0) return set_sqlca(0);
    if (!buf) return set_sqlca(-22275);
    const char *b = static_cast<const char *>(buf);
    if (!l->blob && std::memchr(b, 0, amount)) return set_sqlca(-911);
    size_t at = offset - 1;
    if (l->value.size() < at) l->value.append(at - l->value.size(), l->blob ? '\0' : ' ');
    if (l->value.size() < at + amount) l->value.resize(at + amount);
    std::memcpy(&l->value[at], b, amount);
    return set_sqlca(0);
}

} // namespace ora

using namespace ora;

int ora_lob_create_temporary(struct OraLob *lob, enum OraHvType kind)
{
    Lob *l = as_lob(lob);
    if (!l || (kind != ORA_HV_CLOB && kind != ORA_HV_BLOB)) return set_sqlca(-22275);
    l->state = 2;
    l->temporary = true;
    l->blob = kind == ORA_HV_BLOB;
    l->table.clear();
    l->column.clear();
    l->key.clear();
    std::string().swap(l->value);   /* the earlier value's memory goes now */
    return set_sqlca(0);
}

struct OraLob *ora_lob_allocate(void)
{
    Lob *l = new (std::nothrow) Lob();
    if (!l) { set_sqlca(-4030, "out of process memory"); return nullptr; }
    set_sqlca(0);
    return reinterpret_cast<OraLob *>(l);
}

int ora_lob_free(struct OraLob *lob)
{
    Lob *l = as_lob(lob);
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
    if (l->state == 2) {
        *len = (uint32_t)(l->blob ? l->value.size() : client_chars(l->value));
        return set_sqlca(0);
    }
    if (!conn) return set_sqlca(-1012);
    Params p;
    p.add_text(l->key);
    PGresult *r;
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
    /* a CLOB counts its offset and the amount wanted in characters, the
     * buffer in bytes; *amount tells the bytes written (whole characters) */
    uint32_t want = *amount;
    if (want == 0 || want > size) want = size;
    std::string fetched;
    std::string_view data;
    if (l->state == 2) {
        size_t from = l->blob ? offset - 1 : client_char_offset(l->value, offset - 1);
        if (from < l->value.size()) data = std::string_view(l->value).substr(from);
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
        if (!PQgetisnull(r, 0, 0)) fetched = value_bytes(r, 0, 0);
        data = fetched;
    }
    size_t n = l->blob ? std::min(data.size(), (size_t)want) : client_prefix(data, want, size);
    *amount = (uint32_t)n;
    if (data.empty()) return set_sqlca(1403);
    std::memcpy(buf, data.data(), n);
    return set_sqlca(0);
}

int ora_lob_write(struct OraLob *lob, uint32_t offset, const void *buf, uint32_t amount)
{
    Lob *l = as_lob(lob);
    int f = note("LOB WRITE " + (l ? l->column : std::string()));
    if (f) return injected(f);
    if (l && l->temporary) return write_temporary(l, offset, buf, amount);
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
    std::string cur = "coalesce(" + c + (l->blob ? ", ''::bytea)" : ", ''::text)");
    std::string len = std::string(l->blob ? "octet_length(" : "length(") + cur + ")";
    std::string pad = l->blob ? "decode(repeat('00', $3::int - 1 - " + len + "), 'hex')"
                              : "repeat(' ', $3::int - 1 - " + len + ")";
    std::string val = l->blob ? "$2::bytea" : "$2::text";
    std::string sql = "UPDATE " + t + " SET " + c + " = CASE WHEN " + len + " >= $3::int - 1 THEN overlay(" + cur +
                      " placing " + val + " from $3::int for $4::int) ELSE " + cur + " || " + pad + " || " + val +
                      " END WHERE id = $1";
    PGresult *r;
    int rc = lob_stmt(sql, p, &r);
    if (rc) return rc;
    ResGuard g(r);
    const char *ct = PQcmdTuples(r);
    if (!ct || std::strcmp(ct, "0") == 0) return set_sqlca(-22275);
    return set_sqlca(0);
}

