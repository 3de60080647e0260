/*
 * ora_bind.cpp - host variables in and out: the inputs of a statement as
 * server parameters ('' is NULL, LOB locators give their values), and the
 * result values into the caller's outputs (never past `size`; -1405, -1406,
 * -1455, -1722 as Oracle reports them).
 */
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {
namespace {

// Returns 0 to 15 for a hex digit in either case and -1 for other characters; value_bytes stops
// decoding at the first -1.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Describes one variable without copying it: out.p points into the caller's memory, out.num, the
// locator's own value or held. The result therefore holds good only until out or held is used
// again, and bind_inputs copies the bytes before it moves on.
int input_value(const OraHv &v, InValue &out, std::string &held)
{
    auto value = [&out](bool bin, const char *p, size_t n) {
        out.null = false;
        out.bin = bin;
        out.p = p;
        out.n = n;
        return 0;
    };
    // NULL is the default: a plain return 0 below leaves it set, and only the value lambda clears
    // it.
    out.null = true;
    if (v.ind && *v.ind < 0) return 0;
    switch (v.type) {
    case ORA_HV_STR: {
        const char *s = static_cast<const char *>(v.addr);
        if (!s) return 0;
        // With a size, strnlen stops at the end of the buffer even if no terminator is there; with
        // size 0 the terminator alone gives the length.
        size_t n = v.size ? strnlen(s, v.size) : std::strlen(s);
        if (n > 0) return value(false, s, n);
        return 0;
    }
    case ORA_HV_INT:
    case ORA_HV_UINT: {
        // to_chars writes no terminator, so the length comes from the returned end pointer: -42
        // fills three characters and n is 3.
        char *e = v.type == ORA_HV_INT
                      ? std::to_chars(out.num, out.num + sizeof out.num, *static_cast<int32_t *>(v.addr)).ptr
                      : std::to_chars(out.num, out.num + sizeof out.num, *static_cast<uint32_t *>(v.addr)).ptr;
        return value(false, out.num, (size_t)(e - out.num));
    }
    case ORA_HV_FLOAT: {
        float f = *static_cast<float *>(v.addr);
        int n;
        if (std::isnan(f)) n = std::snprintf(out.num, sizeof out.num, "NaN");
        else if (std::isinf(f)) n = std::snprintf(out.num, sizeof out.num, f > 0 ? "Infinity" : "-Infinity");
        else n = std::snprintf(out.num, sizeof out.num, "%.9g", (double)f);
        return value(false, out.num, (size_t)n);
    }
    case ORA_HV_VARCHAR: {
        const unsigned char *base = static_cast<const unsigned char *>(v.addr);
        unsigned short len;
        std::memcpy(&len, base, sizeof len);
        // A length prefix larger than the declared size is cut to it: a prefix of 500 with size
        // 200 sends 200 bytes.
        if (v.size && len > v.size) len = (unsigned short)v.size;
        const char *b = reinterpret_cast<const char *>(base + sizeof(unsigned short));
        if (len == 0) return 0;
        // libpq reads a text parameter up to its first NUL, so a NUL inside the value would
        // silently shorten it; it is refused instead.
        if (std::memchr(b, 0, len)) return -911;
        return value(false, b, len);
    }
    case ORA_HV_LONGVARRAW: {
        const unsigned char *base = static_cast<const unsigned char *>(v.addr);
        uint32_t len;
        std::memcpy(&len, base, sizeof len);
        if (v.size && len > v.size) len = (uint32_t)v.size;
        if (len == 0) return 0;
        return value(true, reinterpret_cast<const char *>(base + sizeof(uint32_t)), len);
    }
    case ORA_HV_CLOB:
    case ORA_HV_BLOB: {
        Lob *l = as_lob(v.addr);
        if (!l || l->state == 0) return -22275;
        const std::string *val = &l->value;
        // State 2 carries its value. A keyed locator is read from its row into held, which belongs
        // to the caller, so out.p stays valid after this block ends.
        if (l->state != 2) {
            bool isnull = false;
            int rc = lob_fetch_value(l, held, isnull);
            if (rc) return rc;
            if (isnull) return 0;
            val = &held;
        }
        if (v.type == ORA_HV_CLOB && val->find('\0') != std::string::npos) return -911;
        return value(v.type == ORA_HV_BLOB, val->data(), val->size());
    }
    default:
        return -1008;
    }
}

/* Binds the input host variables of a statement. 0 or an error code. */
int bind_inputs(const Translated &tr, OraHv *hv, int nhv, Params &p)
{
    // Parameters are added in the order of tr.in_hv, so its first entry becomes $1. Both in and
    // held are reused from one variable to the next, which works because the bytes are copied into
    // p within the same pass.
    InValue in;
    std::string held;
    for (int h : tr.in_hv) {
        if (h >= nhv || !hv) return -1008;
        int rc = input_value(hv[h], in, held);
        if (rc) return rc;
        if (in.null) p.add_null();
        else if (in.bin) p.add_bin(std::string(in.p, in.n));
        else p.add_text(std::string(in.p, in.n));
    }
    return 0;
}

/* The bytes of a result value (a bytea in text form is decoded). */
std::string value_bytes(PGresult *r, int row, int col)
{
    const char *s = PQgetvalue(r, row, col);
    int n = PQgetlength(r, row, col);
    // For example \x4142 has n = 6: the loop reads the pairs at 2 and 4 and gives the two bytes
    // "AB". Decoding ends early at a character that is not a hex digit.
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
    // The indicator is a short, so a length of 40000 is stored as 32767. Without an indicator
    // nothing is stored.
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
        l->temporary = false;
        // With key_col the last column of the result is the row's key. If it is not null and the
        // output has a column name, the locator remembers where the value lives; otherwise it
        // takes a copy of the value.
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
        if (isnull) { set_ind(v, -1); return v.ind ? 0 : -1405; }
        set_ind(v, 0);
        return 0;
    }
    /* Oracle's empty string is NULL */
    if (!isnull && PQgetlength(r, row, col) == 0 && PQftype(r, col) != 17) isnull = true;
    // Character and raw outputs are emptied on NULL, while integers and floats keep what they
    // held. Without an indicator the caller could not see the NULL, hence -1405.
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
        // The comparison is strict because the terminator needs a byte: size 10 takes at most 9
        // bytes. A value of 10 bytes is stored as its first 9, the indicator becomes 10 and the
        // result is -1406.
        if (b.size() < v.size) {
            std::memcpy(dst, b.data(), b.size());
            dst[b.size()] = 0;
            set_ind(v, 0);
            return 0;
        }
        std::memcpy(dst, b.data(), v.size - 1);
        dst[v.size - 1] = 0;
        set_ind(v, (int)b.size());
        return -1406;
    }
    case ORA_HV_VARCHAR:
    case ORA_HV_LONGVARRAW: {
        std::string b = value_bytes(r, row, col);
        unsigned char *base = static_cast<unsigned char *>(v.addr);
        size_t hdr = v.type == ORA_HV_VARCHAR ? sizeof(unsigned short) : sizeof(uint32_t);
        // Here size counts the data after the length prefix, and no terminator is written.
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
        // strtoll stops at a decimal point or exponent, and such text is then read again as a
        // double and rounded: "12.5" gives 13 and "1e3" gives 1000.
        long long ll = std::strtoll(s, &end, 10);
        if (*end == '.' || *end == 'e' || *end == 'E') {
            d = std::strtod(s, &end);
            if (*end) return -1722;
            d = std::round(d);
            if (d < -9.3e18 || d > 9.3e18) return -1455;
            ll = (long long)d;
        } else if (*end || end == s) {
            if (!std::strcmp(s, "t")) ll = 1;
            else if (!std::strcmp(s, "f")) ll = 0;
            else return -1722;
        } else if (errno == ERANGE) {
            return -1455;
        }
        // The range is checked before the cast, so a value that does not fit leaves the variable
        // unchanged.
        if (v.type == ORA_HV_INT) {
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
    // The trailing key column is not an output: four columns with key_col leave three values to
    // store.
    int ncols = PQnfields(r) - (tr && tr->key_col ? 1 : 0);
    int rc = 0;
    for (size_t i = 0; i < outs.size(); i++) {
        int h = outs[i];
        if (h >= nhv || !hv) return -1008;
        if ((int)i >= ncols) return rc ? rc : -1007;
        // Storing goes on after an error, so the later outputs are still filled.
        int c = store_value(r, row, (int)i, hv[h], tr, i);
        if (c && !rc) rc = c;
    }
    return rc;
}

} // namespace ora

using namespace ora;

struct OraHv ora_clob(struct OraLob *lob, short *ind) { return OraHv{ORA_HV_CLOB, lob, 0, ind}; }
struct OraHv ora_blob(struct OraLob *lob, short *ind) { return OraHv{ORA_HV_BLOB, lob, 0, ind}; }
