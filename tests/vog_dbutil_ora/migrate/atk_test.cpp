/*
 * The rows of automatic_task_key moved back into attrib
 * (move_atk_back_to_attrib) on repositories of schema 0106 and 0105, in
 * place and after a load; the index swap cv_has_cvtype -> cv_cvtype; the
 * operations that nothing calls.
 */
#include <gtest/gtest.h>

#include "../../../vog_dbutil_ora/src/upgrades/vogdb_update_steps.h"
#include "dbtest.h"
#include "dbu_util.h"
#include "message.h"
#include "mtx.h"
#include "oldschema.h"
#include "oraclient.h"
#include "testsupport.h"

using namespace vogtest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows moved_rows()
{
    return sql_rows("select id, is_attr_of, modify_time, textval, strval, intval, floatval, has_attype from attrib "
                    "where name='automatic_task_key' order by is_attr_of",
                    8);
}

/* The three rows of the fixture, moved after the largest id 10011. */
const Rows MOVED = {{"10012", "10001", "920000001", "l5,task1", "task1", "<null>", "<null>", "807"},
                    {"10013", "10002", "920000002", "<null>", "task2", "3", "2.5", "807"},
                    {"10014", "10003", "920000003", "<null>", "<null>", "7", "<null>", "807"}};

} // namespace

TEST_F(DbTest, AtkRowsMoveBackInPlace)
{
    ASSERT_EQ(oldschema_load("0106", false), "");
    MessageLog log;
    ora_trace_start();
    ASSERT_EQ(move_atk_back_to_attrib(0), 1) << log.text();
    ora_trace_stop();
    EXPECT_EQ(moved_rows(), MOVED);
    EXPECT_EQ(sql_long("select count(*) from automatic_task_key"), 0);
    /* The sequence lies past the new ids. */
    EXPECT_GT(sql_long("select ATTRIB_SEQ.nextval from dual"), 10014);
    EXPECT_EQ(log.count(MESSAGE_INFO, "Copying attribute from automatic_task_key table to attrib...\n"), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, " Done\n"), 1);
    bool prepared = false;
    for (int i = 0; i < ora_trace_count(); i++)
        if (std::string(ora_trace_get(i)) ==
            "select name, modify_time, textval, strval, intval, floatval, \t\tis_attr_of, has_attype from "
            "automatic_task_key")
            prepared = true;
    EXPECT_TRUE(prepared);

    /* A rerun finds nothing left to move and adds nothing. */
    log.clear();
    ASSERT_EQ(move_atk_back_to_attrib(0), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "No records in table automatic_task_key to move.\n"), 1);
    EXPECT_EQ(moved_rows(), MOVED);
}

TEST_F(DbTest, AtkFailedInsertMovesNothing)
{
    ASSERT_EQ(oldschema_load("0106", false), "");
    ora_fault_inject("insert into attrib (id,name,modify_time,textval", 2, -1653);
    {
        MessageLog log;
        EXPECT_EQ(move_atk_back_to_attrib(0), 0);
        EXPECT_EQ(log.count(MESSAGE_ERROR, "copy attribute failed (-1653)\n"), 1) << log.text();
    }
    EXPECT_EQ(Dbu_intransac(), 0);
    EXPECT_EQ(moved_rows().size(), 0u);
    EXPECT_EQ(sql_long("select count(*) from automatic_task_key"), 3);
    ora_fault_clear();
    ASSERT_EQ(move_atk_back_to_attrib(0), 1);
    EXPECT_EQ(moved_rows(), MOVED);
}

