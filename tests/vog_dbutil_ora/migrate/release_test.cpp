/*
 * The is_product and release attributes turned into compver.is_product,
 * compver.release and the release table (move_release_product_to_compver),
 * in place and after a load, on repositories of release 4.2.1 and schema
 * 0100; a failure right after each phase followed by a rerun.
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

using Rows = std::vector<std::vector<std::string>>;

/* Each object with its is_product and the name of its release. */
Rows objects()
{
    // The join drops objects whose compver.release is NULL. All six can appear because a missing
    // release name has a release row of its own, to which such objects point.
    return sql_rows("select c.id, c.is_product, r.name from compver c, release r where c.release = r.id "
                    "order by c.id",
                    3);
}

// The statement counts below follow from these rows: three objects have an is_product value, four
// a named release (6.0 twice, 5.1, 7.0) and two the release without a name. A change to the
// fixture's objects changes those counts too.
const Rows EXPECTED = {{"10001", "1", "6.0"},      {"10002", "0", "6.0"},      {"10003", "<null>", "<null>"},
                       {"10004", "<null>", "<null>"}, {"10005", "1", "5.1"}, {"10006", "<null>", "7.0"}};

// Counts exact matches of the whole statement, so the doubled blanks in the expected texts matter.
int count_traced(const std::string &text)
{
    int n = 0;
    for (int i = 0; i < ora_trace_count(); i++)
        if (text == ora_trace_get(i))
            n++;
    return n;
}

struct Case {
    const char *gen;
    // Given both to the loader and to the step under test; the two must agree, since the step
    // takes another path for loaded tables.
    bool after_load;
};

class MoveRelease : public DbTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(oldschema_load(GetParam().gen, GetParam().after_load), "");
    }
    void TearDown() override
    {
        Dbu_set_verbosity(0);
        DbTest::TearDown();
    }
    // Keeps the step's output on both streams out of the test log. Messages are not affected: the
    // caller creates its MessageLog beforehand and reads it afterwards.
    int run()
    {
        Capture out(1), err(2);
        return move_release_product_to_compver(GetParam().after_load);
    }
    void expect_moved()
    {
        EXPECT_EQ(objects(), EXPECTED);
        /* One release per distinct value, NULL included, ids from RELEASE_SEQ. */
        EXPECT_EQ(sql_long("select count(*) from release"), 4);
        // A distinct count leaves NULL out, so 3 here and 4 rows above fit together: 6.0, 5.1, 7.0
        // and the row without a name.
        EXPECT_EQ(sql_long("select count(distinct name) from release"), 3);
        EXPECT_EQ(sql_long("select count(*) from release where name is null"), 1);
        EXPECT_GE(sql_long("select min(id) from release"), 10001);
        EXPECT_EQ(sql_long("select count(distinct id) from release"), 4);
        /* The attributes are gone, the one at the largest id (10100) too;
         * the others stay. */
        EXPECT_EQ(sql_long("select count(*) from attrib where name in ('release', 'is_product')"), 0);
        EXPECT_EQ(sql_long("select count(*) from attrib"), 4);
        // After a load the step makes indexes for its own updates and has to drop them again, so
        // cv_release must be gone while cv_id remains. In place the full set of indexes is
        // expected.
        if (GetParam().after_load) {
            EXPECT_TRUE(index_exists(schema().name(), "cv_id"));
            EXPECT_FALSE(index_exists(schema().name(), "cv_release"));
        } else {
            EXPECT_TRUE(index_exists(schema().name(), "release_from_name"));
            EXPECT_TRUE(index_exists(schema().name(), "cv_release"));
        }
        EXPECT_EQ(Dbu_intransac(), 0);
    }
};

} // namespace

TEST_P(MoveRelease, MovesTheAttributes)
{
    MessageLog log;
    ora_trace_start();
    ASSERT_EQ(run(), 1) << log.text();
    ora_trace_stop();
    expect_moved();
    for (const char *t : {"select is_attr_of ,intval  from attrib where name='is_product'",
                          "update attrib  set strval='' where (name='release' and strval is null )",
                          "select unique strval  from attrib where attrib.name='release'",
                          "select is_attr_of ,strval  from attrib where name='release'"})
        EXPECT_EQ(count_traced(t), 1) << t;
    EXPECT_EQ(count_traced("update compver  set is_product=:b0 where id=:b1"), 3);
    EXPECT_EQ(count_traced("select RELEASE_SEQ.nextval  into :b0  from DUAL "), 4);
    EXPECT_EQ(count_traced("insert into release (id,name) values (:b0,:b1:b2)"), 4);
    // Four objects with a named release are updated here and two by the statement below, six in
    // all. The second form is needed because in SQL a comparison with NULL does not match, so
    // "name=:b0" would not find the release without a name.
    EXPECT_EQ(count_traced("update compver  set release=(select release.id  from release where "
                           "release.name=:b0) where id=:b1"),
              4);
    EXPECT_EQ(count_traced("update compver  set release=(select release.id  from release where "
                           "release.name is null ) where id=:b0"),
              2);
    /* Windows of 100 ids from 0: up to the largest id 10100 for the release
     * attributes, then up to 10012 once they are gone. */
    EXPECT_EQ(count_traced("delete  from attrib  where ((attrib.name='release' and id>=:b0) and id<:b1)"), 102);
    EXPECT_EQ(count_traced("delete  from attrib  where ((attrib.name='is_product' and id>=:b0) and id<:b1)"), 101);
    for (const char *m : {"Copying 'is_product' attribute to compver table...\n",
                          "Copying 'release' attribute to release table...\n",
                          "Updating compver table 'release' value...\n",
                          "Removing 'release' attribute from attrib table...\n",
                          "Removing 'is_product' attribute from attrib table...\n"})
        EXPECT_EQ(log.count(MESSAGE_INFO, m), 1) << m;
    EXPECT_EQ(log.count(MESSAGE_INFO, " Done\n"), 4);
    // Loaded tables already have the current shape, so compver is not rebuilt and temporary
    // indexes are made instead; in place the rebuild itself is announced.
    if (GetParam().after_load) {
        EXPECT_EQ(log.count(MESSAGE_INFO, "Creating indices for update ...\n"), 1);
        EXPECT_EQ(log.count(MESSAGE_INFO, "Dropping the indicies ...\n"), 1);
    } else {
        EXPECT_EQ(log.count(MESSAGE_INFO, "Altering compver table...\n"), 1);
    }
}

