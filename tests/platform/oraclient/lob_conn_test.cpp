/*
 * LOB locators, the connection (database, encoding, roles, passwords), the
 * error texts, the statement trace and fault injection.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dbtest.h"
#include "oraclient.h"

using vogtest::DbTest;
using vogtest::db_connect;
using vogtest::db_count;
using vogtest::db_exec;
using vogtest::db_query;

namespace {

#define SQLOK(x) ASSERT_EQ((x), 0) << sqlca.sqlerrm.sqlerrmc

class Lobs : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        SQLOK(db_exec("create table attrib (id number(10), name varchar2(32), modify_time number(10), "
                      "textval clob, binval blob, strval varchar2(72), intval number(10), floatval float(126), "
                      "is_attr_of number(10), has_attype number(10))"));
        SQLOK(db_exec("create unique index attrib_id on attrib (id)"));
    }
};

std::string read_whole(OraLob *l)
{
    uint32_t len = 0;
    if (ora_lob_length(l, &len) != 0) return "<describe failed>";
    std::string buf(len, '\0');
    uint32_t amount = len;
    if (len == 0) return "";
    if (ora_lob_read(l, 1, &buf[0], len, &amount) != 0) return "<read failed>";
    buf.resize(amount);
    return buf;
}

TEST_F(Lobs, LoaderInsertReturningLocatorsAndSeveralWrites)
{
    SQLOK(ora_prepare("ins", "insert into attrib (id, name, modify_time, textval, binval,\t\tstrval, intval, floatval, "
                             "is_attr_of, has_attype) values \t\t(:v1, :v2, :v3, empty_clob(), empty_blob(), :v4, :v5, "
                             ":v6 , :v7, :v8) \t\treturning textval, binval into :v9, :v10"));
    OraLob *tl = ora_lob_allocate(), *bl = ora_lob_allocate();
    ASSERT_TRUE(tl && bl);
    for (int32_t id = 1; id <= 3; id++) {
        int32_t mt = 100, iv = 7, of = 9, at = 0;
        float fv = 1.5f;
        char name[] = "desc", sv[] = "short";
        short ti = 0, bi = 0;
        OraHv hv[] = {ora_int(&id), ora_cstr(name), ora_int(&mt), ora_cstr(sv), ora_int(&iv), ora_float(&fv),
                      ora_int(&of), ora_int(&at), ora_clob(tl, &ti), ora_blob(bl, &bi)};
        SQLOK(ora_execute("ins", hv, 10));
        std::string text = "text of " + std::to_string(id);
        SQLOK(ora_lob_write(tl, 1, text.data(), (uint32_t)text.size()));
        unsigned char bin[] = {0, 0, 0, 3, 0, 0x81, 0xff};
        SQLOK(ora_lob_write(bl, 1, bin, sizeof bin));
    }
    EXPECT_EQ(db_count("select count(*) from attrib"), 3);
    EXPECT_EQ(db_query("select textval from attrib where id = 2"), "text of 2");
    EXPECT_EQ(db_count("select octet_length(binval) from attrib where id = 3"), 7);

    /* a locator selected FOR UPDATE: several writes keep the tail */
    OraLob *l = ora_lob_allocate();
    int32_t id = 1;
    OraHv s[] = {ora_clob(l), ora_int(&id)};
    SQLOK(db_exec("create table bsite (id number(10), ui_info clob)"));
    SQLOK(db_exec("insert into bsite values (1, empty_clob())"));
    SQLOK(ora_exec("select ui_info into :b0  from bsite where id=:b1 for update ", s, 2));
    SQLOK(ora_lob_write(l, 1, "hello world", 11));
    SQLOK(ora_lob_write(l, 1, "HELLO", 5));
    SQLOK(ora_lob_write(l, 13, "!", 1));
    EXPECT_EQ(read_whole(l), "HELLO world !");
    SQLOK(ora_commit());
    EXPECT_EQ(db_query("select ui_info from bsite where id = 1"), "HELLO world !");
    uint32_t amount = 5;
    char part[8] = "";
    SQLOK(ora_lob_read(l, 7, part, 5, &amount));
    EXPECT_EQ(std::string(part, amount), "world");
    amount = 4;
    EXPECT_EQ(ora_lob_read(l, 40, part, 4, &amount), 1403);
    ora_lob_free(l);
    ora_lob_free(tl);
    ora_lob_free(bl);
}

