/*
 * ora_seq.cpp - the sequence cache: "select S.nextval into :v from dual"
 * draws values of S ahead, as Oracle's sequence cache does.
 */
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

void forget_sequences()
{
    seq_cache.clear();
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
        Translated t = tr;
        t.has_into = false;
        std::string sql = "SELECT nextval($1::regclass) FROM generate_series(1, CASE WHEN (SELECT increment_by FROM "
                          "pg_sequences WHERE schemaname = current_schema() AND sequencename = $2::text) = 1 THEN " +
                          std::to_string(block) + " ELSE 1 END)";
        Exec e;
        e.tr = &t;
        e.sql = &sql;
        e.params = &p;
        e.notx = true;
        PGresult *r;
        int rc = run_stmt(e, &r);
        if (rc) return rc;
        ResGuard g(r);
        for (int i = PQntuples(r) - 1; i >= 0; i--) vals.push_back(std::atoll(PQgetvalue(r, i, 0)));
        if (vals.empty()) return set_sqlca(1403);
    }
    long long v = vals.back();
    vals.pop_back();
    if (out.type == ORA_HV_INT) {
        if (v < INT32_MIN || v > INT32_MAX) return set_sqlca(-1455);
        *static_cast<int32_t *>(out.addr) = (int32_t)v;
    } else {
        if (v < 0 || v > (long long)UINT32_MAX) return set_sqlca(-1455);
        *static_cast<uint32_t *>(out.addr) = (uint32_t)v;
    }
    set_ind(out, 0);
    return set_sqlca(0);
}

} // namespace ora
