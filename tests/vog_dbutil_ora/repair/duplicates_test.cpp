/*
 * Rows stored twice merged before their unique index is made: release
 * names (check_and_fix_release, schema 0102) and relate triples
 * (check_and_fix_relate, schema 0109), in place and after a load.
 */
#include <gtest/gtest.h>

#include "../../../vog_dbutil_ora/src/upgrades/vogdb_update_steps.h"
#include "dbtest.h"
#include "dbu_util.h"
#include "indexm.h"
#include "message.h"
#include "oldschema.h"
#include "oraclient.h"
#include "testsupport.h"

using namespace vogtest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string mode_name(bool after_load) { return after_load ? "loaded" : "inplace"; }

class Releases : public DbTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(oldschema_load("0102", GetParam()), "");
    }
};

/* Each object with the name of its release. */
Rows release_of_objects()
{
    return sql_rows("select c.id, r.name from compver c, release r where c.release = r.id order by c.id", 2);
}

} // namespace

TEST_P(Releases, DuplicateNamesMerged)
{
    MessageLog log;
    ASSERT_EQ(check_and_fix_release(), 1) << log.text();
    /* The first row of each name stays (ids 1, 4, 7 of "6.0", "5.1" and
     * NULL); the objects that pointed to the others point to it. */
    EXPECT_EQ(sql_rows("select id, name from release order by id", 2),
              (Rows{{"1", "6.0"}, {"4", "5.1"}, {"6", "7.0"}, {"7", "<null>"}}));
    EXPECT_EQ(release_of_objects(), (Rows{{"10001", "6.0"},
                                          {"10002", "6.0"},
                                          {"10003", "6.0"},
                                          {"10004", "5.1"},
                                          {"10005", "<null>"},
                                          {"10006", "<null>"}}));
    EXPECT_EQ(log.count(MESSAGE_INFO, "Checking release table..."), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "There are 3 records in release have the same name (6.0)... "), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "There are 2 records in release have the same name (5.1)... "), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "Fixed\n"), 3);
    EXPECT_EQ(log.count(MESSAGE_INFO, " Done\n"), 1);
    /* Now the unique index can be made (in place the old one goes first). */
    {
        MessageLog quiet;
        if (!GetParam()) {
            ASSERT_EQ(Drop_index("release_from_name"), 1);
        }
        EXPECT_EQ(Create_index("release_from_name"), 1) << quiet.text();
    }
    /* Nothing left to merge. */
    log.clear();
    ASSERT_EQ(check_and_fix_release(), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "Fixed\n"), 0);
}

TEST_P(Releases, FailureReported)
{
    ora_fault_inject("delete  from release  where id=:b0", 2, -2292);
    MessageLog log;
    EXPECT_EQ(check_and_fix_release(), 0);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "delete from release failed (-2292)\n"), 1) << log.text();
    /* The first merge is done and consistent: no object points to a
     * release that is gone. */
    EXPECT_EQ(sql_long("select count(*) from compver where release not in (select id from release)"), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Releases, ::testing::Values(false, true),
                         [](const auto &info) { return mode_name(info.param); });

/* ---- relate ---- */

namespace {

const char *const RELATE =
    "select from_cv, to_cv, name, create_time from relate order by from_cv, to_cv, name, create_time";

const Rows RELATE_BEFORE = {{"10001", "10002", "uses", "100"},    {"10001", "10002", "uses", "200"},
                            {"10001", "10002", "uses", "300"},    {"10002", "10003", "uses", "50"},
                            {"10002", "10003", "uses", "<null>"}, {"10003", "10004", "part_of", "900"},
                            {"10003", "10004", "<null>", "70"},   {"10003", "10004", "<null>", "80"},
                            {"10005", "10006", "part_of", "950"}};

/* Each triple once, with the largest create_time of its rows. */
const Rows RELATE_AFTER = {{"10001", "10002", "uses", "300"},
                           {"10002", "10003", "uses", "50"},
                           {"10003", "10004", "part_of", "900"},
                           {"10003", "10004", "<null>", "80"},
                           {"10005", "10006", "part_of", "950"}};

Rows relate_rows()
{
    /* NULL names sort last in PostgreSQL's ascending order, as in Oracle. */
    return sql_rows(RELATE, 4);
}

class Relates : public DbTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(oldschema_load("0109", GetParam()), "");
    }
};

} // namespace

TEST_P(Relates, TriplesCollapsed)
{
    ASSERT_EQ(relate_rows(), RELATE_BEFORE);
    MessageLog log;
    ASSERT_EQ(check_and_fix_relate(), 1) << log.text();
    EXPECT_EQ(relate_rows(), RELATE_AFTER);
    EXPECT_FALSE(index_exists(schema().name(), "tmp_relate"));
    EXPECT_EQ(log.count(MESSAGE_INFO, "Checking relate table..."), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO,
                        "There are 3 records in relate have the same from_cv (10001) to_cv (10002) name (uses)... "),
              1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "Fixed\n"), 3);
    EXPECT_EQ(log.count(MESSAGE_INFO, " Done\n"), 1);
    EXPECT_EQ(Dbu_intransac(), 0);
    /* The merges are committed, and the unique index can be made. */
    ora_rollback();
    EXPECT_EQ(relate_rows(), RELATE_AFTER);
    MessageLog quiet;
    EXPECT_EQ(Create_index("relate_from_to_name"), 1) << quiet.text();
}

TEST_P(Relates, IndexLeftByAnEarlierRunIsNoObstacle)
{
    ASSERT_EQ(oldschema_run({"create index tmp_relate on relate (from_cv, to_cv, name)"}), "");
    MessageLog log;
    ASSERT_EQ(check_and_fix_relate(), 1) << log.text();
    EXPECT_EQ(relate_rows(), RELATE_AFTER);
    EXPECT_FALSE(index_exists(schema().name(), "tmp_relate"));
}

TEST_P(Relates, FailedReinsertLosesNothing)
{
    ora_fault_inject("insert into relate (from_cv,to_cv,name,create_time)", 2, -1653);
    {
        MessageLog log;
        EXPECT_EQ(check_and_fix_relate(), 0);
        EXPECT_TRUE(log.has(MESSAGE_ERROR, "failed (-1653)\n")) << log.text();
    }
    EXPECT_EQ(Dbu_intransac(), 0);
    /* The first triple's merge is rolled back with the rest: every row is
     * still there, none is lost to the next commit of the run. */
    ASSERT_EQ(oldschema_run({"create table probe_commit (a number(10))"}), "");
    EXPECT_EQ(relate_rows(), RELATE_BEFORE);
    EXPECT_TRUE(index_exists(schema().name(), "tmp_relate"));
    /* The rerun drops the index left behind and completes. */
    ora_fault_clear();
    MessageLog log;
    ASSERT_EQ(check_and_fix_relate(), 1) << log.text();
    EXPECT_EQ(relate_rows(), RELATE_AFTER);
}

TEST_P(Relates, TmpIndexThatCannotBeMade)
{
    ora_fault_inject("create index tmp_relate", 1, -1652);
    MessageLog log;
    EXPECT_EQ(check_and_fix_relate(), 0);
    EXPECT_EQ(relate_rows(), RELATE_BEFORE);
}

INSTANTIATE_TEST_SUITE_P(Modes, Relates, ::testing::Values(false, true),
                         [](const auto &info) { return mode_name(info.param); });
