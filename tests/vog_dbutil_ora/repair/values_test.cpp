/*
 * Values cut short by an older column width, filled again from the
 * attribute's full value: get_text_val, the acceleration-key values
 * (check_and_fix_truncated_acc_key at the limits 64 and 255, schemas 0111
 * and 0112) and strval (check_and_expand_strval).
 */
#include <gtest/gtest.h>

#include "../../../vog_dbutil_ora/src/upgrades/vogdb_update_steps.h"
#include "dbi_acckeys.h"
#include "dbtest.h"
#include "dbu_util.h"
#include "message.h"
#include "oldschema.h"
#include "oraclient.h"
#include "tablem.h"
#include "testsupport.h"

using namespace vogtest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string rep(int n, char c) { return std::string((size_t)n, c); }

class Values : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        // Cleared before and after a test, since each test loads its own repository and entries
        // kept from another one might not fit it.
        Dbu_reset_acc_attrs_cache();
    }
    void TearDown() override
    {
        Dbu_reset_acc_attrs_cache();
        DbTest::TearDown();
    }
    // The assertion leaves just this function; a caller goes on after a failed load, though the
    // test is marked as failed.
    void load(const char *gen, bool after_load) { ASSERT_EQ(oldschema_load(gen, after_load), ""); }
    std::string acc_value(int key)
    {
        auto r = sql_rows("select attr_value from acckeys where acc_key=" + std::to_string(key), 1);
        // "?" stands for no row or several rows, so that a missing or doubled key fails the
        // comparison and does not pass as a value.
        return r.size() == 1 ? r[0][0] : "?";
    }
    std::string strval(int id)
    {
        auto r = sql_rows("select strval from attrib where id=" + std::to_string(id), 1);
        return r.size() == 1 ? r[0][0] : "?";
    }
};

} // namespace

/* ---- get_text_val ---- */

struct TextCase {
    const char *name;
    std::string textval;   /* SQL expression */
    // Bytes offered to get_text_val, the terminator included: 73 leaves room for 72 characters.
    int size;
    // 0 when the value fits, -1 on failure, and for a cut value the size it would have needed. So
    // 73 characters in a buffer of 73 give 74, with the first 72 stored.
    int result;
    std::string value;     /* buf afterwards (when result >= 0) */
    const char *error;     /* message of a failure */
};

TEST_F(Values, GetTextVal)
{
    load("0113", true);
    // A textval holds a letter, the length, a comma and the characters. The SQL doubles the quote
    // in "escapes", so the stored text is l3,a'Gb, where the two characters 'G stand for one
    // quote; the length 3 counts the decoded text.
    const TextCase cases[] = {
        {"below", "'l71," + rep(71, 'x') + "'", 73, 0, rep(71, 'x'), nullptr},
        {"at_limit", "'l72," + rep(72, 'x') + "'", 73, 0, rep(72, 'x'), nullptr},
        {"above", "'l73," + rep(73, 'x') + "'", 73, 74, rep(72, 'x'), nullptr},
        {"long", "'l800," + rep(800, 'y') + "'", 701, 801, rep(700, 'y'), nullptr},
        {"escapes", "'l3,a''Gb'", 73, 0, "a'b", nullptr},
        {"generic", "'ol5,hello'", 73, 0, "hello", nullptr},
        {"integer", "'a42'", 73, -1, "", "Illegal textval type (1).\n"},
        {"null", "NULL", 73, -1, "", "fail to retrieve textval.\n"},
        {"garbage", "'zzz'", 73, -1, "", "dutl_asc2dval failed\n"},
        {"empty", "empty_clob()", 73, -1, "", "dutl_asc2dval failed\n"},
    };
    int id = 60001;
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sql_exec("insert into attrib (id, name, is_attr_of, has_attype, textval) values (" +
                           std::to_string(id) + ", 'probe_" + c.name + "', 10001, 801, " + c.textval + ")"),
                  "");
        char buf[800];
        // Filled with a visible character, so that a value stored too short or without its
        // terminator shows up in the comparison.
        memset(buf, '#', sizeof buf);
        MessageLog log;
        int r = get_text_val(10001, (std::string("probe_") + c.name).c_str(), buf, c.size);
        EXPECT_EQ(r, c.result) << log.text();
        if (c.result >= 0) {
            EXPECT_EQ(std::string(buf), c.value);
        } else {
            EXPECT_EQ(log.count(MESSAGE_ERROR, c.error), 1) << log.text();
        }
        id++;
    }
    MessageLog log;
    char buf[10];
    // A missing attribute gives the same -1 as an unreadable one; just the message tells them
    // apart.
    EXPECT_EQ(get_text_val(10001, "no_such_attribute", buf, sizeof buf), -1);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "record not found.\n"), 1);
}

