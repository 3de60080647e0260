/*
 * The administrator login under database authentication: the password is
 * set through the prompt (refused before anything changes when it is
 * empty, holds a double quote or is too long for the connect text), kept
 * in the router's message store, restored when the database refuses it,
 * and used by Dbu_open.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_fixture.h"
#include "dbtest.h"
#include "dbu_admin.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "prodadm.h"
#include "router.h"
#include "testsupport.h"

using namespace admintest;

namespace {

/* The one password every test that changes it gives vog_root (both build
 * configurations run these tests on the same server at once). */
const std::string GOOD = "Adm1n-pw_0123456789abcd";     /* 23 characters */

class AdminDatabaseAuth : public AdminFixture {
protected:
    void SetUp() override
    {
        /* the role vog_root is one row for every test process on the
         * server: one test at a time changes it */
        lock_fd = open("/tmp/vogtest_vog_root.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
        home.write("etc/DBMS_AUTHENT", "database\n");
        vogtest::use_home(home);
        router = new vogtest::Router(home.path(), home.path() + "/store");
        ASSERT_TRUE(router->running());
        AdminFixture::SetUp();
        if (vogtest::db_count("select count(*) from pg_roles where rolname = 'vog_root' and rolcanlogin") != 1)
            ASSERT_EQ(vogtest::db_exec("alter role vog_root login"), 0);
    }
    void TearDown() override
    {
        AdminFixture::TearDown();
        delete router;
        if (lock_fd >= 0) close(lock_fd);      /* ends the lock */
    }
    /* Dbu_set_admin_password with `line` on standard input. */
    int set_password(const std::string &line)
    {
        std::string f = home.write("answer", line);
        if (!std::freopen(f.c_str(), "r", stdin)) return -1;
        messages.clear();
        ora_trace_clear();
        return Dbu_set_admin_password();
    }
    std::string stored()
    {
        char buf[1025];
        return prodadm_GetUnixAdminUserInfo(buf, sizeof buf) == 0 ? buf : "<none>";
    }
    bool traced(const std::string &piece)
    {
        for (int i = 0; i < ora_trace_count(); i++)
            if (std::strstr(ora_trace_get(i), piece.c_str())) return true;
        return false;
    }
    vogtest::TempDir home;
    vogtest::Router *router = nullptr;
    int lock_fd = -1;
};

const std::string PROMPT = "1:\nEnter the password of Oracle database user vog_root: 1:\n";

} // namespace

TEST_F(AdminDatabaseAuth, PasswordSetThenUsedToOpen)
{
    ASSERT_EQ(set_password("  " + GOOD + " \n"), 1) << messages;
    EXPECT_EQ(messages, PROMPT);
    EXPECT_EQ(stored(), GOOD);
    /* through the client runtime's verifier form: never in clear in the
     * trace or the server's log */
    EXPECT_TRUE(traced("alter user vog_root identified by *****"));
    EXPECT_FALSE(traced(GOOD));
    const char *host = std::getenv("PGHOST");
    std::string server_log = vogtest::slurp(std::string(host ? host : "") + "/server.log");
    EXPECT_EQ(server_log.find(GOOD), std::string::npos);

    ASSERT_EQ(Dbu_open(schema().dbname().c_str(), 0), 1) << messages;
    EXPECT_NE(messages.find("0:DBMS Authentication: database\n"), std::string::npos);
    EXPECT_TRUE(traced("CONNECT vog_root"));
    EXPECT_EQ(vogtest::db_query("select current_user from dual"), "vog_root");
    EXPECT_EQ(messages.find(GOOD), std::string::npos);
    ASSERT_EQ(Dbu_close(), 1);

    /* the connect text's limit: a stored password one character longer is refused */
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo((GOOD + "x").c_str()), 1);
    messages.clear();
    ora_trace_clear();
    EXPECT_EQ(Dbu_open(schema().dbname().c_str(), 0), 0);
    EXPECT_NE(messages.find("3:The stored password of vog_root is longer than 23 characters.\n"), std::string::npos);
    EXPECT_FALSE(traced("CONNECT"));

    ASSERT_EQ(prodadm_ClearUnixAdminUserInfo(), 1);
    messages.clear();
    EXPECT_EQ(Dbu_open(schema().dbname().c_str(), 0), 0);
    EXPECT_NE(messages.find("3:Could not get the admin user password information.\n"), std::string::npos);
    EXPECT_FALSE(traced("CONNECT"));
}

TEST_F(AdminDatabaseAuth, RefusedPasswordsChangeNothing)
{
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo(GOOD.c_str()), 1);
    struct { const char *what; std::string line; std::string message; } cases[] = {
        {"24 characters", GOOD + "x\n", "3:Could not set the password: it is longer than 23 characters.\n"},
        {"a double quote", "pw\"x\n", "3:Could not set the password: it must not hold a double quote.\n"},
        {"empty", "   \n", "3:Could not set empty password.\n"},
        {"no line at all", "", "3:Could not set empty password.\n"},
        {"over 1023 characters", std::string(1100, 'p') + "\n",
         "3:Could not set the password: it is longer than 23 characters.\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(set_password(c.line), 0) << c.what;
        EXPECT_EQ(messages, PROMPT + c.message) << c.what;
        EXPECT_EQ(ora_trace_count(), 0) << c.what;
        EXPECT_EQ(stored(), GOOD) << c.what;
    }
}

TEST_F(AdminDatabaseAuth, FailedAlterUserStoresThePreviousRecordBack)
{
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo(GOOD.c_str()), 1);
    ora_fault_inject("alter user", 1, -1031);
    EXPECT_EQ(set_password("other-pw\n"), 0);
    EXPECT_NE(messages.find("\nFunction: dbu_set_admin_password\n"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("other-pw"), std::string::npos);
    EXPECT_EQ(stored(), GOOD);

    /* with no record before, none is left */
    ASSERT_EQ(prodadm_ClearUnixAdminUserInfo(), 1);
    ora_fault_inject("alter user", 1, -1031);
    EXPECT_EQ(set_password("other-pw\n"), 0);
    EXPECT_EQ(stored(), "<none>");
}
