// Large-file status.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FileSys.h"
#include "testsupport.h"

TEST(F64, StatSizeAndOpen)
{
    vogtest::TempDir t;
    std::string f = t.write("f", "12345");
    f64_stat_t r;
    ASSERT_EQ(f64_stat(f.c_str(), &r), 0);
    struct stat s;
    ASSERT_EQ(stat(f.c_str(), &s), 0);
    EXPECT_EQ(r.st_size, 5);
    EXPECT_EQ(r.st_ino, static_cast<uint64_t>(s.st_ino));
    EXPECT_EQ(r.st_dev_full, static_cast<uint64_t>(s.st_dev));
    EXPECT_TRUE(S_ISREG(r.st_mode));
    EXPECT_EQ(f64_stat(f.c_str(), nullptr), 0);
    EXPECT_EQ(f64_size(f.c_str()), 5);
    EXPECT_EQ(f64_size((t.path() + "/none").c_str()), -1);
    errno = 0;
    EXPECT_EQ(f64_stat((t.path() + "/none").c_str(), &r), -1);
    EXPECT_EQ(errno, ENOENT);

    std::string link = t.path() + "/l";
    ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);
    ASSERT_EQ(f64_lstat(link.c_str(), &r), 0);
    EXPECT_TRUE(S_ISLNK(r.st_mode));

    /* Sizes beyond 32 bits are read whole. */
    std::string big = t.path() + "/big";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5LL * 1024 * 1024 * 1024), 0);
    close(fd);
    EXPECT_EQ(f64_size(big.c_str()), 5LL * 1024 * 1024 * 1024);

    /* Streams are close-on-exec: no command the process runs holds them. */
    for (const char *mode : {"r", "rb", "a+"}) {
        FILE *fp = f64_fopen(f.c_str(), mode);
        ASSERT_NE(fp, nullptr) << mode;
        EXPECT_EQ(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << mode;
        fclose(fp);
    }
    EXPECT_EQ(f64_fopen((t.path() + "/none").c_str(), "r"), nullptr);
}
