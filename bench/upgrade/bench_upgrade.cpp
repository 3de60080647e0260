/*
 * bench_upgrade - the in-place schema upgrade against the work it cannot
 * avoid, measured in one run.
 *
 *   bench_upgrade [--objects N] [--keep] [--all]   (--all: every pass, in order)
 *
 * Makes a release 4.3 repository of N objects (default 100000) in a schema
 * of its own: the old shape through the client runtime (so its statements
 * are translated as the system's own are), the rows by INSERT ... SELECT
 * over generate_series, with data that every repair of the upgrade touches
 * (is_product and release attributes, acceleration-key attributes with a
 * few values and with values cut at 64 characters whose whole text is in
 * textval, values of exactly 255 characters, cut descriptions, relate rows
 * without create_time and triples stored twice).  Then it times
 * vogdb_update_ora on it, and on the upgraded tables, as the baseline, a
 * plain copy (INSERT ... SELECT) of every table the upgrade rebuilds and a
 * build of every catalogue index.  Prints both times, the ratio and the
 * upgrade's slowest passes (the time from each line of its output to the
 * next).  Never asserts on time; the exit status says only whether both
 * ran.
 *
 * Needs the sandbox's environment (PGHOST, ORACLE_SID, VOG_ORA_USER,
 * VOG_ORA_PASSWD) and the build tree it lies in.
 */
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <postgresql/libpq-fe.h>

#include "oraclient.h"

#include "benchpg.h"

namespace {

using benchpg::connect_db;
using benchpg::env_or;
using benchpg::now;
using benchpg::sql;

std::string build_dir;

/* One line of the upgrade's output and when its first byte came. */
struct Line {
    double at;
    std::string text;
};

/* Runs argv with standard output and error into one pipe; every line is
 * kept with the time its first byte arrived.  The exit status, or -1. */
int run_timed(const std::vector<std::string> &argv, std::vector<Line> *lines)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0)
            _exit(127);
        close(fds[0]);
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(fds[1]);
    bool at_start = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        double t = now();
        for (ssize_t i = 0; i < n; i++) {
            if (at_start) {
                lines->push_back({t, ""});
                at_start = false;
            }
            if (buf[i] == '\n')
                at_start = true;
            else
                lines->back().text += buf[i];
        }
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> column(PGconn *c, const std::string &q)
{
    std::vector<std::string> out;
    PGresult *r = PQexec(c, q.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r); i++)
            out.push_back(PQgetvalue(r, i, 0));
    else
        fprintf(stderr, "bench_upgrade: %s: %s", q.c_str(), PQerrorMessage(c));
    PQclear(r);
    return out;
}

/* ---- the release 4.3 repository -------------------------------------------- */

/* The shape of release 4.3, in the repository's Oracle dialect. */
const char *const shape_43[] = {
    "create table attrib (id number(10), name varchar2(32), modify_time number(10), textval clob, "
    "binval blob, strval varchar2(64), intval number(10), floatval float(126), is_attr_of "
    "number(10), has_attype number(10))",
    "create table bind (has_asm number(10), has_bound_bs number(10), has_child number(10), "
    "has_parent number(10), create_time number(10), sync_time number(10), wa_time number(10))",
    "create table bsite (id number(10), tag varchar2(32), info varchar2(255), ui_info clob, "
    "is_bsite_of number(10), has_bstype number(10), has_next_bs number(10))",
    "create table compver (id number(10), status varchar2(16), create_time number(10), "
    "modify_time number(10), owner varchar2(32), is_asm number(10), is_model number(10), "
    "subsystem varchar2(48), cvtype varchar2(16), name varchar2(128), version varchar2(64), "
    "has_product number(10), ui_info clob, has_cvtype number(10), has_model number(10), "
    "has_super_type number(10))",
    "create table control (id number(10), nextid number(10), info varchar2(255))",
    "create table relate (name varchar2(32), from_cv number(10), to_cv number(10))",
    "create table element (id number(10), is_element_of number(10), has_eltype number(10), name "
    "varchar2(32), version varchar2(32), info clob, create_time number(10), modify_time "
    "number(10), has_next_el number(10), has_model number(10))",
    "create table product (id number(10), is_product_of number(10), has_prtype number(10), "
    "create_time number(10), modify_time number(10), info clob, notes clob, has_model number(10))",
    "CREATE SEQUENCE ATTRIB_SEQ MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 "
    "START WITH 10001 CACHE 20 NOORDER NOCYCLE",
    "CREATE SEQUENCE BSITE_SEQ MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 "
    "START WITH 10001 CACHE 20 NOORDER NOCYCLE",
    "CREATE SEQUENCE COMPVER_SEQ MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 "
    "START WITH 10001 CACHE 20 NOORDER NOCYCLE",
    "CREATE SEQUENCE CONTROL_SEQ MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 "
    "START WITH 10001 CACHE 20 NOORDER NOCYCLE",
};

