/*
 * Catalogue statements against the server: table creation with grants and
 * sequences, sequence moves, index creation (parallel or not), the index
 * existence check and copies with column maps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_index.h"
#include "db_table.h"
#include "dbu_util.h"
#include "repo_fixture.h"
#include "testsupport.h"

namespace {

const char *SEQ_TAIL = " MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 START WITH "
                       "10001 CACHE 20 NOORDER NOCYCLE";

TEST(TableStatements, CreateRunsTableGrantAndSequence)
{
    h5::Repo repo(false);
    h5::Trace trace;
    ASSERT_EQ(Dbtbl_create(DBTBL_ACCKEYS), 1);
    std::vector<std::string> want = {
        "create table acckeys (acc_key number(10), attr_name varchar(32), attr_value varchar(700))",
        "select value into :b0:b1  from V$PARAMETER where name='os_authent_prefix'",
        "grant all on acckeys to vog_root",
        std::string("CREATE SEQUENCE ACCKEYS_SEQ") + SEQ_TAIL,
        "grant all on ACCKEYS_SEQ to vog_root",
    };
    EXPECT_EQ(trace.texts(), want);

    /* Another name: the catalogue shape, its grant, no sequence. */
    h5::Trace t2;
    ASSERT_EQ(Dbtbl_create_as(DBTBL_ACCKEYS, "newacckeys"), 1);
    EXPECT_EQ(t2.count_prefix("CREATE SEQUENCE"), 0);
    EXPECT_TRUE(t2.has("grant all on newacckeys to vog_root"));

    /* The full attrib statement, types exactly as written. */
    h5::Trace t3;
    ASSERT_EQ(Dbtbl_create(DBTBL_ATTRIB), 1);
    EXPECT_TRUE(t3.has("create table attrib (id number(10), name varchar2(32), modify_time number(10), "
                       "textval clob, binval blob, strval varchar2(72), intval number(10), "
                       "floatval float(126), is_attr_of number(10), has_attype number(10))"));
}

TEST(TableStatements, FailuresStopTheCreation)
{
    h5::Repo repo(false);
    {
        ora_fault_inject("V$PARAMETER", 1, -942);
        h5::Trace trace;
        vogtest::Capture err(2);
        EXPECT_EQ(Dbtbl_create(DBTBL_RELEASE), 0);
        EXPECT_NE(err.text().find("Function: dbtbl_create"), std::string::npos);
        EXPECT_EQ(trace.count_prefix("grant"), 0);
        ora_fault_clear();
    }
    /* The table stays; creating it again fails on the table itself. */
    EXPECT_EQ(h5::value("select count(*) into :b0 from release"), 0);
    vogtest::Capture err(2);
    EXPECT_EQ(Dbtbl_create(DBTBL_RELEASE), 0);
    {
        ora_fault_inject("grant all on ATTRIB_SEQ", 1, -1917);
        EXPECT_EQ(Dbtbl_create(DBTBL_ATTRIB), 0);
        ora_fault_clear();
    }
}