TEST_F(DbTest, AtkFailureAtEachStepThenRerun)
{
    for (const char *pattern : {"select count(*)  into :b0  from automatic_task_key ", "from automatic_task_key",
                                "select max(id) into :b0  from attrib ", "FETCH attrib_move_c",
                                "CLOSE attrib_move_c", "delete  from automatic_task_key ", "COMMIT WORK",
                                "ATTRIB_SEQ.NEXTVAL"}) {
        SCOPED_TRACE(pattern);
        TearDown();
        SetUp();
        ASSERT_EQ(oldschema_load("0106", false), "");
        ora_fault_inject(pattern, 1, -604);
        {
            MessageLog log;
            EXPECT_EQ(move_atk_back_to_attrib(0), 0);
        }
        EXPECT_EQ(Dbu_intransac(), 0);
        ora_fault_clear();
        MessageLog log;
        ASSERT_EQ(move_atk_back_to_attrib(0), 1) << log.text();
        EXPECT_EQ(moved_rows(), MOVED);
        EXPECT_GT(sql_long("select ATTRIB_SEQ.nextval from dual"), 10014);
    }
}

TEST_F(DbTest, AtkMissingTableAfterLoadIsNoRows)
{
    /* A 0106 dump loaded into the current shape: no automatic_task_key. */
    ASSERT_EQ(oldschema_load("0106", true), "");
    MessageLog log;
    EXPECT_EQ(move_atk_back_to_attrib(1), 1);
    EXPECT_EQ(log.count(MESSAGE_INFO, "No records in table automatic_task_key to move.\n"), 1);
    EXPECT_FALSE(log.has(MESSAGE_ERROR, "")) << log.text();
    /* The failed count does not stop the next counted transaction. */
    int level = Dbu_start();
    EXPECT_EQ(level, 1);
    if (level)
        Dbu_cancel(level);
}

TEST_F(DbTest, AtkAfterLoadMovesTheSequenceToo)
{
    ASSERT_EQ(oldschema_load("0106", true), "");
    ASSERT_EQ(oldschema_run({"create table automatic_task_key (name varchar2(32), modify_time number(10), "
                             "textval clob, strval varchar2(64), intval number(10), floatval float(126), "
                             "is_attr_of number(10), has_attype number(10))",
                             "insert into automatic_task_key (name, modify_time, strval, is_attr_of, has_attype) "
                             "values ('automatic_task_key', 5, 'x', 10004, 807)"}),
              "");
    long next_before = sql_long("select max(id) from attrib") + 1;
    ASSERT_EQ(move_atk_back_to_attrib(1), 1);
    EXPECT_EQ(sql_long("select id from attrib where name='automatic_task_key'"), next_before);
    EXPECT_GT(sql_long("select ATTRIB_SEQ.nextval from dual"), next_before);
}

TEST_F(DbTest, AtkEmptyTable)
{
    ASSERT_EQ(oldschema_load("0105", false), "");
    long before = sql_long("select count(*) from attrib");
    MessageLog log;
    ora_trace_start();
    EXPECT_EQ(move_atk_back_to_attrib(0), 1);
    ora_trace_stop();
    EXPECT_EQ(log.count(MESSAGE_INFO, "No records in table automatic_task_key to move.\n"), 1);
    EXPECT_EQ(sql_long("select count(*) from attrib"), before);
    EXPECT_GT(sql_long("select ATTRIB_SEQ.nextval from dual"), sql_long("select max(id) from attrib"));
}

TEST_F(DbTest, AtkIntoAnEmptyAttribTable)
{
    ASSERT_EQ(oldschema_load("0106", false), "");
    ASSERT_EQ(sql_exec("delete from attrib"), "");
    ASSERT_EQ(move_atk_back_to_attrib(0), 1);
    EXPECT_EQ(sql_rows("select id from attrib order by id", 1), (Rows{{"10001"}, {"10002"}, {"10003"}}));
}

/* ---- cv_has_cvtype -> cv_cvtype ---- */

TEST_F(DbTest, CvtypeIndexReplaced)
{
    ASSERT_EQ(oldschema_load("0102", false), "");
    ASSERT_TRUE(index_exists(schema().name(), "cv_has_cvtype"));
    {
        MessageLog log;
        EXPECT_EQ(drop_cv_has_cvtype_add_cv_cvtype(), 1);
        EXPECT_EQ(log.count(MESSAGE_INFO, "Dropping index cv_has_cvtype in the compver table...\n"), 1);
        EXPECT_EQ(log.count(MESSAGE_INFO, "Creating index cv_cvtype in the compver table...\n"), 1);
        EXPECT_FALSE(log.has(MESSAGE_ERROR, "")) << log.text();
    }
    EXPECT_FALSE(index_exists(schema().name(), "cv_has_cvtype"));
    EXPECT_TRUE(index_exists(schema().name(), "cv_cvtype"));

    /* Again: the drop is reported and the step still succeeds. */
    MessageLog log;
    EXPECT_EQ(drop_cv_has_cvtype_add_cv_cvtype(), 1);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "Unable to drop index cv_has_cvtye in the compver table (-1418)\n"), 1)
        << log.text();
    EXPECT_TRUE(index_exists(schema().name(), "cv_cvtype"));
}

