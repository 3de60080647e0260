// Path names: canonical forms, joining and splitting, the current
// directory and the directory stack and store.
#include <gtest/gtest.h>

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../forkcheck.h"
#include "Path.h"
#include "testsupport.h"

namespace {
std::string euid_home()
{
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_dir : "";
}
} // namespace

TEST(PathNames, Normalize)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a\\b//c/", "a/b/c"}, {"/", "/"}, {"//", "/"}, {"", ""}, {"/x/", "/x"},
        {"~nosuchuser_h1/x", "~nosuchuser_h1/x"},    /* unknown user left as written */
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Path_Normalize(c.in), c.out) << c.in;
    EXPECT_EQ(std::string(Path_Normalize("~")), euid_home());
    EXPECT_EQ(std::string(Path_Normalize("~/a")), euid_home() + "/a");
    struct passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(Path_Normalize("~root/x")), std::string(root->pw_dir) + "/x");

    const char *first = Path_Normalize("/one");
    Path_Normalize("/two");
    EXPECT_STREQ(first, "/two");            /* one buffer, overwritten */
}

TEST(PathNames, OverLongIsAnErrorNotACut)
{
    std::string longp = "/" + std::string(1100, 'a');
    errno = 0;
    EXPECT_STREQ(Path_Normalize(longp.c_str()), "");
    EXPECT_EQ(errno, 7);
    std::string dir = "/" + std::string(1000, 'd');
    errno = 0;
    EXPECT_STREQ(Path_AddName(dir.c_str(), std::string(100, 'n').c_str()), "");
    EXPECT_EQ(errno, 7);
    std::string ok = "/" + std::string(1023, 'a');
    EXPECT_EQ(std::string(Path_Normalize(ok.c_str())), ok);
    errno = 0;
    EXPECT_STREQ(Path_MakeAbsolute(std::string(1030, 'r').c_str()), "");
    EXPECT_EQ(errno, 7);
}

TEST(PathNames, AddName)
{
    EXPECT_STREQ(Path_AddName("/usr/local", "bin"), "/usr/local/bin");
    EXPECT_STREQ(Path_AddName("", "x"), "x");
    EXPECT_STREQ(Path_AddName("/", "x"), "/x");
    vogtest::Capture err(2);
    EXPECT_STREQ(Path_AddName("/usr/local/", "/bin"), "/usr/local/bin");
    EXPECT_EQ(err.text(), "Warning: Cannot add absolute path /bin to /usr/local/ !!!\n");
}

TEST(PathNames, MakeAbsolute)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/a/..", "/"}, {"/a/../b", "/b"}, {"/../b", "/../b"},
        {"/a/b/../../c/.", "/c"}, {"/a/b/..", "/a"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Path_MakeAbsolute(c.in), c.out) << c.in;
    in_child([] {
        unsetenv("VOG_PWD");
        ASSERT_EQ(chdir("/tmp"), 0);
        char real[1025];
        ASSERT_NE(getcwd(real, sizeof real), nullptr);
        EXPECT_EQ(std::string(Path_MakeAbsolute("x")), std::string(real) + "/x");
        EXPECT_EQ(std::string(Path_MakeAbsolute("x/../y")), std::string(real) + "/y");
    });
}

TEST(PathNames, SplitAndCompare)
{
    EXPECT_STREQ(Path_GetNameLast("/a/b"), "b");
    EXPECT_STREQ(Path_GetNameLast("b"), "b");
    EXPECT_STREQ(Path_GetNameLast("/"), "");
    EXPECT_STREQ(Path_RemoveNameLast("/a/b"), "/a");
    EXPECT_STREQ(Path_RemoveNameLast("/a"), "/");
    EXPECT_STREQ(Path_RemoveNameLast("a"), "");
    EXPECT_STREQ(Path_RemoveNameLast("/"), "/");
    EXPECT_STREQ(Path_GetNameFirst("/a/b"), "a");
    EXPECT_STREQ(Path_RemoveNameFirst("/a/b/c"), "b/c");
    EXPECT_STREQ(Path_RemoveNameFirst("a/b"), "b");
    errno = 0;
    EXPECT_STREQ(Path_RemoveNameFirst("a"), "");
    EXPECT_EQ(errno, 2);

    struct Sub {
        const char *base, *path;
        int in;
        const char *sub;
    } subs[] = {
        {"/a", "/a", 1, ""},   {"/a", "/a/b", 1, "b"}, {"/a", "/ab", 0, ""},
        {"/a", "/a/b/c", 1, "b/c"}, {"", "x/y", 1, "x/y"}, {"/", "/q", 1, "q"},
        {"/", "q", 0, ""},
    };
    for (const Sub &s : subs) {
        EXPECT_EQ(Path_IsSubpath(s.base, s.path), s.in) << s.base << " " << s.path;
        EXPECT_STREQ(Path_GetSubpath(s.base, s.path), s.sub) << s.base << " " << s.path;
    }
    EXPECT_EQ(Path_IsIdentical("/a//b/", "/a/b"), 1);
    EXPECT_EQ(Path_IsRoot("/"), 1);
    EXPECT_EQ(Path_IsRoot("//"), 0);
    EXPECT_EQ(Path_IsAbsolute("/x"), 1);
    EXPECT_EQ(Path_IsAbsolute(""), 0);
    EXPECT_EQ(Path_IsSeparated("a\\b"), 1);
    EXPECT_EQ(Path_IsHidden("/x/.profile"), 1);
    EXPECT_EQ(Path_IsHidden("/x/profile"), 0);
    EXPECT_EQ(Path_IsUNC("//host/share"), 0);
    EXPECT_STREQ(Path_GetSeparator(), "/");
    EXPECT_STREQ(Path_GetNull(), "/dev/null");
    EXPECT_EQ(Path_SetCaseMode(2), 1);
    EXPECT_STREQ(Path_NormalizeCase("MiX"), "MiX");
    EXPECT_EQ(Path_SetCaseMode(4), 0);
    EXPECT_EQ(Path_GetCaseMode(), 2);
    Path_SetCaseMode(1);
    EXPECT_STREQ(Path_MakeLcd("a//b"), "a/b");
}

