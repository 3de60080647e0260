/*
 * Schema catalogue without a database: the rows' integrity, name and id
 * look-ups, the manager's name lists and the names refused before any
 * statement is built.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "db_index.h"
#include "db_table.h"
#include "indexm.h"
#include "mtx.h"
#include "tablem.h"
#include "testsupport.h"

namespace {

TEST(Catalogue, TablesHaveTheirColumnsInOrder)
{
    struct { int id; const char *name; int columns; const char *idcol; const char *seq; } want[] = {
        {1, "attrib", 10, "id", "ATTRIB_SEQ"},   {2, "bind", 7, nullptr, nullptr},
        {3, "bsite", 7, "id", "BSITE_SEQ"},      {4, "compver", 37, "id", "COMPVER_SEQ"},
        {5, "control", 3, "id", "CONTROL_SEQ"},  {6, "relate", 4, nullptr, nullptr},
        {7, "release", 2, "id", "RELEASE_SEQ"},  {8, "acckeys", 3, "acc_key", "ACCKEYS_SEQ"},
    };
    int row = 0;
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        const Dbtbl_entry_t &t = tables[row++];
        EXPECT_EQ(t.table_id, w.id);
        EXPECT_STREQ(t.name, w.name);
        EXPECT_EQ(Dbtbl_column_count(w.id), w.columns);
        EXPECT_EQ(t.columns[w.columns].name, nullptr);
        EXPECT_STREQ(Dbtbl_name(w.id), w.name);
        EXPECT_EQ(Dbtbl_identify(w.name), w.id);
        if (w.idcol) {
            EXPECT_STREQ(t.id_column, w.idcol);
            EXPECT_STREQ(t.sequence, w.seq);
        } else {
            EXPECT_EQ(t.id_column, nullptr);
            EXPECT_EQ(t.sequence, nullptr);
        }
        std::set<std::string> seen;
        for (int c = 0; c < w.columns; c++) {
            EXPECT_TRUE(seen.insert(t.columns[c].name).second) << t.columns[c].name;
        }
    }
    EXPECT_EQ(tables[8].name, nullptr);
    EXPECT_EQ(tables[8].table_id, 9);

    /* A few type texts exactly as the repository has them. */
    EXPECT_STREQ(tables[0].columns[7].type, "float(126)");
    EXPECT_STREQ(tables[0].columns[3].type, "clob");
    EXPECT_STREQ(tables[0].columns[4].type, "blob");
    EXPECT_STREQ(tables[7].columns[1].type, "varchar(32)");
    EXPECT_STREQ(tables[7].columns[2].type, "varchar(700)");
    EXPECT_STREQ(tables[3].columns[36].name, "acc_key_19");
    EXPECT_STREQ(tables[3].columns[9].type, "varchar2(180)");
}

TEST(Catalogue, IndexRowsMatchTheirIdsAndTables)
{
    EXPECT_EQ(MAX_NUM_INDEXES, 51);
    EXPECT_STREQ(indexes[0].name, "");
    EXPECT_EQ(indexes[0].index_id, 0);
    EXPECT_EQ(indexes[51].name, nullptr);
    EXPECT_EQ(indexes[51].index_id, 51);
    for (int i = 1; i <= 50; i++) {
        const Dbinx_entry_t &x = indexes[i];
        SCOPED_TRACE(x.name);
        EXPECT_EQ(x.index_id, i);
        EXPECT_EQ(Dbinx_identify(x.name), i);
        int tid = Dbtbl_identify(x.table);
        ASSERT_GT(tid, 0);
        /* Every column of the list exists in its table. */
        std::string cols = x.columns;
        size_t pos = 0;
        while (pos < cols.size()) {
            size_t comma = cols.find(',', pos);
            std::string c = cols.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            while (!c.empty() && c[0] == ' ')
                c.erase(0, 1);
            bool found = false;
            for (int k = 0; tables[tid - 1].columns[k].name; k++)
                found |= c == tables[tid - 1].columns[k].name;
            EXPECT_TRUE(found) << c;
            pos = comma == std::string::npos ? cols.size() : comma + 1;
        }
    }
    EXPECT_STREQ(Dbinx_name(23), "cv_acc_key_0");
    EXPECT_STREQ(indexes[42].columns, "acc_key_19");
    EXPECT_STREQ(indexes[14].columns, "name, cvtype, subsystem, version");
    int unique = 0;
    for (int i = 1; i <= 50; i++)
        unique += indexes[i].unique > 0;
    EXPECT_EQ(unique, 11);
}

