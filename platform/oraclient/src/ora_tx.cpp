/*
 * ora_tx.cpp - Oracle's transaction rules on a PostgreSQL connection:
 *  - The first statement after a commit or rollback opens a transaction
 *    block (BEGIN travels in the same round trip as the statement); a query
 *    without FOR UPDATE opens none.
 *  - Inside the block every statement is wrapped in a savepoint
 *    (SAVEPOINT, statement, RELEASE in one round trip, pipeline mode), so a
 *    failed statement undoes only itself and the transaction goes on.
 *  - A data-definition statement commits the open transaction first (the
 *    COMMIT travels with it) and runs on its own, so it takes effect at once.
 *  - The current schema is a session setting; PostgreSQL undoes a setting
 *    made inside a rolled-back transaction, so it is set again afterwards.
 *  - COMMIT of a transaction the server has aborted is ORA-02091.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

extern char *program_invocation_short_name;

namespace ora {
namespace {

/* SAVEPOINT and RELEASE of the statement-level rollback, parsed once per
 * connection and then only executed. */
unsigned long sp_parsed_gen = 0;

void push_kept_control(std::vector<Op> &ops, const char *name, const char *sql)
{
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

} // namespace

/* How long a data-definition statement waits for a lock another session
 * holds before it fails with ORA-00054, as Oracle's DDL does at once.  Not
 * shorter than the server's deadlock_timeout (1 s), after which an
 * autovacuum worker in the way gives up its lock. */
const char DDL_LOCK_LIMIT[] = "SET LOCAL lock_timeout = '2s'";

bool is_ddl(Kind k)
{
    return k == Kind::Ddl || k == Kind::TableCheck || k == Kind::IndexCheck || k == Kind::AlterUser;
}

void reapply_schema(std::vector<Op> &ops, Params &p)
{
    p.add_text(schema);
    p.add_text(std::string(program_invocation_short_name ? program_invocation_short_name : "vog") + "/" + schema);
    for (auto &c : p.vals[1]) c = (char)std::toupper((unsigned char)c);
    ops.push_back(text_op("SELECT set_config('search_path', quote_ident($1) || ', oracompat', false), "
                          "set_config('application_name', $2, false)", &p));
}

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
    if (sp) {
        ops.push_back(text_op("ROLLBACK TO SAVEPOINT ora_stmt"));
        ops.push_back(text_op("RELEASE SAVEPOINT ora_stmt"));
    } else if (began || PQtransactionStatus(conn) == PQTRANS_INERROR) {
        ops.push_back(text_op("ROLLBACK"));
        bool again = schema_in_tx && !schema.empty();
        end_tx(false);
        if (again) reapply_schema(ops, p);
    }
    if (ops.empty()) return;
    Results res;
    if (!run_ops(ops, res)) return;
    if (PQtransactionStatus(conn) == PQTRANS_INERROR) {
        Results r2;
        run_ops({text_op("ROLLBACK")}, r2);
        end_tx(false);
    }
}

/* Runs one statement with the transaction rules. Returns 0 with the main
 * result in *out, or the error code (sqlca set). */
