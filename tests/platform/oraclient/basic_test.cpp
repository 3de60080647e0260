/*
 * Statement kinds and host variables of the client runtime, against the
 * sandbox server.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dbtest.h"
#include "oraclient.h"

using vogtest::DbTest;
using vogtest::db_count;
using vogtest::db_exec;
using vogtest::db_query;

namespace {

#define SQLOK(x) ASSERT_EQ((x), 0) << sqlca.sqlerrm.sqlerrmc

class Stmts : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        SQLOK(db_exec("create table control (id number(10), nextid number(10), info varchar2(255))"));
        SQLOK(db_exec("create table vals (id number(10), s varchar2(10), f float(126), u number(10), "
                      "b blob, c clob)"));
    }
};

TEST_F(Stmts, StaticStatementsWithIndicators)
{
    int32_t id = 1;
    char info[256] = "6.2";
    short iind = 0;
    OraHv in[] = {ora_int(&id), ora_cstr(info)};
    SQLOK(ora_exec("insert into control (id,nextid,info) values (:b0,0,:b1)", in, 2));
    id = 2;
    iind = -1;   /* NULL through the indicator */
    OraHv in2[] = {ora_int(&id), ora_str(info, sizeof info, &iind)};
    SQLOK(ora_exec("insert into control (id,nextid,info) values (:b0,0,:b1:b2)", in2, 2));

    char out[256];
    short ind = 0;
    OraHv sel[] = {ora_str(out, sizeof out, &ind), ora_int(&id)};
    id = 1;
    SQLOK(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2));
    EXPECT_STREQ(out, "6.2");
    EXPECT_EQ(ind, 0);
    id = 2;
    SQLOK(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2));
    EXPECT_EQ(ind, -1);
    EXPECT_STREQ(out, "");

    /* UPDATE and DELETE: 1403 when no row is touched */
    std::strcpy(info, "7.0");
    id = 1;
    OraHv up[] = {ora_cstr(info), ora_int(&id)};
    SQLOK(ora_exec("update control  set info=:b0 where id=:b1", up, 2));
    EXPECT_EQ(sqlca.sqlerrd[1], 0);
    id = 99;
    EXPECT_EQ(ora_exec("update control  set info=:b0 where id=:b1", up, 2), 1403);
    OraHv del[] = {ora_int(&id)};
    EXPECT_EQ(ora_exec("delete  from control  where id=:b0", del, 1), 1403);
    EXPECT_EQ(sqlca.sqlcode, 1403);
    EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, "ORA-01403: no data found");
    id = 1;
    EXPECT_EQ(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2), 0);
    EXPECT_STREQ(out, "7.0");
    id = 50;
    EXPECT_EQ(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2), 1403);

    /* several rows for SELECT INTO is an error */
    SQLOK(db_exec("insert into control values (1, 0, 'again')"));
    id = 1;
    EXPECT_EQ(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2), -1422);
    EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, "ORA-01422: exact fetch returns more than requested number of rows");
}

TEST_F(Stmts, ExecuteImmediateAndNoDataIsNotAnError)
{
    SQLOK(db_exec("insert into control (id,nextid,info) values (5,0,'x')"));
    EXPECT_EQ(db_exec("delete from control where id = 6"), 1403);
    EXPECT_EQ(db_exec("update control set info = 'y' where id = 5"), 0);
    EXPECT_EQ(db_query("select info from control where id = 5"), "y");
}

