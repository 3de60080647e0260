/*
 * engine_test.cpp - the schema upgrade engine against repositories of every
 * older generation (tests/fixtures/oldschema), in place through the
 * installed vogdb_update_ora and after a load through the engine's
 * after-load mode: which steps run for each stored schema number, the data
 * they leave, the banners and refusals, the acceleration-key pass, and
 * reruns after a failure injected after each step.
 */
#include <set>
#include <sstream>

#include "updchild.h"
#include "updtest.h"

using namespace updtest;


namespace {

/* The step numbers that the engine reported as done (its debug lines). */
std::set<int> steps_done(const std::string &err)
{
    std::set<int> out;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find("Upgrade step ");
        if (p != std::string::npos)
            out.insert(atoi(line.c_str() + p + 13));
    }
    out.erase(0);
    return out;
}

std::string show(const std::set<int> &s)
{
    std::string out;
    for (int i : s)
        out += std::to_string(i) + " ";
    return out;
}

struct Generation {
    const char *gen;
    std::set<int> in_place;   /* steps after the preliminaries */
};

/* Orders of the engine's table: 1 relate create_time, 2 release and
 * is_product, 3 cv_cvtype, 4 schema 0107, 5 0106 from 0105, 6 0107 from
 * 0106, 7 automatic_task_key dropped, 8 cv_owner, 9 relate, 10 acckeys and
 * key 8, 11 built-in attributes, 14 schema 0114, 15 acceleration keys. */
const Generation generations[] = {
    {"r421", {1, 2, 3, 4, 8, 9, 10, 11, 14, 15}},
    {"0100", {2, 3, 4, 8, 9, 10, 11, 14, 15}},
    {"0102", {3, 4, 8, 9, 10, 11, 14, 15}},
    {"0104", {4, 7, 8, 9, 10, 11, 14, 15}},
    {"0105", {5, 7, 8, 9, 10, 11, 14, 15}},
    {"0106", {6, 7, 8, 9, 10, 11, 14, 15}},
    {"0109", {9, 10, 11, 14, 15}},
    {"0111", {10, 11, 14, 15}},   /* in place: the acckeys rebuild only */
    {"0112", {14, 15}},
};

/* After a load: no cv_cvtype and cv_owner rework, and schema 0111 needs
 * no acckeys rebuild. */
std::set<int> after_load_steps(const Generation &g)
{
    std::set<int> s = g.in_place;
    s.erase(3);
    s.erase(8);
    if (std::string(g.gen) == "0111")
        s.erase(10);
    return s;
}

const char *const default_keys[] = {"member_status", "created_in",   "local_to",
                                    "modifiable_in", "platform",     "completed_in",
                                    "crstatus",      "automatic_task_key", "case_preserved_name"};

