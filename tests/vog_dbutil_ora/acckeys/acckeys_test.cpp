/*
 * Acceleration keys against the server: the configuration in the control
 * rows, the rebuild of a key column (chunked clearing, plain, missing and
 * possibly cut values, progress dots, failures) and the acckeys repair.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db_table.h"
#include "dbi_acckey_rebuild.h"
#include "dbi_acckeys.h"
#include "dbu_util.h"
#include "../dba/repo_fixture.h"
#include "tablem.h"
#include "testsupport.h"

namespace {

void control(int id, const std::string &info)
{
    ASSERT_EQ(h5::exec("insert into control (id, nextid, info) values (" + std::to_string(id) + ", 0, '" + info + "')"), 0);
}

std::string info_of(int id)
{
    return h5::text("select info into :b0 from control where id = " + std::to_string(id));
}

TEST(AccKeyConfig, OldSchemaUsesTheDefaults)
{
    h5::Repo repo;
    control(3, "0111");
    control(10, "something_else");
    EXPECT_EQ(Dbu_get_max_acckeys(), 8);
    EXPECT_EQ(Dbu_get_max_builtin_acckeys(), 8);
    EXPECT_EQ(Dbu_get_acc_key_field("member_status"), 0);
    EXPECT_EQ(Dbu_get_acc_key_field("case_preserved_name"), 8);
    EXPECT_EQ(Dbu_get_acc_key_field("something_else"), -1);
    EXPECT_STREQ(Dbu_get_acc_key_name(5), "completed_in");
    const char *const *d = Dbu_get_dflt_builtin_acc_attrs();
    EXPECT_STREQ(d[8], "case_preserved_name");
    EXPECT_EQ(d[9], nullptr);
}

TEST(AccKeyConfig, ListsStopAtTheFirstEmptyRow)
{
    h5::Repo repo;
    control(3, "0112");
    const char *names[] = {"a0", "a1", "a2", "a3", "a4"};
    for (int i = 0; i < 5; i++)
        control(10 + i, names[i]);
    control(16, "ignored");
    control(50, "c0");
    control(51, "c1");
    EXPECT_EQ(Dbu_get_max_builtin_acckeys(), 4);
    EXPECT_EQ(Dbu_get_max_acckeys(), 6);
    EXPECT_EQ(Dbu_get_acc_key_field("ignored"), -1);
    EXPECT_EQ(Dbu_get_acc_key_field("c1"), 6);
    EXPECT_STREQ(Dbu_get_acc_key_name(5), "c0");

    char buf[100];
    EXPECT_EQ(Dbu_get_acc_attrs(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "BUILT-IN: a0,a1,a2,a3,a4 USER DEFINED: c0,c1");
    vogtest::Capture err(2);
    EXPECT_EQ(Dbu_get_acc_attrs(buf, 30), 0);
    EXPECT_EQ(err.text(), "ERROR:  Buffer too small (30).");

    vogtest::Capture e2(2);
    EXPECT_EQ(Dbu_set_builtin_acc_attr(7, "x"), 0);
    EXPECT_EQ(Dbu_set_builtin_acc_attr(40, "x"), 0);
    EXPECT_EQ(Dbu_set_builtin_acc_attr(-1, "x"), 0);
    EXPECT_EQ(e2.text(), "ERROR:  Missing default acc keys. Deafult acc keys must be set in order.\n"
                         "ERROR:  Illegal default acc key index value 40.\n"
                         "ERROR:  Illegal default acc key index value -1.\n");
    EXPECT_EQ(Dbu_set_builtin_acc_attr(5, "a5"), 1);
    EXPECT_EQ(info_of(15), "a5");
    EXPECT_EQ(Dbu_get_acc_key_field("c0"), 6);

    EXPECT_EQ(Dbu_remove_all_custom_acc_attrs(), 1);
    EXPECT_EQ(info_of(50), "<none>");
    EXPECT_EQ(Dbu_get_max_acckeys(), 5);
    EXPECT_EQ(Dbu_reset_builtin_acc_attrs(), 1);
    EXPECT_EQ(info_of(18), "case_preserved_name");
    EXPECT_EQ(info_of(16), "crstatus");
    EXPECT_EQ(Dbu_remove_builtin_acc_attrs(), 1);
    EXPECT_EQ(h5::value("select count(*) into :b0 from control where id >= 10"), 0);
    EXPECT_EQ(Dbu_get_max_acckeys(), -1);
}

TEST(AccKeyConfig, NoMoreCustomAttributesThanKeyColumns)
{
    h5::Repo repo;
    control(3, "0114");
    ASSERT_EQ(Dbu_reset_builtin_acc_attrs(), 1);   /* keys 0-8 */
    for (int j = 0; j < 11; j++) {
        ASSERT_EQ(Dbu_add_custom_acc_attr(("c" + std::to_string(j)).c_str()), 1) << j;
    }
    EXPECT_EQ(Dbu_get_acc_key_field("c0"), 9);
    EXPECT_EQ(Dbu_get_acc_key_field("c10"), 19);
    vogtest::Capture err(2);
    EXPECT_EQ(Dbu_add_custom_acc_attr("c11"), 0);
    EXPECT_NE(err.text().find("No acc key left for attribute c11"), std::string::npos);
    EXPECT_EQ(info_of(61), "<none>");
    EXPECT_EQ(Dbu_get_max_acckeys(), 19);
    EXPECT_DEATH(Dbu_get_acc_key_name(20), "key <= dbu_get_max_acckeys\\(\\)");
    EXPECT_DEATH(Dbu_get_acc_key_name(-1), "key >= 0");
}

