/*
 * vogdb_mkrepo: an empty repository of the current schema in a new schema,
 * with the identifier indexes and the version rows; refusals.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "db_index.h"
#include "db_table.h"
#include "dbu_util.h"
#include "indexm.h"
#include "repo_fixture.h"
#include "testsupport.h"

namespace {

std::string tool()
{
    return vogtest::build_dir() + "/tools/vogdb_mkrepo";
}

TEST(MakeRepository, CreatesTheStateTheLoaderLoadsInto)
{
    h5::Repo scratch(false);   /* a connection and a schema to come back to */
    std::string schema = "h5mk" + std::to_string(getpid());
    auto r = vogtest::run({tool(), schema + "@vog"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    ASSERT_EQ(ora_exec_immediate(("alter session set current_schema=" + schema).c_str()), 0);
    for (const int *id = Dbtbl_identify_all(); *id; id++) {
        std::string q = std::string("select count(*) into :b0 from ") + Dbtbl_name(*id);
        EXPECT_GE(h5::value(q), 0) << Dbtbl_name(*id);
    }
    EXPECT_EQ(h5::text("select info into :b0 from control where id = 1"), "6.2");
    EXPECT_EQ(h5::text("select info into :b0 from control where id = 3"), "0114");
    Env_Set("VOG_DBNAME", schema.c_str());
    int problems = 0, missing = 0;
    EXPECT_EQ(Check_index_existence_all(&problems, &missing), 1);
    EXPECT_EQ(problems, 0);
    EXPECT_EQ(missing, 47);
    int count = 0;
    EXPECT_EQ(Dbinx_check_existence(DBINX_BSITE_ID, &count), 1);
    EXPECT_EQ(count, 1);
    /* Every column of the catalogue is there, in the catalogue's types. */
    EXPECT_EQ(h5::exec("insert into compver (id, acc_key_19, name) values (1, 2, 'n')"), 0);
    EXPECT_EQ(Dbtbl_get_next_id(DBTBL_COMPVER), 10001);

    /* An existing schema is refused unless replaced (our own session lets
     * go of its tables first). */
    ora_commit();
    auto again = vogtest::run({tool(), schema + "@vog"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    auto repl = vogtest::run({tool(), schema + "@vog", "--replace", "--all-indexes", "--release", "6.1",
                              "--schema", "0113"});
    EXPECT_EQ(repl.status, 0) << repl.out << repl.err;
    EXPECT_EQ(h5::text("select info into :b0 from control where id = 3"), "0113");
    EXPECT_EQ(h5::value("select count(*) into :b0 from compver"), 0);
    problems = missing = 0;
    EXPECT_EQ(Check_index_existence_all(&problems, &missing), 1);
    EXPECT_EQ(missing, 0);

    ora_commit();
    vogtest::db_exec("drop schema if exists " + schema + " cascade");
    ASSERT_EQ(ora_exec_immediate(("alter session set current_schema=" + scratch.schema()).c_str()), 0);
}

TEST(MakeRepository, Refusals)
{
    struct { std::vector<std::string> args; int status; } cases[] = {
        {{}, 2},
        {{"a-b@vog"}, 2},
        {{"x;drop@vog"}, 2},
        {{"abc@vog", "--release"}, 2},
        {{"abc@vog", "--release", "6\n2"}, 2},
        {{"abc@vog", "--schema", ""}, 2},
        {{"abc@vog", "--bogus"}, 2},
    };
    for (auto &c : cases) {
        std::vector<std::string> argv = {tool()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = vogtest::run(argv);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << r.err;
    }
}

} // namespace