/* Its indexes, made after the rows. */
const char *const indexes_43[] = {
    "create unique index attrib_id on attrib (id)",
    "create unique index attrib_is_attr_of on attrib (is_attr_of, name)",
    "create index attrib_strval on attrib (name, strval)",
    "create index attrib_intval on attrib (intval)",
    "create index attrib_floatval on attrib (floatval)",
    "create index attrib_has_attype on attrib (has_attype)",
    "create index bind_bsasm on bind (has_bound_bs, has_asm)",
    "create index bind_childasm on bind (has_child, has_asm)",
    "create index bind_asmpar on bind (has_asm, has_parent)",
    "create unique index bsite_id on bsite (id)",
    "create index bsite_is_bsite_of on bsite (is_bsite_of)",
    "create index bsite_has_next_bs on bsite (has_next_bs)",
    "create index bsite_has_bstype on bsite (has_bstype)",
    "create unique index cv_id on compver (id)",
    "create unique index cv_name on compver (name, cvtype, subsystem, version)",
    "create index cv_has_cvtype on compver (has_cvtype)",
    "create index cv_super_type on compver (has_super_type)",
    "create index cv_has_model on compver (has_model)",
    "create index cv_owner on compver (owner)",
    "create index cv_status on compver (status)",
    "create index cv_id_is_asm on compver (id, is_asm)",
    "create index cv_id_has_cvtype on compver (id, has_cvtype)",
    "create unique index control_id on control (id)",
    "create index relate_from_name on relate (from_cv, name)",
    "create index relate_to_name on relate (to_cv, name)",
};

/* Attributes per object: the i-th object has id 10000 + i and its
 * attributes ids 10001 + (i - 1) * ATTRS + j. */
const int ATTRS = 8;

/* The rows, in PostgreSQL's own SQL over generate_series (s the schema, n
 * the number of objects). */
std::vector<std::string> rows_43(const std::string &s, long n)
{
    std::string N = std::to_string(n);
    std::string A = std::to_string(ATTRS);
    std::string ser = " from generate_series(1, " + N + ") i";
    /* an attribute row: j its number, then name, strval, textval, intval */
    auto attr = [&](int j, const std::string &name, const std::string &strval,
                    const std::string &textval, const std::string &intval,
                    const std::string &where = "") {
        return "insert into " + s + ".attrib (id, name, modify_time, is_attr_of, has_attype, "
               "strval, textval, intval) select 10001 + (i - 1) * " + A + " + " +
               std::to_string(j) + ", '" + name + "', 900000000 + i, 10000 + i, 801, " + strval +
               ", " + textval + ", " + intval + ser + where;
    };
    /* a value cut at 64 characters: its head in strval, its whole text
     * (len characters) in textval */
    auto cut = [](const std::string &head, const std::string &tail, int len) {
        std::string whole = head + " || " + tail;
        return std::make_pair(head, "'l" + std::to_string(len) + ",' || " + whole);
    };
    auto plat80 = cut("repeat('q', 60) || lpad((i / 10 % 50)::text, 4, '0')", "repeat('z', 16)", 80);
    auto plat255 = cut("repeat('w', 60) || lpad((i / 1000 % 100)::text, 4, '0')",
                       "repeat('y', 191)", 255);
    auto desc80 = cut("repeat('d', 58) || lpad(i::text, 6, '0')", "repeat('e', 16)", 80);
    std::vector<std::string> out = {
        "insert into " + s + ".control (id, nextid, info) values (1, 0, '4.3')",
        "insert into " + s + ".compver (id, status, create_time, modify_time, owner, is_asm, "
        "is_model, subsystem, cvtype, name, version, has_product, has_cvtype, has_model, "
        "has_super_type) select 10000 + i, (array['working', 'integrate', 'released'])[i % 3 + 1], "
        "800000000 + i, 900000000 + i, 'user' || (i % 50), 1, 0, 'sub' || (i % 20), "
        "(array['asm', 'csrc', 'doc'])[i % 3 + 1], 'object' || i, '1.0', NULL, 500 + i % 7, "
        "600 + i % 5, 700 + i % 3" + ser,
        attr(0, "is_product", "NULL", "NULL", "i % 2"),
        attr(1, "release", "'6.' || (i % 20)", "NULL", "NULL"),
        attr(2, "member_status", "(array['working', 'integrate', 'released', 'shelved', "
                                 "'obsolete'])[i % 5 + 1]", "NULL", "NULL"),
        attr(3, "created_in", "'project' || (i % 100)", "NULL", "NULL"),
        /* platform: a few plain values, 50 values of 80 characters cut at 64,
         * 100 values of exactly 255 characters */
        attr(4, "platform", "case when i % 1000 = 5 then " + plat255.first + " when i % 10 = 0 then " +
                                plat80.first + " else 'os' || (i % 10) end",
             "case when i % 1000 = 5 then " + plat255.second + " when i % 10 = 0 then " +
                 plat80.second + " end",
             "NULL"),
        attr(5, "crstatus", "(array['open', 'closed', 'deferred'])[i % 3 + 1]", "NULL", "NULL"),
        /* every tenth description cut at 64 characters */
        attr(6, "description", "case when i % 10 = 0 then " + desc80.first + " else 'about ' || i end",
             "case when i % 10 = 0 then " + desc80.second + " end", "NULL"),
        attr(7, "resolver", "'user' || (i % 50)", "NULL", "NULL"),
        "insert into " + s + ".bsite (id, tag, info, is_bsite_of, has_bstype, has_next_bs) select "
        "10000 + i, 'site', 'site ' || i, 10000 + i, 900 + i % 4, -1" + ser,
        "insert into " + s + ".bind (has_asm, has_bound_bs, has_child, has_parent, create_time, "
        "sync_time, wa_time) select 10000 + i, 10000 + i, 10000 + (i % " + N + ") + 1, 10000 + i, "
        "900000000 + i, 0, 0" + ser,
        /* two relates per object, every hundredth triple stored twice */
        "insert into " + s + ".relate (name, from_cv, to_cv) select 'uses', 10000 + i, 10000 + "
        "(i % " + N + ") + 1" + ser,
        "insert into " + s + ".relate (name, from_cv, to_cv) select 'part_of', 10000 + i, 10000 + "
        "((i + 1) % " + N + ") + 1" + ser,
        "insert into " + s + ".relate (name, from_cv, to_cv) select 'uses', 10000 + i, 10000 + "
        "(i % " + N + ") + 1" + ser + " where i % 100 = 0",
        "insert into " + s + ".element (id, is_element_of, has_eltype, name, version) select "
        "30000 + i, 10000 + i, 1, 'main', '1' from generate_series(1, 100) i",
        "insert into " + s + ".product (id, is_product_of, has_prtype) select 40000 + i, 10000 + "
        "i, 2 from generate_series(1, 100) i",
    };
    return out;
}