/* ---- the rebuild ------------------------------------------------------------ */

std::string asc(const std::string &s)
{
    std::string out = "l" + std::to_string(s.size()) + ",";
    for (char c : s)
        out += c == '\'' ? std::string("'G") : std::string(1, c);
    return out;
}

void object(int id)
{
    ASSERT_EQ(h5::exec("insert into compver (id, name) values (" + std::to_string(id) + ", 'o" + std::to_string(id) + "')"), 0);
}

/* An attribute row; strval "<null>" for NULL, textval empty for NULL. */
void attr(int id, int of, const std::string &name, const std::string &strval, const std::string &textval = "")
{
    std::string sv = strval == "<null>" ? "NULL" : "'" + strval + "'";
    std::string tv = textval.empty() ? "NULL" : "'" + textval + "'";
    ASSERT_EQ(h5::exec("insert into attrib (id, name, strval, textval, is_attr_of) values (" + std::to_string(id) +
                       ", '" + name + "', " + sv + ", " + tv + ", " + std::to_string(of) + ")"), 0);
}

long key_of(int cv, int n)
{
    return h5::value("select acc_key_" + std::to_string(n) + " into :b0 from compver where id = " + std::to_string(cv));
}

TEST(AccKeyRebuild, EmptyRepository)
{
    h5::Repo repo;
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "Creating acceleration keys for attribute platform  Done\n");
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys"), 0);
}

TEST(AccKeyRebuild, PlainAndMissingValuesWithProgress)
{
    h5::Repo repo;
    for (int i = 1; i <= 250; i++)
        object(i);
    object(2000);
    object(2001);
    /* 250 objects share one plain value; 2000 has an old key and no attribute. */
    for (int i = 1; i <= 250; i++)
        attr(20000 + i, i, "platform", "sun4");
    attr(30001, 2001, "platform", "<null>");
    ASSERT_EQ(h5::exec("update compver set acc_key_4 = 999 where id = 2000"), 0);

    h5::Trace trace;
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r.rc, 1) << r.err;
    /* Commits after the 100th and 200th object and at the end of each value. */
    const std::string &o = r.out;
    EXPECT_EQ(o, "Creating acceleration keys for attribute platform .... Done\n");
    /* The column is cleared in three chunks: 0, 1000 and 2000. */
    EXPECT_EQ(trace.count_prefix("update compver set acc_key_4 = :v1 where acc_key_4 is not null"), 3);

    long k = key_of(1, 4);
    EXPECT_GE(k, 10001);
    EXPECT_EQ(key_of(250, 4), k);
    EXPECT_EQ(key_of(2000, 4), -1);  /* the chunk holding the largest id was cleared */
    long kn = key_of(2001, 4);
    EXPECT_GE(kn, 10001);
    EXPECT_NE(kn, k);
    EXPECT_EQ(h5::value("select acc_key into :b0 from acckeys where attr_name = 'platform' and attr_value is null"), kn);
    EXPECT_EQ(h5::value("select acc_key into :b0 from acckeys where attr_value = 'sun4'"), k);

    /* A second run finds the keys it made. */
    auto r2 = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r2.rc, 1);
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys"), 2);
    EXPECT_EQ(key_of(1, 4), k);
}