TEST_F(Lobs, FetchedLocatorsReadAndBindAsValues)
{
    SQLOK(db_exec("insert into attrib (id, name, textval, binval) values (1, 'a', 'the text', empty_blob())"));
    SQLOK(db_exec("insert into attrib (id, name, textval) values (2, 'b', null)"));
    SQLOK(ora_prepare("g", "select textval from attrib where name = :v1 and is_attr_of is null"));
    SQLOK(ora_declare("gc", "g"));
    char nm[] = "a";
    OraHv u[] = {ora_cstr(nm)};
    SQLOK(ora_open("gc", u, 1));
    OraLob *l = ora_lob_allocate();
    short ind = 0;
    OraHv o[] = {ora_clob(l, &ind)};
    SQLOK(ora_fetch("gc", o, 1));
    EXPECT_EQ(ind, 0);
    EXPECT_EQ(read_whole(l), "the text");
    SQLOK(ora_close("gc"));
    /* the fetched locator as an input of an insert */
    int32_t id = 3;
    short ti = 0;
    OraHv in[] = {ora_int(&id), ora_clob(l, &ti)};
    SQLOK(ora_exec("insert into attrib (id,name,textval) values (:b0,'c',:b1:b2)", in, 2));
    EXPECT_EQ(db_query("select textval from attrib where id = 3"), "the text");
    /* a NULL LOB: the indicator says so */
    nm[0] = 'b';
    SQLOK(ora_open("gc", u, 1));
    SQLOK(ora_fetch("gc", o, 1));
    EXPECT_EQ(ind, -1);
    SQLOK(ora_close("gc"));
    /* a locator that names no row */
    OraLob *fresh = ora_lob_allocate();
    EXPECT_EQ(ora_lob_write(fresh, 1, "x", 1), -22275);
    ora_lob_free(fresh);
    ora_lob_free(l);
}

TEST_F(Lobs, ReadOnASeveralByteClientCountsCharactersAndNeverWritesPastTheBuffer)
{
    setenv("NLS_LANG", "AMERICAN_AMERICA.AL32UTF8", 1);
    SQLOK(ora_connect_user(getenv("VOG_ORA_USER"), getenv("VOG_ORA_PASSWD"), 0));
    unsetenv("NLS_LANG");
    ASSERT_EQ(schema().use(), 0);
    std::string text;
    for (int i = 0; i < 50; i++) text += "\xc3\xa9";   /* 50 characters, 100 bytes */
    OraHv in[] = {ora_cstr(text.c_str())};
    SQLOK(ora_exec("insert into attrib (id, name, textval) values (1, 'a', :v1)", in, 1));
    OraLob *keyed = ora_lob_allocate(), *held = ora_lob_allocate();
    OraHv k[] = {ora_clob(keyed)};
    SQLOK(ora_exec("select textval into :v1 from attrib where id = 1", k, 1));
    SQLOK(ora_declare_text("lc", "select textval from attrib where id = 1"));
    SQLOK(ora_open("lc", nullptr, 0));
    OraHv h[] = {ora_clob(held)};
    SQLOK(ora_fetch("lc", h, 1));
    SQLOK(ora_close("lc"));
    for (OraLob *l : {keyed, held}) {
        SCOPED_TRACE(l == keyed ? "keyed on its row" : "holding the value");
        uint32_t len = 0;
        SQLOK(ora_lob_length(l, &len));
        EXPECT_EQ(len, 50u);
        /* 50 characters wanted, 50 bytes of room: 25 whole characters */
        std::string buf(128, '#');
        uint32_t amount = 50;
        SQLOK(ora_lob_read(l, 1, &buf[0], 50, &amount));
        EXPECT_EQ(amount, 50u);
        EXPECT_EQ(buf.substr(0, 50), text.substr(0, 50));
        EXPECT_EQ(buf.substr(50), std::string(78, '#'));
        /* the rest from character 26 on */
        buf.assign(128, '#');
        amount = 25;
        SQLOK(ora_lob_read(l, 26, &buf[0], 128, &amount));
        EXPECT_EQ(amount, 50u);
        EXPECT_EQ(buf.substr(0, 50), text.substr(50));
        /* never half a character */
        buf.assign(8, '#');
        amount = 0;
        SQLOK(ora_lob_read(l, 1, &buf[0], 5, &amount));
        EXPECT_EQ(amount, 4u);
        EXPECT_EQ(buf, text.substr(0, 4) + "####");
    }
    ora_lob_free(keyed);
    ora_lob_free(held);
    SQLOK(ora_commit());
    SQLOK(ora_connect_user(getenv("VOG_ORA_USER"), getenv("VOG_ORA_PASSWD"), 0));
    ASSERT_EQ(schema().use(), 0);
}