bool make_repository(PGconn *c, const std::string &schema, long n)
{
    if (!sql(c, "drop schema if exists " + schema + " cascade") ||
        !sql(c, "create schema " + schema))
        return false;
    if (ora_connect_user(env_or("VOG_ORA_USER", "system"), env_or("VOG_ORA_PASSWD", ""), 0) != 0) {
        fprintf(stderr, "bench_upgrade: connect: %s\n", sqlca.sqlerrm.sqlerrmc);
        return false;
    }
    bool ok = ora_exec_immediate(("alter session set current_schema=" + schema).c_str()) == 0;
    for (const char *stmt : shape_43)
        if (ok && ora_exec_immediate(stmt) != 0) {
            fprintf(stderr, "bench_upgrade: %s: %s\n", stmt, sqlca.sqlerrm.sqlerrmc);
            ok = false;
        }
    ora_commit_release();
    if (!ok)
        return false;
    for (const std::string &q : rows_43(schema, n))
        if (!sql(c, q))
            return false;
    for (const char *stmt : indexes_43) {
        std::string q = stmt;
        size_t on = q.find(" on ");
        q.insert(on + 4, schema + ".");
        if (!sql(c, q))
            return false;
    }
    for (const char *t : {"attrib", "bind", "bsite", "compver", "control", "relate"})
        if (!sql(c, "analyze " + schema + "." + t))
            return false;
    return true;
}

/* ---- the baseline -------------------------------------------------------------- */

/* A plain copy of every table the upgrade rebuilds and a build of every
 * index the upgraded repository has, in a schema of their own. */
