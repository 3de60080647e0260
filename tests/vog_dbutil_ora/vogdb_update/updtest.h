/*
 * updtest.h - shared helpers of the upgrade tests (the engine, the refresh,
 * the loader's tail and the schema-update program).
 *
 * Repository: a uniquely named schema in the sandbox server, made empty
 * (old generations are built in it from the fixtures) or by vogdb_mkrepo,
 * read back with libpq and dropped at the end.
 *
 * Programs run as child processes: the installed vogdb_update_ora and
 * vogdb_load_ora, or this test program itself in its child mode (the test
 * H8Child.DISABLED_Main, see child.cpp), which runs the same mains linked
 * with the client runtime's test hooks, so that a statement can be made to
 * fail inside the child.
 */
#ifndef UPDTEST_H
#define UPDTEST_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <postgresql/libpq-fe.h>

#include "dbtest.h"
#include "oldschema.h"
#include "oraclient.h"
#include "testsupport.h"

namespace updtest {

using vogtest::RunResult;
using Val = std::optional<std::string>;
using Rows = std::vector<std::vector<Val>>;

/* The test runner may not pass VOG_BUILD_DIR and VOG_SOURCE_DIR: then
 * they are taken from where this program lies (<build>/tests/<program>)
 * and from the build's CMakeCache.txt, and set for this process and its
 * children.  Called from a static initializer of each test program. */
inline bool set_tree_dirs()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    std::string exe = self;
    std::string tests = exe.substr(0, exe.rfind('/'));
    std::string build = tests.substr(0, tests.rfind('/'));
    if (getenv("VOG_BUILD_DIR") == nullptr && access((build + "/CMakeCache.txt").c_str(), R_OK) == 0)
        setenv("VOG_BUILD_DIR", build.c_str(), 1);
    if (getenv("VOG_SOURCE_DIR") == nullptr) {
        std::string cache = vogtest::slurp(build + "/CMakeCache.txt");
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        size_t p = cache.find(key);
        if (p != std::string::npos) {
            size_t e = cache.find('\n', p);
            setenv("VOG_SOURCE_DIR", cache.substr(p + key.size(), e - p - key.size()).c_str(), 1);
        }
    }
    if (getenv("VOG_HOME") == nullptr && getenv("VOG_BUILD_DIR") != nullptr)
        setenv("VOG_HOME", (std::string(getenv("VOG_BUILD_DIR")) + "/home").c_str(), 1);
    return true;
}

inline std::string program(const char *name)
{
    return vogtest::build_dir() + "/home/bin/dbutil/" + name;
}

/* ---- a repository in the sandbox ---------------------------------------- */

class Repo {
public:
    /* mkrepo: made by vogdb_mkrepo (current shape, every index); else an
     * empty schema. */
    explicit Repo(const std::string &tag, bool mkrepo = false)
    {
        static int n = 0;
        schema_ = "upd" + std::to_string(getpid()) + "_" + std::to_string(++n) + tag;
        dbname_ = schema_ + "@" + vogtest::db_sid();
        conn_ = vogtest::db_pq_connect("WIN1252");
        if (PQstatus(conn_) != CONNECTION_OK) {
            ADD_FAILURE() << PQerrorMessage(conn_);
            return;
        }
        if (mkrepo) {
            RunResult r = vogtest::run({vogtest::tool_path("vogdb_mkrepo"), dbname_, "--replace"});
            if (r.status != 0)
                ADD_FAILURE() << "vogdb_mkrepo: " << r.out << r.err;
        } else {
            exec("drop schema if exists " + schema_ + " cascade");
            exec("create schema " + schema_);
        }
    }
    ~Repo()
    {
        if (conn_ != nullptr) {
            exec("drop schema if exists " + schema_ + " cascade");
            PQfinish(conn_);
        }
    }
    Repo(const Repo &) = delete;
    Repo &operator=(const Repo &) = delete;

    const std::string &name() const { return dbname_; }
    const std::string &schema() const { return schema_; }