TEST(Catalogue, IdentifyNamesAndLists)
{
    EXPECT_EQ(Dbtbl_identify(nullptr), 0);
    EXPECT_EQ(Dbtbl_identify(""), 0);
    EXPECT_EQ(Dbtbl_identify("element"), -1);
    EXPECT_EQ(Dbtbl_identify("ATTRIB"), -1);
    EXPECT_EQ(Dbtbl_identify("acckeys"), 8);
    EXPECT_EQ(Dbinx_identify(nullptr), 0);
    EXPECT_EQ(Dbinx_identify(""), 0);
    EXPECT_EQ(Dbinx_identify("cv_nothing"), -1);
    EXPECT_STREQ(Dbinx_name(0), "");
    EXPECT_STREQ(Dbinx_name(-1), "");

    const int *all = Dbtbl_identify_all();
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(all[i], i + 1);
    }
    EXPECT_EQ(all[8], 0);

    const int *rel = Dbinx_identify_by_table("relate");
    EXPECT_EQ(rel[0], 44);
    EXPECT_EQ(rel[1], 45);
    EXPECT_EQ(rel[2], 46);
    EXPECT_EQ(rel[3], 0);
    EXPECT_EQ(Dbinx_identify_by_table("element")[0], 0);
    const int *every = Dbinx_identify_by_table(nullptr);
    int n = 0;
    while (every[n])
        n++;
    EXPECT_EQ(n, 50);
}

TEST(Catalogue, UnknownTableIdStopsTheProcess)
{
    EXPECT_DEATH(Dbtbl_name(9), "Assertion failed: FALSE, file src/dba/db_table");
    EXPECT_DEATH(Dbtbl_name(0), "Assertion failed");
    EXPECT_DEATH(Dbinx_create(51), "index_id < MAX_NUM_INDEXES");
}

TEST(Catalogue, PlainIdentifiers)
{
    struct { const char *name; int ok; } cases[] = {
        {"attrib", 1}, {"newcompver", 1}, {"ops$vog_root", 1}, {"a#1", 1},
        {"abcdefghijabcdefghijabcdefghij", 1}, {"abcdefghijabcdefghijabcdefghijk", 0},
        {"", 0}, {"1abc", 0}, {"_abc", 0}, {"a b", 0}, {"a;drop table x", 0}, {"a'b", 0},
        {"a\"b", 0}, {"a-b", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Dbtbl_is_identifier(c.name), c.ok) << c.name;
    }
    EXPECT_EQ(Dbtbl_is_identifier(nullptr), 0);
}

