/*
 * ora_seq.cpp - the sequence cache: "select S.nextval into :v from dual"
 * draws values of S ahead, as Oracle's sequence cache does; the array form
 * of it draws n values in one round trip (on the side session while a
 * started array has the connection); values drawn and not used go back.
 *
 * One view of a sequence in the process: every other statement that draws
 * from a sequence (a cursor's NEXTVAL, NEXTVAL inside another statement,
 * any data-definition statement) makes the process forget the values drawn
 * ahead (`forget_sequences`), so no later draw hands out a value below one
 * that other path has drawn, and none twice.
 */
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {
namespace {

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
std::map<std::string, int> seq_draws;
unsigned long seq_cache_gen = 0;

} // namespace

namespace {

/* The cache of one sequence on this connection. */
std::vector<long long> &cache_of(const std::string &name)
{
    if (seq_cache_gen != conn_gen) { seq_cache.clear(); seq_draws.clear(); seq_cache_gen = conn_gen; }
    return seq_cache[schema + "\x01" + name];
}

/* Stores a value into a 32-bit host variable: 0 or an error code. */
int store_seq_value(long long v, OraHv &out)
{
    if (out.type == ORA_HV_INT) {
        if (v < INT32_MIN || v > INT32_MAX) return -1455;
        *static_cast<int32_t *>(out.addr) = (int32_t)v;
    } else {
        if (v < 0 || v > (long long)UINT32_MAX) return -1455;
        *static_cast<uint32_t *>(out.addr) = (uint32_t)v;
    }
    set_ind(out, 0);
    return 0;
}

/* The name as the server's regclass input reads it: a plain name in lower case. */
std::string seq_name(const char *text)
{
    std::string n = text ? text : "";
    if (n.find('"') == std::string::npos)
        for (auto &c : n) c = (char)std::tolower((unsigned char)c);
    return n;
}

/* Runs a statement of the sequence paths (outside any transaction rule:
 * a sequence is not transactional). */
int seq_stmt(const Translated &tr, const std::string &sql, Params &p, PGresult **r)
{
    Translated t = tr;
    t.has_into = false;
    Exec e;
    e.tr = &t;
    e.sql = &sql;
    e.params = &p;
    e.notx = true;
    return run_stmt(e, r);
}

} // namespace

void forget_sequences()
{
    seq_cache.clear();
}

namespace {

/* n values of a sequence in one statement that gives back only the first
 * and the last when they are consecutive (a sequence counting by 1 that no
 * other session drew from meanwhile), else the whole list in the order
 * drawn (the aggregate reads the rows as drawn: nothing sorts them). */
const char *const SEQ_BLOCK_SQL =
    "SELECT first, last, CASE WHEN last - first + 1 = n AND lo = first AND hi = last THEN NULL ELSE list END "
    "FROM (SELECT min(v) FILTER (WHERE i = 1) AS first, min(v) FILTER (WHERE i = $2::int) AS last, "
    "min(v) AS lo, max(v) AS hi, count(*) AS n, array_agg(v) AS list "
    "FROM (SELECT i, nextval($1::regclass) AS v FROM generate_series(1, $2::int) AS i) AS d) AS b";

/* The values of a block's result. */
void block_values(PGresult *r, std::vector<long long> &got)
{
    if (PQntuples(r) != 1 || PQgetisnull(r, 0, 0)) return;
    if (PQgetisnull(r, 0, 2)) {
        long long first = std::atoll(PQgetvalue(r, 0, 0)), last = std::atoll(PQgetvalue(r, 0, 1));
        for (long long v = first; v <= last; v++) got.push_back(v);
        return;
    }
    const char *p = PQgetvalue(r, 0, 2);
    if (*p == '{') p++;
    while (*p && *p != '}') {
        char *end;
        long long v = std::strtoll(p, &end, 10);
        if (end == p) break;
        got.push_back(v);
        p = *end == ',' ? end + 1 : end;
    }
}

/* The block drawn on the side session while a started array has the
 * connection: false when it cannot be (the draw then waits for the array
 * and goes on the connection, where a failure is reported as usual). */
bool draw_beside(const Params &p, std::vector<long long> &got)
{
    if (!array_on_its_way()) return false;
    PGconn *s = side_connection();
    if (!s) return false;
    const char *v[] = {p.vals[0].c_str(), p.vals[1].c_str()};
    PGresult *r = PQexecParams(s, SEQ_BLOCK_SQL, 2, nullptr, v, nullptr, nullptr, 0);
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (ok) block_values(r, got);
    PQclear(r);
    if (!ok && PQstatus(s) != CONNECTION_OK) close_side();
    return ok;
}

} // namespace

int draw_sequence_array(const Translated &tr, OraHa &out, int n)
{
    std::vector<long long> &vals = cache_of(tr.seq_only);
    std::vector<long long> got;
    while (!vals.empty() && (int)got.size() < n) { got.push_back(vals.back()); vals.pop_back(); }
    int rc = 0;
    if ((int)got.size() < n) {
        Params p;
        p.add_text(tr.seq_only);
        p.add_text(std::to_string(n - (int)got.size()));
        if (!draw_beside(p, got)) {
            PGresult *r;
            rc = seq_stmt(tr, SEQ_BLOCK_SQL, p, &r);
            if (rc == 0) {
                ResGuard g(r);
                block_values(r, got);
            }
        }
    }
    std::vector<OraHv> row(1);
    int done = 0;
    for (; done < (int)got.size() && done < n; done++) {
        OraHv v = out.hv;
        v.addr = static_cast<char *>(out.hv.addr) + (size_t)done * out.stride;
        if (v.ind) v.ind = reinterpret_cast<short *>(reinterpret_cast<char *>(out.hv.ind) + (size_t)done * out.ind_stride);
        int c = store_seq_value(got[(size_t)done], v);
        if (c) { rc = set_sqlca(c); break; }
    }
    if (rc == 0 && done < n) rc = set_sqlca(1403);
    if (rc == 0) set_sqlca(0);
    sqlca.sqlerrd[2] = done;
    return rc;
}

int draw_sequence(const Translated &tr, OraHv &out)
{
    if (seq_cache_gen != conn_gen) { seq_cache.clear(); seq_draws.clear(); seq_cache_gen = conn_gen; }
    std::string key = schema + "\x01" + tr.seq_only;
    std::vector<long long> &vals = seq_cache[key];
    if (vals.empty()) {
        int &draws = seq_draws[key];
        int block = draws < SEQ_SINGLE ? 1 : SEQ_BLOCK;
        draws++;
        Params p;
        p.add_text(tr.seq_only);
        p.add_text(tr.seq_only);
        std::string sql = "SELECT nextval($1::regclass) FROM generate_series(1, CASE WHEN (SELECT increment_by FROM "
                          "pg_sequences WHERE schemaname = current_schema() AND sequencename = $2::text) = 1 THEN " +
                          std::to_string(block) + " ELSE 1 END)";
        PGresult *r;
        int rc = seq_stmt(tr, sql, p, &r);
        if (rc) return rc;
        ResGuard g(r);
        for (int i = PQntuples(r) - 1; i >= 0; i--) vals.push_back(std::atoll(PQgetvalue(r, i, 0)));
        if (vals.empty()) return set_sqlca(1403);
    }
    long long v = vals.back();
    vals.pop_back();
    return set_sqlca(store_seq_value(v, out));
}

} // namespace ora

using namespace ora;

int ora_seq_put_back(const char *sequence, const int32_t *values, int n)
{
    if (n <= 0) return set_sqlca(0);
    if (!sequence || !values) return set_sqlca(-1008);
    if (!conn) return set_sqlca(-1012);
    for (int i = 1; i < n; i++)
        if (values[i] != values[i - 1] + 1) return set_sqlca(0);   /* not one block: left as it is */
    /* Set back only while the last value drawn is still the block's last:
     * a draw by anyone else in between keeps the sequence where it is. */
    long long first = values[0];
    Params p;
    p.add_text(seq_name(sequence));
    p.add_text(std::to_string(first > 1 ? first - 1 : first));
    p.add_text(first > 1 ? "true" : "false");
    p.add_text(std::to_string((long long)values[n - 1]));
    Translated t;
    t.kind = Kind::Query;
    PGresult *r;
    int rc = seq_stmt(t, "SELECT setval($1::regclass, $2::bigint, $3::boolean) WHERE "
                         "pg_sequence_last_value($1::regclass) = $4::bigint", p, &r);
    if (rc) return rc;
    PQclear(r);
    cache_of(seq_name(sequence)).clear();
    return set_sqlca(0);
}