/* The row count of the last FETCH round trip. */
int rows_per_round_trip()
{
    std::string b = ora_test_last_batch();
    size_t at = b.find("FETCH FORWARD ");
    return at == std::string::npos ? -1 : std::atoi(b.c_str() + at + 14);
}

TEST_F(Lobs, FetchOfLargeValuesHoldsABoundedAmount)
{
    const int mb = 1 << 20;
    SQLOK(db_exec("insert into attrib (id, name, textval) select x, 'n' || x, rpad('v', " + std::to_string(mb) +
                  ", chr(64 + x)) from generate_series(1, 12) x"));
    SQLOK(ora_commit());
    SQLOK(ora_declare_text("big", "select id, textval from attrib order by id"));
    SQLOK(ora_open("big", nullptr, 0));
    OraLob *l = ora_lob_allocate();
    int32_t id = 0;
    OraHv o[] = {ora_int(&id), ora_clob(l)};
    int n = 0, most = 0, rc;
    while ((rc = ora_fetch("big", o, 2)) == 0) {
        n++;
        EXPECT_EQ(id, n);
        std::string v = read_whole(l);
        EXPECT_EQ(v.size(), (size_t)mb);
        EXPECT_EQ(v.back(), (char)(64 + n));
        if (rows_per_round_trip() > most) most = rows_per_round_trip();
    }
    EXPECT_EQ(rc, 1403);
    EXPECT_EQ(n, 12);
    /* a few of these rows per round trip, not hundreds */
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 8);
    SQLOK(ora_close("big"));
    ora_lob_free(l);
    /* small rows still come many to a round trip */
    SQLOK(ora_declare_text("small", "select id, name from attrib order by id"));
    SQLOK(ora_open("small", nullptr, 0));
    char name[16];
    OraHv s[] = {ora_int(&id), ora_str(name, sizeof name)};
    SQLOK(ora_fetch("small", s, 2));
    EXPECT_EQ(rows_per_round_trip(), 256);
    SQLOK(ora_close("small"));
    /* opened again, the first rows come with the OPEN, as many as a first FETCH takes */
    SQLOK(ora_open("big", nullptr, 0));
    EXPECT_EQ(rows_per_round_trip(), 1);
    SQLOK(ora_close("big"));
    SQLOK(ora_open("small", nullptr, 0));
    EXPECT_EQ(rows_per_round_trip(), 256);
    SQLOK(ora_close("small"));
    /* after DDL the cursor describes its rows afresh before it fetches with the OPEN */
    SQLOK(db_exec("create table shape (id number(10), v varchar2(10))"));
    SQLOK(ora_declare_text("sh", "select id, v from shape"));
    SQLOK(ora_open("sh", nullptr, 0));
    SQLOK(ora_close("sh"));
    SQLOK(db_exec("drop table shape"));
    SQLOK(db_exec("create table shape (id number(10), v clob)"));
    SQLOK(ora_open("sh", nullptr, 0));
    EXPECT_EQ(rows_per_round_trip(), -1);
    SQLOK(ora_close("sh"));
    SQLOK(ora_open("sh", nullptr, 0));
    EXPECT_EQ(rows_per_round_trip(), 1);
    SQLOK(ora_close("sh"));
}

