// Guarded file streams with their reserve of spare streams.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../libAPI/forkcheck.h"
#include "fsi.h"
#include "testsupport.h"

namespace {
// Checks that Fsi_open still opens a file when plain fopen fails for lack of descriptors, and that
// the reserve is refilled afterwards. The first Fsi_open fills the reserve, so both scenarios open
// and close one stream before they measure anything. They run in a forked child, so the reserve,
// the lowered limit and the used-up descriptors vanish with it.
int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n - 3;   /* ".", ".." and the directory itself */
}
} // namespace

TEST(Fsi, MissingFileKeepsTheReserve)
{
    vogtest::TempDir t;
    std::string f = t.write("f", "abc");
    in_child([&] {
        FILE *a = Fsi_open(f.c_str(), "r");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Fsi_close(a), 0);
        // Counted only after the first open, or the spares taken then would look like a leak.
        int before = open_fds();
        errno = 0;
        EXPECT_EQ(Fsi_open((t.path() + "/none").c_str(), "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(open_fds(), before);
    });
    EXPECT_EQ(Fsi_size(f.c_str()), 3);
    EXPECT_EQ(Fsi_size((t.path() + "/none").c_str()), -1);
}

TEST(Fsi, OutOfDescriptorsGivesUpOneSpare)
{
    vogtest::TempDir t;
    std::string f = t.write("f", "abc");
    std::string g = t.write("g", "def");
    in_child([&] {
        FILE *warm = Fsi_open(f.c_str(), "r");      /* fills the reserve */
        ASSERT_NE(warm, nullptr);
        Fsi_close(warm);
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        // Only the soft limit is lowered; 64 keeps the loop below short.
        rl.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
        std::vector<int> hog;
        for (;;) {
            int fd = open("/dev/null", O_RDONLY);
            if (fd < 0)
                break;
            hog.push_back(fd);
        }
        ASSERT_EQ(errno, EMFILE);
        ASSERT_EQ(fopen(f.c_str(), "r"), nullptr);

        FILE *a = Fsi_open(f.c_str(), "r");
        ASSERT_NE(a, nullptr);
        char buf[4] = {0};
        EXPECT_EQ(fread(buf, 1, 3, a), 3u);
        EXPECT_STREQ(buf, "abc");
        FILE *b = Fsi_open(g.c_str(), "r");          /* a second spare */
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Fsi_close(b), 0);
        EXPECT_EQ(Fsi_close(a), 0);
        /* The reserve is full again: descriptors are used up as before. */
        errno = 0;
        // Closing a and b released two descriptors; that fopen still fails shows they went back
        // into the reserve.
        EXPECT_EQ(fopen(f.c_str(), "r"), nullptr);
        EXPECT_EQ(errno, EMFILE);
        errno = 0;
        // The missing file must be reported as such, not as EMFILE, and the fopen after it shows
        // that the spare used for the attempt was taken back.
        EXPECT_EQ(Fsi_open((t.path() + "/none").c_str(), "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(fopen(f.c_str(), "r"), nullptr);
        for (int fd : hog)
            close(fd);
    });
    errno = 0;
    EXPECT_EQ(Fsi_close(nullptr), EOF);
    EXPECT_EQ(errno, 22);
}