bool baseline(PGconn *c, const std::string &schema, const std::string &base, double *seconds)
{
    static const char *const rebuilt[] = {"relate", "compver", "attrib", "acckeys"};
    if (!sql(c, "drop schema if exists " + base + " cascade") || !sql(c, "create schema " + base))
        return false;
    std::vector<std::string> tables = column(
        c, "select table_name from information_schema.tables where table_schema = '" + schema + "'");
    for (const std::string &t : tables)
        if (!sql(c, "create table " + base + "." + t + " (like " + schema + "." + t + ")"))
            return false;
    /* The tables it does not rebuild get their rows untimed: only their
     * indexes are the upgrade's work. */
    for (const std::string &t : tables)
        if (std::find(std::begin(rebuilt), std::end(rebuilt), t) == std::end(rebuilt) &&
            !sql(c, "insert into " + base + "." + t + " select * from " + schema + "." + t))
            return false;
    std::vector<std::string> defs =
        column(c, "select indexdef from pg_indexes where schemaname = '" + schema + "'");
    double t0 = now();
    for (const char *t : rebuilt)
        if (!sql(c, std::string("insert into ") + base + "." + t + " select * from " + schema +
                        "." + t))
            return false;
    for (std::string d : defs) {
        size_t p = d.find(" ON " + schema + ".");
        if (p == std::string::npos)
            continue;
        d.replace(p + 4, schema.size(), base);
        if (!sql(c, d))
            return false;
    }
    *seconds = now() - t0;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    benchpg::prog = "bench_upgrade";
    long objects = 100000;
    bool keep = false, all = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--objects") && i + 1 < argc) objects = benchpg::number_arg(argv[++i], 10);
        else if (!strcmp(argv[i], "--keep")) keep = true;
        else if (!strcmp(argv[i], "--all")) all = true;
        else {
            fprintf(stderr, "usage: bench_upgrade [--objects N] [--keep] [--all]\n");
            return 2;
        }
    }
    build_dir = benchpg::build_dir_of_self();
    if (build_dir.empty())
        return 2;

    std::string tag = std::to_string(getpid());
    std::string schema = "bench_upg_" + tag, base = "bench_upgbase_" + tag;
    PGconn *c = connect_db();
    if (c == nullptr)
        return 1;
    int rc = 0;
    double made0 = now();
    if (!make_repository(c, schema, objects)) {
        fprintf(stderr, "bench_upgrade: the release 4.3 repository could not be made\n");
        rc = 1;
    }
    double made = now() - made0;

    std::vector<Line> lines;
    double upgrade_s = 0, base_s = 0;
    if (rc == 0) {
        std::string dbname = schema + "@" + env_or("ORACLE_SID", "vog");
        /* Its standard output is a pipe here: line buffering (through
         * stdbuf, when there is one) makes each line arrive when it is
         * written, so that the passes are timed where they run. */
        std::vector<std::string> argv = {build_dir + "/home/bin/dbutil/vogdb_update_ora", dbname};
        if (access("/usr/bin/stdbuf", X_OK) == 0)
            argv.insert(argv.begin(), {"/usr/bin/stdbuf", "-oL"});
        double t0 = now();
        int st = run_timed(argv, &lines);
        upgrade_s = now() - t0;
        if (st != 0) {
            fprintf(stderr, "bench_upgrade: vogdb_update_ora exited %d; its last lines:\n", st);
            for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); i++)
                fprintf(stderr, "  %s\n", lines[i].text.c_str());
            rc = 1;
        }
    }
    if (rc == 0 && !baseline(c, schema, base, &base_s))
        rc = 1;

    long attrib_rows = objects * ATTRS;
    printf("bench_upgrade: release 4.3 repository of %ld objects (%ld attrib rows) made in %.1f s\n",
           objects, attrib_rows, made);
    if (rc == 0) {
        printf("  vogdb_update_ora in place           : %8.2f s\n", upgrade_s);
        printf("  copies of the rebuilt tables + every catalogue index: %8.2f s\n", base_s);
        printf("  ratio upgrade/baseline: %.2f\n", upgrade_s / base_s);
        /* The slowest passes: from each output line to the next. */
        std::vector<std::pair<double, std::string>> spans;
        std::string last;
        for (size_t i = 0; i < lines.size(); i++) {
            double end = i + 1 < lines.size() ? lines[i + 1].at : lines[i].at;
            std::string text = lines[i].text;
            text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
            /* a line of progress marks belongs to the pass announced before it */
            if (!lines[i].text.empty() && (lines[i].text[0] == '.' || lines[i].text[0] == ' '))
                text = last + " ->" + text;
            else
                last = text;
            spans.push_back({end - lines[i].at, text.substr(0, 100)});
        }
        if (all) {
            printf("  every pass of the upgrade, in order:\n");
            for (const auto &s : spans)
                printf("    %8.2f s  %s\n", s.first, s.second.c_str());
        }
        std::sort(spans.begin(), spans.end(), [](auto &a, auto &b) { return a.first > b.first; });
        printf("  slowest passes of the upgrade:\n");
        for (size_t i = 0; i < spans.size() && i < 12; i++)
            printf("    %8.2f s  %s\n", spans[i].first, spans[i].second.c_str());
    }
    if (!keep) {
        sql(c, "drop schema if exists " + schema + " cascade");
        sql(c, "drop schema if exists " + base + " cascade");
    }
    PQfinish(c);
    return rc;
}
