// The product preferences: the layers of the one set, what is written
// back, and the product texts that preferences override.  The set and the
// product texts are process-wide, so each case runs in a child.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../libAPI/forkcheck.h"
#include "Env.h"
#include "Path.h"
#include "pref.h"
#include "prod.h"
#include "testsupport.h"

namespace {

/* A home with etc/release 6.2 and no build number file. */
struct Home {
    vogtest::TempDir t;
    std::string path;
    Home() : path(t.path() + "/home")
    {
        t.write("home/etc/release", "6.2\n");
        Env_Set("VOG_HOME", path.c_str());
    }
};

} // namespace

TEST(ProductPrefs, LayersOverrideInOrderAndOnlyTheUsersPartIsWritten)
{
    in_child([] {
        Home h;
        h.t.write("home/etc/vog.ini", "[Options]\nC = system\nverbosity = 2\n");
        std::string user = h.t.write("user.ini", "D = user\nverbosity = 3\n");
        ASSERT_EQ(pref_SetFileUser(user.c_str()), 1);
        EXPECT_STREQ(Env_Get("VOG_PREF_FILE"), user.c_str());
        ASSERT_EQ(pref_Init("Options", "B", "caller", "Options", "C", "caller", "Options", "verbosity", "1",
                            static_cast<const char *>(nullptr)),
                  1);
        EXPECT_STREQ(pref_Get("Options", "focus_asm"), "TN/model/TN/1");
        EXPECT_STREQ(pref_Get("Options", "B"), "caller");
        EXPECT_STREQ(pref_Get("Options", "C"), "system");
        EXPECT_STREQ(pref_Get("Options", "D"), "user");
        EXPECT_STREQ(pref_Get("Options", "verbosity"), "3");
        EXPECT_EQ(pref_GetInteger("Options", "verbosity"), 3);
        EXPECT_STREQ(pref_Get("Startup information", "EngineType"), "NT");
        const char *login = Env_GetUser();
        if (login != nullptr)
            EXPECT_STREQ(pref_Get("UNIX information", "User"), login);
        char host[256];
        ASSERT_EQ(gethostname(host, sizeof host), 0);
        EXPECT_STREQ(pref_Get("Options", "engine_host"), host);

        ASSERT_EQ(pref_Write(nullptr), 1);
        EXPECT_EQ(vogtest::slurp(user), "[Options]\nD = user\nverbosity = 3\n");
        // A member set for writing joins the user's part.
        ASSERT_EQ(pref_SetBoolean("Options", "pt_only_mode", 1, 1), 1);
        std::string other = h.t.path() + "/other.ini";
        ASSERT_EQ(pref_Write(other.c_str()), 1);
        EXPECT_EQ(vogtest::slurp(other), "[Options]\nD = user\nverbosity = 3\npt_only_mode = TRUE\n");
    });
}

TEST(ProductPrefs, BeforeInitAndWithoutFiles)
{
    in_child([] {
        Home h;
        EXPECT_EQ(pref_Get("Options", "verbosity"), nullptr);
        EXPECT_EQ(pref_Set("Options", "verbosity", "1", 1), 0);
        EXPECT_EQ(pref_Write(nullptr), 0);
        EXPECT_EQ(pref_Count("Options"), 0);

        std::string user = h.t.path() + "/user.ini";
        ASSERT_EQ(pref_SetFileUser(user.c_str()), 1);
        ASSERT_EQ(pref_Init(nullptr), 1);
        EXPECT_STREQ(pref_Get("Options", "verbosity"), "0");
        ASSERT_EQ(pref_Write(nullptr), 1);
        EXPECT_EQ(vogtest::slurp(user), "");
        struct stat st;
        EXPECT_EQ(stat(user.c_str(), &st), 0);
    });
}

TEST(ProductPrefs, UserFileNames)
{
    in_child([] {
        const char *home = Path_GetHome(nullptr);
        ASSERT_NE(home, nullptr);
        std::string expected = std::string(home) + "/.vog.ini";
        ASSERT_EQ(pref_SetFileUser(nullptr), 1);
        EXPECT_EQ(std::string(Env_Get("VOG_PREF_FILE")), expected);
        EXPECT_EQ(std::string(Pref_FileUser), expected);
        std::string cwd = Path_GetCurrent();
        ASSERT_EQ(pref_SetFileUser("sub/prefs.ini"), 1);
        EXPECT_EQ(std::string(Pref_FileUser), cwd + "/sub/prefs.ini");
    });
}

TEST(ProductPrefs, DatabaseFixupAndTerminalMembers)
{
    in_child([] {
        Home h;
        std::string user = h.t.path() + "/user.ini";
        ASSERT_EQ(pref_SetFileUser(user.c_str()), 1);
        ASSERT_EQ(pref_Init(nullptr), 1);
        ASSERT_EQ(pref_Set("Options", "database", "/repo/x", 0), 1);
        pref_FixupDatabase();
        EXPECT_STREQ(pref_Get("Options", "database"), "/repo/x/db");
        pref_FixupDatabase();
        EXPECT_STREQ(pref_Get("Options", "database"), "/repo/x/db");
        ASSERT_EQ(pref_Write(nullptr), 1);
        EXPECT_EQ(vogtest::slurp(user), "[Options]\ndatabase = /repo/x\n");

        ASSERT_EQ(pref_Set("Options", "Cli.verbosity", "9", 0), 1);
        EXPECT_STREQ(pref_Get("Options", "verbosity"), "0");
        prod_SetModeTty(1);
        EXPECT_STREQ(pref_Get("Options", "verbosity"), "9");
        EXPECT_STREQ(pref_Get("Options", "make_format"), "grumake");
    });
}

TEST(ProductPrefs, ProductTexts)
{
    in_child([] {
        Home h;
        EXPECT_STREQ(prod_GetProductName(), "Qor Palimund Tessary");
        EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Qor Palimund Tessary Release 6.2.0000 ");
    });
    in_child([] {
        Home h;
        h.t.write("home/lib/buildnum", "17\n");
        std::string user = h.t.write("user.ini", "[Branding]\nProduct_name = Acme CM\nProduct_version = 9.9\n");
        ASSERT_EQ(pref_SetFileUser(user.c_str()), 1);
        ASSERT_EQ(pref_Init(nullptr), 1);
        EXPECT_STREQ(prod_GetProductName(), "Acme CM");
        EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Acme CM Release 9.9.17 ");
        // Built once.
        ASSERT_EQ(pref_Set("Branding", "Product_version", "1.0", 0), 1);
        EXPECT_STREQ(prod_GetReleaseInfoForPrint(), "Acme CM Release 9.9.17 ");
        ASSERT_EQ(pref_Set("Branding", "Product_name", "", 0), 1);
        EXPECT_STREQ(prod_GetProductName(), "Qor Palimund Tessary");
    });
    in_child([] {
        // Names longer than the static buffers are cut, never copied past them.
        Home h;
        std::string user = h.t.path() + "/user.ini";
        ASSERT_EQ(pref_SetFileUser(user.c_str()), 1);
        ASSERT_EQ(pref_Init(nullptr), 1);
        ASSERT_EQ(pref_Set("Branding", "Product_name", std::string(3000, 'n').c_str(), 0), 1);
        EXPECT_EQ(strlen(prod_GetProductName()), 1024u);
        EXPECT_EQ(strlen(prod_GetReleaseInfoForPrint()), 1024u);
    });
}
