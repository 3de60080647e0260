/*
 * The old-schema repositories themselves: every generation builds in place
 * and after a load, with the shape and rows its migrations expect.
 */
#include <gtest/gtest.h>

#include "dbtest.h"
#include "oldschema.h"
#include "oraclient.h"

using namespace vogtest;

class OldSchemaFixture : public DbTest, public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(OldSchemaFixture, Builds)
{
    const auto &[gen, after_load] = GetParam();
    ASSERT_EQ(oldschema_load(gen, after_load), "");
    EXPECT_EQ(sql_long("select count(*) from compver"), 6);
    EXPECT_GT(sql_long("select count(*) from attrib"), 0);
    /* Release: control row 1; schema: row 3 (4.2.1 after a load: the release
     * as the loader stamps it; in place: none). */
    EXPECT_NE(sql_long("select count(*) from control where id=1"), 0);
    long has_schema = sql_long("select count(*) from control where id=3");
    EXPECT_EQ(has_schema, gen == "r421" && !after_load ? 0 : 1);
    /* Sequences lie past the ids. */
    EXPECT_GT(sql_long("select ATTRIB_SEQ.nextval from dual"), sql_long("select max(id) from attrib"));
    if (after_load) {
        /* The loader's tables: current shape, only the identifier indexes. */
        EXPECT_TRUE(index_exists(schema().name(), "cv_id"));
        EXPECT_FALSE(index_exists(schema().name(), "cv_name"));
        EXPECT_EQ(sql_long("select count(acc_key_19) from compver"), 0);
    } else {
        EXPECT_TRUE(index_exists(schema().name(), "cv_name"));
    }
}

static std::vector<std::tuple<std::string, bool>> all_cases()
{
    std::vector<std::tuple<std::string, bool>> v;
    for (const auto &g : oldschema_generations()) {
        v.emplace_back(g, false);
        v.emplace_back(g, true);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Generations, OldSchemaFixture, ::testing::ValuesIn(all_cases()),
                         [](const auto &info) {
                             return "g" + std::get<0>(info.param) + (std::get<1>(info.param) ? "_loaded" : "_inplace");
                         });

TEST_F(DbTest, OldSchemaShapesDiffer)
{
    /* In place the 4.2.1 tables have their old shape. */
    ASSERT_EQ(oldschema_load("r421", false), "");
    EXPECT_TRUE(table_exists("element"));
    EXPECT_TRUE(table_exists("product"));
    EXPECT_FALSE(table_exists("release"));
    EXPECT_FALSE(table_exists("acckeys"));
    EXPECT_EQ(sql_long("select count(create_time) from relate"), SQL_NONE);
    EXPECT_TRUE(index_exists(schema().name(), "attrib_floatval"));
    EXPECT_TRUE(index_exists(schema().name(), "cv_has_cvtype"));
    /* Variables: the release can be chosen. */
}

TEST_F(DbTest, OldSchemaVariables)
{
    ASSERT_EQ(oldschema_load("r421", false, {{"RELEASE", "4.3"}}), "");
    auto rows = sql_rows("select info from control where id=1", 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "4.3");
}