class Conn : public DbTest {};

TEST_F(Conn, LogonFailuresAndTheServerEnvironment)
{
    std::string user = getenv("VOG_ORA_USER"), pw = getenv("VOG_ORA_PASSWD");
    EXPECT_EQ(ora_connect_user(user.c_str(), "wrong password", 0), -1017);
    EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, "ORA-01017: invalid username/password; logon denied");
    EXPECT_FALSE(ora_connected());
    EXPECT_EQ(ora_connect((user + "/" + pw).c_str()), 0);

    /* ORACLE_SID names the database */
    std::string sid = getenv("ORACLE_SID");
    setenv("ORACLE_SID", "no_such_database_h3", 1);
    EXPECT_EQ(ora_connect_user(user.c_str(), pw.c_str(), 0), -12154);
    setenv("ORACLE_SID", sid.c_str(), 1);
    /* PGHOST finds the server */
    std::string host = getenv("PGHOST");
    setenv("PGHOST", "/nonexistent-h3", 1);
    EXPECT_EQ(ora_connect_user(user.c_str(), pw.c_str(), 0), -12541);
    setenv("PGHOST", host.c_str(), 1);

    /* the character set of NLS_LANG sets the client encoding */
    setenv("NLS_LANG", "AMERICAN_AMERICA.AL32UTF8", 1);
    SQLOK(ora_connect_user(user.c_str(), pw.c_str(), 0));
    EXPECT_EQ(db_query("select current_setting('client_encoding') from dual"), "UTF8");
    setenv("NLS_LANG", ".WE8MSWIN1252", 1);
    SQLOK(ora_connect_user(user.c_str(), pw.c_str(), 0));
    EXPECT_EQ(db_query("select current_setting('client_encoding') from dual"), "WIN1252");
    EXPECT_EQ(db_query("select value from nls_database_parameters where parameter='NLS_CHARACTERSET'"),
              "WE8MSWIN1252");
    EXPECT_EQ(db_query("select USERENV('LANGUAGE') from dual "), "AMERICAN_AMERICA.WE8MSWIN1252");
    setenv("NLS_LANG", ".NOSUCHSET", 1);
    EXPECT_EQ(ora_connect_user(user.c_str(), pw.c_str(), 0), -12705);
    unsetenv("NLS_LANG");

    /* sys: a superuser */
    SQLOK(ora_connect_user("sys", pw.c_str(), 1));
    EXPECT_EQ(db_query("select userenv('ISDBA') from dual"), "TRUE");
    SQLOK(ora_connect_user(user.c_str(), pw.c_str(), 0));
    EXPECT_EQ(db_query("select userenv('ISDBA') from dual"), "FALSE");
    ASSERT_EQ(schema().use(), 0);
}

