/*
 * Index and table managers against the server: group walks that go on after
 * a failed member, the load's index regime, existence counters, and the copy
 * repair with a failure at each of its steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_index.h"
#include "db_table.h"
#include "dbu_util.h"
#include "indexm.h"
#include "repo_fixture.h"
#include "tablem.h"
#include "testsupport.h"

namespace {

std::vector<std::string> created_indexes(h5::Trace &t)
{
    std::vector<std::string> out;
    for (const auto &s : t.texts())
        if (s.compare(0, 7, "create ") == 0 && s.find(" index ") != std::string::npos) {
            size_t a = s.find(" index ") + 7;
            out.push_back(s.substr(a, s.find(' ', a) - a));
        }
    return out;
}

TEST(IndexManager, LoadRegime)
{
    h5::Repo repo;
    {
        h5::Trace trace;
        EXPECT_EQ(Create_oracle_index_all(1), 1);
        EXPECT_EQ(created_indexes(trace), (std::vector<std::string>{"attrib_id", "bsite_id", "cv_id"}));
    }
    {
        h5::Trace trace;
        EXPECT_EQ(Create_oracle_index_all(0), 1);
        std::vector<std::string> made = created_indexes(trace);
        EXPECT_EQ(made.size(), 47u);
        EXPECT_EQ(made.front(), "attrib_is_attr_of");
        EXPECT_EQ(made.back(), "acckeys_name_value");
    }
    int problems = 0, missing = 0;
    EXPECT_EQ(Check_index_existence_all(&problems, &missing), 1);
    EXPECT_EQ(problems, 0);
    EXPECT_EQ(missing, 0);
}

TEST(IndexManager, GroupWalkGoesOnAfterAFailedMember)
{
    h5::Repo repo;
    ora_fault_inject("index relate_from_name on", 1, -1031);
    h5::Trace trace;
    vogtest::Capture err(2);
    EXPECT_EQ(Create_index_by_table("relate"), 0);
    ora_fault_clear();
    EXPECT_EQ(created_indexes(trace),
              (std::vector<std::string>{"relate_from_to_name", "relate_from_name", "relate_to_name"}));

    /* Checking: one missing, two present; the counters only grow. */
    int problems = 1, missing = 1;
    EXPECT_EQ(Check_index_existence_by_table("relate", &problems, &missing), 1);
    EXPECT_EQ(problems, 1);
    EXPECT_EQ(missing, 2);
    ora_fault_inject("ALL_INDEXES", 1, -942);
    EXPECT_EQ(Check_index_existence("relate_to_name", &problems, &missing), 0);
    EXPECT_EQ(problems, 2);
    ora_fault_clear();
    h5::env_unset("VOG_DBNAME");
    EXPECT_EQ(Check_index_existence("relate_to_name", &problems, &missing), 1);
    EXPECT_EQ(problems, 2);
    EXPECT_EQ(missing, 2);

    /* A drop walk over a table with one index missing fails but drops the rest. */
    h5::Trace t2;
    EXPECT_EQ(Drop_index_by_table("relate"), 0);
    EXPECT_EQ(t2.count_prefix("drop index "), 3);

    /* Repair: the drop's result is ignored, the creates decide. */
    Dbu_set_verbosity(1);
    vogtest::Capture out(1);
    EXPECT_EQ(Repair_index_by_table("relate"), 1);
    EXPECT_EQ(out.text().substr(0, 40), "\nRepairing indexes for the relate table ");
}

TEST(IndexManager, NullNameCreatesEveryIndex)
{
    h5::Repo repo;
    h5::Trace trace;
    EXPECT_EQ(Create_index(nullptr), 1);
    EXPECT_EQ(created_indexes(trace).size(), 50u);
    h5::Trace t2;
    EXPECT_EQ(Create_index_by_table(""), 1);  /* all exist: creates fail, logging succeeds */
    EXPECT_EQ(created_indexes(t2).size(), 50u);
}

long rows(const char *table)
{
    return h5::value(std::string("select count(*) into :b0 from ") + table);
}