TEST_F(Stmts, PreparedCursorWithUsingAndExecuteUsing)
{
    SQLOK(ora_prepare("ins", "insert into control (id,nextid,info) values (:v1, :v2, :v3)"));
    for (int32_t i = 1; i <= 600; i++) {
        int32_t next = i * 10;
        std::string t = "row" + std::to_string(i);
        OraHv hv[] = {ora_int(&i), ora_int(&next), ora_cstr(t.c_str())};
        SQLOK(ora_execute("ins", hv, 3));
    }
    SQLOK(ora_prepare("sel", "select id, info from control where id > :v1 order by id"));
    SQLOK(ora_declare("c1", "sel"));
    int32_t from = 100;
    OraHv using_hv[] = {ora_int(&from)};
    SQLOK(ora_open("c1", using_hv, 1));
    int32_t id = 0;
    char info[16];
    short ind;
    int n = 0;
    OraHv into[] = {ora_int(&id), ora_str(info, sizeof info, &ind)};
    int rc;
    while ((rc = ora_fetch("c1", into, 2)) == 0) {
        n++;
        ASSERT_EQ(id, 100 + n);
        ASSERT_EQ(std::string(info), "row" + std::to_string(id));
    }
    EXPECT_EQ(rc, 1403);
    EXPECT_EQ(n, 500);
    /* past the end once more: fetch out of sequence */
    EXPECT_EQ(ora_fetch("c1", into, 2), -1002);
    SQLOK(ora_close("c1"));
    EXPECT_EQ(ora_fetch("c1", into, 2), -1001);

    /* a cursor over a static text, opened again with other values */
    SQLOK(ora_declare_text("c2", "select count(*) from control where id <= :b0"));
    for (int32_t lim : {0, 7, 600}) {
        OraHv u[] = {ora_int(&lim)};
        SQLOK(ora_open("c2", u, 1));
        int32_t cnt = -1;
        OraHv o[] = {ora_int(&cnt)};
        SQLOK(ora_fetch("c2", o, 1));
        EXPECT_EQ(cnt, lim);
        SQLOK(ora_close("c2"));
    }
}

TEST_F(Stmts, PreparedStatementsAreKeptOnTheServer)
{
    /* a transaction is open and has had a statement in a savepoint */
    SQLOK(db_exec("insert into control (id,nextid,info) values (0,0,'warm')"));
    SQLOK(db_exec("insert into control (id,nextid,info) values (0,0,'warm')"));
    int before = ora_test_parse_count();
    for (int32_t i = 0; i < 50; i++) {
        OraHv hv[] = {ora_int(&i)};
        SQLOK(ora_exec("insert into control (id,nextid,info) values (:b0,0,'k')", hv, 1));
    }
    EXPECT_EQ(ora_test_parse_count() - before, 1);
    /* one round trip per statement: savepoint, statement and release together */
    EXPECT_EQ(std::string(ora_test_last_batch()).substr(0, 15), "EXECUTE ora_sp;");
    EXPECT_NE(std::string(ora_test_last_batch()).find("; EXECUTE ora_rel"), std::string::npos);
}

TEST_F(Stmts, APreparedNameHoldsOneServerStatement)
{
    SQLOK(db_exec("insert into control (id,nextid,info) values (0,0,'open')"));
    long before = db_count("select count(*) from pg_prepared_statements");
    for (int i = 0; i < 40; i++) {
        std::string text = "select nextid from control where id = " + std::to_string(i);
        SQLOK(ora_prepare("again", text.c_str()));
    }
    EXPECT_EQ(db_count("select count(*) from pg_prepared_statements"), before + 1);
    /* a text that does not translate, or that the server refuses, drops the name */
    EXPECT_EQ(ora_prepare("again", "bogus statement"), -900);
    EXPECT_EQ(db_count("select count(*) from pg_prepared_statements"), before);
    SQLOK(ora_prepare("again", "select nextid from control"));
    EXPECT_EQ(ora_prepare("again", "select nosuch from control"), -904);
    EXPECT_EQ(db_count("select count(*) from pg_prepared_statements"), before);
    EXPECT_EQ(ora_execute("again", nullptr, 0), -1003);
    /* the transaction went on throughout */
    EXPECT_EQ(db_count("select count(*) from control where info = 'open'"), 1);
}

TEST_F(Stmts, NumbersFloatsAndUnsigned)
{
    int32_t id = -2147483647 - 1;
    uint32_t u = 4294967295u;
    float f = 0.1f;
    char s[] = "abc";
    OraHv in[] = {ora_int(&id), ora_cstr(s), ora_float(&f), ora_uint(&u)};
    SQLOK(ora_exec("insert into vals (id, s, f, u) values (:b0, :b1, :b2, :b3)", in, 4));
    int32_t id2 = 0;
    uint32_t u2 = 0;
    float f2 = 0;
    OraHv out[] = {ora_int(&id2), ora_float(&f2), ora_uint(&u2)};
    SQLOK(ora_exec("select id, f, u into :b0, :b1, :b2 from vals", out, 3));
    EXPECT_EQ(id2, id);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(u2, u);
    /* a value out of the variable's range is refused, not wrapped */
    SQLOK(db_exec("update vals set u = 4294967296"));
    EXPECT_EQ(ora_exec("select id, f, u into :b0, :b1, :b2 from vals", out, 3), -1455);
    /* NULL without an indicator */
    SQLOK(db_exec("update vals set u = null"));
    EXPECT_EQ(ora_exec("select id, f, u into :b0, :b1, :b2 from vals", out, 3), -1405);
}

