// The product environment, against temporary installation homes.  Every
// answer is computed once per process, so each case runs in a child.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../libAPI/forkcheck.h"
#include "Env.h"
#include "prod.h"
#include "testsupport.h"

namespace {

/* The source tree: VOG_SOURCE_DIR, else the tree this file stands in. */
std::string source_root()
{
    const char *v = getenv("VOG_SOURCE_DIR");
    if (v != nullptr && *v != '\0')
        return v;
    std::string f = __FILE__;
    size_t at = f.rfind("/tests/libETC/prod/");
    return at != std::string::npos ? f.substr(0, at) : vogtest::source_dir();
}

/* A home with the given files; dmprobe installs the status command. */
struct Home {
    vogtest::TempDir t;
    std::string path;
    explicit Home(const std::string &name = "home") : path(t.path() + "/" + name)
    {
        mkdir(path.c_str(), 0755);
    }
    void file(const std::string &rel, const std::string &text)
    {
        std::string full = path + "/" + rel;
        std::string cmd = "mkdir -p \"$(dirname \"$1\")\"";
        vogtest::run({"/bin/sh", "-c", cmd, "sh", full});
        FILE *f = fopen(full.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    void dmprobe()
    {
        std::string src = source_root() + "/platform/dmprobe/dmprobe";
        file("dunmarle/bin/dmprobe", vogtest::slurp(src));
        chmod((path + "/dunmarle/bin/dmprobe").c_str(), 0755);
    }
    void use() const { setenv("VOG_HOME", path.c_str(), 1); }
};

} // namespace

TEST(ProdHome, DefaultHomeIsExported)
{
    in_child([] {
        unsetenv("VOG_HOME");
        EXPECT_STREQ(prod_GetHome(), "/usr/local/vog");
        EXPECT_STREQ(getenv("VOG_HOME"), "/usr/local/vog");
    });
}

TEST(ProdHome, Directories)
{
    Home h;
    in_child([&] {
        h.use();
        EXPECT_EQ(std::string(prod_GetHome()), h.path);
        EXPECT_EQ(std::string(prod_GetBindir()), h.path + "/bin");
        EXPECT_EQ(std::string(prod_GetDbBindir()), h.path + "/bin/dbutil");
        EXPECT_EQ(std::string(prod_GetUtilBindir()), h.path + "/bin/util");
        EXPECT_EQ(std::string(prod_GetDundir()), h.path + "/dunmarle");
        EXPECT_EQ(std::string(prod_GetDunBindir()), h.path + "/dunmarle/bin");
        /* Computed once. */
        Env_Set("VOG_HOME", "/elsewhere");
        EXPECT_EQ(std::string(prod_GetBindir()), h.path + "/bin");
    });
    in_child([] {
        setenv("VOG_HOME", "", 1);
        EXPECT_STREQ(prod_GetHome(), "");
        EXPECT_EQ(prod_GetBindir(), nullptr);
        EXPECT_STREQ(prod_GetDundir(), "");
        EXPECT_EQ(prod_GetFileContents("etc", "release"), nullptr);
        Env_Set("VOG_HOME", "/h1home");
        EXPECT_STREQ(prod_GetBindir(), "/h1home/bin");      /* tried again */
        EXPECT_STREQ(prod_GetDundir(), "");                 /* kept */
    });
}

TEST(ProdFiles, VersionsAndDefaults)
{
    Home h;
    h.file("etc/release", "6.2\n\n");
    h.file("etc/patches.txt", "p1 p2 \n");
    h.file("lib/buildnum", "1234\n");
    in_child([&] {
        h.use();
        EXPECT_STREQ(prod_GetVersion(0), "6.2");
        EXPECT_STREQ(prod_GetVersion(1), "6.2");            /* no dbschema.ver */
        EXPECT_STREQ(prod_GetVersion(3), "p1 p2");
        EXPECT_STREQ(prod_GetBuildnum(0), "1234");
        char buf[1025];
        EXPECT_STREQ(prod_GetReleaseInfo(buf), "Qor Palimund Tessary Release 6.2 ");
        EXPECT_STREQ(prod_GetDBMSAuthent(), "external");
        EXPECT_EQ(prod_GetDefaultDBMS(), nullptr);
        char *t = prod_GetFileContents("etc", "patches.txt");
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, "p1 p2");
        free(t);
    });
    Home blank;
    blank.file("etc/release", "  \n\n");
    blank.file("etc/dbschema.ver", "0114\n");
    in_child([&] {
        blank.use();
        EXPECT_STREQ(prod_GetVersion(0), "5.0.1");
        EXPECT_STREQ(prod_GetVersion(1), "0114");
        EXPECT_STREQ(prod_GetVersion(3), "");
        EXPECT_STREQ(prod_GetBuildnum(0), "0000");
        /* Only the release retries after a miss. */
        blank.file("etc/release", "6.3\n");
        EXPECT_STREQ(prod_GetVersion(0), "6.3");
        blank.file("etc/dbschema.ver", "0115\n");
        EXPECT_STREQ(prod_GetVersion(1), "0114");
    });
}

TEST(ProdFiles, NoReleaseFromTheCurrentDirectory)
{
    Home h;
    vogtest::TempDir cwd;
    cwd.write("release", "9.9\n");
    in_child([&] {
        h.use();
        ASSERT_EQ(chdir(cwd.path().c_str()), 0);
        EXPECT_STREQ(prod_GetVersion(0), "5.0.1");
        EXPECT_EQ(prod_GetCurrDirFileContents("release"), nullptr);
    });
}

TEST(ProdFiles, BadKindsStop)
{
    EXPECT_DEATH(prod_GetVersion(5), "FALSE");
    EXPECT_DEATH(prod_GetBuildnum(1), "FALSE");
    EXPECT_DEATH(prod_SetDBMSAuthent(2), "FALSE");
    EXPECT_DEATH(prod_GetMainDbServer(), "Assertion failed: 0");
    EXPECT_DEATH(prod_GetServerPort(), "Assertion failed: 0");
}

TEST(ProdFiles, DbmsAuthentication)
{
    Home h;
    h.file("etc/release", "6.2\n");
    in_child([&] {
        h.use();
        EXPECT_STREQ(prod_GetDBMSAuthent(), "external");
        EXPECT_EQ(prod_SetDBMSAuthent(1), 1);
        EXPECT_EQ(vogtest::slurp(h.path + "/etc/DBMS_AUTHENT"), "database");
        EXPECT_STREQ(prod_GetDBMSAuthent(), "external");    /* cache not refreshed */
    });
    in_child([&] {
        h.use();
        EXPECT_STREQ(prod_GetDBMSAuthent(), "database");
        EXPECT_EQ(prod_SetDBMSAuthent(0), 1);
        EXPECT_EQ(vogtest::slurp(h.path + "/etc/DBMS_AUTHENT"), "external");
    });
    in_child([&] {
        setenv("VOG_HOME", (h.path + "/missing").c_str(), 1);
        vogtest::Capture err(2);
        EXPECT_EQ(prod_SetDBMSAuthent(1), 0);
        EXPECT_EQ(err.text(), "ERROR:  Unable to open " + h.path + "/missing/etc/DBMS_AUTHENT.\n");
    });
}

TEST(ProdDunmarle, VersionFromTheStatusCommand)
{
    /* A home whose name the shell would otherwise read as two commands. */
    Home h("my home;touch H1PWNED");
    h.dmprobe();
    h.file("dunmarle/VERSION", "5.1.3 extra\n");
    in_child([&] {
        h.use();
        ASSERT_EQ(chdir(h.t.path().c_str()), 0);
        EXPECT_STREQ(prod_GetVersion(2), "5.1.3");
        EXPECT_EQ(std::string(getenv("DUNMARLEDIR")), h.path + "/dunmarle");
        EXPECT_NE(access((h.t.path() + "/H1PWNED").c_str(), F_OK), 0);
        /* Kind 4 without DEFAULT_DBMS and lib/DEFAULT_DBMS: the second DBMS. */
        unsetenv("DEFAULT_DBMS");
        EXPECT_STREQ(prod_GetVersion(4), "5.1.3");
    });
    in_child([&] {
        h.use();
        setenv("DEFAULT_DBMS", "Oracle", 1);
        EXPECT_STREQ(prod_GetVersion(4), "5.1.3");
    });
    in_child([&] {
        h.use();
        unsetenv("DEFAULT_DBMS");
        h.file("lib/DEFAULT_DBMS", "oracle\nsecond line\n");
        EXPECT_STREQ(prod_GetVersion(4), "Oracle Database");
        EXPECT_STREQ(prod_GetDefaultDBMS(), "oracle\nsecond line");
    });
}

TEST(ProdDunmarle, Failures)
{
    Home none;
    in_child([&] {
        none.use();
        setenv("DEFAULT_DBMS", "oracle", 1);
        EXPECT_STREQ(prod_GetVersion(4), "Oracle Database");    /* no command run */
        errno = 0;
        EXPECT_STREQ(prod_GetVersion(2), "");
        EXPECT_EQ(errno, 2);
    });
    Home silent;
    silent.file("dunmarle/bin/dmprobe", "#!/bin/sh\nexit 0\n");
    chmod((silent.path + "/dunmarle/bin/dmprobe").c_str(), 0755);
    in_child([&] {
        silent.use();
        errno = 0;
        EXPECT_STREQ(prod_GetVersion(2), "");
        EXPECT_EQ(errno, 2);
    });
    Home noversion;
    noversion.file("dunmarle/bin/dmprobe", "#!/bin/sh\necho Dunmarle\necho Versionless\n");
    chmod((noversion.path + "/dunmarle/bin/dmprobe").c_str(), 0755);
    in_child([&] {
        noversion.use();
        errno = 0;
        EXPECT_STREQ(prod_GetVersion(2), "");
        EXPECT_EQ(errno, 8);
        /* Not retried. */
        noversion.dmprobe();
        EXPECT_STREQ(prod_GetVersion(2), "");
    });
}

TEST(ProdInit, PathGetsTheProductDirectories)
{
    Home h;
    in_child([&] {
        h.use();
        setenv("PATH", "/usr/bin:/bin", 1);
        EXPECT_EQ(prod_Init(), 1);
        EXPECT_EQ(std::string(getenv("PATH")),
                  h.path + "/bin:" + h.path + "/dunmarle/bin:/usr/bin:/bin");
        EXPECT_EQ(prod_Init(), 1);
        EXPECT_EQ(std::string(getenv("PATH")),
                  h.path + "/bin:" + h.path + "/dunmarle/bin:/usr/bin:/bin");
    });
    in_child([&] {
        h.use();
        std::string p = h.path + "/bin:" + h.path + "/dunmarle/bin:/bin";
        setenv("PATH", p.c_str(), 1);
        const char *before = Env_Get("PATH");
        EXPECT_EQ(prod_Init(), 1);
        EXPECT_EQ(Env_Get("PATH"), before);                 /* not exported again */
        EXPECT_EQ(std::string(getenv("PATH")), p);
    });
    in_child([&] {
        h.use();
        unsetenv("PATH");
        vogtest::Capture err(2);
        EXPECT_EQ(prod_Init(), 0);
        EXPECT_EQ(err.text(), "ERROR:  Env_Get(PATH) failed.\n");
    });
    in_child([&] {
        h.use();
        setenv("PATH", "/bin", 1);
        vogtest::Capture err(2);
        EXPECT_EQ(prod_Init(), 0);
        EXPECT_EQ(err.text(), "ERROR:  Env_GetPathNext(/bin) failed.\n");
        EXPECT_STREQ(getenv("PATH"), "/bin");
    });
}

TEST(ProdMisc, ModeTtyAndNotices)
{
    EXPECT_EQ(prod_GetModeTty(), 0);
    prod_SetModeTty(1);
    EXPECT_EQ(prod_GetModeTty(), 1);
    prod_SetModeTty(0);
    const char *const *lines = prod_GetLegalNotice();
    int n = 0;
    std::string joined;
    for (; lines[n][0] != '\0'; n++)
        joined += std::string(lines[n]) + "\n";
    EXPECT_GT(n, 0);
    char buf[1024];
    strcpy(buf, "old");
    EXPECT_EQ(std::string(prod_GetLegalNoticeText(buf, sizeof buf)), joined);
    char tiny[4];
    EXPECT_STREQ(prod_GetLegalNoticeText(tiny, sizeof tiny), "");
    EXPECT_NE(prod_GetRestrictedRights()[0], '\0');
    Home h;
    h.file("etc/legal_notice", "Licensed to the site.\n");
    in_child([&] {
        h.use();
        EXPECT_STREQ(prod_GetLegalFileContents(), "Licensed to the site.");
    });
}