/* The objects of a value get their key in batches that end at the commit
 * points: a failure at the 150th object leaves exactly the first hundred
 * committed, as one update per object does. */
TEST(AccKeyRebuild, FailureInsideABatchKeepsTheCommitPoints)
{
    h5::Repo repo;
    for (int i = 1; i <= 250; i++) {
        object(i);
        attr(20000 + i, i, "platform", "sun4");
    }
    ora_fault_inject("update compver set acc_key_4 = :v1 where id = :v2", 150, -1031);
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    ora_fault_clear();
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("update get_cvs_w_attr_c failed (-1031)\n"), std::string::npos) << r.err;
    EXPECT_EQ(Dbu_intransac(), 0);
    EXPECT_EQ(h5::value("select count(acc_key_4) into :b0 from compver"), 100);
    long k = h5::value("select acc_key into :b0 from acckeys where attr_value = 'sun4'");
    EXPECT_EQ(h5::value("select count(*) into :b0 from compver where acc_key_4 = " + std::to_string(k)), 100);

    r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(h5::value("select count(*) into :b0 from compver where acc_key_4 = " + std::to_string(k)), 250);
}

/* The keys of a pass are held and written at its end: an object that is
 * not in compver still fails the pass at its own commit point (1403), and
 * the keys of the commit points before it are there, as one update per
 * object left them. */
TEST(AccKeyRebuild, HeldKeysAreWrittenUpToAMissingObject)
{
    h5::Repo repo;
    for (int i = 1; i <= 250; i++) {
        object(i);
        attr(20000 + i, i, "platform", "sun4");
    }
    attr(20251, 9999, "platform", "sun4");   /* the 251st object is not there */
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("update get_cvs_w_attr_c failed (1403)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Creating acceleration keys for attribute platform ..");
    EXPECT_EQ(Dbu_intransac(), 0);
    long k = h5::value("select acc_key into :b0 from acckeys where attr_value = 'sun4'");
    EXPECT_EQ(h5::value("select count(acc_key_4) into :b0 from compver"), 200);
    EXPECT_EQ(h5::value("select count(*) into :b0 from compver where acc_key_4 = " + std::to_string(k) +
                        " and id <= 200"), 200);
}

/* A failure between two values (no transaction open, its status still
 * set) leaves the keys of the value before it written. */
TEST(AccKeyRebuild, HeldKeysAreWrittenAfterAFailureBetweenValues)
{
    h5::Repo repo;
    for (int i = 1; i <= 300; i++) {
        object(i);
        attr(20000 + i, i, "platform", i % 2 ? "a" : "b");
    }
    ora_fault_inject("select acc_key from acckeys where attr_name = :v1 and attr_value = :v2", 2, -1031);
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    ora_fault_clear();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "ERROR:  open get_acc_key_c failed (-1031)\n");
    EXPECT_EQ(Dbu_intransac(), 0);
    EXPECT_EQ(h5::value("select count(acc_key_4) into :b0 from compver"), 150);
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys"), 1);
}

TEST(AccKeyRebuild, PossiblyCutValues)
{
    h5::Repo repo;
    std::string head(72, 'x');
    std::string long1 = head + std::string(700, 'a');          /* 772 characters */
    std::string long2 = head + std::string(628, 'a') + "bbb";  /* equal in the first 700 */
    std::string s71(71, 'y');
    for (int i = 1; i <= 6; i++)
        object(i);
    attr(101, 1, "local_to", head, asc(long1));
    attr(102, 2, "local_to", head, asc(long2));
    attr(103, 3, "local_to", s71);
    attr(104, 4, "local_to", head, "a42");              /* an integer: skipped */
    attr(105, 5, "local_to", head, "o" + asc(long1));   /* a generic holding the string */

    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("local_to", 2); });
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("WARNING:  blob data is longer than 700\n"), std::string::npos) << r.err;
    long k1 = key_of(1, 2);
    EXPECT_GE(k1, 10001);
    EXPECT_EQ(key_of(2, 2), k1);          /* one key for the two values */
    EXPECT_EQ(key_of(5, 2), k1);
    EXPECT_EQ(key_of(4, 2), -1);
    EXPECT_EQ(key_of(6, 2), -1);
    EXPECT_GE(key_of(3, 2), 10001);
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys where attr_value = '" + long1.substr(0, 700) + "'"), 1);
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys where attr_value = '" + s71 + "'"), 1);
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys"), 2);
}