TEST_F(Conn, AlterUserSendsAVerifierNeverThePassword)
{
    std::string role = "h3_u_" + std::to_string((long)getpid());
    db_exec("drop role if exists " + role);
    SQLOK(db_exec("create role " + role + " login"));
    const char *secret = "s3cr3t pass";
    SQLOK(db_exec("ALTER USER " + role + " IDENTIFIED BY \"" + secret + "\""));
    std::string sent = ora_test_last_batch();
    EXPECT_EQ(sent.find(secret), std::string::npos) << sent;
    EXPECT_NE(sent.find("SCRAM-SHA-256$"), std::string::npos);
    EXPECT_EQ(db_exec("ALTER USER nosuch_user_h3 IDENTIFIED BY \"x\""), -1918);
    EXPECT_EQ(std::string(ora_test_last_batch()).find("\"x\""), std::string::npos);
    /* the new password logs in */
    SQLOK(ora_connect_user(role.c_str(), secret, 0));
    SQLOK(ora_commit_release());
    ASSERT_EQ(db_connect(), 0);
    db_exec("drop role " + role);
    ASSERT_EQ(schema().use(), 0);
}

TEST_F(Conn, EveryPasswordStatementSendsAVerifierOnly)
{
    std::string role = "h3_c_" + std::to_string((long)getpid());
    db_exec("drop role if exists " + role);
    ora_trace_start();
    struct Case {
        std::string text;
        const char *secret;
        int code;
    } cases[] = {
        {"CREATE USER " + role + " IDENTIFIED BY Unq9secret", "Unq9secret", 0},
        {"CREATE USER " + role + " IDENTIFIED BY Dup9secret", "Dup9secret", -1920},
        {"ALTER USER " + role + " IDENTIFIED BY 'sq9secret'", "sq9secret", -988},
        {"alter user " + role + " identified by \"dq9 secret\" account unlock", "dq9 secret", -922},
        {"ALTER USER nosuch_user_h3c IDENTIFIED BY Miss9secret", "Miss9secret", -1918},
        {"grant connect to " + role + " identified by Gr9secret", "Gr9secret", -988},
        {"ALTER USER " + role + " IDENTIFIED BY \"dq9 secret\"", "dq9 secret", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(db_exec(c.text), c.code) << c.text;
        std::string sent = ora_test_last_batch();
        EXPECT_EQ(sent.find(c.secret), std::string::npos) << sent;
    }
    ora_trace_stop();
    ASSERT_EQ(ora_trace_count(), (int)(sizeof cases / sizeof cases[0]));
    for (int i = 0; i < ora_trace_count(); i++)
        EXPECT_EQ(std::string(ora_trace_get(i)).find("9secret"), std::string::npos) << ora_trace_get(i);
    ora_trace_clear();
    /* the last password logs in */
    SQLOK(ora_connect_user(role.c_str(), "dq9 secret", 0));
    SQLOK(ora_commit_release());
    ASSERT_EQ(db_connect(), 0);
    db_exec("drop role " + role);
    ASSERT_EQ(schema().use(), 0);
}

TEST_F(Conn, DictionaryViews)
{
    /* this session, seen under its current schema */
    char name[64];
    std::snprintf(name, sizeof name, "%s", schema().upper().c_str());
    int32_t n = -1;
    OraHv hv[] = {ora_int(&n), ora_cstr(name)};
    SQLOK(ora_exec("select count(sid) into :b0  from V$SESSION where ((schemaname=:b1 and type='USER') and "
                   "program not like 'sqlplus%')", hv, 2));
    EXPECT_EQ(n, 1);
    char value[4000];
    short ind = 0;
    OraHv pv[] = {ora_str(value, sizeof value, &ind)};
    SQLOK(ora_exec("select value into :b0:b1  from V$PARAMETER where name='os_authent_prefix'", pv, 1));
    EXPECT_EQ(ind, -1);
    SQLOK(ora_exec("select USERENV('LANGUAGE') into :b0  from dual ", pv, 1));
    EXPECT_STREQ(value, "AMERICAN_AMERICA.WE8MSWIN1252");
}

TEST_F(Conn, TraceAndInjectedFaults)
{
    SQLOK(db_exec("create table t (id number(10))"));
    ora_trace_start();
    int32_t id = 1;
    OraHv hv[] = {ora_int(&id)};
    SQLOK(ora_prepare("p", "insert into t (id) values (:v1)"));
    ora_fault_inject("insert into t", 2, -1);
    SQLOK(ora_execute("p", hv, 1));
    EXPECT_EQ(ora_execute("p", hv, 1), -1);
    EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, "ORA-00001: unique constraint violated");
    SQLOK(ora_execute("p", hv, 1));
    ora_fault_inject("PREPARE ", 1, -942);
    EXPECT_EQ(ora_prepare("q", "select id from t"), -942);
    ora_fault_inject("FETCH qc", 0, -1002);
    SQLOK(ora_declare_text("qc", "select id from t"));
    SQLOK(ora_open("qc", nullptr, 0));
    EXPECT_EQ(ora_fetch("qc", hv, 1), -1002);
    EXPECT_EQ(ora_fetch("qc", hv, 1), -1002);
    ora_fault_clear();
    SQLOK(ora_fetch("qc", hv, 1));
    SQLOK(ora_close("qc"));
    SQLOK(ora_commit());
    ora_trace_stop();
    std::vector<std::string> want = {"PREPARE insert into t (id) values (:v1)", "insert into t (id) values (:v1)",
                                     "insert into t (id) values (:v1)", "insert into t (id) values (:v1)",
                                     "PREPARE select id from t", "select id from t", "FETCH qc", "FETCH qc",
                                     "FETCH qc", "CLOSE qc", "COMMIT WORK"};
    ASSERT_EQ(ora_trace_count(), (int)want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(ora_trace_get((int)i), want[i]);
    EXPECT_EQ(ora_trace_get((int)want.size()), nullptr);
    EXPECT_EQ(db_count("select count(*) from t"), 2);
}

TEST_F(Conn, ErrorTextsAreOracleTextsOfAtMost70Characters)
{
    struct { const char *sql; int code; const char *text; } cases[] = {
        {"select * from nosuch_table", -942, "ORA-00942: table or view does not exist"},
        {"create table dup (id number(10))", 0, ""},
        {"create table dup (id number(10))", -955, "ORA-00955: name is already used by an existing object"},
        {"select nocol from dup", -904, "ORA-00904: \"NOCOL\": invalid identifier"},
        {"selec x from dup", -900, "ORA-00900: invalid SQL statement"},
        {"select id from dup where id = (select 1 from dual union all select 2 from dual)", 0, ""},
        {"insert into dup values (1)", 0, ""},
        {"insert into dup values (1)", 0, ""},
        {"select id from dup where id = (select id from dup)", -1427,
         "ORA-01427: single-row subquery returns more than one row"},
        {"select 1/0 from dual", -1476, "ORA-01476: divisor is equal to zero"},
        {"drop index nosuch_idx", -1418, "ORA-01418: specified index does not exist"},
        {"select 'unterminated from dual", -1756, "ORA-01756: quoted string not properly terminated"},
    };
    for (auto &c : cases) {
        int rc = db_exec(c.sql);
        EXPECT_EQ(rc == 1403 ? 0 : rc, c.code) << c.sql;
        if (c.code) {
            EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, c.text) << c.sql;
            EXPECT_EQ(sqlca.sqlerrm.sqlerrml, std::strlen(c.text));
        }
        EXPECT_LE(sqlca.sqlerrm.sqlerrml, 70);
    }
    /* a long server message is cut to 70 characters */
    db_exec("select cast('x' as nosuchtype_with_a_rather_long_name_that_goes_on_and_on_and_on) from dual");
    EXPECT_LT(sqlca.sqlcode, 0);
    EXPECT_LE(std::strlen(sqlca.sqlerrm.sqlerrmc), 70u);
    EXPECT_EQ(std::string(sqlca.sqlerrm.sqlerrmc).compare(0, 4, "ORA-"), 0);
}

} // namespace