bool table_exists(const char *table)
{
    return h5::value(std::string("select count(*) into :b0 from ") + table) >= 0;
}

struct RepairFault {
    const char *what;
    const char *pattern;
    const char *errline;
    bool old_left, copy_left;
};

class CopyRepair : public ::testing::TestWithParam<RepairFault> {};

TEST_P(CopyRepair, FailureAtEachStep)
{
    const RepairFault &f = GetParam();
    h5::Repo repo(true, true);
    ASSERT_EQ(h5::exec("insert into bsite (id, tag, info, is_bsite_of, has_bstype, has_next_bs) "
                       "values (10001, 't', 'i', 1, 2, 3)"), 0);
    ASSERT_EQ(h5::exec("insert into bsite (id, tag) values (10002, 'u')"), 0);
    if (f.pattern)
        ora_fault_inject(f.pattern, 1, -1031);
    vogtest::Capture err(2);
    int rc = Repair_table("bsite");
    std::string e = err.text();
    ora_fault_clear();
    if (!f.pattern) {
        EXPECT_EQ(rc, 1) << e;
        EXPECT_EQ(rows("bsite"), 2);
        EXPECT_EQ(h5::text("select info into :b0 from bsite where id = 10001"), "i");
        EXPECT_FALSE(table_exists("newbsite"));
        int problems = 0, missing = 0;
        EXPECT_EQ(Check_index_existence_by_table("bsite", &problems, &missing), 1);
        EXPECT_EQ(missing, 0);
        return;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_NE(e.find(f.errline), std::string::npos) << e;
    EXPECT_EQ(table_exists("bsite"), f.old_left);
    EXPECT_EQ(table_exists("newbsite"), f.copy_left);
    if (f.old_left) {
        EXPECT_EQ(rows("bsite"), 2);
    }
    if (f.copy_left) {
        EXPECT_EQ(rows("newbsite"), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CopyRepair,
    ::testing::Values(
        RepairFault{"no failure", nullptr, "", true, false},
        RepairFault{"create copy", "create table newbsite", "ERROR: unable to create tmp table newbsite\n", true, false},
        RepairFault{"copy rows", "insert into newbsite", "ERROR: unable to copy from bsite to newbsite table\n", true, false},
        RepairFault{"drop old", "drop table bsite", "ERROR: unable to drop table bsite\n", true, false},
        RepairFault{"rename", "alter table newbsite rename", "ERROR: please manually rename it\n", false, true},
        RepairFault{"indexes", "index bsite_has_bstype", "ERROR: unable to create indexes for the bsite table\n", true, false}),
    [](const ::testing::TestParamInfo<RepairFault> &i) { return "step" + std::to_string(i.index); });

TEST(TableManager, CopyRepairNamesTheColumns)
{
    /* A release table whose columns stand in another order: the repair must
     * put every value into its own column. */
    h5::Repo repo(false);
    ASSERT_EQ(h5::exec("create table release (name varchar2(250), id number(10))"), 0);
    ASSERT_EQ(h5::exec("insert into release (name, id) values ('6.2', 10005)"), 0);
    h5::Trace trace;
    ASSERT_EQ(Repair_table("release"), 1);
    EXPECT_TRUE(trace.has("insert into newrelease (id,name) select id,name from release"));
    EXPECT_EQ(h5::value("select id into :b0 from release"), 10005);
    EXPECT_EQ(h5::text("select name into :b0 from release"), "6.2");
}

TEST(TableManager, RepairAllInCatalogueOrder)
{
    h5::Repo repo(true, true);
    ASSERT_EQ(h5::exec("insert into control (id, nextid, info) values (3, 0, '0114')"), 0);
    h5::Trace trace;
    auto r = h5::captured([] { return Repair_table_all(); });
    EXPECT_EQ(r.rc, 1) << r.err;
    std::vector<std::string> made;
    for (const auto &t : trace.texts())
        if (t.compare(0, 13, "create table ") == 0)
            made.push_back(t.substr(13, t.find(' ', 13) - 13));
    EXPECT_EQ(made, (std::vector<std::string>{"newattrib", "newbind", "newbsite", "newcompver", "newcontrol",
                                              "newrelate", "newrelease", "newacckeys"}));
    /* Every table is back with all its indexes and the rows it had. */
    EXPECT_EQ(h5::text("select info into :b0 from control where id = 3"), "0114");
    EXPECT_EQ(h5::text("select info into :b0 from control where id = 10"), "member_status");
    int problems = 0, missing = 0;
    EXPECT_EQ(Check_index_existence_all(&problems, &missing), 1);
    EXPECT_EQ(problems + missing, 0);
}

TEST(TableManager, CreateDropBackupRestore)
{
    h5::Repo repo(false);
    EXPECT_EQ(Create_table("relate"), 1);
    int problems = 0, missing = 0;
    EXPECT_EQ(Check_index_existence_by_table("relate", &problems, &missing), 1);
    EXPECT_EQ(missing, 0);

    EXPECT_EQ(backup_table("relate"), 1);
    EXPECT_TRUE(table_exists("relate_a"));
    EXPECT_FALSE(table_exists("relate"));
    ASSERT_EQ(Dbtbl_create(DBTBL_RELATE), 1);
    EXPECT_EQ(restore_table("relate", 1), 1);
    EXPECT_TRUE(table_exists("relate"));
    EXPECT_FALSE(table_exists("relate_a"));

    vogtest::Capture err(2);
    EXPECT_EQ(restore_table("relate", 0), 0);     /* no backup: the rename fails */
    EXPECT_TRUE(table_exists("relate"));
    EXPECT_EQ(Drop_table("relate"), 1);
    EXPECT_EQ(restore_table("relate", 1), 0);
    EXPECT_NE(err.text().find("ERROR: unable to drop the relate table\n"), std::string::npos);

    EXPECT_EQ(Create_table_all(), 1);
    EXPECT_EQ(Drop_table_all(), 1);
    EXPECT_FALSE(table_exists("attrib"));
}

} // namespace

/* A repair run again after one that stopped half way: the copy it left is
 * renamed back when the table is gone, dropped when the table still stands,
 * and the repair completes with the table's own rows. */
TEST(TableManager, RepairAfterAnInterruptedRepair)
{
    h5::Repo repo(true, true);
    ASSERT_EQ(h5::exec("insert into bsite (id, tag) values (10001, 't')"), 0);
    ora_fault_inject("alter table newbsite rename", 1, -3113);
    vogtest::Capture err(2);
    ASSERT_EQ(Repair_table("bsite"), 0);
    ora_fault_clear();
    ASSERT_FALSE(table_exists("bsite"));
    ASSERT_EQ(Repair_table("bsite"), 1) << err.text();
    EXPECT_EQ(rows("bsite"), 1);
    EXPECT_FALSE(table_exists("newbsite"));

    /* a stale copy beside the table */
    ASSERT_EQ(h5::exec("create table newbsite (id number(10), tag varchar2(32))"), 0);
    ASSERT_EQ(h5::exec("insert into newbsite (id, tag) values (10002, 'stale')"), 0);
    ASSERT_EQ(Repair_table("bsite"), 1) << err.text();
    EXPECT_EQ(rows("bsite"), 1);
    EXPECT_EQ(h5::text("select tag into :b0 from bsite where id = 10001"), "t");
    EXPECT_FALSE(table_exists("newbsite"));
    int problems = 0, missing = 0;
    EXPECT_EQ(Check_index_existence_by_table("bsite", &problems, &missing), 1);
    EXPECT_EQ(missing, 0);

    /* and the acckeys repair, whose copy is made empty */
    ASSERT_EQ(h5::exec("create table newacckeys (acc_key number(10))"), 0);
    ASSERT_EQ(Repair_table("acckeys"), 1) << err.text();
    EXPECT_FALSE(table_exists("newacckeys"));
}