int run_stmt(const Exec &e, PGresult **out)
{
    *out = nullptr;
    complete_pending_array();   /* before the round trip is planned on the state it leaves */
    if (!conn) return set_sqlca(-1012);
    const Translated &tr = *e.tr;
    bool ddl = is_ddl(tr.kind);
    if (ddl) names_gen++;
    /* a query opens no transaction (Oracle's SET TRANSACTION may still
     * follow it); one that locks rows does */
    bool notx = e.notx || (tr.kind == Kind::Query && !tr.for_update);
    for (int attempt = 0; attempt < 2; attempt++) {
        std::vector<Op> ops;
        bool sp = false, began = false;
        size_t check_at = (size_t)-1, commit_at = (size_t)-1;
        if (ddl) {
            if (in_tx && tr.kind == Kind::Ddl) {
                /* Oracle parses before it commits: a text the server
                 * cannot parse fails with the pending work still open */
                push_savepoint(ops);
                Op o;
                o.k = Op::Parse;
                o.name = "ora_ddl_check";
                o.sql = e.sql ? *e.sql : tr.sql;
                check_at = ops.size();
                ops.push_back(o);
                ops.push_back(text_op("DEALLOCATE ora_ddl_check"));
                push_release(ops);
            }
            if (in_tx) { commit_at = ops.size(); ops.push_back(text_op("COMMIT")); }
            /* the statement and its setting share the round trip's own
             * transaction, so the limit ends with it */
            ops.push_back(text_op(DDL_LOCK_LIMIT));
        } else if (in_tx) {
            push_savepoint(ops);
            sp = true;
        } else if (!notx) {
            ops.push_back(text_op("BEGIN"));
            began = true;
        }
        if (!e.before.empty()) ops.push_back(text_op(e.before));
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
        size_t main_at = ops.size();
        ops.push_back(stmt_op(e.server, e.sql ? *e.sql : tr.sql, e.params));
        if (sp) push_release(ops);
        if (!e.after.empty()) ops.push_back(text_op(e.after));
        size_t describe_at = ops.size();
        if (!e.describe.empty()) {
            Op o;
            o.k = Op::Describe;
            o.name = e.describe;
            ops.push_back(o);
        }
        size_t then_at = (size_t)-1;
        if (!e.then.empty()) {
            if (sp) push_savepoint(ops);
            then_at = ops.size();
            ops.push_back(text_op(e.then));
            if (sp) push_release(ops);
        }
        Results res;
        if (!run_ops(ops, res)) return sqlca.sqlcode;
        if (commit_at != (size_t)-1 && !failed(res.r[commit_at])) end_tx(true);
        PGresult *bad = nullptr;
        if (check_at != (size_t)-1 && failed(res.r[check_at])) { bad = res.r[check_at]; sp = true; }
        else if (parse_at != (size_t)-1 && failed(res.r[parse_at])) bad = res.r[parse_at];
        else if (failed(res.r[main_at])) bad = res.r[main_at];
        if (!bad) {
            bool then_failed = then_at != (size_t)-1 && failed(res.r[then_at]);
            if (e.then_result && then_at != (size_t)-1) *e.then_result = res.take(then_at);
            if (began) in_tx = true;
            if (e.described && describe_at < ops.size() && !failed(res.r[describe_at]))
                *e.described = res.take(describe_at);
            if (then_failed) recover(sp, false);
            if (e.at_sync) { *e.at_sync = res.at_sync; res.at_sync = nullptr; }
            *out = res.take(main_at);
            return 0;
        }
        const char *st = PQresultErrorField(bad, PG_DIAG_SQLSTATE);
        std::string state = st ? st : "";
        std::string arg;
        int code = map_error(bad, &tr, arg);
        std::string msg = PQresultErrorField(bad, PG_DIAG_MESSAGE_PRIMARY) ?
                          PQresultErrorField(bad, PG_DIAG_MESSAGE_PRIMARY) : "";
        recover(sp, began);
        if (attempt == 0 && ddl && state == "55006") {
            /* the session's own open cursors keep the table in use: Oracle
             * lets the statement go on and the cursors fail afterwards */
            cursors_lost_all();
            Results r2;
            if (!run_ops({text_op("CLOSE ALL")}, r2)) return sqlca.sqlcode;
            continue;
        }
        if (attempt == 0 && state == "0A000" && msg.find("cached plan") != std::string::npos) {
            /* a kept statement whose table changed shape: sent afresh */
            Exec again = e;
            again.server.clear();
            again.parse = false;
            return run_stmt(again, out);
        }
        return set_sqlca(code, arg);
    }
    return sqlca.sqlcode;
}

/* ---- transactions --------------------------------------------------------- */

int do_commit()
{
    complete_pending_array();   /* before the round trip is planned on the state it leaves */
    if (!conn) return set_sqlca(-1012);
    if (!in_tx) return set_sqlca(0);
    if (!cursors_before_commit()) return sqlca.sqlcode;
    Results res;
    if (!run_ops({text_op("COMMIT")}, res)) return sqlca.sqlcode;
    PGresult *r = res.r[0];
    bool again = schema_in_tx && !schema.empty();
    if (failed(r)) {
        std::string arg;
        int code = map_error(r, nullptr, arg);
        end_tx(false);
        if (PQtransactionStatus(conn) != PQTRANS_IDLE) {
            Results r2;
            run_ops({text_op("ROLLBACK")}, r2);
        }
        if (again) { std::vector<Op> ops; Params p; reapply_schema(ops, p); Results r3; run_ops(ops, r3); }
        return set_sqlca(code, arg);
    }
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
    complete_pending_array();   /* before the round trip is planned on the state it leaves */
    if (!conn) return set_sqlca(-1012);
    if (!in_tx && PQtransactionStatus(conn) == PQTRANS_IDLE) return set_sqlca(0);
    if (in_tx && !cursors_before_rollback()) return sqlca.sqlcode;
    std::vector<Op> ops;
    Params p;
    ops.push_back(text_op("ROLLBACK"));
    bool again = schema_in_tx && !schema.empty();
    end_tx(false);
    if (again) reapply_schema(ops, p);
    Results res;
    if (!run_ops(ops, res)) return sqlca.sqlcode;
    if (failed(res.r[0])) return report(res.r[0], nullptr);
    return set_sqlca(0);
}

} // namespace ora

using namespace ora;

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
    if (rc) return rc;
    lost_connection();   /* ends the connection and what lived on it */
    for (auto &kv : cursors()) { kv.second.drop_rows(); kv.second.open = false; }
    return set_sqlca(0);
}