TEST(Managers, FailedListAllocationIsTriedAgain)
{
    if (getenv("H5_LIST_CHILD")) {
        /* A fresh process: the lists are allocated at their first call. */
        for (long nth : {1L, 2L, 30L, 52L}) {
            Mtx_fail_nth(nth, 1);
            vogtest::Capture err(2);
            char **l = Get_index_all();
            Mtx_fail_nth(0, 0);
            std::string e = err.text();
            if (l != nullptr)
                break;   /* nth lies past what the list needs */
            if (e.find("ERROR: out of memory\n") == std::string::npos)
                return (void)(ADD_FAILURE() << nth << ": " << e);
        }
        char **l = Get_index_all();
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l[12], "cv_id");
        Mtx_fail_nth(1, -1);
        vogtest::Capture err(2);
        char **t = Get_table_all();
        Mtx_fail_nth(0, 0);
        EXPECT_EQ(t, nullptr);
        EXPECT_NE(err.text().find("ERROR: "), std::string::npos);
        t = Get_table_all();
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t[7], "acckeys");
        /* Once allocated, a list no longer allocates. */
        Mtx_fail_nth(1, -1);
        EXPECT_NE(Get_table_all(), nullptr);
        Mtx_fail_nth(0, 0);
        return;
    }
    auto r = vogtest::run({"/proc/self/exe", "--gtest_filter=Managers.FailedListAllocationIsTriedAgain"}, "",
                          {"H5_LIST_CHILD=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(Managers, NameListsAndBackupNames)
{
    char **l = Get_index_by_table("attrib");
    ASSERT_NE(l, nullptr);
    const char *want[] = {"attrib_id", "attrib_is_attr_of", "attrib_strval", "attrib_intval",
                          "attrib_has_attype"};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(l[i], want[i]);
    }
    EXPECT_STREQ(l[5], "");
    char **again = Get_index_by_table("compver");
    EXPECT_EQ(again, l);
    EXPECT_STREQ(l[0], "cv_id");
    EXPECT_STREQ(l[30], "");   /* 10 + 20 key indexes */
    EXPECT_STREQ(l[29], "cv_acc_key_19");

    char **all = Get_index_all();
    ASSERT_NE(all, nullptr);
    EXPECT_STREQ(all[0], "attrib_id");
    EXPECT_STREQ(all[49], "acckeys_name_value");
    EXPECT_STREQ(all[50], "");

    char **t = Get_table_all();
    ASSERT_NE(t, nullptr);
    const char *tn[] = {"attrib", "bind", "bsite", "compver", "control", "relate", "release", "acckeys"};
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(t[i], tn[i]);
    }
    EXPECT_STREQ(t[8], "");

    EXPECT_STREQ(get_table_backup("relate"), "relate_a");
    EXPECT_EQ(Is_table_valid(nullptr), 1);
    EXPECT_EQ(Is_table_valid(""), 1);
    EXPECT_EQ(Is_table_valid("attrib"), 1);
    EXPECT_EQ(Is_table_valid("element"), 0);
    EXPECT_STREQ(Get_table("bsite"), "bsite");
    EXPECT_STREQ(Get_index("cv_id"), "cv_id");
    EXPECT_STREQ(Get_index(nullptr), "");
}

TEST(Managers, UnknownNamesAreReportedOnStandardError)
{
    struct { const char *what; int (*op)(); const char *line; int times; } cases[] = {
        {"drop index", [] { return Drop_index("element_id"); },
         "\nERROR: 'element_id' is not a supported index name\n\n", 1},
        {"repair index", [] { return Repair_index("element_id"); },
         "\nERROR: 'element_id' is not a supported index name\n\n", 2},
        {"create index", [] { return Create_index("element_id"); },
         "\nERROR: 'element_id' is not a supported index name\n\n", 1},
        {"create by table", [] { return Create_index_by_table("element"); },
         "\nERROR: 'element' is not a supported table name\n\n", 1},
        {"drop table", [] { return Drop_table("element"); },
         "\nERROR: 'element' is not a supported table name\n\n", 1},
        {"repair table", [] { return Repair_table("element"); },
         "\nERROR: 'element' is not a supported table name\n\n", 1},
        {"create table", [] { return Create_table("element"); },
         "\nERROR: 'element' is not a supported table name\n\n", 1},
        {"get table", [] { return Get_table("element")[0] == '\0' ? 0 : 1; },
         "\nERROR: 'element' is not a supported table name\n\n", 1},
        {"list by table", [] { return Get_index_by_table("element") ? 1 : 0; },
         "\nERROR: 'element' is not a supported table name\n\n", 1},
        /* Destructive operations refuse a missing name instead of acting on everything. */
        {"drop null", [] { return Drop_table(nullptr); }, "\nERROR: no table name given\n\n", 1},
        {"repair empty", [] { return Repair_table(""); }, "\nERROR: no table name given\n\n", 1},
        {"restore null", [] { return restore_table(nullptr, 1); }, "\nERROR: no table name given\n\n", 1},
        {"drop index null", [] { return Drop_index(nullptr); }, "\nERROR: no index name given\n\n", 1},
        {"repair index empty", [] { return Repair_index(""); }, "\nERROR: no index name given\n\n", 1},
        {"drop by table null", [] { return Drop_index_by_table(nullptr); }, "\nERROR: no table name given\n\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vogtest::Capture err(2);
        EXPECT_EQ(c.op(), 0);
        std::string text = err.text();
        std::string want;
        for (int i = 0; i < c.times; i++)
            want += c.line;
        EXPECT_EQ(text, want);
    }
}

} // namespace