/* What every upgraded repository holds, whatever its generation. */
void expect_current(Repo &repo, const std::string &gen, bool after_load)
{
    SCOPED_TRACE(gen + (after_load ? " after load" : " in place"));
    EXPECT_EQ(repo.control(1), "6.2");
    EXPECT_EQ(repo.control(3), "0114");
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(repo.control(10 + i), default_keys[i]) << "built-in key " << i;

    for (const char *gone : {"element", "product", "automatic_task_key", "newcompver",
                             "newrelate", "newacckeys", "newattrib"})
        EXPECT_FALSE(repo.has_table(gone)) << gone;
    for (const char *t : {"attrib", "bind", "bsite", "compver", "control", "relate", "release",
                          "acckeys"})
        EXPECT_TRUE(repo.has_table(t)) << t;
    EXPECT_TRUE(repo.has_column("compver", "acc_key_19"));
    EXPECT_TRUE(repo.has_column("relate", "create_time"));
    EXPECT_EQ(repo.value("select character_maximum_length from information_schema.columns "
                         "where table_schema = '" + repo.schema() +
                         "' and table_name = 'attrib' and column_name = 'strval'"),
              "72");

    /* release and is_product live in compver only */
    EXPECT_EQ(repo.count("attrib", "name in ('release', 'is_product')"), 0);
    /* no relate triple twice, no release name twice */
    EXPECT_EQ(repo.value("select count(*) from (select 1 from " + repo.t("relate") +
                         " group by from_cv, to_cv, name having count(*) > 1) d"),
              "0");
    EXPECT_EQ(repo.value("select count(*) from (select 1 from " + repo.t("release") +
                         " group by name having count(*) > 1) d"),
              "0");
    /* a strval cut at 64 characters is filled again from its textval */
    EXPECT_EQ(repo.value("select strval from " + repo.t("attrib") + " where id = 10010"),
              std::string(72, 'b'));

    /* every object's default key column holds the key of its own value */
    for (int n = 0; n < 9; n++) {
        std::string k = std::to_string(n);
        EXPECT_EQ(repo.value("select count(*) from " + repo.t("attrib") + " a join " +
                             repo.t("compver") + " c on c.id = a.is_attr_of where a.name = '" +
                             default_keys[n] + "' and length(a.strval) < 72 and not exists "
                             "(select 1 from " + repo.t("acckeys") + " k where k.acc_key = "
                             "c.acc_key_" + k + " and k.attr_name = a.name and k.attr_value = "
                             "a.strval)"),
                  "0")
            << "key " << n;
    }
    EXPECT_EQ(repo.value("select count(*) from " + repo.t("compver") +
                         " where acc_key_0 is not null and id <> 10001"),
              "0");

    std::vector<std::string> idx = repo.indexes();
    if (after_load) {
        EXPECT_EQ(idx, (std::vector<std::string>{"attrib_id", "bsite_id", "cv_id"}));
    } else {
        EXPECT_EQ(idx.size(), 50u);
        for (const char *i : {"cv_owner", "cv_cvtype", "relate_from_to_name", "release_from_name",
                              "acckeys_name_value", "cv_acc_key_19"})
            EXPECT_TRUE(repo.has_index(i)) << i;
        EXPECT_FALSE(repo.has_index("attrib_floatval"));
        EXPECT_FALSE(repo.has_index("cv_has_cvtype"));
        EXPECT_FALSE(repo.has_index("tmp_relate"));
    }
}

/* What the older generations bring along. */
void expect_moved(Repo &repo, const std::string &gen, bool after_load)
{
    SCOPED_TRACE(gen);
    if (gen == "r421" || gen == "0100") {
        EXPECT_EQ(repo.value("select is_product from " + repo.t("compver") + " where id = 10001"),
                  "1");
        EXPECT_EQ(repo.value("select r.name from " + repo.t("compver") + " c join " +
                             repo.t("release") + " r on r.id = c.release where c.id = 10006"),
                  "7.0");
        EXPECT_EQ(repo.value("select count(*) from " + repo.t("release")), "4");
    }
    if (gen == "0106" && !after_load) {   /* a load does not carry the table */
        EXPECT_EQ(repo.count("attrib", "name = 'automatic_task_key'"), 3);
        EXPECT_EQ(repo.value("select k.attr_value from " + repo.t("compver") + " c join " +
                             repo.t("acckeys") + " k on k.acc_key = c.acc_key_7 where c.id = 10001"),
                  "task1");
    }
    if (gen == "0109") {
        EXPECT_EQ(repo.value("select create_time from " + repo.t("relate") +
                             " where name = 'uses' and from_cv = 10001 and to_cv = 10002"),
                  "300");
        EXPECT_EQ(repo.count("relate"), 5);
    }
}

} // namespace

