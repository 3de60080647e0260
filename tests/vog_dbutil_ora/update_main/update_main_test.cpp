/*
 * update_main_test.cpp - the command line of vogdb_update_ora: usage,
 * database names and database paths, the connection and current schema,
 * the completion lines and a failed close.
 */
#include "../vogdb_update/updchild.h"
#include "../vogdb_update/updtest.h"
#include "update_main.h"

using namespace updtest;

[[maybe_unused]] static const bool dirs_set = updtest::set_tree_dirs();

TEST(H8Child, DISABLED_Main) { child_main(update_main); }

namespace {

const char *const no_credentials[] = {"VOG_ORA_USER", "VOG_ORA_PASSWD"};

std::vector<std::string> without_credentials()
{
    return {no_credentials[0], no_credentials[1]};
}

std::string usage_line()
{
    return "ERROR:  usage: " + program("vogdb_update_ora") +
           " <database_name|database_path> [-a]\n";
}

} // namespace

/* Refused before any connection: no credential prompt on standard output. */
TEST(UpdateMain, RefusedBeforeConnecting)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage_line()},
        {{"a@b", "-a", "x"}, usage_line()},
        {{"a@b", "a"}, usage_line()},
        {{"noserver"}, "ERROR:  Database name 'noserver' is not supported: it must be "
                       "<schema>@<server> of at most 127 characters.\n"},
        {{std::string(120, 's') + "@" + std::string(7, 'v')},
         "ERROR:  Database name '" + std::string(120, 's') + "@vvvvvvv' is not supported: it "
         "must be <schema>@<server> of at most 127 characters.\n"},
        {{"/nonexistent/h8path"}, "ERROR:  Could not determine the database name from the path "
                                  "/nonexistent/h8path.\n"},
        {{"nonexistent\\h8path", "-a"}, "ERROR:  Could not determine the database name from the "
                                        "path nonexistent\\h8path.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        RunResult r = update(c.args, without_credentials());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    /* a name of exactly 127 characters is taken (and then fails to connect
     * only for want of credentials, which are read from standard input) */
    RunResult r = update({std::string(120, 's') + "@" + std::string(6, 'v')},
                         without_credentials(), "");
    EXPECT_TRUE(contains(r.out, "Enter user-name who has privileges of\n")) << r.out << r.err;
}

/* A database path names the database in its db/oracledb file. */
TEST(UpdateMain, DatabasePath)
{
    NEED_SANDBOX();
    Repo repo("path");
    ASSERT_EQ(repo.build("0113", false, {{"SCHEMA", "0114"}}), "");
    vogtest::TempDir dir;
    dir.write("db/oracledb", repo.name() + " trailing words\n");
    dir.write("db/DBINFO", "ORACLE_HOME=/nonexistent\n");
    RunResult r = update({dir.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "database '" + repo.name() + "'...\n")) << r.out;
    const std::string last = "Database schema update completed successfully.\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    EXPECT_EQ(repo.control(3), "0114");

    /* a path whose db/oracledb names no server is refused */
    vogtest::TempDir bad;
    bad.write("db/oracledb", "justaschema\n");
    r = update({bad.path()}, without_credentials());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Database name 'justaschema' is not supported")) << r.err;
    EXPECT_EQ(r.out, "");

    /* and one whose name does not fit the program's buffer */
    bad.write("db/oracledb", std::string(200, 'n') + "@" + vogtest::db_sid() + "\n");
    r = update({bad.path()}, without_credentials());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Could not determine the database name from the path " +
                                    bad.path() + ".\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(UpdateMain, ConnectionAndSchema)
{
    NEED_SANDBOX();
    RunResult r = update({"h8nosuchschema@" + vogtest::db_sid()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR:  Failed to set current_schema to h8nosuchschema.\n"))
        << r.err;
    r = update({"bad-name@" + vogtest::db_sid()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR:  Failed to set current_schema to bad-name.\n")) << r.err;
    r = update({"any@" + vogtest::db_sid()}, {"VOG_ORA_PASSWD=certainly-wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR:  Could not connect to Oracle database, terminating\n"))
        << r.err;
}

/* A failed close fails the run: exit status 1, no completion line. */
TEST(UpdateMain, FailedClose)
{
    NEED_SANDBOX();
    for (const char *opt : {"", "-a"}) {
        SCOPED_TRACE(opt);
        Repo repo("close");
        ASSERT_EQ(repo.build("0113", false, {{"SCHEMA", "0114"}, {"RELEASE", "6.1"}}), "");
        std::vector<std::string> args{repo.name()};
        if (*opt)
            args.push_back(opt);
        RunResult r = child("update", args, "COMMIT WORK RELEASE|1|-3113");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "completed successfully")) << r.out;
        EXPECT_EQ(repo.control(1), "6.1");  /* the stamps were not committed */
    }
}
