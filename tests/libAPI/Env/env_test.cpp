// The environment cache, path lists, system kind, user name and the
// expansion of environment references.
#include <gtest/gtest.h>

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "../forkcheck.h"
#include "Env.h"
#include "testsupport.h"

TEST(EnvCache, GetCachesInheritedVariables)
{
    in_child([] {
        // Set behind the cache's back, so the first Env_Get has to fall back to the process
        // environment.
        setenv("H1_INHERITED", "from-parent", 1);
        errno = 0;
        EXPECT_EQ(Env_Get("H1_UNSET_NAME"), nullptr);
        EXPECT_EQ(errno, 2);
        const char *a = Env_Get("H1_INHERITED");
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a, "from-parent");
        EXPECT_EQ(Env_Get("H1_INHERITED"), a);      /* the cached copy */
        EXPECT_STREQ(Env_GetTraditional("H1_INHERITED"), "H1_INHERITED=from-parent");
    });
}

TEST(EnvCache, SetIsSeenByChildren)
{
    in_child([] {
        ASSERT_EQ(Env_Set("H1_VAR", "one"), 1);
        ASSERT_EQ(Env_Set("H1_VAR", "two"), 1);
        EXPECT_STREQ(Env_Get("H1_VAR"), "two");
        EXPECT_STREQ(getenv("H1_VAR"), "two");
        // The shell sees the value only if Env_Set also updates the real environment, not just the
        // cache.
        auto r = vogtest::run({"/bin/sh", "-c", "echo \"$H1_VAR\""});
        EXPECT_EQ(r.out, "two\n");
        // The split is at the first equals sign; later ones belong to the value.
        ASSERT_EQ(Env_SetTraditional("H1_T=a=b"), 1);
        EXPECT_STREQ(Env_Get("H1_T"), "a=b");
        errno = 0;
        EXPECT_EQ(Env_SetTraditional("H1_NOEQ"), 0);
        EXPECT_EQ(errno, 7);
    });
}

TEST(EnvCache, SetLimitsAndBadNames)
{
    in_child([] {
        std::string name = "H1_LONG";
        // The limit covers name, equals sign and value together: 7 + 1 + 4088 = 4096 characters
        // pass, one more is refused.
        std::string value(4096 - name.size() - 1, 'v');
        EXPECT_EQ(Env_Set(name.c_str(), value.c_str()), 1);
        errno = 0;
        EXPECT_EQ(Env_Set(name.c_str(), (value + "v").c_str()), 0);
        EXPECT_EQ(errno, 7);
        EXPECT_EQ(strlen(Env_Get(name.c_str())), value.size());   /* old value kept */
        // An empty name, or one holding an equals sign, is refused by both set and unset with
        // errno 22, unlike the 7 given for excess length.
        for (const char *bad : {"", "A=B"}) {
            errno = 0;
            EXPECT_EQ(Env_Set(bad, "x"), 0) << bad;
            EXPECT_EQ(errno, 22);
            errno = 0;
            EXPECT_EQ(Env_Unset(bad), 0) << bad;
            EXPECT_EQ(errno, 22);
        }
        EXPECT_EQ(getenv("A"), nullptr);
    });
}

TEST(EnvCache, Unset)
{
    in_child([] {
        EXPECT_EQ(Env_Unset("H1_NEVER_SET"), 0);
        Env_Set("H1_GONE", "x");
        const char *old = Env_Get("H1_GONE");
        EXPECT_EQ(Env_Unset("H1_GONE"), 1);
        EXPECT_STREQ(old, "x");                  /* still allocated */
        EXPECT_EQ(getenv("H1_GONE"), nullptr);
        EXPECT_EQ(Env_Get("H1_GONE"), nullptr);
        // Without a colon the shell's default applies only to an unset variable, so one left
        // behind empty would print a blank line.
        auto r = vogtest::run({"/bin/sh", "-c", "echo \"${H1_GONE-unset}\""});
        EXPECT_EQ(r.out, "unset\n");
        // A variable the cache has never seen must still be removed and reported as removed.
        setenv("H1_OUTSIDE", "y", 1);
        EXPECT_EQ(Env_Unset("H1_OUTSIDE"), 1);
        EXPECT_EQ(getenv("H1_OUTSIDE"), nullptr);
        errno = 0;
        EXPECT_EQ(Env_Unset(std::string(4096, 'N').c_str()), 0);
        EXPECT_EQ(errno, 7);
    });
}

TEST(EnvWalk, EnvironmentArray)
{
    in_child([] {
        Env_Set("H1_WALK", "w");
        bool seen = false;
        int n = 0;
        // The walk runs to its end even after a match, because the errno checked below is the one
        // left by the final null return.
        for (const char *e = Env_GetFirst(); e != nullptr; e = Env_GetNext(), n++)
            if (strcmp(e, "H1_WALK=w") == 0)
                seen = true;
        EXPECT_TRUE(seen);
        EXPECT_EQ(errno, 2);
        EXPECT_GT(n, 0);
    });
}

