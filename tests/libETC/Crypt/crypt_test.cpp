/*
 * The keyless record encoding: every byte as two capital letters, back to
 * the same bytes; the size and argument failures with their errno.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Crypt.h"

namespace {

struct Conf {
    Crypt_conf_t *c = Crypt_get_conf(1);
    ~Conf() { Crypt_free_conf(c); }
};

} // namespace

TEST(Crypt, EveryByteRoundTripsAsCapitalLetters)
{
    Conf conf;
    ASSERT_NE(conf.c, nullptr);
    EXPECT_EQ(conf.c->type, 1);
    EXPECT_EQ(conf.c->size, 256);
    /* all 256 values at several positions, longer than the first scratch buffer */
    std::string plain;
    for (int i = 0; i < 700; i++) plain.push_back((char)((i * 7) & 0xff));
    std::string buf = plain + std::string(plain.size(), '\0');
    int len = (int)plain.size();
    ASSERT_EQ(Crypt_encrypt(conf.c, &buf[0], &len, (int)buf.size()), 1);
    EXPECT_EQ(len, 1400);
    for (int i = 0; i < len; i++) ASSERT_TRUE(buf[i] >= 'A' && buf[i] <= 'Z') << i;
    ASSERT_EQ(Crypt_decrypt(conf.c, &buf[0], &len, 0), 1);
    EXPECT_EQ(len, 700);
    EXPECT_TRUE(buf.compare(0, 700, plain) == 0);
}

TEST(Crypt, FailuresLeaveTheBufferAlone)
{
    Conf conf;
    char buf[16] = "abcde";
    int len = 5;
    errno = 0;
    EXPECT_EQ(Crypt_encrypt(conf.c, buf, &len, 9), 0);
    EXPECT_EQ(errno, 34);
    EXPECT_EQ(len, 10);
    EXPECT_STREQ(buf, "abcde");

    len = 5;
    ASSERT_EQ(Crypt_encrypt(conf.c, buf, &len, 10), 1);
    buf[len] = 0;
    std::string encoded = buf;
    struct { const char *what; std::string text; int length; } bad[] = {
        {"odd length", encoded, 9},
        {"a letter no byte gives", "Z" + encoded.substr(1), 10},
        {"not a letter", encoded.substr(0, 4) + "a" + encoded.substr(5), 10},
    };
    for (auto &b : bad) {
        std::string t = b.text;
        int l = b.length;
        errno = 0;
        EXPECT_EQ(Crypt_decrypt(conf.c, &t[0], &l, 0), 0) << b.what;
        EXPECT_EQ(errno, 22) << b.what;
        EXPECT_EQ(t, b.text) << b.what;
    }

    errno = 0;
    EXPECT_EQ(Crypt_get_conf(2), nullptr);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(Crypt_encrypt(nullptr, buf, &len, 10), 0);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(Crypt_decrypt(conf.c, buf, nullptr, 10), 0);
    EXPECT_EQ(errno, 22);
    errno = 0;
    EXPECT_EQ(Crypt_free_conf(nullptr), 0);
    EXPECT_EQ(errno, 22);
}