TEST_F(Values, FirstObjectOfAKey)
{
    load("0111", false);
    // The first argument picks the column acc_key_4, the second is the key looked for. The result
    // has three meanings: an object id, 0 when no object carries the key, and -1 when the query
    // fails. A caller must not take 0 for an error.
    EXPECT_EQ(get_first_cv_for_acc_key(4, 3), 10003);
    EXPECT_EQ(get_first_cv_for_acc_key(6, 6), 0);
    MessageLog log;
    ora_fault_inject("select id from compver where acc_key_4 = 3", 1, -942);
    EXPECT_EQ(get_first_cv_for_acc_key(4, 3), -1);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "open cv_acc_key_c cursor failed (-942)\n"), 1) << log.text();
}

/* ---- acceleration-key values ---- */

struct AccCase {
    const char *gen;
    bool after_load;
    // The old column width: a stored value of just this length may have been cut.
    int limit;
};

class AccKeys : public Values, public ::testing::WithParamInterface<AccCase> {
protected:
    void SetUp() override
    {
        Values::SetUp();
        const AccCase &p = GetParam();
        load(p.gen, p.after_load);
        if (!p.after_load && p.limit == 255) {
            /* The upgrade rebuilds acckeys 700 wide before it repairs values
             * cut at 255 (the 0112 column is 255 wide). */
            static const char *const map[] = {"acc_key", "attr_name", "attr_value", nullptr};
            Capture out(1);
            MessageLog quiet;
            ASSERT_EQ(fix_schema_for_table_by_cp(8, map), 1);
            // Values::TearDown does not reset the level, so it is put back here after the rebuild.
            Dbu_set_verbosity(0);
        }
    }
};

TEST_P(AccKeys, ValuesAtTheLimitAreFilledAgain)
{
    const AccCase &p = GetParam();
    MessageLog log;
    ASSERT_EQ(check_and_fix_truncated_acc_key(p.limit), 1) << log.text();
    EXPECT_EQ(acc_value(1), "integrate");                        /* shorter: untouched */
    // The attribute is 36 longer than the limit: 100 characters at 64, 291 at 255. Both fit the
    // new column and come back whole.
    EXPECT_EQ(acc_value(3), rep(p.limit + 36, 'p'));             /* the whole value */
    // The full value is longer than the column, so it stays cut even after the repair, and a
    // warning names the object and the attribute.
    EXPECT_EQ(acc_value(4), rep(700, 'l'));                      /* 800 cut to 700 */
    EXPECT_EQ(acc_value(5), rep(64, 'm'));
    EXPECT_EQ(acc_value(6), rep(p.limit, 's'));                  /* no object carries key 6 */
    EXPECT_EQ(acc_value(7), rep(p.limit, 'x'));                  /* "colour" has no key number */
    EXPECT_EQ(acc_value(8), rep(p.limit - 1, 'd'));              /* one short of the limit */
    EXPECT_EQ(acc_value(9), rep(p.limit + 6, 'c'));
    // At 64 the rows 3, 4, 5 and 9 are written. At 255 the 64 m's are far below the limit and are
    // not looked at, which leaves 3, 4 and 9. Keys 6 and 7 are at the limit but cannot be traced
    // to an object, so they do not count.
    int fixed = p.limit == 64 ? 4 : 3;   /* 64: the 64 m's are written back as they are */
    EXPECT_EQ(log.count(MESSAGE_INFO, " Fixed " + std::to_string(fixed) + " truncated values.\n"), 1) << log.text();
    EXPECT_EQ(log.count(MESSAGE_WARNING, "cv (10004) 'local_to' attribute is longer than 700 bytes."), 1);
    EXPECT_EQ(log.count(MESSAGE_WARNING,
                        "The value is truncated in the acc_key table and query for this value may fail.\n"),
              1);
    EXPECT_EQ(log.count(MESSAGE_DEBUG, "    Skip unused key (crstatus): " + rep(p.limit, 's') + ".\n"), 1);
    // Of the two rows that cannot be repaired, just the one with a known attribute name is
    // reported as skipped.
    EXPECT_FALSE(log.has(MESSAGE_DEBUG, "(colour)"));
    EXPECT_EQ(Dbu_intransac(), 0);

    /* A rerun finds the values whole. */
    log.clear();
    ASSERT_EQ(check_and_fix_truncated_acc_key(p.limit), 1);
    EXPECT_EQ(acc_value(3), rep(p.limit + 36, 'p'));
    EXPECT_EQ(acc_value(4), rep(700, 'l'));
}