TEST_F(DbTest, CvtypeCreateFailureIsReported)
{
    ASSERT_EQ(oldschema_load("0102", false), "");
    ora_fault_inject("index cv_cvtype", 0, -1652);
    MessageLog log;
    EXPECT_EQ(drop_cv_has_cvtype_add_cv_cvtype(), 1);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "Unable to create index cv_cvtype in the compver table.\n"), 1) << log.text();
    EXPECT_EQ(log.count(MESSAGE_INFO, "Please create the index cv_cvtype in the compver table after the upgrade.\n"), 1);
}

/* ---- operations without a caller ---- */

TEST_F(DbTest, RemoveAttributeInWindows)
{
    ASSERT_EQ(oldschema_load("r421", false), "");
    ASSERT_EQ(sql_exec("insert into attrib (id, name, is_attr_of, has_attype, strval) "
                       "values (11000, 'o''brien', 10001, 801, 'x')"),
              "");
    ora_trace_start();
    {
        MessageLog quiet;
        EXPECT_EQ(remove_attribute_from_attrib("o'brien"), 1);
    }
    ora_trace_stop();
    EXPECT_EQ(sql_long("select count(*) from attrib where name='o''brien'"), 0);
    EXPECT_EQ(sql_long("select count(*) from attrib"), 13);
    /* Windows of 1000 up to 11000 inclusive. */
    int n = 0;
    for (int i = 0; i < ora_trace_count(); i++)
        if (std::string(ora_trace_get(i)).rfind("delete from attrib where name = 'o''brien' and id >= ", 0) == 0)
            n++;
    EXPECT_EQ(n, 12);
    MessageLog log;
    EXPECT_EQ(remove_attribute_from_attrib(std::string(2100, 'n').c_str()), 0);
    EXPECT_TRUE(log.has(MESSAGE_ERROR, "does not fit in 2048 characters")) << log.text();
}

TEST_F(DbTest, CopyCompverThroughNewCompver)
{
    ASSERT_EQ(oldschema_load("r421", false), "");
    static const char *const map[] = {"id", "status", "create_time", "modify_time", "owner", "is_asm", "is_model",
                                      "subsystem", "cvtype", "name", "version", "is_product=has_product",
                                      "has_cvtype", "has_model", "has_super_type", nullptr};
    {
        Capture out(1);
        EXPECT_EQ(copy_compver_to_new_compver(map), 1);
    }
    Dbu_set_verbosity(0);
    EXPECT_EQ(sql_long("select count(*) from compver"), 6);
    EXPECT_EQ(sql_long("select count(acc_key_19) from compver"), 0);   /* the current shape */
    EXPECT_TRUE(index_exists(schema().name(), "cv_release"));
    EXPECT_EQ(table_row_count("compver"), 6);
    EXPECT_EQ(table_row_count("no such table"), -1);
    std::vector<const char *> wide(200, "has_super_type");
    wide.push_back(nullptr);
    MessageLog log;
    EXPECT_EQ(copy_compver_to_new_compver(wide.data()), 0);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "The column map does not fit in 2048 characters.\n"), 1);
    Dbu_set_verbosity(0);
}

TEST(UpdateMtx, OpenedOnceAndKept)
{
    int m = update_mtxid();
    ASSERT_NE(m, MTXID_BAD);
    EXPECT_EQ(update_mtxid(), m);
    Dstr *d = Dstr_create(m, "abc", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dstr_length(d), 3);
    Mtx_clear(m);
}