    Rows query(const std::string &q, bool quiet = false)
    {
        Rows rows;
        PGresult *r = PQexec(conn_, q.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            if (!quiet)
                ADD_FAILURE() << q << ": " << PQerrorMessage(conn_);
        } else {
            for (int i = 0; i < PQntuples(r); i++) {
                rows.emplace_back();
                for (int j = 0; j < PQnfields(r); j++)
                    rows.back().push_back(PQgetisnull(r, i, j)
                                              ? Val()
                                              : Val(std::string(PQgetvalue(r, i, j),
                                                                (size_t)PQgetlength(r, i, j))));
            }
        }
        PQclear(r);
        return rows;
    }
    /* The single value of a query, "<NULL>" for NULL, "<none>" for no row. */
    std::string value(const std::string &q)
    {
        Rows r = query(q);
        if (r.empty() || r[0].empty())
            return "<none>";
        return r[0][0] ? *r[0][0] : "<NULL>";
    }
    bool exec(const std::string &q)
    {
        PGresult *r = PQexec(conn_, q.c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok)
            ADD_FAILURE() << q << ": " << PQerrorMessage(conn_);
        PQclear(r);
        return ok;
    }
    std::string t(const std::string &table) const { return schema_ + "." + table; }
    long count(const std::string &table, const std::string &where = "")
    {
        std::string v = value("select count(*) from " + t(table) +
                              (where.empty() ? "" : " where " + where));
        return v[0] == '<' ? -1 : atol(v.c_str());
    }
    std::string control(int id)
    {
        return value("select coalesce(max(info), '<NULL>') from " + t("control") +
                     " where id = " + std::to_string(id));
    }
    bool has_table(const std::string &table)
    {
        return value("select count(*) from information_schema.tables where table_schema = '" +
                     schema_ + "' and table_name = '" + table + "'") == "1";
    }
    bool has_column(const std::string &table, const std::string &column)
    {
        return value("select count(*) from information_schema.columns where table_schema = '" +
                     schema_ + "' and table_name = '" + table + "' and column_name = '" + column +
                     "'") == "1";
    }
    std::vector<std::string> indexes()
    {
        std::vector<std::string> out;
        for (auto &row : query("select indexname from pg_indexes where schemaname = '" + schema_ +
                               "' order by 1"))
            out.push_back(*row[0]);
        return out;
    }
    bool has_index(const std::string &name)
    {
        auto v = indexes();
        return std::find(v.begin(), v.end(), name) != v.end();
    }

    /* Builds an old generation from the fixtures through the client
     * runtime of this process; the empty text on success. */
    std::string build(const std::string &gen, bool after_load,
                      const std::map<std::string, std::string> &vars = {})
    {
        std::string err;
        if (ora_connect_user(getenv("VOG_ORA_USER"), getenv("VOG_ORA_PASSWD"), 0) != 0)
            return std::string("connect: ") + sqlca.sqlerrm.sqlerrmc;
        std::string stmt = "alter session set current_schema=" + schema_;
        if (ora_exec_immediate(stmt.c_str()) != 0)
            err = std::string("current schema: ") + sqlca.sqlerrm.sqlerrmc;
        else
            err = vogtest::oldschema_load(gen, after_load, vars);
        ora_commit_release();
        return err;
    }

    /* The repository's data in a form that does not depend on the numbers
     * drawn from sequences: acceleration keys as their (attribute, value)
     * pairs, release ids as their names; with the shape of every table and
     * the indexes. */
    std::string snapshot()
    {
        std::string out;
        auto dump = [&](const std::string &title, const Rows &rows) {
            out += "== " + title + "\n";
            for (auto &row : rows) {
                for (auto &v : row)
                    out += (v ? *v : std::string("<NULL>")) + "|";
                out += "\n";
            }
        };
        dump("tables", query("select table_name, column_name, data_type, "
                             "character_maximum_length, ordinal_position from "
                             "information_schema.columns where table_schema = '" +
                             schema_ + "' order by 1, 5"));
        dump("indexes", query("select indexname, replace(indexdef, '" + schema_ +
                              ".', '') from pg_indexes where schemaname = '" + schema_ +
                              "' order by 1"));
        auto tables = query("select table_name from information_schema.tables where "
                            "table_schema = '" + schema_ + "' order by 1");
        for (auto &row : tables) {
            std::string name = *row[0];
            std::vector<std::string> cols;
            for (auto &c : query("select column_name from information_schema.columns where "
                                 "table_schema = '" + schema_ + "' and table_name = '" + name +
                                 "' order by ordinal_position"))
                cols.push_back(*c[0]);
            std::string sel;
            for (auto &c : cols) {
                std::string e;
                if (name == "compver" && c.rfind("acc_key_", 0) == 0)
                    e = "(select k.attr_name || '=' || coalesce(k.attr_value, '<NULL>') from " +
                        t("acckeys") + " k where k.acc_key = x." + c + ")";
                else if (name == "compver" && c == "release" && has_table("release"))
                    e = "(select coalesce(r.name, '<NULL>') from " + t("release") +
                        " r where r.id = x.release)";
                else if ((name == "acckeys" && c == "acc_key") || (name == "release" && c == "id"))
                    continue;
                else
                    e = "x." + c;
                sel += (sel.empty() ? "" : ", ") + e + "::text";
            }
            if (sel.empty())
                continue;
            dump(name, query("select " + sel + " from " + t(name) + " x order by " + sel));
        }
        return out;
    }

private:
    std::string schema_, dbname_;
    PGconn *conn_ = nullptr;
};

