/*
 * tail_test.cpp - the end of a load in vogdb_load_ora: equal schema numbers
 * report both release versions, an older dump is upgraded after the load,
 * a Windows NT dump ends with its warning, and a failed close fails the
 * load.
 */
#include "updchild.h"
#include "updtest.h"

using namespace updtest;


TEST(InloadTail, EqualSchemaNumbers)
{
    NEED_SANDBOX();
    std::string dump = mkdump({"--layout", "0114", "--objects", "3"});
    struct Case {
        const char *target;   /* release of the target before the load */
        bool note;
    } cases[] = {{"6.2", false}, {"6.1", true}, {"6.2.1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        Repo repo("teq", true);
        repo.exec("delete from " + repo.t("control") + " where id = 1");
        repo.exec("insert into " + repo.t("control") + " values (1, 0, '" + c.target + "')");
        RunResult r = load(repo.name(), dump);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("dbversion: ") + c.target +
                                        "  dump file version: 6.2.\n"))
            << r.err;
        EXPECT_EQ(contains(r.err, "Note: You must run 'vogdb upgrade' on this database before "
                                  "using it.\n"),
                  c.note);
        EXPECT_FALSE(contains(r.err, "Updating to "));
        EXPECT_FALSE(contains(r.err, "it's a "));
        EXPECT_EQ(repo.control(3), "0114");
    }
}

TEST(InloadTail, OlderDumpIsUpgraded)
{
    NEED_SANDBOX();
    for (const char *layout : {"0112", "0105", "4.2.1"}) {
        SCOPED_TRACE(layout);
        Repo repo("told", true);
        RunResult r = load(repo.name(), mkdump({"--layout", layout, "--objects", "4", "--plain"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "Updating to 6.2 schema for Qor Palimund Tessary database '" +
                                        repo.name() + "'...\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "Note: You must run 'vogdb upgrade' on this database before "
                                    "using it.\n"));
        EXPECT_FALSE(contains(r.err, "dbversion: "));
        EXPECT_EQ(repo.control(1), "6.2");
        EXPECT_EQ(repo.control(3), "0114");
        for (int i = 10; i < 19; i++)
            EXPECT_NE(repo.control(i), "<NULL>") << i;
        EXPECT_EQ(repo.indexes(), (std::vector<std::string>{"attrib_id", "bsite_id", "cv_id"}));
    }
}

/* The release 4.2 sample of examples/ loads and is upgraded. */
TEST(InloadTail, Release42Sample)
{
    NEED_SANDBOX();
    Repo repo("t42", true);
    RunResult r = load(repo.name(),
                       vogtest::slurp(vogtest::source_dir() + "/examples/demo-4.2.dump"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(repo.control(3), "0114");
    EXPECT_EQ(repo.count("attrib", "name in ('release', 'is_product')"), 0);
}

TEST(InloadTail, WindowsNtDump)
{
    NEED_SANDBOX();
    Repo repo("tnt", true);
    RunResult r = load(repo.name(), mkdump({"--layout", "0114", "--objects", "2", "--platform",
                                            "WINDOWS_NT"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "WARNING:  it's a WINDOWS_NT dump file.\n"
                                "         your ascii files will contain PC ascii format.\n"))
        << r.err;
}

/* The close carries the last commit: its failure fails the load. */
TEST(InloadTail, FailedCloseFailsTheLoad)
{
    NEED_SANDBOX();
    Repo repo("tcl", true);
    RunResult r = child("load", {repo.name()}, "COMMIT WORK RELEASE|1|-3113", -1, {},
                        mkdump({"--layout", "0114", "--objects", "2"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR:  Failed to close database " + repo.name() + " \n"))
        << r.err;
}

/* A failed upgrade fails the load; the loaded rows and the dump's schema
 * stamp stay, so that a rerun of the upgrade starts from there. */
TEST(InloadTail, FailedUpgradeFailsTheLoad)
{
    NEED_SANDBOX();
    Repo repo("tfu", true);
    RunResult r = child("load", {repo.name()}, "index cv_owner|0|-1031", -1, {},
                        mkdump({"--layout", "0112", "--objects", "3", "--plain"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(contains(r.err, "Note: You must run")) << r.err;
    EXPECT_EQ(repo.control(3), "0112");
    EXPECT_EQ(repo.count("compver"), 3);
}

/* An installation without a schema number differs from every dump with a
 * schema version; the upgrade after the load refuses it, so the load
 * fails instead of stamping a release text as the schema version. */
TEST(InloadTail, InstallationWithoutSchemaNumber)
{
    NEED_SANDBOX();
    Home home("");
    Repo repo("tnv", true);
    RunResult r = load(repo.name(), mkdump({"--layout", "0114", "--objects", "2", "--plain"}),
                       {home.env()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "is not a schema version number")) << r.err;
    EXPECT_EQ(repo.control(3), "0114");
}
