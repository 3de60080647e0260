/*
 * Table rebuilds through a copy table (fix_schema_for_table_by_cp, shown on
 * the relate rebuild that gives relate its create_time), on a release 4.2.1
 * repository: the rows that arrive, the statements, the clean-up of a failed
 * copy, and a failure right after each step followed by a rerun.
 */
#include <gtest/gtest.h>

#include "../../../vog_dbutil_ora/src/upgrades/vogdb_update_steps.h"
#include "dbtest.h"
#include "dbu_util.h"
#include "message.h"
#include "oldschema.h"
#include "oraclient.h"
#include "testsupport.h"

using namespace vogtest;

namespace {

// The three sort columns put the rows in the order relate_with_zero lists them, so the two can be
// compared as whole vectors. The query names create_time, which the old table lacks, so it serves
// just for the state after a rebuild.
const char *const RELATE_ROWS = "select name, from_cv, to_cv, create_time from relate order by from_cv, to_cv, name";

std::vector<std::vector<std::string>> relate_with_zero()
{
    return {{"uses", "10001", "10002", "0"},
            {"uses", "10001", "10003", "0"},
            {"part_of", "10003", "10004", "0"},
            {"part_of", "10005", "10006", "0"}};
}

// The text has to equal a whole traced statement; one blank more or less counts as not found. The
// trace can still be read after ora_trace_stop.
bool traced(const std::string &text)
{
    for (int i = 0; i < ora_trace_count(); i++)
        if (text == ora_trace_get(i))
            return true;
    return false;
}

class Rebuild : public DbTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp leaves just that function, hence the check before the
        // load goes on with no usable schema.
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(oldschema_load("r421", false), "");
    }
    void TearDown() override
    {
        // Puts the level back whatever the test did to it, so that a rebuild that stopped half way
        // cannot change the output of the next test.
        Dbu_set_verbosity(0);
        DbTest::TearDown();
    }
    // The end state shared by a first run and a rerun: all four rows with create_time 0, no copy
    // table left, and the three indexes present on the renamed table.
    void expect_rebuilt()
    {
        EXPECT_EQ(sql_rows(RELATE_ROWS, 4), relate_with_zero());
        EXPECT_FALSE(table_exists("newrelate"));
        for (const char *ix : {"relate_from_to_name", "relate_from_name", "relate_to_name"})
            EXPECT_TRUE(index_exists(schema().name(), ix)) << ix;
    }
};

} // namespace

TEST_F(Rebuild, RelateGetsCreateTimeZero)
{
    MessageLog log;
    Capture out(1);
    ora_trace_start();
    ASSERT_EQ(add_create_time_to_relate_table(0), 1);
    ora_trace_stop();
    std::string printed = out.text();
    expect_rebuilt();
    // The table manager printed its progress during the rebuild, yet the level has to read 0 once
    // the step has returned.
    EXPECT_EQ(Dbu_get_verbosity(), 0);
    EXPECT_EQ(log.count(MESSAGE_INFO, "Altering relate table...\n"), 1);
    // The old table has no create_time to copy, so the select list supplies the literal 0 in its
    // place.
    EXPECT_TRUE(traced("insert into newrelate (name,from_cv,to_cv,create_time) select name,from_cv,to_cv,0 from relate"));
    EXPECT_TRUE(traced("drop table relate"));
    EXPECT_TRUE(traced("alter table newrelate rename to relate"));
    /* The table manager's progress lines while the rebuild runs. */
    EXPECT_NE(printed.find("Copying table relate to newrelate ..."), std::string::npos) << printed;
}

TEST_F(Rebuild, AfterLoadDoesNothing)
{
    ora_trace_start();
    // The fixture was loaded in place, so relate still needs the column. That nothing is executed
    // shows that the argument alone decides, not the state of the table.
    EXPECT_EQ(add_create_time_to_relate_table(1), 1);
    ora_trace_stop();
    EXPECT_EQ(ora_trace_count(), 0);
    EXPECT_EQ(sql_long("select count(create_time) from relate"), SQL_NONE);   /* still the old shape */
}

TEST_F(Rebuild, FailedCopyLeavesTheSourceUntouched)
{
    // Reads three columns and not RELATE_ROWS, because create_time does not exist before the
    // rebuild nor after a failed one.
    auto before = sql_rows("select name, from_cv, to_cv from relate order by from_cv, to_cv, name", 3);
    ora_fault_inject("insert into newrelate", 1, -1653);
    MessageLog log;
    Capture err(2);
    EXPECT_EQ(add_create_time_to_relate_table(0), 0);
    std::string e = err.text();
    EXPECT_NE(e.find("'newrelate' table deleted.\n"), std::string::npos) << e;
    EXPECT_EQ(log.count(MESSAGE_INFO, "Dropping the newrelate table for clean up...\n"), 1);
    EXPECT_FALSE(table_exists("newrelate"));
    EXPECT_EQ(sql_rows("select name, from_cv, to_cv from relate order by from_cv, to_cv, name", 3), before);
    // A count yields a number even for an empty table, so SQL_NONE means that the query could not
    // be answered: the column is still missing.
    EXPECT_EQ(sql_long("select count(create_time) from relate"), SQL_NONE);
    EXPECT_EQ(Dbu_intransac(), 0);
}