TEST(UpdateSteps, InPlacePerGeneration)
{
    NEED_SANDBOX();
    for (const Generation &g : generations) {
        SCOPED_TRACE(g.gen);
        Repo repo(std::string("ip") + g.gen);
        ASSERT_EQ(repo.build(g.gen, false), "");
        RunResult r = update({repo.name()}, {"VOG_DEBUG=1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(show(steps_done(r.err)), show(g.in_place));
        EXPECT_TRUE(contains(r.out, "Updating the schema version number to 0114 ...\n"));
        EXPECT_TRUE(contains(r.out, "Database schema update completed successfully.\n"));
        expect_current(repo, g.gen, false);
        expect_moved(repo, g.gen, false);
    }
}

TEST(UpdateSteps, AfterLoadPerGeneration)
{
    NEED_SANDBOX();
    for (const Generation &g : generations) {
        SCOPED_TRACE(g.gen);
        Repo repo(std::string("al") + g.gen);
        ASSERT_EQ(repo.build(g.gen, true), "");
        RunResult r = child("engine", {repo.name(), "1"}, "", -1, {"VOG_DEBUG=1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(show(steps_done(r.err)), show(after_load_steps(g)));
        EXPECT_TRUE(contains(r.out, "Note: You must run 'vogdb upgrade' on this database before "
                                    "using it.\n"));
        expect_current(repo, g.gen, true);
        expect_moved(repo, g.gen, true);
    }
}

/* Schema 0113 is refused in place and keeps its stamps; after a load it
 * gets only the acceleration-key pass and the stamps. */
TEST(UpdateSteps, Schema0113)
{
    NEED_SANDBOX();
    {
        Repo repo("ip113");
        ASSERT_EQ(repo.build("0113", false), "");
        RunResult r = update({repo.name()});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "ERROR:  Please pack and unpack your database in new database "
                                    "server for upgrading schema version 113 to 114.\n"));
        EXPECT_EQ(repo.control(3), "0113");
        EXPECT_EQ(repo.control(1), "6.2");
    }
    {
        Repo repo("al113");
        ASSERT_EQ(repo.build("0113", true), "");
        RunResult r = child("engine", {repo.name(), "1"}, "", -1, {"VOG_DEBUG=1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(show(steps_done(r.err)), "15 ");
        EXPECT_EQ(repo.control(3), "0114");
    }
}

/* The banner by release, and the refusals, which change nothing. */
TEST(UpdateBanner, ReleasesAndRefusals)
{
    NEED_SANDBOX();
    struct Case {
        const char *release, *schema;
        int status;
        const char *line;      /* expected on out (status 0), or err (warnings, status 1) */
    } cases[] = {
        {"6.2", "0114", 0, "Updating schema from 6.2 database.\n"},
        {"6.1.3", "0114", 0, "Updating schema from 6.1.3 database.\n"},
        {"5.0.2", "0114", 0, "Updating schema from 5.0 database.\n"},
        {"7.0", "0114", 0, "WARNING:  Schema is already updated to version '0114'.\n"},
        {"7.0", "0115", 1, "ERROR:  Schema update for database version '7.0' is not supported\n"},
        /* a listed release with a newer schema is refused as well */
        {"6.2", "0115", 1, "ERROR:  Schema update for database schema version '0115' is not "
                           "supported: the installation's schema version is '0114'.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.release) + " " + c.schema);
        Repo repo("ban");
        ASSERT_EQ(repo.build("0113", false, {{"RELEASE", c.release}, {"SCHEMA", c.schema}}), "");
        RunResult r = update({repo.name()});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(c.status == 0 && c.line[0] != 'W' ? r.out : r.err, c.line)) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Updating to 6.2 schema for Qor Palimund Tessary database '" +
                                        repo.name() + "'...\n"));
        if (c.status == 0) {
            EXPECT_EQ(repo.control(1), "6.2");
            EXPECT_EQ(repo.control(3), "0114");
        } else {
            EXPECT_EQ(repo.control(1), c.release);
            EXPECT_EQ(repo.control(3), c.schema);
            EXPECT_FALSE(contains(r.out, "Updating the release number"));
        }
    }
}

/* After a load as in place: a dump of a newer schema is refused, whatever
 * its release, and keeps its stamps. */
TEST(UpdateBanner, NewerSchemaAfterLoad)
{
    NEED_SANDBOX();
    for (const char *release : {"6.2", "7.1"}) {
        SCOPED_TRACE(release);
        Repo repo("newer");
        ASSERT_EQ(repo.build("0113", true, {{"RELEASE", release}, {"SCHEMA", "0120"}}), "");
        RunResult r = child("engine", {repo.name(), "1"}, "", -1, {"VOG_DEBUG=1"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "is not supported")) << r.err;
        EXPECT_TRUE(steps_done(r.err).empty());
        EXPECT_EQ(repo.control(1), release);
        EXPECT_EQ(repo.control(3), "0120");
    }
}

/* The in-place preliminaries by release: next sizes and drops for 4.2.1
 * and 4.3, the drops alone for 4.4 and 4.5, neither for later releases. */
TEST(UpdateBanner, PreliminariesByRelease)
{
    NEED_SANDBOX();
    struct Case {
        const char *release, *banner;
        bool sizes, drops;
    } cases[] = {
        {"4.3", "Updating schema from 4.3 database.\n", true, true},
        {"4.4.2", "Updating schema from 4.4 database.\n", false, true},
        {"4.5", "Updating schema from 4.5 database.\n", false, true},
        {"5.0.1", "Updating schema from 5.0 database.\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release);
        Repo repo("pre");
        ASSERT_EQ(repo.build("r421", false, {{"RELEASE", c.release}}), "");
        RunResult r = update({repo.name()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.banner)) << r.out;
        EXPECT_EQ(contains(r.out, "Updating tables' next size ...\n"), c.sizes);
        EXPECT_EQ(contains(r.out, "Dropping element table...\nDropping product table...\n"
                                  "Dropping index floatval in the attrib table...\n"),
                  c.drops);
        EXPECT_EQ(repo.has_table("element"), !c.drops);
        EXPECT_EQ(repo.has_index("attrib_floatval"), false);   /* attrib is rebuilt anyway */
    }
}

/* An installation whose schema version is not a schema number (no
 * etc/dbschema.ver: the release text stands in) is refused before any
 * step; so is one of an older schema than the database. */
TEST(UpdateBanner, InstallationWithoutSchemaNumber)
{
    NEED_SANDBOX();
    Repo repo("nover");
    ASSERT_EQ(repo.build("0112", false), "");
    std::string before = repo.snapshot();
    Home home("");
    RunResult r = update({repo.name()}, {home.env(), "VOG_DEBUG=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR:  The installation's schema version '6.2' is not a schema "
                                "version number; schema update is not possible.\n"))
        << r.err;
    EXPECT_TRUE(steps_done(r.err).empty());
    std::string after = repo.snapshot();
    EXPECT_TRUE(after == before) << diff_lines(before, after);

    /* the loader's upgrade refuses the same installation */
    Repo loaded("novl");
    ASSERT_EQ(loaded.build("0112", true), "");
    r = child("engine", {loaded.name(), "1"}, "", -1, {home.env()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(loaded.control(3), "0112");
}

/* Five built-in keys and one custom key: the pass gives the nine defaults
 * the numbers 0-8 and moves the custom key to 9. */
TEST(UpdateAccKeys, RenumbersCustomKey)
{
    NEED_SANDBOX();
    Repo repo("acck");
    ASSERT_EQ(repo.build("0113", false), "");
    repo.exec("delete from " + repo.t("control") + " where id >= 15 and id < 100");
    repo.exec("insert into " + repo.t("control") + " values (50, 0, 'colour')");
    repo.exec("insert into " + repo.t("attrib") + " (id, name, modify_time, is_attr_of, "
              "has_attype, strval) values (20001, 'colour', 1, 10002, 801, 'red')");
    repo.exec("insert into " + repo.t("attrib") + " (id, name, modify_time, is_attr_of, "
              "has_attype, strval) values (20002, 'colour', 1, 10004, 801, 'red')");
    repo.exec("update " + repo.t("control") + " set info = '0114' where id = 3");

    RunResult r = update({repo.name()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(repo.control(10 + i), default_keys[i]);
    EXPECT_EQ(repo.control(50), "colour");
    EXPECT_EQ(repo.control(19), "<NULL>");
    for (const char *name : {"completed_in", "crstatus", "automatic_task_key",
                             "case_preserved_name"})
        EXPECT_TRUE(contains(r.out, std::string("Building acc keys for attribute ") + name +
                                        ".\n"))
            << name;
    EXPECT_FALSE(contains(r.out, "Building acc keys for attribute member_status"));
    EXPECT_EQ(repo.value("select count(*) from " + repo.t("compver") + " c join " +
                         repo.t("acckeys") + " k on k.acc_key = c.acc_key_9 where "
                         "k.attr_name = 'colour' and k.attr_value = 'red'"),
              "2");
}

/* With an installation of schema 0112, CUSTOM_ACC_ATTR adds a custom key 9
 * in place, whatever the database's schema; after a load it is ignored. */
TEST(UpdateAccKeys, CustomAttributeOfSchema0112)
{
    NEED_SANDBOX();
    Home home("0112");
    Repo repo("cust");
    ASSERT_EQ(repo.build("0112", false, {{"SCHEMA", "0112"}}), "");
    repo.exec("insert into " + repo.t("attrib") + " (id, name, modify_time, is_attr_of, "
              "has_attype, strval) values (20001, 'colour', 1, 10002, 801, 'blue')");
    RunResult r = update({repo.name()}, {home.env(), "CUSTOM_ACC_ATTR=colour"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Create custom acc keys for attribute colour.\n"));
    EXPECT_EQ(repo.control(50), "colour");
    EXPECT_EQ(repo.value("select k.attr_value from " + repo.t("compver") + " c join " +
                         repo.t("acckeys") + " k on k.acc_key = c.acc_key_9 where c.id = 10002"),
              "blue");

    Repo loaded("custl");
    ASSERT_EQ(loaded.build("0111", true), "");
    r = child("engine", {loaded.name(), "1"}, "", -1, {home.env(), "CUSTOM_ACC_ATTR=colour"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Create custom acc keys"));
    EXPECT_EQ(loaded.control(50), "<NULL>");
}

/*
 * A run that stops after any step (every statement after it fails, as on a
 * lost connection) keeps the old stamps; run again once the cause is gone,
 * it ends with the same data as a run that was never interrupted.
 */
void rerun_after_each_step(const std::string &gen, bool after_load,
                           const std::map<std::string, std::string> &vars = {},
                           void (*extra)(Repo &) = nullptr, int first = 0, int last = 99)
{
    std::string ref;
    std::set<int> steps;
    {
        Repo repo("ref");
        ASSERT_EQ(repo.build(gen, after_load, vars), "");
        if (extra)
            extra(repo);
        RunResult r = child("engine", {repo.name(), after_load ? "1" : "0"}, "", -1,
                            {"VOG_DEBUG=1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        steps = steps_done(r.err);
        steps.insert(0);
        ref = repo.snapshot();
    }
    for (int k : steps) {
        if (k < first || k > last)
            continue;
        SCOPED_TRACE(gen + (after_load ? " after load" : " in place") + ", stopped after step " +
                     std::to_string(k));
        Repo repo("rr");
        ASSERT_EQ(repo.build(gen, after_load, vars), "");
        if (extra)
            extra(repo);
        std::string stamp1 = repo.control(1), stamp3 = repo.control(3);
        RunResult r = child("engine", {repo.name(), after_load ? "1" : "0"}, "", k,
                            {"VOG_DEBUG=1"});
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_EQ(repo.control(1), stamp1);
        EXPECT_EQ(repo.control(3), stamp3);
        r = child("engine", {repo.name(), after_load ? "1" : "0"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string got = repo.snapshot();
        EXPECT_TRUE(got == ref) << diff_lines(ref, got);
    }
}

TEST(UpdateRerun, InPlaceOldestRelease) { NEED_SANDBOX(); rerun_after_each_step("r421", false); }
TEST(UpdateRerun, InPlaceSchema0106) { NEED_SANDBOX(); rerun_after_each_step("0106", false); }
TEST(UpdateRerun, InPlaceSchema0111) { NEED_SANDBOX(); rerun_after_each_step("0111", false); }
TEST(UpdateRerun, AfterLoadOldestRelease) { NEED_SANDBOX(); rerun_after_each_step("r421", true); }
TEST(UpdateRerun, AfterLoadSchema0111) { NEED_SANDBOX(); rerun_after_each_step("0111", true); }

/* A key rebuild that fails inside the 0107 step drops the acckeys table
 * it created; the rerun creates it again next to the sequence that the
 * failed run left, and ends as a run without the failure. */
TEST(UpdateRerun, InPlaceFailedKeyRebuild)
{
    NEED_SANDBOX();
    std::string ref;
    {
        Repo repo("kref");
        ASSERT_EQ(repo.build("r421", false), "");
        ASSERT_EQ(update({repo.name()}).status, 0);
        ref = repo.snapshot();
    }
    Repo repo("kfail");
    ASSERT_EQ(repo.build("r421", false), "");
    RunResult r = child("engine", {repo.name(), "0"}, "ACCKEYS_SEQ.nextval|2|-1031");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(repo.has_table("acckeys"));
    r = update({repo.name()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "The sequence of table acckeys exists already; it is kept.\n"))
        << r.out;
    std::string got = repo.snapshot();
    EXPECT_TRUE(got == ref) << diff_lines(ref, got);
}

/* A failing stamp: the release stamp is written, the schema stamp fails,
 * nothing is committed (the program ends without closing). */
TEST(UpdateRerun, FailedStampKeepsOldStamps)
{
    NEED_SANDBOX();
    Repo repo("stamp");
    ASSERT_EQ(repo.build("0112", false), "");
    RunResult r = child("engine", {repo.name(), "0"}, "update control  set info=|2|-1031");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "ERROR:  Failed to update the schema version.\n")) << r.err;
    EXPECT_EQ(repo.control(1), "6.2");
    EXPECT_EQ(repo.control(3), "0112");
}

/* ---- repositories that used to stop every rerun ------------------------------ */

namespace {

/* Three platform values of 80 characters with one 64-character head (the
 * third shares 72 characters with the first), as older schemas stored
 * them: the head in strval, the whole value in textval. */
const std::string HEAD(64, 'p');
const std::string PLATFORM[3] = {HEAD + std::string(16, 'a'), HEAD + std::string(16, 'b'),
                                 HEAD + std::string(8, 'a') + std::string(8, 'c')};

void add_cut_platforms(Repo &repo)
{
    for (int i = 0; i < 3; i++)
        repo.exec("insert into " + repo.t("attrib") + " (id, name, modify_time, is_attr_of, "
                  "has_attype, strval, textval) values (" + std::to_string(10200 + i) +
                  ", 'platform', 1, " + std::to_string(10003 + i) + ", 801, '" + HEAD +
                  "', 'l80," + PLATFORM[i] + "')");
}

/* Every object's platform key names its own whole value. */
void expect_own_platform_keys(Repo &repo)
{
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(repo.value("select k.attr_value from " + repo.t("compver") + " c join " +
                             repo.t("acckeys") + " k on k.acc_key = c.acc_key_4 where c.id = " +
                             std::to_string(10003 + i)),
                  PLATFORM[i])
            << "object " << 10003 + i;
    EXPECT_EQ(repo.value("select count(*) from " + repo.t("acckeys") +
                         " where attr_name = 'platform'"),
              "3");
}

void add_duplicate_triples(Repo &repo)
{
    /* one triple three times, one twice */
    for (int i = 0; i < 2; i++)
        repo.exec("insert into " + repo.t("relate") + " (name, from_cv, to_cv) values ('uses', "
                  "10001, 10002)");
    repo.exec("insert into " + repo.t("relate") + " (name, from_cv, to_cv) values ('part_of', "
              "10005, 10006)");
}

const std::map<std::string, std::string> R43 = {{"RELEASE", "4.3"}};

/* The oldest generation as release 4.3, whose preliminaries touch every
 * old table; the others as they are. */
std::map<std::string, std::string> vars_of(const std::string &gen)
{
    return gen == "r421" ? R43 : std::map<std::string, std::string>{};
}

} // namespace

/* Values that share their 64-character head: after a load and in place,
 * each object ends with the key of its own value. */
TEST(UpdateKeys, SharedHeadsKeepTheirOwnValues)
{
    NEED_SANDBOX();
    for (bool after_load : {true, false}) {
        SCOPED_TRACE(after_load ? "after load" : "in place");
        Repo repo("heads");
        ASSERT_EQ(repo.build("r421", after_load, R43), "");
        add_cut_platforms(repo);
        RunResult r = child("engine", {repo.name(), after_load ? "1" : "0"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expect_own_platform_keys(repo);
        expect_current(repo, "r421", after_load);
    }
}

/* A release 4.3 repository holding relate triples twice is upgraded in
 * place: the triples are merged before the unique index is made. */
TEST(UpdateSteps, DuplicateTriplesInPlace)
{
    NEED_SANDBOX();
    Repo repo("dupl");
    ASSERT_EQ(repo.build("r421", false, R43), "");
    add_duplicate_triples(repo);
    RunResult r = update({repo.name()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(repo.count("relate"), 4);
    EXPECT_EQ(repo.count("relate", "name = 'uses' and from_cv = 10001 and to_cv = 10002"), 1);
    expect_current(repo, "r421", false);
}

/* Stopped after each step from the 0107 step to the 0114 step, with values
 * whose keys a rerun builds again and duplicate triples: every rerun ends
 * with the data of a run that was never interrupted. */
void cut_values_and_triples(Repo &repo)
{
    add_cut_platforms(repo);
    add_duplicate_triples(repo);
}
TEST(UpdateRerun, InPlaceRelease43WithCutKeys)
{
    NEED_SANDBOX();
    rerun_after_each_step("r421", false, R43, cut_values_and_triples, 4, 14);
}
TEST(UpdateRerun, AfterLoadRelease43WithCutKeys)
{
    NEED_SANDBOX();
    rerun_after_each_step("r421", true, R43, add_cut_platforms, 4, 14);
}

/*
 * What a run killed inside a rebuild leaves: the table gone with its rows
 * in the copy (the statement after the drop fails as on a lost
 * connection), the table gone without a copy, or a stale copy beside the
 * table.  The next run finishes or undoes it before any step touches the
 * table and ends with the data of a run that was never interrupted.
 */
TEST(UpdateRerun, HalfDoneRebuilds)
{
    NEED_SANDBOX();
    struct Case {
        const char *what, *gen;
        const char *fault;   /* injected into the first run, or null */
        const char *stale;   /* tables that get a stale copy, or null */
    } cases[] = {
        {"relate rebuild, copy without table", "r421", "alter table newrelate rename|1|-3113", nullptr},
        {"first compver rebuild", "r421", "alter table newcompver rename|1|-3113", nullptr},
        {"compver rebuild of 0114", "r421", "alter table newcompver rename|3|-3113", nullptr},
        {"attrib repair", "r421", "alter table newattrib rename|1|-3113", nullptr},
        {"acckeys rebuild", "r421", "alter table newacckeys rename|1|-3113", nullptr},
        {"acckeys repair", "r421", "alter table newacckeys rename|2|-3113", nullptr},
        {"stale copies", "r421", nullptr, "attrib relate compver bind"},
        {"stale copies of 0112", "0112", nullptr, "acckeys relate release"},
        {"attrib repair of 0112", "0112", "alter table newattrib rename|1|-3113", nullptr},
        {"acckeys repair of 0111 between drop and copy", "0111", "create table newacckeys|2|-3113",
         nullptr},
    };
    std::map<std::string, std::string> refs;
    for (const char *gen : {"r421", "0112", "0111"}) {
        Repo repo("hdref");
        ASSERT_EQ(repo.build(gen, false, vars_of(gen)), "");
        ASSERT_EQ(child("engine", {repo.name(), "0"}).status, 0);
        refs[gen] = repo.snapshot();
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Repo repo("hd");
        ASSERT_EQ(repo.build(c.gen, false, vars_of(c.gen)), "");
        if (c.fault) {
            RunResult r = child("engine", {repo.name(), "0"}, c.fault);
            ASSERT_EQ(r.status, 1) << r.out << r.err;
        } else {
            std::istringstream names(c.stale);
            std::string t;
            while (names >> t) {
                repo.exec("create table " + repo.t("new" + t) + " as select * from " + repo.t(t));
                repo.exec("delete from " + repo.t("new" + t));
            }
            repo.exec("insert into " + repo.t("newrelate") + " (name, from_cv, to_cv) values "
                      "('stale', 1, 2)");
        }
        RunResult r = child("engine", {repo.name(), "0"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string got = repo.snapshot();
        EXPECT_TRUE(got == refs[c.gen]) << diff_lines(refs[c.gen], got);
    }
}

/*
 * While a pass writes the whole of compver, compver keeps only cv_id.  A
 * run killed there (every statement after the fault fails, as on a lost
 * connection) leaves the other indexes missing; the next run builds them
 * again before its first step and ends with the data and indexes of a run that was never
 * interrupted.
 */
TEST(UpdateRerun, StoppedInAWholeCompverWrite)
{
    NEED_SANDBOX();
    const char *faults[] = {
        "update compver  set is_product=:b0 where id=:b1|1|-3113",     /* release and is_product */
        "update compver set acc_key_0 = :v1, acc_key_1 = :v2|1|-3113", /* keys of 0107 */
        "create unique index acckeys_from_id|3|-3113",                 /* acckeys repair of 0114 */
    };
    std::string ref;
    {
        Repo repo("bwref");
        ASSERT_EQ(repo.build("r421", false, R43), "");
        ASSERT_EQ(child("engine", {repo.name(), "0"}).status, 0);
        ref = repo.snapshot();
    }
    for (const char *fault : faults) {
        SCOPED_TRACE(fault);
        Repo repo("bw");
        ASSERT_EQ(repo.build("r421", false, R43), "");
        RunResult r = child("engine", {repo.name(), "0"}, fault);
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(repo.has_index("cv_id"));
        EXPECT_FALSE(repo.has_index("cv_name"));
        EXPECT_FALSE(repo.has_index("cv_acc_key_0"));
        /* the recovery before the steps builds them */
        r = child("engine", {repo.name(), "0"}, "", 0);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(repo.has_index("cv_name"));
        EXPECT_TRUE(repo.has_index("cv_acc_key_0"));
        r = child("engine", {repo.name(), "0"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string got = repo.snapshot();
        EXPECT_TRUE(got == ref) << diff_lines(ref, got);
    }
}

/* A second session reads relate in an open transaction while the upgrade
 * rebuilds it: the drop of the old table fails at once with -54 instead of
 * waiting for ever, and a rerun once the lock is gone ends with the data of
 * a run that never met it. */
TEST(UpdateRerun, TableLockedByAnotherSession)
{
    NEED_SANDBOX();
    std::string ref;
    {
        Repo repo("lkref");
        ASSERT_EQ(repo.build("r421", false, R43), "");
        ASSERT_EQ(update({repo.name()}).status, 0);
        ref = repo.snapshot();
    }
    Repo repo("lock");
    ASSERT_EQ(repo.build("r421", false, R43), "");
    PGconn *other = vogtest::db_pq_connect();
    ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
    auto run = [&](const std::string &q) {
        PGresult *r = PQexec(other, q.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << q << ": " << PQerrorMessage(other);
        PQclear(r);
    };
    run("begin");
    run("select count(*) from " + repo.t("relate"));

    RunResult r = update({repo.name()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "ORA-00054")) << r.err;
    EXPECT_TRUE(contains(r.out, "Altering relate table...\n")) << r.out;
    EXPECT_EQ(repo.control(3), "<NULL>");
    EXPECT_EQ(repo.count("relate"), 4);

    run("commit");
    PQfinish(other);
    r = update({repo.name()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string got = repo.snapshot();
    EXPECT_TRUE(got == ref) << diff_lines(ref, got);
}