TEST_P(AccKeys, AFailureKeepsTheRowsFixedBeforeIt)
{
    const AccCase &p = GetParam();
    // The first update repairs key 3 and the second, for key 4, fails; the checks below rely on
    // the rows being taken in that order. Key 3 keeps its full value, so the step does not undo
    // earlier rows, and the rerun has 4 and 9 left to do.
    ora_fault_inject("update acckeys  set attr_value=:b0 where acc_key=:b1", 2, -1653);
    {
        MessageLog log;
        EXPECT_EQ(check_and_fix_truncated_acc_key(p.limit), 0);
        EXPECT_EQ(log.count(MESSAGE_ERROR, "update acckeys failed. failed (-1653)\n"), 1) << log.text();
    }
    EXPECT_EQ(Dbu_intransac(), 0);
    EXPECT_EQ(acc_value(3), rep(p.limit + 36, 'p'));
    EXPECT_EQ(acc_value(4), rep(p.limit, 'l'));
    ora_fault_clear();
    MessageLog log;
    ASSERT_EQ(check_and_fix_truncated_acc_key(p.limit), 1);
    EXPECT_EQ(acc_value(4), rep(700, 'l'));
    EXPECT_EQ(acc_value(9), rep(p.limit + 6, 'c'));
}

INSTANTIATE_TEST_SUITE_P(Limits, AccKeys,
                         ::testing::Values(AccCase{"0111", false, 64}, AccCase{"0111", true, 64},
                                           AccCase{"0112", false, 255}, AccCase{"0112", true, 255}),
                         [](const auto &info) {
                             return std::string("g") + info.param.gen + (info.param.after_load ? "_loaded" : "_inplace");
                         });

TEST_F(Values, AccKeyRowWithoutKeyPassedOver)
{
    /* The loader stores a NULL acc_key as it comes; such a row names no
     * object and is passed over instead of stopping the repair. */
    load("0111", true);
    ASSERT_EQ(sql_exec("insert into acckeys (acc_key, attr_name, attr_value) values (NULL, 'platform', '" +
                       rep(64, 'q') + "')"),
              "");
    MessageLog log;
    ASSERT_EQ(check_and_fix_truncated_acc_key(64), 1) << log.text();
    EXPECT_EQ(acc_value(3), rep(100, 'p'));
    // The row without a key keeps its 64 characters, while key 3 in the same run is filled again.
    EXPECT_EQ(sql_rows("select attr_value from acckeys where acc_key is null", 1), (Rows{{rep(64, 'q')}}));
}

struct BadText {
    const char *name;
    const char *textval;
    const char *error;
};

TEST_F(Values, AccKeyFullValueThatCannotBeRead)
{
    const BadText cases[] = {
        {"null", "NULL", "fail to retrieve textval.\n"},
        {"integer", "'a42'", "Illegal textval type (1).\n"},
        {"garbage", "'l999,ppp'", "dutl_asc2dval failed\n"},
    };
    for (const BadText &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the same attribute, so each needs a newly loaded repository.
        TearDown();
        SetUp();
        load("0111", true);
        // Attribute 10020 is the "platform" of object 10003, from which the value of key 3 is
        // refilled.
        ASSERT_EQ(sql_exec(std::string("update attrib set textval=") + c.textval + " where id=10020"), "");
        MessageLog log;
        EXPECT_EQ(check_and_fix_truncated_acc_key(64), 0);
        EXPECT_EQ(log.count(MESSAGE_ERROR, c.error), 1) << log.text();
        // Two messages belong to one failure: the reader gives the cause, and the repair adds the
        // object and the attribute. The cut value stays as it was.
        EXPECT_EQ(log.count(MESSAGE_ERROR, "fail to retrieve textval for cv = 10003, attr = platform.\n"), 1);
        EXPECT_EQ(acc_value(3), rep(64, 'p'));
    }
}

/* ---- strval ---- */

class Strval : public Values, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Values::SetUp();
        load("0111", GetParam());
        if (!GetParam()) {
            /* In place strval is widened first, as the 0114 step does. */
            Capture out(1), err(2);
            MessageLog quiet;
            // Without the wider column the expanded values, up to 72 characters, would not fit
            // into the old 64. A loaded repository already has the current shape.
            ASSERT_EQ(Repair_table("attrib"), 1);
        }
    }
};

