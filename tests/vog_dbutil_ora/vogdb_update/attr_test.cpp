/*
 * attr_test.cpp - the object attribute refresh (vogdb_update_ora with an
 * option): owners from the "resolver" attribute, modify times raised to the
 * newest attribute's.
 */
#include "updtest.h"

using namespace updtest;

namespace {

/* A current-shape repository whose objects 10001-10006 have the attributes
 * the test gives them and no others. */
void prepare(Repo &repo)
{
    ASSERT_EQ(repo.build("0113", false, {{"SCHEMA", "0114"}}), "");
    repo.exec("delete from " + repo.t("attrib"));
    repo.exec("update " + repo.t("compver") + " set owner = 'orig', modify_time = 1000");
}

void attr(Repo &repo, int id, int of, const char *name, const char *strval, int mtime)
{
    repo.exec("insert into " + repo.t("attrib") + " (id, name, modify_time, is_attr_of, "
              "has_attype, strval) values (" + std::to_string(id) + ", '" + name + "', " +
              std::to_string(mtime) + ", " + std::to_string(of) + ", 801, " +
              (strval ? "'" + std::string(strval) + "'" : std::string("NULL")) + ")");
}

std::string owner(Repo &repo, int id)
{
    return repo.value("select owner from " + repo.t("compver") + " where id = " +
                      std::to_string(id));
}

std::string mtime(Repo &repo, int id)
{
    return repo.value("select modify_time from " + repo.t("compver") + " where id = " +
                      std::to_string(id));
}

} // namespace

TEST(UpdateAttr, OwnersAndModifyTimes)
{
    NEED_SANDBOX();
    Repo repo("attr");
    prepare(repo);
    attr(repo, 1, 10001, "resolver", "zoe", 1500);
    attr(repo, 2, 10001, "colour", "red", 2500);
    attr(repo, 3, 10002, "resolver", "<Uninitialized>", 1200);
    attr(repo, 4, 10003, "resolver", nullptr, 900);
    attr(repo, 5, 10003, "colour", "blue", 1001);
    attr(repo, 6, 10004, "colour", "green", 999);     /* older: untouched */
    attr(repo, 7, 10005, "colour", "grey", 1000);     /* as old: untouched */

    RunResult r = update({repo.name(), "-a"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Update owner attribute for objects\n"
                     "Update modify time for objects\n"
                     "Updated a total of 3 objects\n"
                     "Database attribute update completed successfully.\n");
    EXPECT_EQ(owner(repo, 10001), "zoe");
    EXPECT_EQ(owner(repo, 10002), "orig");
    EXPECT_EQ(owner(repo, 10003), "orig");
    EXPECT_EQ(mtime(repo, 10001), "2500");
    EXPECT_EQ(mtime(repo, 10002), "1200");
    EXPECT_EQ(mtime(repo, 10003), "1001");
    EXPECT_EQ(mtime(repo, 10004), "1000");
    EXPECT_EQ(mtime(repo, 10005), "1000");
    EXPECT_EQ(mtime(repo, 10006), "1000");
}

/* Nothing qualifies for either pass: nothing to do is not a failure. */
TEST(UpdateAttr, NothingToDo)
{
    NEED_SANDBOX();
    Repo repo("attr0");
    prepare(repo);
    attr(repo, 1, 10001, "resolver", "<Uninitialized>", 10);
    RunResult r = update({repo.name(), "-x"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Updated a total of 0 objects\n"));
    EXPECT_TRUE(contains(r.out, "Database attribute update completed successfully.\n"));
    EXPECT_EQ(owner(repo, 10001), "orig");
}

/* Two resolver attributes on one object make the owner update fail; no
 * owner changes, and the program ends with status 1. */
TEST(UpdateAttr, TwoResolversFailTheOwnerPass)
{
    NEED_SANDBOX();
    Repo repo("attr2");
    prepare(repo);
    repo.exec("drop index " + repo.t("attrib_is_attr_of"));
    attr(repo, 1, 10001, "resolver", "zoe", 1500);
    attr(repo, 2, 10002, "resolver", "amy", 1500);
    attr(repo, 3, 10002, "resolver", "ben", 1500);
    RunResult r = update({repo.name(), "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR:  update compver failed (-1427)\n")) << r.err;
    EXPECT_FALSE(contains(r.out, "completed successfully"));
    EXPECT_EQ(owner(repo, 10001), "orig");
    EXPECT_EQ(owner(repo, 10002), "orig");
    EXPECT_EQ(mtime(repo, 10001), "1000");
}
