/*
 * benchpg.h - what the benchmarks share: a monotonic clock, environment
 * defaults, a libpq connection to the sandbox's database and plain
 * statements on it, and the checked number of a command-line option.
 * Messages carry the program's name, set by its main in benchpg::prog.
 */
#ifndef BENCH_BENCHPG_H
#define BENCH_BENCHPG_H

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <postgresql/libpq-fe.h>

namespace benchpg {

inline const char *prog = "bench";

inline double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline const char *env_or(const char *name, const char *dflt)
{
    const char *v = getenv(name);
    return v && *v ? v : dflt;
}

/* The database of ORACLE_SID as VOG_ORA_USER, in the repository's client
 * encoding; null (after a message) when the server cannot be reached. */
inline PGconn *connect_db()
{
    const char *keys[] = {"dbname", "user", "password", "client_encoding", nullptr};
    const char *vals[] = {env_or("ORACLE_SID", "vog"), env_or("VOG_ORA_USER", "system"),
                          env_or("VOG_ORA_PASSWD", ""), "WIN1252", nullptr};
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        fprintf(stderr, "%s: cannot connect: %s", prog, PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    PQclear(PQexec(c, "set client_min_messages = warning"));
    return c;
}

/* Runs one statement; false (after a message) when it fails. */
inline bool sql(PGconn *c, const std::string &q)
{
    PGresult *r = PQexec(c, q.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        fprintf(stderr, "%s: %.200s: %s", prog, q.c_str(), PQerrorMessage(c));
    PQclear(r);
    return ok;
}

/* The build tree the running benchmark lies in (<build>/bench/<program>),
 * with VOG_HOME set to its staged home; empty when it cannot be told. */
inline std::string build_dir_of_self()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    exe[n] = '\0';
    std::string dir = exe;
    dir = dir.substr(0, dir.rfind('/'));   /* <build>/bench */
    dir = dir.substr(0, dir.rfind('/'));   /* <build> */
    setenv("VOG_HOME", (dir + "/home").c_str(), 1);
    return dir;
}

/* A whole decimal number of at least min and at most 10,000,000; anything
 * else ends the program with status 2. */
inline long number_arg(const char *s, long min)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < min || v > 10000000) {
        fprintf(stderr, "%s: bad number '%s'\n", prog, s);
        exit(2);
    }
    return v;
}

} // namespace benchpg

#endif
