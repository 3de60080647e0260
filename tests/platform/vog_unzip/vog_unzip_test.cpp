/*
 * vog_unzip: a gzip stream in, the plain bytes out; a corrupt or truncated
 * stream fails with status 1 and never delivers the end of its output, so a
 * loader behind it sees an incomplete dump.
 */
#include <string>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

std::string unzip_path()
{
    return vogtest::home_dir() + "/bin/util/vog_unzip";
}

/* Some bytes of every value, and enough of them for several chunks. */
std::string sample(size_t n)
{
    std::string s;
    unsigned x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s.push_back((char)(i % 3 == 0 ? (x >> 16) & 0xff : "dump text\n"[i % 10]));
    }
    return s;
}

std::string gzip(const std::string &plain)
{
    auto r = vogtest::run({"/bin/gzip", "-c"}, plain);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace

TEST(VogUnzip, DecompressesOneAndSeveralMembers)
{
    std::string a = sample(300000), b = sample(17);
    auto r = vogtest::run({unzip_path()}, gzip(a));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == a) << "output differs, " << r.out.size() << " bytes";
    r = vogtest::run({unzip_path()}, gzip(a) + gzip(b) + gzip(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == a + b);
}

TEST(VogUnzip, BadStreamsFailAndHoldBackTheEnd)
{
    std::string plain = sample(200000);
    std::string z = gzip(plain);
    std::string bad_crc = z;
    bad_crc[bad_crc.size() - 6] ^= 0x55;          /* in the trailer's check sum */
    std::string bad_data = z;
    bad_data[z.size() / 2] ^= 0xff;
    struct Case {
        const char *what;
        std::string input;
        const char *message;
    } cases[] = {
        {"check sum", bad_crc, "vog_unzip: corrupt input stream\n"},
        {"truncated", z.substr(0, z.size() - 3), "vog_unzip: truncated input stream\n"},
        {"cut in the middle", z.substr(0, z.size() / 2), "vog_unzip: truncated input stream\n"},
        {"empty", "", "vog_unzip: empty input stream\n"},
        {"not gzip", "plain text, not compressed\n", "vog_unzip: corrupt input stream\n"},
        {"garbage after a member", z + "xyz", "vog_unzip: corrupt input stream\n"},
    };
    for (const Case &c : cases) {
        auto r = vogtest::run({unzip_path()}, c.input);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_LT(r.out.size(), plain.size()) << c.what;
        EXPECT_EQ(r.out, plain.substr(0, r.out.size())) << c.what;
    }
    auto r = vogtest::run({unzip_path()}, bad_data);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.out.size(), plain.size());
}