TEST(EnvPath, PrependPostpendAndWalk)
{
    // An empty side adds no colon, which would otherwise leave an empty element in the list.
    EXPECT_STREQ(Env_PrependPath("", "/bin"), "/bin");
    EXPECT_STREQ(Env_PrependPath("/usr/bin", "/bin"), "/bin:/usr/bin");
    EXPECT_STREQ(Env_PostpendPath("/usr/bin", "/bin"), "/usr/bin:/bin");
    EXPECT_STREQ(Env_PostpendPath("/usr/bin", ""), "/usr/bin");
    std::string big(4000, 'p');
    errno = 0;
    // The joined length counts the colon: 4000 + 1 + 96 = 4097 is refused, while 95 gives 4096 and
    // passes.
    EXPECT_EQ(Env_PrependPath(big.c_str(), std::string(96, 'q').c_str()), nullptr);
    EXPECT_EQ(errno, 7);
    EXPECT_NE(Env_PrependPath(big.c_str(), std::string(95, 'q').c_str()), nullptr);

    EXPECT_STREQ(Env_GetPathFirst("x:y:z:w"), "x");
    // Starting a new walk drops the unfinished one, so the next element is b and not y.
    EXPECT_STREQ(Env_GetPathFirst("a:b"), "a");
    EXPECT_STREQ(Env_GetPathNext(), "b");
    errno = 0;
    EXPECT_EQ(Env_GetPathNext(), nullptr);
    EXPECT_EQ(errno, 2);
    // An empty element ends the walk, so the b after it is never reached.
    EXPECT_STREQ(Env_GetPathFirst("a::b"), "a");
    EXPECT_EQ(Env_GetPathNext(), nullptr);
    errno = 0;
    EXPECT_EQ(Env_GetPathFirst(std::string(4097, 'a').c_str()), nullptr);
    EXPECT_EQ(errno, 7);
}

TEST(EnvSystem, KindVersionAndUser)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // The system codes expected below hold for Linux only, so the test stops here elsewhere.
    ASSERT_STREQ(u.sysname, "Linux");
    EXPECT_EQ(Env_GetOsSpecific(), 209);
    EXPECT_EQ(Env_GetOs(), 200);
    int major = atoi(u.release);
    // For a release such as 5.15.0, atoi stops at the dot and gives 5, then 15 from the text after
    // it.
    const char *dot = strchr(u.release, '.');
    EXPECT_EQ(Env_GetOsVersionMajor(), major);
    EXPECT_EQ(Env_GetOsVersionMinor(), dot ? atoi(dot + 1) : 0);

    struct passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(Env_GetUser(), pw->pw_name);
}

TEST(EnvExpand, References)
{
    in_child([] {
        setenv("HOME", "/home/u", 1);
        // The cases below depend on these names being unset, whatever the test inherited.
        unsetenv("H1_Y");
        unsetenv("X");
        unsetenv("b");
        std::string want = "/home/u/x";
        EXPECT_STREQ(Env_Expand("%HOME%/x"), want.c_str());
        EXPECT_STREQ(Env_Expand("$HOME/x"), want.c_str());
        EXPECT_STREQ(Env_Expand("${HOME}/x"), want.c_str());
        // A percent sign with no closing partner stays as text.
        EXPECT_STREQ(Env_Expand("x%H1_Y"), "x%H1_Y");
        // An unset dollar reference expands to nothing, whereas an unset percent reference is kept
        // as written.
        EXPECT_STREQ(Env_Expand("$H1_Y/x"), "/x");
        // A dollar sign that no name follows is dropped.
        EXPECT_STREQ(Env_Expand("a$-b"), "a-b");
        errno = 0;
        EXPECT_EQ(Env_Expand("${HOME"), nullptr);
        EXPECT_EQ(errno, 2);

        setenv("Y", "1", 1);
        // X is unset, so %X% stays, and scanning resumes after its closing percent sign; otherwise
        // %b% would be taken as a reference and %Y% missed.
        EXPECT_STREQ(Env_Expand("a%X%b%Y%c"), "a%X%b1c");
        EXPECT_STREQ(Env_Expand("100%%"), "100%%");
        /* References inside values of the first pass are expanded too. */
        setenv("H1_INNER", "$HOME", 1);
        // Percent references are replaced first, giving $HOME, which the dollar pass then expands.
        EXPECT_STREQ(Env_Expand("%H1_INNER%"), "/home/u");
        setenv("H1_DOLLAR", "$HOME", 1);
        // Values inserted by the dollar pass are not scanned again, so a variable that names
        // itself or another cannot loop.
        EXPECT_STREQ(Env_Expand("$H1_DOLLAR"), "$HOME");

        setenv("H1_BIG", std::string(4000, 'b').c_str(), 1);
        errno = 0;
        // Two values of 4000 overflow the result in the dollar pass; the percent form below does
        // the same in the first pass.
        EXPECT_EQ(Env_Expand("$H1_BIG$H1_BIG"), nullptr);
        EXPECT_EQ(errno, 7);
        errno = 0;
        EXPECT_EQ(Env_Expand("%H1_BIG%%H1_BIG%"), nullptr);
        EXPECT_EQ(errno, 7);
        // The limit here is 4095 characters, one less than Env_Set and the path functions accept.
        EXPECT_NE(Env_Expand(std::string(4095, 't').c_str()), nullptr);
        EXPECT_EQ(Env_Expand(std::string(4096, 't').c_str()), nullptr);
        /* Every variable found is cached. */
        const char *h = Env_Get("HOME");
        EXPECT_EQ(Env_Get("HOME"), h);
    });
}
