/*
 * The administrator login under operating-system authentication (the
 * installation's default): opening by mode, quietly and not; whether a
 * repository is in use; the table lock and its failure at each table; the
 * keyless encoding of a text.  Operating-system authentication reaches the
 * sandbox through the client library's own variables (PGUSER, PGPASSWORD).
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Crypt.h"
#include "admin_fixture.h"
#include "Env.h"
#include "dbtest.h"
#include "dbu_admin.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "testsupport.h"

using namespace admintest;

namespace {

class AdminLogin : public AdminFixture {
protected:
    void SetUp() override
    {
        Env_Set("PGUSER", std::getenv("VOG_ORA_USER"));
        Env_Set("PGPASSWORD", std::getenv("VOG_ORA_PASSWD"));
        AdminFixture::SetUp();
    }
};

} // namespace

TEST_F(AdminLogin, OpensAsSlashInModesZeroAndOne)
{
    for (int mode : {0, 1}) {
        messages.clear();
        ora_trace_clear();
        Env_Set("VOG_DBNAME", "before");
        ASSERT_EQ(Dbu_open(schema().dbname().c_str(), mode), 1) << messages;
        EXPECT_TRUE(Dbu_is_open());
        std::vector<std::string> t = trace();
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0], "CONNECT /");
        EXPECT_EQ(t[3], "alter session set current_schema=" + schema().name());
        EXPECT_NE(messages.find("0:DBMS Authentication: external\n"), std::string::npos) << messages;
        EXPECT_EQ(shown(), "");
        ASSERT_NE(Env_Get("VOG_DBNAME"), nullptr);
        EXPECT_STREQ(Env_Get("VOG_DBNAME"), schema().name().c_str());
        EXPECT_EQ(vogtest::db_count("select count(*) from control where id = 1"), 1);
        ASSERT_EQ(Dbu_close(), 1);
    }
}

TEST_F(AdminLogin, RefusalsQuietAndNot)
{
    std::string name = schema().dbname();
    struct Case {
        const char *what;
        std::string name;
        int mode;
        int quiet;
        std::string shown;            /* messages above debug */
        bool connects;
    } cases[] = {
        {"unknown mode", name, 2, 0, "3:unknown mode 2 in function dbu_open\n", false},
        {"unknown mode, quietly", name, 2, 1, "", false},
        {"null name", "", 0, 0, "", false},
        {"schema no plain name", "a-b@vog", 0, 0, "3:The schema a-b is not a plain Oracle identifier.\n", false},
        {"schema no plain name, quietly", "x'y@vog", 1, 1, "", false},
        {"missing schema", "vogt_no_such_schema@vog", 0, 0, "", true},
        {"missing schema, quietly", "vogt_no_such_schema@vog", 0, 1, "", true},
    };
    for (const Case &c : cases) {
        messages.clear();
        ora_trace_clear();
        const char *n = c.name.empty() ? nullptr : c.name.c_str();
        EXPECT_EQ(c.quiet ? Dbu_open_quietly(n, c.mode) : Dbu_open(n, c.mode), 0) << c.what;
        EXPECT_FALSE(Dbu_is_open()) << c.what;
        std::vector<std::string> t = trace();
        EXPECT_EQ(!t.empty() && t[0] == "CONNECT /", c.connects) << c.what;
        if (std::string(c.what).rfind("missing schema", 0) == 0) {
            /* the failed current-schema statement closes the new connection */
            EXPECT_EQ(t.back(), "COMMIT WORK RELEASE") << c.what;
            EXPECT_EQ(shown().find("Function: dbu_exec") != std::string::npos, !c.quiet) << c.what << messages;
        } else {
            EXPECT_EQ(shown(), c.shown) << c.what;
        }
    }
    /* a refused CONNECT */
    Env_Set("PGPASSWORD", "wrong");
    messages.clear();
    EXPECT_EQ(Dbu_open(name.c_str(), 0), 0);
    EXPECT_NE(shown().find("\nFunction: dbu_open\n"), std::string::npos) << messages;
    messages.clear();
    EXPECT_EQ(Dbu_open_quietly(name.c_str(), 0), 0);
    EXPECT_EQ(shown(), "");
}

