// File tests, times, directory chains, deletion, equivalence, unique names
// and file-name limits.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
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
bool exists(const std::string &p)
{
    struct stat s;
    return lstat(p.c_str(), &s) == 0;
}
} // namespace

TEST(PathFile, TypesAndLinks)
{
    vogtest::TempDir t;
    std::string f = t.write("f", "data");
    std::string dangling = t.path() + "/dangling";
    ASSERT_EQ(symlink("/nonexistent/h1", dangling.c_str()), 0);
    EXPECT_EQ(Path_IsThere(dangling.c_str()), 1);
    errno = 0;
    EXPECT_EQ(Path_GetType(dangling.c_str()), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(Path_GetTypeL(dangling.c_str()), 3);
    EXPECT_EQ(Path_IsLink(dangling.c_str()), 1);
    EXPECT_EQ(Path_IsThere(("   " + f).c_str()), 1);
    EXPECT_EQ(Path_IsFile(f.c_str()), 1);
    EXPECT_EQ(Path_IsDir(t.path().c_str()), 1);
    EXPECT_EQ(Path_GetType("/dev/null"), 0);
    errno = 0;
    EXPECT_EQ(Path_GetTypeL(""), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(Path_IsThere((t.path() + "/none").c_str()), 0);
    EXPECT_EQ(Path_IsReadable(f.c_str()), 1);
    EXPECT_EQ(Path_IsExecutable(f.c_str()), 0);
    chmod(f.c_str(), 0755);
    EXPECT_EQ(Path_IsExecutable(f.c_str()), 1);
    EXPECT_EQ(std::string(Path_GetAlternate((t.path() + "//f").c_str())), f);
    EXPECT_EQ(Path_GetAlternate((t.path() + "/none").c_str()), nullptr);
    struct passwd *pw = getpwuid(geteuid());
    EXPECT_STREQ(Path_GetOwner(f.c_str()), pw->pw_name);
    EXPECT_STREQ(Path_GetOwner((t.path() + "/none").c_str()), "");
}

TEST(PathFile, Times)
{
    vogtest::TempDir t;
    std::string f = t.write("f", "x");
    EXPECT_EQ(Path_GetTimeModify((t.path() + "/none").c_str()), -1);
    EXPECT_EQ(Path_SetTime(f.c_str(), 1000000, 2000000), 1);
    EXPECT_EQ(Path_GetTimeAccess(f.c_str()), 1000000);
    EXPECT_EQ(Path_GetTimeModify(f.c_str()), 2000000);
    EXPECT_EQ(Path_SetTimeAccess(f.c_str(), 3000000), 1);
    EXPECT_EQ(Path_GetTimeModify(f.c_str()), 2000000);
    EXPECT_EQ(Path_SetTimeModify(f.c_str(), 4000000), 1);
    EXPECT_EQ(Path_GetTimeAccess(f.c_str()), 3000000);
    EXPECT_EQ(Path_GetTimeModify(f.c_str()), 4000000);
    EXPECT_GT(Path_GetTimeCreate(f.c_str()), 0);
    EXPECT_EQ(Path_SetTime((t.path() + "/none").c_str(), 1, 1), 0);
}

TEST(PathFile, CreateIgnoresTheMaskAndRestoresIt)
{
    vogtest::TempDir t;
    std::string z = t.path() + "/x/y/z";
    mode_t old = umask(077);
    EXPECT_EQ(Path_Create(z.c_str(), 0755), 1);
    mode_t now = umask(old);
    EXPECT_EQ(now, 077u);
    for (const char *p : {"/x", "/x/y", "/x/y/z"}) {
        struct stat s;
        ASSERT_EQ(stat((t.path() + p).c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, 0755u) << p;
    }
    EXPECT_EQ(Path_Create(z.c_str(), 0755), 1);      /* already there */
    std::string file = t.write("plain", "x");
    old = umask(022);
    errno = 0;
    EXPECT_EQ(Path_Create((file + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(umask(old), 022u);
}

TEST(PathFile, DeleteTreeStaysInsideIt)
{
    vogtest::TempDir t;
    std::string tree = t.path() + "/tree";
    t.write("tree/a/f1", "1");
    t.write("tree/a/b/f2", "2");
    t.write("tree/f3", "3");
    std::string outside = t.write("outside/keep", "keep");
    ASSERT_EQ(symlink((t.path() + "/outside").c_str(), (tree + "/a/escape").c_str()), 0);
    ASSERT_EQ(symlink((t.path() + "/outside/keep").c_str(), (tree + "/filelink").c_str()), 0);
    chmod((tree + "/f3").c_str(), 0444);

    in_child([&] {
        ASSERT_EQ(chdir((tree + "/a/b").c_str()), 0);
        unsetenv("VOG_PWD");
        EXPECT_EQ(Path_Delete(tree.c_str(), 1), 1);
        EXPECT_FALSE(exists(tree));
        char cwd[1025];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        char real[1025];
        ASSERT_NE(realpath(t.path().c_str(), real), nullptr);
        EXPECT_STREQ(cwd, real);                    /* moved to the parent */
    });
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(vogtest::slurp(outside), "keep");

    /* A link given as the path is removed itself, not what it names. */
    std::string link = t.path() + "/dirlink";
    ASSERT_EQ(symlink((t.path() + "/outside").c_str(), link.c_str()), 0);
    EXPECT_EQ(Path_Destroy(link.c_str()), 1);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(vogtest::slurp(outside), "keep");

    errno = 0;
    EXPECT_EQ(Path_Delete("", 0), 0);
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(Path_Delete("/", 1), 0);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(Path_Delete("//.", 1), 0);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(Path_Delete((t.path() + "/missing").c_str(), 0), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Path_Delete(outside.c_str(), 0), 1);
}

TEST(PathFile, Equivalence)
{
    vogtest::TempDir t;
    std::string real = t.path() + "/real", link = t.path() + "/link";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(Path_IsEquivalent((link + "/new").c_str(), (real + "/new").c_str()), 1);
    EXPECT_EQ(Path_IsEquivalent((link + "/new").c_str(), (real + "/other").c_str()), 0);
    EXPECT_EQ(Path_IsEquivalent(link.c_str(), real.c_str()), 1);
    EXPECT_EQ(Path_IsEquivalent("/a/x", "/a//x/"), 1);
    EXPECT_EQ(Path_IsEquivalent(real.c_str(), t.path().c_str()), 0);
    EXPECT_EQ(Path_IsEquivalent("/nonexistent_h1/a", "/nonexistent_h2/a"), 0);
}

TEST(PathFile, UniqueNamesFollowTheCounterAndTheProcessId)
{
    in_child([] {
        /* The first call of a process gives counter letters AA and the
         * process id in the last four stars. */
        unsigned pid = static_cast<unsigned>(getpid());
        std::string idl;
        for (int k = 3; k >= 0; k--)
            idl.push_back(static_cast<char>('A' + ((pid >> (4 * k)) & 0xF)));
        const char *n = Path_GetTempUnique();
        ASSERT_NE(n, nullptr);
        std::string first = n;
        bool taken = Path_IsThere(("/tmp/T_AA" + idl + ".TMP").c_str());
        if (!taken) {
            EXPECT_EQ(first, "/tmp/T_AA" + idl + ".TMP");
        }
        std::string second = Path_GetTempUnique();
        if (!taken && !Path_IsThere(("/tmp/T_BA" + idl + ".TMP").c_str())) {
            EXPECT_EQ(second, "/tmp/T_BA" + idl + ".TMP");
        }
        std::string pre = Path_GetTempUniquePrefix("xy");
        EXPECT_EQ(pre.rfind("/tmp/xy", 0), 0u);
        std::string longer = Path_GetTempUniquePrefixLong("Q");
        EXPECT_EQ(longer.size(), std::string("/tmp/Q_********.TMP").size());
        EXPECT_EQ(longer.rfind("/tmp/Q_", 0), 0u);
        EXPECT_EQ(std::string(Path_GetTempUniqueLong()).size(), longer.size());
        EXPECT_STREQ(Path_GetTemp(), "/tmp");
    });
}

TEST(PathFile, UniqueNamesRunOut)
{
    vogtest::TempDir t;
    for (char a = 'A'; a <= 'Z'; a++)
        for (char b = 'A'; b <= 'Z'; b++)
            for (char c = 'A'; c <= 'Z'; c++) {
                std::string p = t.path() + "/n" + a + b + c;
                int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
                ASSERT_GE(fd, 0);
                close(fd);
            }
    errno = 0;
    EXPECT_EQ(Path_MakeUnique((t.path() + "/n***").c_str()), nullptr);
    EXPECT_EQ(errno, 17);
    unlink((t.path() + "/nQRS").c_str());
    const char *n = Path_MakeUnique((t.path() + "/n***").c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::string(n), t.path() + "/nQRS");
    errno = 0;
    EXPECT_EQ(Path_MakeUnique((t.path() + "/nABC").c_str()), nullptr);   /* no star, taken */
    EXPECT_EQ(errno, 17);
}

TEST(PathFile, UniqueNameInAMissingDirectory)
{
    vogtest::TempDir t;
    std::string dir = t.path() + "/new/sub";
    const char *n = Path_MakeUnique((dir + "/f**").c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::string(n).rfind(dir + "/f", 0), 0u);
    struct stat s;
    ASSERT_EQ(stat(dir.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0002, 0u);                /* not world-writable */
}

TEST(PathFile, ExclusiveUniqueFile)
{
    vogtest::TempDir t;
    int fd = -1;
    const char *n = Path_CreateUnique((t.path() + "/ans_***").c_str(), &fd);
    ASSERT_NE(n, nullptr);
    std::string name = n;
    ASSERT_GE(fd, 0);
    struct stat s;
    ASSERT_EQ(fstat(fd, &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(s.st_mode));
    close(fd);
    int fd2 = -1;
    std::string other = Path_CreateUnique((t.path() + "/ans_***").c_str(), &fd2);
    EXPECT_NE(other, name);
    close(fd2);

    /* A name planted as a link in between is not opened through. */
    std::string target = t.write("target", "secret");
    ASSERT_EQ(symlink(target.c_str(), (t.path() + "/only").c_str()), 0);
    int fd3 = -1;
    errno = 0;
    EXPECT_EQ(Path_CreateUnique((t.path() + "/only").c_str(), &fd3), nullptr);
    EXPECT_EQ(fd3, -1);
    EXPECT_EQ(vogtest::slurp(target), "secret");
    int fd4 = -1;
    const char *tmp = Path_CreateTempUnique("H1", &fd4);
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(std::string(tmp).rfind("/tmp/H1", 0), 0u);
    close(fd4);
    unlink(tmp);
}

TEST(PathFile, FileNameLimits)
{
    struct Valid {
        const char *limit;
        int ok;
    } valid[] = {{"8.3", 1}, {"8", 0}, {"8.3x", 0}, {"none", 1}, {"NONE", 1},
                 {"", 0},    {".3", 0}, {"8.", 0},   {nullptr, 1}};
    for (const Valid &v : valid)
        EXPECT_EQ(Path_ValidFlimit(v.limit), v.ok) << (v.limit ? v.limit : "(null)");
    EXPECT_EQ(Path_CheckFlimit("/a/readme.txt", "8.3"), 1);
    EXPECT_EQ(Path_CheckFlimit("/a/readme.txt", "4.3"), 0);
    EXPECT_EQ(Path_CheckFlimit("/a/.profile", "8.3"), 0);
    EXPECT_EQ(Path_CheckFlimit("/a/.profile", "99.99"), 0);
    EXPECT_EQ(Path_CheckFlimit("/a/b.c.d", "8.3"), 0);
    EXPECT_EQ(Path_CheckFlimit("/abcdefghi", "8.3"), 0);
    EXPECT_EQ(Path_CheckFlimit("/", "8.3"), 1);
    EXPECT_EQ(Path_CheckFlimit("/anything/at/all", nullptr), 1);
    errno = 0;
    EXPECT_EQ(Path_CheckFlimit("/a", "abc"), 0);
    EXPECT_EQ(errno, 22);
}