TEST(PathCurrent, LogicalDirectoryFromVogPwd)
{
    vogtest::TempDir t;
    std::string real = t.path() + "/real", other = t.path() + "/other", link = t.path() + "/link";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    in_child([&] {
        ASSERT_EQ(chdir(real.c_str()), 0);
        char cwd[1025];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        setenv("VOG_PWD", link.c_str(), 1);
        EXPECT_EQ(std::string(Path_GetCurrent()), link);
    });
    in_child([&] {
        ASSERT_EQ(chdir(real.c_str()), 0);
        char cwd[1025];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        setenv("VOG_PWD", other.c_str(), 1);
        EXPECT_EQ(std::string(Path_GetCurrent()), std::string(cwd));
    });
}

TEST(PathCurrent, StackAndStore)
{
    vogtest::TempDir t;
    std::string a = t.path() + "/a", b = t.path() + "/b";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    in_child([&] {
        unsetenv("VOG_PWD");
        char ra[1025], rb[1025], now[1025];
        ASSERT_EQ(chdir(a.c_str()), 0);
        getcwd(ra, sizeof ra);
        EXPECT_EQ(Path_PushCurrent(), 1);
        ASSERT_EQ(chdir(b.c_str()), 0);
        getcwd(rb, sizeof rb);
        EXPECT_EQ(Path_PushCurrent(), 1);
        ASSERT_EQ(chdir("/"), 0);
        EXPECT_EQ(Path_PopCurrent(), 1);
        getcwd(now, sizeof now);
        EXPECT_STREQ(now, rb);
        EXPECT_EQ(Path_PopCurrent(), 1);
        getcwd(now, sizeof now);
        EXPECT_STREQ(now, ra);
        errno = 0;
        EXPECT_EQ(Path_PopCurrent(), 0);
        EXPECT_EQ(errno, 2);
        errno = 0;
        EXPECT_EQ(Path_Pop(), 0);
        EXPECT_EQ(errno, 2);

        unsigned h1 = Path_SaveCurrent();
        ASSERT_EQ(chdir(b.c_str()), 0);
        unsigned h2 = Path_SaveCurrent();
        EXPECT_NE(h1, static_cast<unsigned>(-1));
        EXPECT_NE(h1, h2);
        EXPECT_EQ(Path_RestoreCurrent(h1), 1);
        getcwd(now, sizeof now);
        EXPECT_STREQ(now, ra);
        EXPECT_EQ(Path_RestoreCurrent(h2), 1);
        EXPECT_EQ(Path_RestoreCurrent(h1), 1);      /* the entry stays */
        EXPECT_EQ(Path_Free(h1), 1);
        errno = 0;
        EXPECT_EQ(Path_RestoreCurrent(h1), 0);
        EXPECT_EQ(errno, 2);
        EXPECT_EQ(Path_Free(h1), 0);
        EXPECT_EQ(Path_Free(12345678), 0);
    });
}

TEST(PathCurrent, HomeAndExpand)
{
    EXPECT_EQ(std::string(Path_GetHome(nullptr)), euid_home());
    EXPECT_EQ(std::string(Path_GetHome("")), euid_home());
    errno = 0;
    EXPECT_EQ(Path_GetHome("nosuchuser_h1"), nullptr);
    EXPECT_EQ(errno, 2);
    in_child([] {
        setenv("H1_DIR", "/opt//x/", 1);
        EXPECT_STREQ(Path_Expand("$H1_DIR/y"), "/opt/x/y");
        EXPECT_EQ(Path_Expand("${H1_DIR"), nullptr);
    });
}