/* What a rebuild of acc_key_2 left: every object's key and every acckeys
 * row, keys taken relative to the first key drawn, so that two runs from
 * the same start compare row by row. */
std::string rebuilt_state()
{
    const std::string base = "(select coalesce(min(acc_key), 0) from acckeys)";
    return h5::text("select string_agg(id || '=' || coalesce((acc_key_2 - " + base +
                    ")::text, '-'), ',' order by id) into :b0 from compver") +
           " | " +
           h5::text("select string_agg((acc_key - " + base +
                    ") || ':' || attr_name || ':' || coalesce(md5(attr_value), '-'), ',' order by "
                    "acc_key) into :b0 from acckeys");
}

/* The objects of a 72-character strval grouped by their text end exactly
 * as the walk over the objects for every textval row does, with one textval
 * read per object instead of one per object and row. */
TEST(AccKeyRebuild, GroupedCutValuesMatchTheWalkPerRow)
{
    std::string head(72, 'x'), other(72, 'y');
    std::string long1 = head + std::string(700, 'a');
    std::string long2 = head + std::string(628, 'a') + "bbb";   /* same key as long1 */
    std::string long3 = head + "ccc";
    enum Kind { ALL_ROWS, NULL_TEXTVAL, NO_OWNER };
    for (Kind kind : {ALL_ROWS, NULL_TEXTVAL, NO_OWNER}) {
        SCOPED_TRACE(kind);
        h5::Repo repo;
        int id = 100;
        for (int i = 1; i <= 260; i++)
            object(i);
        /* 105 objects (20 for the failures), most of long1, interleaved with
         * long2, long3, a generic and an integer. */
        int n = kind == ALL_ROWS ? 105 : 20;
        for (int i = 1; i <= n; i++) {
            std::string tv = i % 5 == 0 ? asc(long2) : i % 7 == 0 ? asc(long3)
                           : i % 11 == 0 ? "o" + asc(long1) : i % 13 == 0 ? "a42" : asc(long1);
            attr(++id, i, "local_to", head, tv);
        }
        attr(++id, 201, "local_to", other, asc(other + "1"));
        attr(++id, 202, "local_to", other, asc(other + "2"));
        attr(++id, 203, "local_to", other, asc(other + "1"));
        for (int i = 204; i <= 250; i++)
            attr(++id, i, "local_to", i % 2 ? "plain" : "<null>");
        if (kind == NO_OWNER)
            attr(++id, 777, "local_to", other, asc(other + "3"));
        if (kind == NULL_TEXTVAL)
            attr(++id, 251, "local_to", head);

        h5::Trace grouped_trace;
        auto grouped = h5::captured([] { return Dbu_rebuilt_acc_key("local_to", 2); });
        std::string grouped_state = rebuilt_state();
        int grouped_reads = grouped_trace.count_prefix(
            "select textval from attrib where name = :v1 and strval = :v2 and is_attr_of = :v3");

        ASSERT_EQ(h5::exec("update compver set acc_key_2 = null"), 0);
        ASSERT_EQ(h5::exec("delete from acckeys"), 0);
        size_t before = Dbu_set_acc_key_text_budget(0);
        h5::Trace walk_trace;
        auto walk = h5::captured([] { return Dbu_rebuilt_acc_key("local_to", 2); });
        Dbu_set_acc_key_text_budget(before);
        int walk_reads = walk_trace.count_prefix(
            "select textval from attrib where name = :v1 and strval = :v2 and is_attr_of = :v3");

        EXPECT_EQ(grouped.rc, walk.rc) << grouped.err << walk.err;
        EXPECT_EQ(grouped_state.find('<'), std::string::npos) << grouped_state;
        EXPECT_EQ(grouped_state, rebuilt_state());
        EXPECT_EQ(Dbu_intransac(), 0);
        if (kind == ALL_ROWS) {
            EXPECT_EQ(walk.rc, 1);
            EXPECT_EQ(grouped.out.rfind("Creating acceleration keys for attribute local_to ", 0), 0u);
            EXPECT_EQ(grouped.out.substr(grouped.out.size() - 6), " Done\n");
            /* Every object's textval once, against once per object and row. */
            EXPECT_EQ(grouped_reads, 108);
            EXPECT_GT(walk_reads, 80 * 100);
        } else if (kind == NULL_TEXTVAL) {
            EXPECT_EQ(walk.rc, 0);
            for (const h5::Output *o : {&grouped, &walk})
                EXPECT_NE(o->err.find("ERROR:  fail to retrive textval\nERROR:  dutl_asc2dval failed\n"),
                          std::string::npos) << o->err;
            EXPECT_NE(grouped.err.find("fail to retrive textval1\n"), std::string::npos);
        } else {
            EXPECT_EQ(walk.rc, 0);
            for (const h5::Output *o : {&grouped, &walk})
                EXPECT_NE(o->err.find("update get_cvs_w_attr_c failed (1403)\n"), std::string::npos)
                    << o->err;
        }
    }
}