TEST_F(Stmts, TooWideValuesAreReportedNeverWrittenPast)
{
    SQLOK(db_exec("insert into vals (id, s) values (1, 'abcdefghij')"));
    struct { char buf[5]; char guard[8]; } t;
    std::memset(&t, 'G', sizeof t);
    short ind = 0;
    OraHv out[] = {ora_str(t.buf, sizeof t.buf, &ind)};
    EXPECT_EQ(ora_exec("select s into :b0:b1 from vals where id = 1", out, 1), -1406);
    EXPECT_STREQ(t.buf, "abcd");
    EXPECT_EQ(ind, 10);
    EXPECT_EQ(std::memcmp(t.guard, "GGGGGGGG", 8), 0);
    /* without an indicator: the same report */
    OraHv out2[] = {ora_str(t.buf, sizeof t.buf)};
    EXPECT_EQ(ora_exec("select s into :b0 from vals where id = 1", out2, 1), -1406);
    EXPECT_EQ(std::memcmp(t.guard, "GGGGGGGG", 8), 0);

    struct { ORA_VARCHAR(v, 4); char guard[8]; } vt;
    std::memset(&vt, 'G', sizeof vt);
    OraHv out3[] = {ora_varchar(&vt.v, &ind)};
    EXPECT_EQ(ora_exec("select s into :b0:b1 from vals where id = 1", out3, 1), -1406);
    EXPECT_EQ(vt.v.len, 4);
    EXPECT_EQ(std::memcmp(vt.v.arr, "abcd", 4), 0);
    EXPECT_EQ(std::memcmp(vt.guard, "GGGGGGGG", 8), 0);

    /* a value wider than the column */
    char wide[] = "abcdefghijk";
    OraHv in[] = {ora_cstr(wide)};
    EXPECT_EQ(ora_exec("update vals set s = :b0 where id = 1", in, 1), -12899);
}

TEST_F(Stmts, VarcharAndLongVarraw)
{
    ORA_VARCHAR(v, 10);
    std::memcpy(v.arr, "hey", 3);
    v.len = 3;
    ORA_LONG_VARRAW(r, 16);
    const unsigned char bytes[] = {0, 1, 0x81, 0xff, '\\', 'x'};
    std::memcpy(r.arr, bytes, sizeof bytes);
    r.len = sizeof bytes;
    OraHv in[] = {ora_varchar(&v), ora_longvarraw(&r)};
    SQLOK(ora_exec("insert into vals (id, s, b) values (3, :b0, :b1)", in, 2));
    ORA_VARCHAR(v2, 10);
    ORA_LONG_VARRAW(r2, 16);
    short i1, i2;
    OraHv out[] = {ora_varchar(&v2, &i1), ora_longvarraw(&r2, &i2)};
    SQLOK(ora_exec("select s, b into :b0:b1, :b2:b3 from vals where id = 3", out, 2));
    EXPECT_EQ(std::string((char *)v2.arr, v2.len), "hey");
    ASSERT_EQ(r2.len, sizeof bytes);
    EXPECT_EQ(std::memcmp(r2.arr, bytes, sizeof bytes), 0);
}

TEST_F(Stmts, CommitRollbackAndRelease)
{
    SQLOK(db_exec("insert into control values (1, 0, 'kept')"));
    SQLOK(ora_commit());
    SQLOK(db_exec("insert into control values (2, 0, 'gone')"));
    SQLOK(ora_rollback());
    EXPECT_EQ(db_count("select count(*) from control"), 1);
    SQLOK(db_exec("insert into control values (3, 0, 'kept too')"));
    SQLOK(ora_commit_release());
    EXPECT_FALSE(ora_connected());
    EXPECT_EQ(db_exec("select 1 from dual"), -1012);
    ASSERT_EQ(schema().use(), 0);
    EXPECT_EQ(db_count("select count(*) from control"), 2);
}

} // namespace