TEST_P(MoveRelease, AttributeOfAMissingObjectStopsIt)
{
    // No compver row has the id 99999, so the update of is_product finds nothing to change. The
    // step reports this as a failure and does not pass over the attribute.
    ASSERT_EQ(sql_exec("insert into attrib (id, name, is_attr_of, has_attype, intval) "
                       "values (10050, 'is_product', 99999, 801, 1)"),
              "");
    MessageLog log;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "update compver failed (1403)\n"), 1) << log.text();
    EXPECT_EQ(Dbu_intransac(), 0);
}

TEST_P(MoveRelease, NoAttributesAtAll)
{
    /* max(id) of an empty attrib table: no window, no failure. */
    ASSERT_EQ(sql_exec("delete from attrib"), "");
    ora_trace_start();
    ASSERT_EQ(run(), 1);
    ora_trace_stop();
    EXPECT_EQ(count_traced("delete  from attrib  where ((attrib.name='release' and id>=:b0) and id<:b1)"), 0);
    // With no release attributes there is not even a row for the missing name, and compver.release
    // stays NULL in every object; count(release) ignores NULL and gives 0.
    EXPECT_EQ(sql_long("select count(*) from release"), 0);
    EXPECT_EQ(sql_long("select count(release) from compver"), 0);
}

TEST_P(MoveRelease, SecondRunChangesNothing)
{
    ASSERT_EQ(run(), 1);
    // The attributes are already deleted by now, so this run cannot derive the values again; it
    // must keep what the first one stored in compver and release.
    ASSERT_EQ(run(), 1);
    expect_moved();
}

/* A failure right after a phase (or inside one), then a rerun. */
struct PhaseFault {
    const char *name;
    const char *pattern;
    // Which execution of a matching statement fails, counted from 1.
    int nth;
    // Set where the statement belongs to the table rebuild or the full index set, which a run
    // after a load does not execute.
    bool in_place_only;
};

// A suite of its own, so that it can have fewer repositories than MoveRelease; the tests of the
// base are not repeated for it.
class MoveReleaseRerun : public MoveRelease {};

// The ordinals must stay within the counts checked in MovesTheAttributes: the second of 3
// is_product updates, the third of 4 inserts, the fourth of 6 release updates (the pattern matches
// both forms), the last of 102 windows, the 50th of 101. A larger one would not fire, and the
// first run would succeed where 0 is expected.
static const PhaseFault PHASE_FAULTS[] = {
    {"rebuild_rename", "alter table newcompver rename to compver", 1, true},
    {"rebuild_index", "create unique index cv_name", 1, true},
    {"after_rebuild", "select is_attr_of ,intval", 1, false},
    {"is_product", "update compver  set is_product", 2, false},
    {"after_is_product", "update attrib  set strval=''", 1, false},
    {"release_insert", "insert into release", 3, false},
    {"after_release", "select is_attr_of ,strval", 1, false},
    {"compver_release", "update compver  set release", 4, false},
    {"after_compver_release", "select max(id) into :b0  from attrib ", 1, false},
    {"last_release_window", "delete  from attrib  where ((attrib.name='release'", 102, false},
    {"is_product_window", "delete  from attrib  where ((attrib.name='is_product'", 50, false},
    {"release_indexes", "create unique index release_from_id", 1, true},
};

TEST_P(MoveReleaseRerun, EveryPhase)
{
    for (const PhaseFault &f : PHASE_FAULTS) {
        if (f.in_place_only && GetParam().after_load)
            continue;
        SCOPED_TRACE(f.name);
        /* A fresh repository for each fault. */
        TearDown();
        SetUp();
        ora_fault_inject(f.pattern, f.nth, -604);
        {
            MessageLog log;
            EXPECT_EQ(run(), 0);
            EXPECT_EQ(Dbu_intransac(), 0);
        }
        ora_fault_clear();
        MessageLog log;
        // Without the fault the rerun has to reach the same end state as an undisturbed run,
        // whichever phase was cut off.
        ASSERT_EQ(run(), 1) << log.text();
        expect_moved();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MoveRelease,
                         ::testing::Values(Case{"r421", false}, Case{"r421", true}, Case{"0100", false},
                                           Case{"0100", true}),
                         [](const auto &info) {
                             return std::string("g") + info.param.gen + (info.param.after_load ? "_loaded" : "_inplace");
                         });
INSTANTIATE_TEST_SUITE_P(Modes, MoveReleaseRerun, ::testing::Values(Case{"r421", false}, Case{"r421", true}),
                         [](const auto &info) {
                             return std::string("g") + info.param.gen + (info.param.after_load ? "_loaded" : "_inplace");
                         });
