/*
 * ora_ddl.cpp - data-definition statements run side by side: index builds
 * of one table take the table's scan each, and the server can run them at
 * once on sessions of their own (its CREATE INDEX locks let them).
 *
 * Each statement runs on a session beside the connection (the same login
 * and current schema), in a round trip of its own with the DDL lock limit,
 * as ora_exec_immediate runs it on the connection; the caller then reads
 * each one's outcome as that call would have left it in sqlca.  Inside a
 * transaction, for a text that is not plain DDL, or when no session can be
 * had, the statements run one by one on the connection instead.
 */
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {

namespace {

/* The sessions, kept for the connection they were opened beside and
 * ended with the process at the latest. */
struct Sessions : std::vector<PGconn *> {
    ~Sessions()
    {
        for (PGconn *c : *this) PQfinish(c);
    }
};
Sessions ddl_sessions;
unsigned long ddl_gen = 0;
std::string ddl_schema;

/* The outcome of each statement of the last call. */
std::vector<decltype(sqlca)> outcomes;

/* Up to n sessions of the current connection and schema (fewer when the
 * server gives fewer). */
size_t sessions(size_t n)
{
    if (ddl_gen != conn_gen) close_ddl_sessions();
    if (ddl_schema != schema) {
        for (PGconn *c : ddl_sessions)
            if (!set_beside_schema(c, "ddl")) { close_ddl_sessions(); break; }
    }
    for (size_t i = 0; i < ddl_sessions.size();) {
        if (PQstatus(ddl_sessions[i]) != CONNECTION_OK) {
            PQfinish(ddl_sessions[i]);
            ddl_sessions.erase(ddl_sessions.begin() + (long)i);
        } else {
            i++;
        }
    }
    while (ddl_sessions.size() < n) {
        PGconn *c = open_beside("ddl");
        if (!c) break;
        ddl_sessions.push_back(c);
    }
    ddl_gen = conn_gen;
    ddl_schema = schema;
    return ddl_sessions.size() < n ? ddl_sessions.size() : n;
}

/* Each text one after another on the connection. */
int one_by_one(const char *const *texts, int n)
{
    int bad = 0;
    for (int i = 0; i < n; i++) {
        if (ora_exec_immediate(texts[i]) < 0) bad++;
        outcomes[(size_t)i] = sqlca;
    }
    return bad;
}

} // namespace

void close_ddl_sessions()
{
    for (PGconn *c : ddl_sessions) PQfinish(c);
    ddl_sessions.clear();
    ddl_schema.clear();
}

} // namespace ora

using namespace ora;

int ora_exec_immediate_parallel(const char *const *texts, int n, int width)
{
    complete_pending_array();
    outcomes.assign(n > 0 ? (size_t)n : 0, sqlca);
    if (n <= 0) return 0;
    /* the translations first: anything but plain DDL goes the usual way */
    std::vector<Translated> trs((size_t)n);
    bool side_by_side = conn && !in_tx && width > 1 && n > 1;
    for (int i = 0; side_by_side && i < n; i++) {
        if (!texts[i] || translate(texts[i], nullptr, 0, trs[(size_t)i]) != 0 ||
            trs[(size_t)i].kind != Kind::Ddl || trs[(size_t)i].nplaceholders > 0)
            side_by_side = false;
    }
    size_t width_had = side_by_side ? sessions((size_t)(width < n ? width : n)) : 0;
    if (width_had < 2) return one_by_one(texts, n);

    forget_sequences();   /* DDL: the values drawn ahead go */
    /* a statement is waiting, running or done; the trace and the faults
     * of the tests see them in their order */
    enum { WAITING, RUNNING, DONE };
    std::vector<int> state((size_t)n, WAITING);
    int bad = 0;
    for (int i = 0; i < n; i++) {
        int f = note(texts[i]);
        if (f) {
            injected(f);
            outcomes[(size_t)i] = sqlca;
            state[(size_t)i] = DONE;
            bad++;
        }
    }
    std::vector<std::string> sql((size_t)n);
    for (int i = 0; i < n; i++) {
        const Translated &tr = trs[(size_t)i];
        std::string s = std::string(DDL_LOCK_LIMIT) + ";\n";
        if (tr.parallel > 0)
            s += "SET LOCAL max_parallel_maintenance_workers = " + std::to_string(build_workers(tr)) + ";\n";
        sql[(size_t)i] = "BEGIN;\n" + s + tr.sql + ";\nCOMMIT";
    }

    /* each session runs one statement at a time (-1: idle) */
    std::vector<int> running(width_had, -1);
    std::vector<PGresult *> first_bad(width_had, nullptr);
    int next = 0, busy = 0;
    bool lost = false;
    for (;;) {
        for (size_t s = 0; s < width_had && !lost; s++) {
            if (running[s] >= 0) continue;
            while (next < n && state[(size_t)next] != WAITING) next++;
            if (next >= n) break;
            if (!PQsendQuery(ddl_sessions[s], sql[(size_t)next].c_str())) {
                lost = true;
                break;
            }
            state[(size_t)next] = RUNNING;
            running[s] = next++;
            busy++;
        }
        if (busy == 0 || lost) break;
        std::vector<pollfd> fds;
        std::vector<size_t> of;
        for (size_t s = 0; s < width_had; s++)
            if (running[s] >= 0) {
                fds.push_back({PQsocket(ddl_sessions[s]), POLLIN, 0});
                of.push_back(s);
            }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            lost = true;
            break;
        }
        for (size_t j = 0; j < fds.size() && !lost; j++) {
            size_t s = of[j];
            PGconn *c = ddl_sessions[s];
            if (!(fds[j].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            if (!PQconsumeInput(c)) {
                lost = true;
                break;
            }
            while (!PQisBusy(c)) {
                PGresult *r = PQgetResult(c);
                if (r) {
                    if (failed(r) && !first_bad[s])
                        first_bad[s] = r;
                    else
                        PQclear(r);
                    continue;
                }
                /* the statement's round trip is over */
                int i = running[s];
                if (first_bad[s]) {
                    report(first_bad[s], &trs[(size_t)i]);
                    outcomes[(size_t)i] = sqlca;
                    PQclear(first_bad[s]);
                    first_bad[s] = nullptr;
                    /* the failed transaction block ends here */
                    PQclear(PQexec(c, "ROLLBACK"));
                    bad++;
                } else {
                    set_sqlca(0);
                    outcomes[(size_t)i] = sqlca;
                }
                state[(size_t)i] = DONE;
                running[s] = -1;
                busy--;
                break;
            }
        }
    }
    if (lost) {
        /* a session went away: its statement's outcome is unknown, as
         * after a lost connection; the ones not begun run on the
         * connection */
        for (size_t s = 0; s < width_had; s++) {
            if (first_bad[s]) PQclear(first_bad[s]);
            if (running[s] < 0) continue;
            set_sqlca(-3113);
            outcomes[(size_t)running[s]] = sqlca;
            state[(size_t)running[s]] = DONE;
            bad++;
        }
        close_ddl_sessions();
        for (int i = 0; i < n; i++) {
            if (state[(size_t)i] != WAITING) continue;
            if (ora_exec_immediate(texts[i]) < 0) bad++;
            outcomes[(size_t)i] = sqlca;
        }
    }
    set_sqlca(0);
    return bad;
}

int ora_parallel_outcome(int i)
{
    if (i < 0 || (size_t)i >= outcomes.size()) return set_sqlca(-1001);
    sqlca = outcomes[(size_t)i];
    return sqlca.sqlcode;
}