/* ---- programs --------------------------------------------------------------- */

/* A home like the staged one, with its own schema version file (none when
 * schema_ver is empty). */
class Home {
public:
    explicit Home(const std::string &schema_ver, const std::string &release = "6.2")
    {
        dir_.write("etc/release", release + "\n");
        if (!schema_ver.empty())
            dir_.write("etc/dbschema.ver", schema_ver + "\n");
        dir_.write("etc/vog_nls_lang", vogtest::slurp(vogtest::home_dir() + "/etc/vog_nls_lang"));
        dir_.write("lib/buildnum", "1\n");
    }
    std::string env() const { return "VOG_HOME=" + dir_.path(); }

private:
    vogtest::TempDir dir_;
};

inline RunResult update(const std::vector<std::string> &args,
                        const std::vector<std::string> &env = {}, const std::string &input = "")
{
    std::vector<std::string> argv{program("vogdb_update_ora")};
    argv.insert(argv.end(), args.begin(), args.end());
    return vogtest::run(argv, input, env);
}

inline RunResult load(const std::string &dbname, const std::string &dump,
                      const std::vector<std::string> &env = {})
{
    return vogtest::run({program("vogdb_load_ora"), dbname}, dump, env);
}

inline std::string mkdump(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{vogtest::tool_path("vogdb_mkdump")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = vogtest::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

/* Marker the child mode writes on both streams before it starts, so that
 * the test framework's own lines can be cut off. */
inline const char *child_marker() { return "--- h8 child ---\n"; }

inline std::string after_marker(const std::string &s)
{
    size_t p = s.find(child_marker());
    return p == std::string::npos ? s : s.substr(p + strlen(child_marker()));
}

/*
 * Runs this test program in its child mode:
 *   mode "update": update_main(args)   (vogdb_update_ora)
 *   mode "load":   inload_main(args)   (vogdb_load_ora), input on stdin
 *   mode "engine": connect, set the schema of args[0], db_update_internal
 *                  (args[0], args[1] == "1"), close
 * fault: "pattern|nth|code" injected before the run; after_step: once the
 * engine reports that step as done, every later statement fails.
 */
inline RunResult child(const std::string &mode, const std::vector<std::string> &args,
                       const std::string &fault = "", int after_step = -1,
                       std::vector<std::string> env = {}, const std::string &input = "")
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::string joined;
    for (auto &a : args)
        joined += a + "\x1f";
    env.push_back("H8_CHILD_MODE=" + mode);
    env.push_back("H8_CHILD_ARGS=" + joined);
    if (!fault.empty())
        env.push_back("H8_CHILD_FAULT=" + fault);
    if (after_step >= 0)
        env.push_back("H8_CHILD_AFTER_STEP=" + std::to_string(after_step));
    RunResult r = vogtest::run({self, "--gtest_filter=H8Child.DISABLED_Main",
                                "--gtest_also_run_disabled_tests"},
                               input, env);
    r.out = after_marker(r.out);
    r.err = after_marker(r.err);
    return r;
}

/* The lines in which two snapshots differ ("-" a, "+" b), at most 40. */
inline std::string diff_lines(const std::string &a, const std::string &b)
{
    auto split = [](const std::string &s) {
        std::vector<std::string> v;
        size_t p = 0, q;
        while ((q = s.find('\n', p)) != std::string::npos) {
            v.push_back(s.substr(p, q - p));
            p = q + 1;
        }
        return v;
    };
    std::vector<std::string> x = split(a), y = split(b);
    std::string out;
    int shown = 0;
    for (auto &l : x)
        if (std::find(y.begin(), y.end(), l) == y.end() && shown++ < 40)
            out += "- " + l.substr(0, 300) + "\n";
    for (auto &l : y)
        if (std::find(x.begin(), x.end(), l) == x.end() && shown++ < 40)
            out += "+ " + l.substr(0, 300) + "\n";
    return out;
}

inline bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

} // namespace updtest

#endif