TEST_F(Rebuild, DropOfTheCopyThatFails)
{
    ora_fault_inject("insert into newrelate", 1, -1653);
    // With the copy failing first and then its clean-up, newrelate stays behind. The step must
    // still return 0 and leave no transaction open.
    ora_fault_inject("drop table newrelate", 1, -54);
    MessageLog log;
    Capture err(2);
    EXPECT_EQ(add_create_time_to_relate_table(0), 0);
    EXPECT_NE(err.text().find("Error: Can not drop 'newrelate' table.\n"), std::string::npos);
    EXPECT_EQ(Dbu_intransac(), 0);
    /* The next run clears the stale copy away and completes. */
    ora_fault_clear();
    ASSERT_EQ(add_create_time_to_relate_table(0), 1);
    expect_rebuilt();
}

/* A failure right after each step of the rebuild, then a rerun. */
struct StepFault {
    // Becomes the last part of the test name, so it must be unique in the list and hold just
    // letters, digits and underscores.
    const char *name;
    const char *pattern;   /* statement that fails */
    bool rows_in_copy;     /* the old table is gone and the copy holds the rows */
};

class RebuildRerun : public Rebuild, public ::testing::WithParamInterface<StepFault> {};

TEST_P(RebuildRerun, RerunCompletes)
{
    const StepFault &f = GetParam();
    ora_fault_inject(f.pattern, 1, -604);
    {
        // The log and the captures of the failing run end with this block, so the "completing the
        // rebuild" looked for below can come just from the rerun.
        MessageLog log;
        Capture out(1), err(2);
        EXPECT_EQ(add_create_time_to_relate_table(0), 0) << f.pattern;
        EXPECT_EQ(Dbu_intransac(), 0);
        // Wherever the fault strikes, the four rows must be found in one of the tables: in
        // newrelate when relate has been dropped but not yet replaced, otherwise in relate, which
        // after the rename is the former copy.
        if (f.rows_in_copy) {
            EXPECT_FALSE(table_exists("relate"));
            EXPECT_EQ(sql_long("select count(*) from newrelate"), 4);
            EXPECT_TRUE(log.has(MESSAGE_ERROR, "are kept in the newrelate table")) << log.text();
        } else if (table_exists("relate")) {
            EXPECT_EQ(sql_long("select count(*) from relate"), 4);
        }
    }
    ora_fault_clear();
    MessageLog log;
    Capture out(1), err(2);
    ASSERT_EQ(add_create_time_to_relate_table(0), 1) << log.text();
    expect_rebuilt();
    if (f.rows_in_copy) {
        EXPECT_TRUE(log.has(MESSAGE_INFO, "completing the rebuild")) << log.text();
    }
}

// The faults follow the order of the rebuild. The flag is true for the rename alone: when the drop
// fails relate still exists, and when an index fails the copy already bears the name relate.
INSTANTIATE_TEST_SUITE_P(
    Steps, RebuildRerun,
    ::testing::Values(StepFault{"create", "create table newrelate", false},
                      StepFault{"grant", "grant all on newrelate", false},
                      StepFault{"nologging", "alter table newrelate NOLOGGING", false},
                      StepFault{"copy", "insert into newrelate", false},
                      StepFault{"logging", "alter table newrelate LOGGING", false},
                      StepFault{"drop", "drop table relate", false},
                      StepFault{"rename", "alter table newrelate rename to relate", true},
                      StepFault{"index", "create unique index relate_from_to_name", false},
                      StepFault{"index_logging", "alter index relate_to_name logging", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Rebuild, RerunAfterSuccessKeepsCreateTimes)
{
    Capture out(1);
    ASSERT_EQ(add_create_time_to_relate_table(0), 1);
    // Marks one row, 10003 to 10004, with a value the rebuild would not produce. Were the second
    // run to copy the table again, the literal 0 would replace the 77.
    ASSERT_EQ(sql_exec("update relate set create_time=77 where from_cv=10003"), "");
    ASSERT_EQ(add_create_time_to_relate_table(0), 1);
    EXPECT_EQ(sql_long("select create_time from relate where from_cv=10003"), 77);
    EXPECT_EQ(sql_long("select count(*) from relate"), 4);
}

TEST_F(Rebuild, CopyMapOfTheCaller)
{
    /* The generic rebuild, here of bsite with every column by name. */
    static const char *const map[] = {"id", "tag", "info", "ui_info", "is_bsite_of", "has_bstype",
                                      "has_next_bs", nullptr};
    Capture out(1);
    // The map ends with nullptr, as no length is passed with it. The first argument selects the
    // table, here bsite.
    ASSERT_EQ(fix_schema_for_table_by_cp(3, map), 1);
    EXPECT_EQ(sql_rows("select id, tag, has_next_bs from bsite order by id", 3),
              (std::vector<std::vector<std::string>>{{"20001", "in", "20002"}, {"20002", "out", "-1"}}));
    EXPECT_TRUE(index_exists(schema().name(), "bsite_id"));
}
