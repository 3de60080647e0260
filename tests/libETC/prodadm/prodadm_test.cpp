// The administrator user.
#include <gtest/gtest.h>

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include "prodadm.h"

TEST(Prodadm, NamesTheAdministrator)
{
    EXPECT_STREQ(prodadm_GetAdminUser(), "vog_root");
    const char *out = nullptr;
    EXPECT_EQ(prodadm_GetAdminUserName(nullptr, &out), 1);
    EXPECT_STREQ(out, "vog_root");
    EXPECT_EQ(prodadm_GetAdminUserName("x", &out), 1);
    EXPECT_STREQ(out, "x");
    errno = 0;
    EXPECT_EQ(prodadm_GetAdminUserName("x", nullptr), 0);
    EXPECT_EQ(errno, 22);

    for (auto f : {prodadm_GetAdminUserInfo, prodadm_GetQualifiedAdminUser}) {
        char b[16];
        strcpy(b, "untouched");
        EXPECT_EQ(f(b, 8), 9);
        EXPECT_STREQ(b, "untouched");
        EXPECT_EQ(f(b, 9), 0);
        EXPECT_STREQ(b, "vog_root");
    }
    struct passwd *pw = getpwuid(getuid());
    errno = 5;
    EXPECT_EQ(prodadm_CheckAdminUser(), strcmp(pw->pw_name, "vog_root") == 0 ? 1 : 0);
    EXPECT_EQ(errno, 0);
    prodadm_ResetAdminUserCache();
}

TEST(Prodadm, FormatsAndSizes)
{
    char b[64];
    FormatAdminUserInfo(b, "dom", "u", "pw");
    EXPECT_STREQ(b, "dom\\u pw");
    FormatAdminUserInfo(b, nullptr, nullptr, nullptr);
    EXPECT_STREQ(b, "\\vog_root ");
    EXPECT_EQ(nCalcAdminInfoSize("dom", "u", "pw"), 4 + 2 + 3 + 1);
    EXPECT_EQ(nCalcAdminInfoSize(nullptr, nullptr, nullptr), 2 + 9 + 0 + 1);
    EXPECT_GE(static_cast<size_t>(nCalcAdminInfoSize("dom", "u", "pw")), strlen("dom\\u pw") + 1);
}

TEST(Prodadm, UnsupportedOperations)
{
    char a[8];
    unsigned n = 8;
    errno = 0;
    EXPECT_EQ(prodadm_GetAdminUserDomain(nullptr, &n), 0);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(prodadm_GetAdminUserPassword(a, nullptr), 0);
    EXPECT_DEATH(prodadm_GetAdminUserDomain(a, &n), "Assertion failed: 0");
    EXPECT_DEATH(prodadm_GetAdminUserPassword(a, &n), "Assertion failed: 0");
    EXPECT_DEATH(prodadm_SaveAdminUserInfo(), "Assertion failed: 0");
    EXPECT_DEATH(prodadm_SaveUserDomains(), "Assertion failed: 0");
    EXPECT_DEATH(prodadm_GetUserDomains(), "Assertion failed: 0");
}
