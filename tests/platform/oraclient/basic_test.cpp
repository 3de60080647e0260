#include <gtest/gtest.h>
#include "oraclient.h"
#include "dbtest.h"

using vogtest::DbTest;

TEST_F(DbTest, Smoke)
{
    ASSERT_EQ(ora_exec_immediate("create table control (id number(10), nextid number(10), info varchar2(255))"), 0)
        << sqlca.sqlerrm.sqlerrmc;
    int32_t id = 1;
    char info[256] = "6.2";
    OraHv in[] = {ora_int(&id), ora_cstr(info)};
    ASSERT_EQ(ora_exec("insert into control (id,nextid,info) values (:b0,0,:b1)", in, 2), 0) << sqlca.sqlerrm.sqlerrmc;
    char out[256];
    short ind = 0;
    OraHv sel[] = {ora_str(out, sizeof out, &ind), ora_int(&id)};
    ASSERT_EQ(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2), 0) << sqlca.sqlerrm.sqlerrmc;
    EXPECT_STREQ(out, "6.2");
    id = 7;
    EXPECT_EQ(ora_exec("select info into :b0:b1  from control where id=:b2", sel, 2), 1403);
    EXPECT_EQ(ora_commit(), 0);
}