/* A round writes compver once for its passes and ends as the passes one
 * after another do: old keys cleared from id 0 up and kept below it, the
 * later of two values of one object, and after a failing pass what its
 * commit points and the passes before it left.  A small budget makes the
 * round write in the middle of its passes. */
TEST(AccKeyRebuild, RoundEndsAsThePassesOneByOne)
{
    enum Kind { WHOLE, SMALL_BUDGET, FAILING, TWO_OBJECTS_ONE_ID };
    const std::pair<const char *, int> passes[] = {{"platform", 4}, {"crstatus", 6}, {"created_in", 3}};
    for (Kind kind : {WHOLE, SMALL_BUDGET, FAILING, TWO_OBJECTS_ONE_ID}) {
        SCOPED_TRACE(kind);
        std::string state[2], said[2];
        for (int in_round = 0; in_round < 2; in_round++) {
            h5::Repo repo;
            int id = 20000;
            for (int i : {-5, 0, 1500})
                object(i);
            for (int i = 1; i <= 300; i++) {
                object(i);
                attr(++id, i, "platform", i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "c");
                if (i <= 150)
                    attr(++id, i, "crstatus", "open");
                if (i >= 100)
                    attr(++id, i, "created_in", "p" + std::to_string(i % 4));
            }
            attr(++id, 7, "platform", "z");      /* a second value: the later key stays */
            attr(++id, -5, "platform", "a");
            attr(++id, 0, "crstatus", "<null>");
            if (kind == FAILING)
                attr(++id, 9999, "crstatus", "open");   /* no such object: 1403 */
            ASSERT_EQ(h5::exec("update compver set acc_key_4 = 999 where id = 1500"), 0);
            ASSERT_EQ(h5::exec("update compver set acc_key_6 = 77 where id = -5"), 0);
            ASSERT_EQ(h5::exec("update compver set acc_key_3 = 55 where id = 0"), 0);
            if (kind == TWO_OBJECTS_ONE_ID) {
                object(-5);   /* a second object of id -5, with a key of its own */
                ASSERT_EQ(h5::exec("update compver set acc_key_6 = 78 where id = -5 and acc_key_6 is null"), 0);
            }

            size_t budget = Dbu_set_acc_key_round_budget(kind == SMALL_BUDGET ? 40 : (size_t)1 << 21);
            auto r = h5::captured([&] {
                if (in_round)
                    Dbu_acc_key_round_begin();
                for (const auto &p : passes)
                    if (!Dbu_rebuilt_acc_key(p.first, p.second))
                        return 0;
                return Dbu_acc_key_round_end();
            });
            Dbu_set_acc_key_round_budget(budget);
            EXPECT_EQ(Dbu_intransac(), 0);
            said[in_round] = std::to_string(r.rc) + "|" + r.out + "|" + r.err;
            /* keys by what they stand for: the order the values are drawn
             * in follows the server's plans */
            auto key = [](const char *n) {
                return std::string("case when a") + n + ".acc_key is not null then 'k:' || coalesce(a" + n +
                       ".attr_value, '<null>') else coalesce(c.acc_key_" + n + "::text, '-') end";
            };
            state[in_round] =
                h5::text("select string_agg(c.id || '=' || " + key("3") + " || '/' || " + key("4") +
                         " || '/' || " + key("6") + ", ',' order by c.id, c.acc_key_6) into :b0 from compver c "
                         "left join acckeys a3 on a3.acc_key = c.acc_key_3 "
                         "left join acckeys a4 on a4.acc_key = c.acc_key_4 "
                         "left join acckeys a6 on a6.acc_key = c.acc_key_6") +
                " | " +
                h5::text("select string_agg(attr_name || ':' || coalesce(attr_value, '-'), ',' order by "
                         "attr_name, attr_value) into :b0 from acckeys");
        }
        EXPECT_EQ(said[1], said[0]);
        EXPECT_EQ(state[1], state[0]);
        EXPECT_EQ(said[0].substr(0, 2), kind == FAILING ? "0|" : "1|") << said[0];
        /* the old keys: cleared at 0 and 1500, kept at -5 */
        EXPECT_NE(state[0].find("-5="), std::string::npos);
        EXPECT_NE(state[0].find(kind == TWO_OBJECTS_ONE_ID ? "/78,0=" : "/77,0="), std::string::npos) << state[0];
        EXPECT_NE(state[0].find("1500=-/-/-"), std::string::npos) << state[0];
    }
}