TEST_P(Strval, CutValuesAreExpanded)
{
    MessageLog log;
    ora_trace_start();
    ASSERT_EQ(check_and_expand_strval(), 1) << log.text();
    ora_trace_stop();
    EXPECT_EQ(strval(10010), rep(72, 'b'));
    // The full value has 100 characters but strval takes 72, so it remains a prefix. The debug
    // line ends with 101, the size the whole value would have needed; for the 800 characters of
    // 10021 it is 801.
    EXPECT_EQ(strval(10020), rep(72, 'p'));
    EXPECT_EQ(strval(10021), rep(72, 'l'));
    EXPECT_EQ(strval(10022), rep(64, 'm'));   /* the whole value is 64 long */
    EXPECT_EQ(strval(10023), rep(63, 't'));   /* not at the old width: untouched */
    EXPECT_EQ(strval(10024), rep(70, 'c'));
    EXPECT_EQ(strval(10008), "integrate");
    EXPECT_EQ(log.count(MESSAGE_INFO, "Expand the content of strval in the attrib table...\n"), 1);
    // Five values are at the old width: 10010, 10020, 10021, 10022 and 10024. The 64 m's of 10022
    // are among them although they do not grow, because the stored length alone does not show
    // whether a value was cut.
    EXPECT_EQ(log.count(MESSAGE_INFO, " Expand 5 strval values.\n"), 1) << log.text();
    EXPECT_EQ(log.count(MESSAGE_DEBUG, "is_attr_of (10003) 'platform' is 72 bytes. 101\n"), 1) << log.text();
    EXPECT_EQ(log.count(MESSAGE_DEBUG, "is_attr_of (10004) 'local_to' is 72 bytes. 801\n"), 1);
    EXPECT_FALSE(log.has(MESSAGE_DEBUG, "'modifiable_in' is"));
    EXPECT_FALSE(log.has(MESSAGE_DEBUG, "'created_in' is"));
    int updates = 0;
    for (int i = 0; i < ora_trace_count(); i++)
        if (std::string(ora_trace_get(i)) == "update attrib  set strval=:b0 where (is_attr_of=:b1 and name=:b2)")
            updates++;
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(Dbu_intransac(), 0);
}

/* The full values are read ahead in one walk: no look-up per value. */
TEST_P(Strval, FullValuesAreReadInOneWalk)
{
    MessageLog log;
    ora_trace_start();
    ASSERT_EQ(check_and_expand_strval(), 1) << log.text();
    ora_trace_stop();
    int lookups = 0;
    // Searching backwards from position 0 tests for a prefix, so a look-up is counted whatever
    // follows this beginning.
    for (int i = 0; i < ora_trace_count(); i++)
        if (std::string(ora_trace_get(i)).rfind("select textval from attrib where name = :v1", 0) == 0)
            lookups++;
    EXPECT_EQ(lookups, 0);
    // Checked along with the count, as a walk that skipped values would also show no look-ups.
    EXPECT_EQ(strval(10021), rep(72, 'l'));
    EXPECT_EQ(log.count(MESSAGE_INFO, " Expand 5 strval values.\n"), 1) << log.text();
}

TEST_P(Strval, AFailureKeepsTheValuesExpandedBeforeIt)
{
    ora_fault_inject("update attrib  set strval=:b0", 3, -1653);
    {
        MessageLog log;
        EXPECT_EQ(check_and_expand_strval(), 0);
        EXPECT_EQ(log.count(MESSAGE_ERROR, "update attrib failed. failed (-1653)\n"), 1) << log.text();
    }
    EXPECT_EQ(Dbu_intransac(), 0);
    int expanded = 0;
    // Attribute 10022 is left out because its 64 characters look the same before and after. Two
    // grown values are expected from the two updates that succeed, so its row must not be among
    // the first two taken.
    for (int id : {10010, 10020, 10021, 10024})
        if (strval(id).size() > 64)
            expanded++;
    EXPECT_EQ(expanded, 2);
    ora_fault_clear();
    MessageLog log;
    ASSERT_EQ(check_and_expand_strval(), 1);
    EXPECT_EQ(strval(10021), rep(72, 'l'));
    EXPECT_EQ(strval(10024), rep(70, 'c'));
}

TEST_P(Strval, UnreadableFullValueStopsIt)
{
    // Attribute 10024 is "created_in" of object 10006. Its strval is at the old width, so the step
    // needs the full value and has to stop when there is none, naming the object and the
    // attribute.
    ASSERT_EQ(sql_exec("update attrib set textval=NULL where id=10024"), "");
    MessageLog log;
    EXPECT_EQ(check_and_expand_strval(), 0);
    EXPECT_EQ(log.count(MESSAGE_ERROR, "fail to retrieve textval.\n"), 1) << log.text();
    EXPECT_EQ(log.count(MESSAGE_ERROR, "fail to retrieve textval for is_attr_of = 10006, name = created_in.\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, Strval, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "loaded" : "inplace"); });