TEST_F(AdminLogin, ActiveCountsTheOtherSessionsOfTheSchema)
{
    std::string name = schema().dbname();
    EXPECT_EQ(Dbu_active(nullptr), 3);
    EXPECT_EQ(Dbu_active(name.c_str()), 2) << messages;
    EXPECT_FALSE(Dbu_is_open());
    std::vector<std::string> t = trace();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "select count(sid) into :b0  from V$SESSION where ((schemaname=:b1 and "
                               "type='USER') and program not like 'sqlplus%')");

    /* a second session working on the schema: a child with a connection of
     * its own (this process has none open while it starts) */
    ASSERT_FALSE(ora_connected());
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        char c = ora_connect_user(std::getenv("VOG_ORA_USER"), std::getenv("VOG_ORA_PASSWD"), 0) == 0 &&
                         vogtest::db_exec("alter session set current_schema=" + schema().name()) == 0
                     ? 'y'
                     : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        if (read(hold[0], &c, 1) < 0) _exit(1);     /* until the parent closes it */
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(Dbu_active(name.c_str()), 1) << messages;
    EXPECT_FALSE(Dbu_is_open());
    close(hold[1]);
    close(ready[0]);
    int st = 0;
    waitpid(pid, &st, 0);

    /* an open connection counts as in use */
    ASSERT_EQ(Dbu_open(name.c_str(), 0), 1);
    ora_trace_clear();
    EXPECT_EQ(Dbu_active(name.c_str()), 1);
    EXPECT_TRUE(trace().empty());
}

TEST_F(AdminLogin, LockTakesTheSixTablesAndFailsAtEach)
{
    std::string name = schema().dbname();
    const char *tables[] = {"attrib", "bind", "bsite", "compver", "control", "relate"};
    int level = Dundbut_lock(name.c_str());
    ASSERT_EQ(level, 1) << messages;
    std::string want = "1:opening database " + name + "...\n";
    std::string debug = "0:locking tables...\n";
    for (const char *t : tables) debug += std::string("0:locked ") + t + "\n";
    EXPECT_NE(messages.find(debug + "1:locked database " + name + "\n"), std::string::npos) << messages;
    EXPECT_EQ(shown(), want + "1:locked database " + name + "\n");
    std::vector<std::string> t = trace();
    ASSERT_GE(t.size(), 6u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(t[t.size() - 6 + (size_t)i], std::string("lock table ") + tables[i] + " in share mode");
    messages.clear();
    ora_trace_clear();
    EXPECT_EQ(Dundbut_unlock(level), 1);
    EXPECT_EQ(messages.substr(0, 20), "0:unlocking tables..");
    EXPECT_EQ(shown(), "1:unlocked database.\n");
    EXPECT_EQ(trace(), std::vector<std::string>{"ROLLBACK WORK"});
    EXPECT_EQ(Dundbut_lock_message(7), 7);
    ASSERT_EQ(Dbu_close(), 1);

    for (const char *table : tables) {
        messages.clear();
        ora_trace_clear();
        ora_fault_inject((std::string("lock table ") + table + " ").c_str(), 1, -54);
        EXPECT_EQ(Dbu_lock(name.c_str()), -1) << table;
        std::string tail = std::string("\nFunction: lock ") + table + "\n1:unlocked database.\n";
        std::string s = shown();
        ASSERT_GE(s.size(), tail.size()) << table;
        EXPECT_EQ(s.substr(s.size() - tail.size()), tail) << table << messages;
        EXPECT_EQ(trace().back(), "ROLLBACK WORK") << table;
        EXPECT_EQ(messages.find("1:locked database"), std::string::npos) << table;
        EXPECT_EQ(Dbu_intransac(), 0) << table;
        ASSERT_EQ(Dbu_close(), 1);
    }
    ora_fault_clear();

    messages.clear();
    EXPECT_EQ(Dbu_lock("vogt_no_such_schema@vog"), -1);
    EXPECT_NE(messages.find("3:Failed to select database vogt_no_such_schema@vog, aborting\n"), std::string::npos);
}

TEST(AdminEncrypt, SizeIsCheckedBeforeEncoding)
{
    Message_register_out(capture);
    const char *text = "0123456789";    /* 10 characters: 22 letters and a NUL */
    char out[64];
    struct { int size; int result; const char *message; } cases[] = {
        {23, 1, ""},
        {22, 0, "3:Encrypt: Buffer to small 22 -> 22!\n"},
        {21, 0, "3:Failed on crypt_encrypt()\n"},
        {5, 0, "3:Failed on crypt_encrypt()\n"},
        {0, 0, "3:Failed to allocate 0 bytes memory.\n"},
    };
    for (auto &c : cases) {
        messages.clear();
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(Dbu_encrypt_info(out, c.size, text), c.result) << c.size;
        EXPECT_EQ(messages, c.message) << c.size;
        if (c.result) {
            EXPECT_EQ(std::strlen(out), 22u);
            Crypt_conf_t *conf = Crypt_get_conf(1);
            int len = 22;
            ASSERT_EQ(Crypt_decrypt(conf, out, &len, 0), 1);
            Crypt_free_conf(conf);
            EXPECT_EQ(len, 11);
            EXPECT_STREQ(out, text);
        } else {
            EXPECT_EQ(out[0], '#') << c.size;
        }
    }
}