TEST(TableStatements, GrantsUnderDatabaseAuthentication)
{
    if (getenv("H5_AUTH_CHILD")) {
        h5::Repo repo(false);
        h5::Trace trace;
        ASSERT_EQ(Dbtbl_create(DBTBL_CONTROL), 1);
        std::vector<std::string> want = {
            "create table control (id number(10), nextid number(10), info varchar2(255))",
            "grant all on control to vog_root",
            std::string("CREATE SEQUENCE CONTROL_SEQ") + SEQ_TAIL,
            "grant all on CONTROL_SEQ to vog_root",
        };
        EXPECT_EQ(trace.texts(), want);
        return;
    }
    /* The authentication mode is read once per process: run this test again
     * in a child whose home says "database". */
    vogtest::TempDir home;
    home.write("etc/DBMS_AUTHENT", "database\n");
    home.write("etc/release", "6.2\n");
    home.write("etc/dbschema.ver", "0114\n");
    home.write("etc/vog_nls_lang", ".WE8MSWIN1252\n");
    auto r = vogtest::run({"/proc/self/exe", "--gtest_filter=TableStatements.GrantsUnderDatabaseAuthentication"},
                          "", {"H5_AUTH_CHILD=1", "VOG_HOME=" + home.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(TableStatements, GrantsCarryTheOsAuthenticationPrefix)
{
    if (!getenv("H5_PREFIX_CHILD")) {
        /* The prefix is a session setting: run this in a session of its own. */
        auto r = vogtest::run({"/proc/self/exe", "--gtest_filter=TableStatements.GrantsCarryTheOsAuthenticationPrefix"},
                              "", {"H5_PREFIX_CHILD=1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    h5::Repo repo(false);
    ASSERT_EQ(h5::exec("set oracompat.os_authent_prefix = 'ops$'"), 0);
    h5::Trace trace;
    auto r = h5::captured([] { return Dbtbl_create(DBTBL_RELEASE); });
    /* The prefixed user does not exist here: the grant is tried and fails. */
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(trace.has("grant all on release to ops$vog_root"));
    EXPECT_EQ(trace.count_prefix("CREATE SEQUENCE"), 0);

    /* A prefix that is not part of a plain name is refused before any grant. */
    ASSERT_EQ(h5::exec("set oracompat.os_authent_prefix = 'x y; '"), 0);
    h5::Trace t2;
    r = h5::captured([] { return Dbtbl_create_as(DBTBL_RELEASE, "release2"); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(t2.count_prefix("grant"), 0);
    EXPECT_NE(r.err.find("Illegal grantee name 'x y; vog_root'"), std::string::npos) << r.err;
}

struct SeqCase {
    const char *what;
    int wanted;        /* -1: past the table's largest id */
    int max_id;        /* row put into the table first, 0 for none */
    int next;          /* the value drawn afterwards */
    const char *fault; /* statement that fails, or null */
    int result;
};

class SequenceMoves : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SequenceMoves, NextValueIsTheWantedOne)
{
    const SeqCase &c = GetParam();
    h5::Repo repo;
    if (c.max_id) {
        ASSERT_EQ(h5::exec("insert into release (id, name) values (" + std::to_string(c.max_id) + ", 'r')"), 0);
    }
    if (c.fault)
        ora_fault_inject(c.fault, 1, -1031);
    vogtest::Capture err(2);
    EXPECT_EQ(Dbtbl_set_next_id(DBTBL_RELEASE, c.wanted), c.result);
    std::string e = err.text();
    ora_fault_clear();
    if (c.result) {
        EXPECT_EQ(Dbtbl_get_next_id(DBTBL_RELEASE), c.next);
    }
    if (c.fault && std::string(c.fault) == "alter sequence") {
        EXPECT_NE(e.find("Failed to alter sequence RELEASE_SEQ: alter sequence RELEASE_SEQ increment by"),
                  std::string::npos) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceMoves,
    ::testing::Values(SeqCase{"fresh, wanted 10051", 10051, 0, 10051, nullptr, 1},
                      SeqCase{"fresh, wanted 50000", 50000, 0, 50000, nullptr, 1},
                      SeqCase{"fresh, wanted 10002", 10002, 0, 10002, nullptr, 1},
                      SeqCase{"fresh, wanted 10050", 10050, 0, 10050, nullptr, 1},
                      SeqCase{"empty table", -1, 0, 10002, nullptr, 1},
                      SeqCase{"largest id 20000", -1, 20000, 20001, nullptr, 1},
                      SeqCase{"largest id 10020", -1, 10020, 10021, nullptr, 1},
                      SeqCase{"failing alter", 20000, 0, 0, "alter sequence", 0},
                      SeqCase{"failing max query", -1, 0, 0, "select max(id) from release", 0},
                      SeqCase{"failing draw", 10010, 0, 0, "RELEASE_SEQ.NEXTVAL", 0}),
    [](const ::testing::TestParamInfo<SeqCase> &i) { return "case" + std::to_string(i.index); });

TEST(TableStatements, NoIdColumnNoSequenceWork)
{
    h5::Repo repo;
    h5::Trace trace;
    EXPECT_EQ(Dbtbl_set_next_id(DBTBL_BIND, -1), 1);
    EXPECT_EQ(Dbtbl_get_next_id(DBTBL_RELATE), -1);
    EXPECT_TRUE(trace.texts().empty());
    EXPECT_EQ(Dbtbl_set_next_id_all(), 1);
    EXPECT_EQ(Dbtbl_get_next_id(DBTBL_ATTRIB), 10002);
}

TEST(TableStatements, CopyWithColumnMap)
{
    h5::Repo repo;
    ASSERT_EQ(h5::exec("insert into relate (name, from_cv, to_cv, create_time) values ('uses', 1, 2, 77)"), 0);
    ASSERT_EQ(Dbtbl_create_as(DBTBL_RELATE, "newrelate"), 1);
    const char *map[] = {"name", "from_cv", "to_cv", "create_time=0", nullptr};
    Dbu_set_verbosity(1);
    h5::Trace trace;
    vogtest::Capture out(1);
    ASSERT_EQ(Dbtbl_partial_copy("relate", "newrelate", map), 1);
    EXPECT_EQ(out.text(), "Copying table relate to newrelate ...\n1 row(s) copied\n");
    std::vector<std::string> t = trace.texts();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "alter table newrelate NOLOGGING");
    EXPECT_EQ(t[1], "insert into newrelate (name,from_cv,to_cv,create_time) select name,from_cv,to_cv,0 from relate");
    EXPECT_EQ(t[2], "alter table newrelate LOGGING");
    EXPECT_EQ(h5::value("select create_time into :b0 from newrelate"), 0);

    h5::Trace t2;
    ASSERT_EQ(Dbtbl_copy("relate", "newrelate"), 1);
    EXPECT_TRUE(t2.has("insert into newrelate select * from relate"));
}

TEST(TableStatements, NamesAndMapsThatAreNotPlainAreRefused)
{
    h5::Repo repo;
    std::vector<std::vector<const char *>> maps = {
        {"name", "from_cv=(select 1 from dual)", nullptr},
        {"name;drop table relate", nullptr},
        {"x=a b", nullptr},
        {"=name", nullptr},
        {"name=", nullptr},
    };
    h5::Trace trace;
    vogtest::Capture err(2);
    for (auto &m : maps) {
        EXPECT_EQ(Dbtbl_partial_copy("relate", "relate", m.data()), 0) << m[0];
    }
    EXPECT_EQ(Dbtbl_copy("relate; drop table attrib", "newrelate"), 0);
    EXPECT_EQ(Dbtbl_rename("relate", "x y"), 0);
    EXPECT_EQ(Dbtbl_drop_by_name("attrib cascade"), 0);
    EXPECT_EQ(Dbtbl_create_as(1, "a'b"), 0);
    EXPECT_EQ(Dbtbl_row_count("attrib where 1=0 union select 5"), -1);
    EXPECT_TRUE(trace.texts().empty());
    EXPECT_NE(err.text().find("Illegal column map entry 'from_cv=(select 1 from dual)'"), std::string::npos);

    /* A statement that would not fit its buffer is refused, never cut. */
    std::vector<std::string> cols(80, "abcdefghijabcdefghijabcdefghij");
    std::vector<const char *> big;
    for (auto &c : cols)
        big.push_back(c.c_str());
    big.push_back(nullptr);
    vogtest::Capture err2(2);
    EXPECT_EQ(Dbtbl_partial_copy("relate", "newrelate", big.data()), 0);
    EXPECT_NE(err2.text().find("does not fit"), std::string::npos);
    EXPECT_TRUE(trace.texts().empty());
}

TEST(TableStatements, DropAndRenameProgressLines)
{
    h5::Repo repo;
    Dbu_set_verbosity(1);
    vogtest::Capture out(1);
    h5::Trace trace;
    EXPECT_EQ(Dbtbl_rename("relate", "relate_a"), 1);
    EXPECT_EQ(Dbtbl_drop_by_name("relate_a"), 1);
    EXPECT_EQ(out.text(), "Renaming table relate to relate_a ...\nDropping table relate_a ...\n");
    std::vector<std::string> want = {"alter table relate rename to relate_a", "drop table relate_a"};
    EXPECT_EQ(trace.texts(), want);
}

TEST(IndexStatements, CreateTextsWithAndWithoutParallel)
{
    h5::Repo repo;
    h5::env_unset("VOG_ORA_PARALLEL");
    {
        h5::Trace trace;
        EXPECT_EQ(Dbinx_create(1), 1);
        EXPECT_EQ(Dbinx_create(3), 1);
        std::vector<std::string> want = {
            "create unique index attrib_id on attrib (id) nologging", "alter index attrib_id logging",
            "create  index attrib_strval on attrib (name, strval) nologging",
            "alter index attrib_strval logging"};
        EXPECT_EQ(trace.texts(), want);
    }
    Env_Set("VOG_ORA_PARALLEL", "4 workers");
    {
        h5::Trace trace;
        EXPECT_EQ(Dbinx_create(14), 1);
        std::vector<std::string> want = {
            "create unique index cv_name on compver (name, cvtype, subsystem, version) parallel 4 nologging",
            "alter index cv_name logging"};
        EXPECT_EQ(trace.texts(), want);
    }
    h5::env_unset("VOG_ORA_PARALLEL");

    /* An index that exists already: the create fails, logging runs, 1. */
    vogtest::Capture err(2);
    EXPECT_EQ(Dbinx_create(1), 1);
    EXPECT_NE(err.text().find("Failed to create index - attrib_id: create unique index attrib_id on attrib (id) nologging\n"),
              std::string::npos);

    h5::Trace trace;
    EXPECT_EQ(Dbinx_drop(3), 1);
    EXPECT_EQ(trace.texts(), std::vector<std::string>{"drop index attrib_strval"});
    EXPECT_EQ(Dbinx_drop(3), 0);
}

TEST(IndexStatements, ExistenceCheck)
{
    h5::Repo repo(true, true);
    int count = 99;
    h5::Trace trace;
    EXPECT_EQ(Dbinx_check_existence(DBINX_CV_ID, &count), 1);
    EXPECT_EQ(count, 1);
    std::string upper;
    for (char c : repo.schema())
        upper += (char)toupper((unsigned char)c);
    EXPECT_TRUE(trace.has("select count(*) from ALL_INDEXES where INDEX_NAME='CV_ID' and OWNER='" + upper + "'"));

    vogtest::Capture err(2);
    EXPECT_EQ(Dbinx_check_existence(14, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(err.text().find("Index cv_name does NOT exist!"), std::string::npos);

    ora_fault_inject("ALL_INDEXES", 1, -942);
    EXPECT_EQ(Dbinx_check_existence(14, &count), 0);
    EXPECT_EQ(count, -1);
    ora_fault_clear();

    /* The owner's name goes into the literal with its quotes doubled. */
    Env_Set("VOG_DBNAME", "o'brien");
    h5::Trace t2;
    EXPECT_EQ(Dbinx_check_existence(13, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(t2.has("select count(*) from ALL_INDEXES where INDEX_NAME='CV_ID' and OWNER='O''BRIEN'"));

    h5::env_unset("VOG_DBNAME");
    vogtest::Capture err2(2);
    count = 5;
    EXPECT_EQ(Dbinx_check_existence(13, &count), 1);
    EXPECT_EQ(count, DBINX_COUNT_UNKNOWN);
    EXPECT_NE(err2.text().find("VOG_DBNAME was not set."), std::string::npos);
}

} // namespace
