/*
 * The administrator records in the router's message store: stored
 * encoded, read back, split, refused when they do not decode, and kept
 * across a restart of a router with a store file.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Crypt.h"
#include "prodadm.h"
#include "router.h"
#include "testsupport.h"
#include "tncrfc.h"

namespace {

class AdminRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        vogtest::use_home(home);
        store = home.path() + "/store";
        log = home.path() + "/calls.log";
        router = new vogtest::Router(home.path(), store, log);
        ASSERT_TRUE(router->running());
    }
    void TearDown() override { delete router; }
    vogtest::TempDir home;
    std::string store, log;
    vogtest::Router *router = nullptr;
};

/* The encoded form of text with its NUL. */
std::string encoded(const std::string &text)
{
    std::string b = text + '\0' + std::string(text.size() + 2, '\0');
    int n = (int)text.size() + 1;
    Crypt_conf_t *c = Crypt_get_conf(1);
    Crypt_encrypt(c, &b[0], &n, (int)b.size());
    Crypt_free_conf(c);
    return b.substr(0, (size_t)n);
}

} // namespace

TEST_F(AdminRecords, AdminPasswordIsStoredEncodedAndSurvivesARestart)
{
    ASSERT_EQ(prodadm_SaveUnixAdminUserInfo("s3cr3"), 1);
    std::string want = encoded("s3cr3");
    EXPECT_EQ(want.size(), 12u);
    EXPECT_EQ(vogtest::slurp(log), "post_message(\"unix_admin_user_info\", \"" + want + "\", 3)\n");

    router->stop();
    struct stat st;
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string kept = vogtest::slurp(store);
    EXPECT_NE(kept.find(want), std::string::npos);
    EXPECT_EQ(kept.find("s3cr3"), std::string::npos);

    delete router;
    router = new vogtest::Router(home.path(), store, log);
    ASSERT_TRUE(router->running());
    char buf[1025];
    ASSERT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "s3cr3");

    ASSERT_EQ(prodadm_ClearUnixAdminUserInfo(), 1);
    errno = 0;
    EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), -1);
    EXPECT_EQ(errno, 2);
}

TEST_F(AdminRecords, ChangeUserRecordSplitsAtTheFirstBlank)
{
    ASSERT_EQ(prodadm_SaveChangeUserInfo("u1", "p w"), 1);
    char user[8], pw[8];
    unsigned us = sizeof user, ps = sizeof pw;
    ASSERT_EQ(prodadm_GetChangeUserInfo(user, &us, pw, &ps), 1);
    EXPECT_STREQ(user, "u1");
    EXPECT_STREQ(pw, "p w");
    EXPECT_EQ(us, 3u);
    EXPECT_EQ(ps, 4u);
    us = 2;
    ps = 8;
    EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, pw, &ps), 0);
    EXPECT_EQ(us, 3u);
    const char *name = prodadm_GetChangeUserName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "u1");

    ASSERT_EQ(prodadm_ClearChangeUserInfo(), 1);
    errno = 0;
    EXPECT_EQ(prodadm_GetChangeUserInfo(user, &us, pw, &ps), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(prodadm_GetChangeUserName(), nullptr);
}

TEST_F(AdminRecords, RecordsThatDoNotDecodeAreRefused)
{
    struct { const char *what; std::string text; } bad[] = {
        {"odd length", encoded("pw").substr(1)},
        {"not the encoding's letters", "zzzzzz"},
        {"no NUL at its end", encoded("pw").substr(0, 4)},
    };
    for (auto &b : bad) {
        ASSERT_EQ(Post_message("unix_admin_user_info", b.text.c_str(), 3), 1);
        char buf[64];
        errno = 0;
        EXPECT_EQ(prodadm_GetUnixAdminUserInfo(buf, sizeof buf), -1) << b.what;
        EXPECT_EQ(errno, 22) << b.what;
        ASSERT_EQ(Post_message("change_user_info2", b.text.c_str(), 3), 1);
        unsigned us = 8, ps = 8;
        char u[8], p[8];
        errno = 0;
        EXPECT_EQ(prodadm_GetChangeUserInfo(u, &us, p, &ps), 0) << b.what;
        EXPECT_EQ(errno, 22) << b.what;
    }
    /* a change-user record without a blank */
    ASSERT_EQ(Post_message("change_user_info2", encoded("nobody").c_str(), 3), 1);
    unsigned us = 8, ps = 8;
    char u[8], p[8];
    EXPECT_EQ(prodadm_GetChangeUserInfo(u, &us, p, &ps), 0);
}
