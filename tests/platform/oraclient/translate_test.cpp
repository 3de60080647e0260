/*
 * The statement texts of the repository tools as the runtime sends them to
 * the server (no server needed).
 */
#include <string>

#include <gtest/gtest.h>

#include "../../../platform/oraclient/src/ora_int.h"

namespace {

struct Case {
    const char *oracle;
    const char *server;
};

TEST(Translate, TextsOfTheTools)
{
    const Case cases[] = {
        {"select ATTRIB_SEQ.nextval  into :b0  from DUAL ", "select nextval('attrib_seq')  from DUAL "},
        {"SELECT X.NEXTVAL from DUAL", "SELECT nextval('x') from DUAL"},
        {"select unique strval  from attrib where attrib.name='release'",
         "select DISTINCT strval  from attrib where attrib.name='release'"},
        {"select unique(strval) from attrib where name = :v1", "select DISTINCT(strval) from attrib where name = $1"},
        {"create unique index relate_from_to_name on relate (from_cv, to_cv, name) parallel 4 nologging",
         "create unique index relate_from_to_name on relate (from_cv, to_cv, name) NULLS NOT DISTINCT WHERE "
         "(\"from_cv\" IS NOT NULL OR \"to_cv\" IS NOT NULL OR \"name\" IS NOT NULL)   "},
        {"create unique index attrib_id on attrib (id) nologging", "create unique index attrib_id on attrib (id) "},
        {"create  index cv_owner on compver (owner) nologging", "create  index cv_owner on compver (owner) "},
        {"CREATE SEQUENCE S MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 START WITH 10001 CACHE 20 "
         "NOORDER NOCYCLE",
         "CREATE SEQUENCE S MINVALUE 1 NO MAXVALUE INCREMENT BY 1 START WITH 10001 CACHE 1  NO CYCLE"},
        {"select id  from compver where exists (select *  from attrib where (attrib.is_attr_of=compver.id)) for update "
         "of modify_time ",
         "select id  from compver where exists (select *  from attrib where (attrib.is_attr_of=compver.id)) for update"},
        {"insert into t (a, b) values (:v1, empty_clob()) returning b into :v2",
         "insert into t (a, b) values ($1, empty_clob()) RETURNING b, id"},
        {"insert into attrib (id,textval,strval) values (:b0,:b1:b2,:b3:b4)",
         "insert into attrib (id,textval,strval) values ($1,$2,$3)"},
        {"select info into :b0:b1  from control where id=:b2", "select info  from control where id=$1"},
        {"select count(sid) into :b0  from V$SESSION where ((schemaname=:b1 and type='USER') and program not like "
         "'sqlplus%')",
         "select count(sid)  from V$SESSION where ((schemaname=$1 and type='USER') and program not like 'sqlplus%')"},
        {"create table attrib (id number(10), name varchar2(32), textval clob, binval blob, floatval float(126))",
         "create table attrib (id numeric(10), name varchar(32), textval text, binval bytea, floatval double "
         "precision)"},
        {"create table acckeys (acc_key number(10), attr_value varchar(700))",
         "create table acckeys (acc_key numeric(10), attr_value varchar(700))"},
        {"update attrib  set strval='' where (name='release' and strval is null )",
         "update attrib  set strval=NULL where (name='release' and strval is null )"},
        {"select 'it''s :b0' from dual where x = :a", "select 'it''s :b0' from dual where x = $1"},
        {"select x::text from t where y = :a", "select x::text from t where y = $1"},
        {"rename a to b", "ALTER TABLE a RENAME to b"},
        {"drop table x cascade constraints purge", "drop table x cascade  "},
        {"alter table t add (c number(10), d varchar2(5))", "alter table t add c numeric(10), ADD d varchar(5)"},
        {"alter table t modify (c varchar2(20))", "alter table t ALTER COLUMN c TYPE varchar(20)"},
        {"alter table newcompver rename to compver", "alter table newcompver rename to compver"},
        {"alter table attrib modify lob (textval) (cache)", "SELECT 1 FROM attrib LIMIT 0"},
        {"alter table bind NOLOGGING", "SELECT 1 FROM bind LIMIT 0"},
        {"alter table attrib modify next size 16384", "SELECT 1 FROM attrib LIMIT 0"},
        {"insert into newcompver (id) select id from compver where id >= 1 and id < 1001",
         "insert into newcompver (id) select id from compver where id >= 1 and id < 1001"},
    };
    for (const Case &c : cases) {
        ora::Translated t;
        ASSERT_EQ(ora::translate(c.oracle, nullptr, 0, t), 0) << c.oracle;
        EXPECT_EQ(t.sql, c.server) << c.oracle;
    }
}

TEST(Translate, KindsAndPlaces)
{
    ora::Translated t;
    ASSERT_EQ(ora::translate("select a, b into :x, :y:yi from t where c = :z and d = :w", nullptr, 0, t), 0);
    EXPECT_EQ(t.kind, ora::Kind::Query);
    EXPECT_TRUE(t.has_into);
    EXPECT_EQ(t.out_hv, (std::vector<int>{0, 1}));
    EXPECT_EQ(t.in_hv, (std::vector<int>{2, 3}));
    EXPECT_EQ(t.table, "t");

    ASSERT_EQ(ora::translate("alter session set current_schema=Repo_1", nullptr, 0, t), 0);
    EXPECT_EQ(t.kind, ora::Kind::AlterSession);
    EXPECT_EQ(t.object, "Repo_1");
    ASSERT_EQ(ora::translate("ALTER USER vog_root IDENTIFIED BY \"pw x\"", nullptr, 0, t), 0);
    EXPECT_EQ(t.kind, ora::Kind::AlterUser);
    EXPECT_EQ(t.object, "vog_root");
    EXPECT_EQ(t.secret, "pw x");
    ASSERT_EQ(ora::translate("alter index attrib_id logging", nullptr, 0, t), 0);
    EXPECT_EQ(t.kind, ora::Kind::IndexCheck);
    ASSERT_EQ(ora::translate("commit work", nullptr, 0, t), 0);
    EXPECT_EQ(t.kind, ora::Kind::Commit);
    ASSERT_EQ(ora::translate("lock table attrib in share mode", nullptr, 0, t), 0);
    EXPECT_EQ(t.kind, ora::Kind::Lock);

    /* a LOB output of SELECT INTO is keyed on the row's id */
    OraHv hv[2] = {ora_clob(nullptr), ora_int(nullptr)};
    ASSERT_EQ(ora::translate("select ui_info into :b0  from bsite where id=:b1 for update ", hv, 2, t), 0);
    EXPECT_TRUE(t.key_col);
    EXPECT_EQ(t.sql, "select ui_info, id  from bsite where id=$1 for update ");

    EXPECT_EQ(ora::translate("", nullptr, 0, t), -900);
    EXPECT_EQ(ora::translate("select 'open", nullptr, 0, t), -1756);
    EXPECT_EQ(ora::translate("frobnicate all", nullptr, 0, t), -900);
    EXPECT_EQ(ora::translate("rename a b", nullptr, 0, t), -946);
}

} // namespace