TEST(AccKeyRebuild, ObjectWithoutOwnerEndsTheWalk)
{
    h5::Repo repo;
    object(1);
    ASSERT_EQ(h5::exec("insert into attrib (id, name, strval) values (100, 'platform', 'sun4')"), 0);
    attr(101, 1, "platform", "sun4");
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r.rc, 1) << r.err;
    /* The objects come in no set order: the row without owner may end the walk
     * before object 1 or after it, but never fails the rebuild. */
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys"), 1);
}

TEST(AccKeyRebuild, CutValueWithoutTextval)
{
    h5::Repo repo;
    object(1);
    attr(101, 1, "crstatus", std::string(72, 'z'));
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("crstatus", 6); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "ERROR:  fail to retrive textval\nERROR:  dutl_asc2dval failed\n");
}

TEST(AccKeyRebuild, Failures)
{
    h5::Repo repo;
    object(1);
    attr(101, 1, "platform", "sun4");
    attr(102, 77, "platform", "hp");   /* names no object */
    auto r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("update get_cvs_w_attr_c failed (1403)\n"), std::string::npos) << r.err;
    EXPECT_EQ(Dbu_intransac(), 0);

    r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 25); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("prepare clear_acc_key failed ("), std::string::npos) << r.err;

    /* A failed max(id) query fails the rebuild instead of skipping the clearing. */
    ora_fault_inject("select max(id) into", 1, -942);
    r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    ora_fault_clear();
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("failed (-942)"), std::string::npos) << r.err;

    ora_fault_inject("insert into acckeys", 1, -1);
    r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", 4); });
    ora_fault_clear();
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("insert acceleration key failed (-1)\n"), std::string::npos) << r.err;
    EXPECT_EQ(Dbu_intransac(), 0);

    r = h5::captured([] { return Dbu_rebuilt_acc_key("platform", -1); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("Illegal acc key number -1."), std::string::npos);
}

TEST(AccKeyRebuild, OpenTransactionStopsTheProcess)
{
    int tx = Dbu_start();
    ASSERT_EQ(tx, 1);
    EXPECT_DEATH(Dbu_rebuilt_acc_key("platform", 4), "Assertion failed: tx_level == 0");
    Dbu_cancel(tx);
}

TEST(AccKeyRebuild, CustomAttributesAndAcckeysRepair)
{
    h5::Repo repo;
    control(3, "0114");
    ASSERT_EQ(Dbu_reset_builtin_acc_attrs(), 1);
    object(1);
    object(2);
    attr(101, 1, "platform", "sun4");
    attr(102, 1, "owner_site", "paris");
    attr(103, 2, "owner_site", "rome");
    auto r = h5::captured([] { return Dbu_set_custom_acc_attrs("owner_site"); });
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_EQ(Dbu_get_acc_key_field("owner_site"), 9);
    EXPECT_GE(key_of(1, 9), 10001);
    EXPECT_NE(key_of(1, 9), key_of(2, 9));

    /* The acckeys repair without the table: warning, new table, every key again. */
    ASSERT_EQ(h5::exec("drop table acckeys"), 0);
    r = h5::captured([] { return Repair_table("acckeys"); });
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("WARNING: unable to drop table acckeys\n"), std::string::npos);
    EXPECT_EQ(info_of(10), "member_status");
    EXPECT_GE(key_of(1, 4), 10001);
    EXPECT_GE(key_of(2, 9), 10001);
    EXPECT_EQ(h5::value("select count(*) into :b0 from acckeys"), 3);

    std::string big(2001, 'a');
    r = h5::captured([&] { return Dbu_set_custom_acc_attrs(big.c_str()); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.err.find("Value too long"), std::string::npos);
    r = h5::captured([] { return Dbu_set_custom_acc_attrs(""); });
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(Dbu_get_acc_key_field("owner_site"), -1);
}

} // namespace
