/*
 * Runtime helpers and the error stack: number conversions into the shared
 * buffer, the bounded formatted print, the ring of kept pushes.
 */
#include "estack.h"
#include "sdl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(Sdl, Conversions)
{
    // LONG_MIN has no positive counterpart in a long, so a conversion that merely negates its
    // argument would overflow here.
    EXPECT_STREQ(Sdl_ltoa(LONG_MIN), std::to_string(LONG_MIN).c_str());
    EXPECT_STREQ(Sdl_itoa(-42), "-42");
    EXPECT_STREQ(Sdl_ftoa(0.1), "0.1");
    EXPECT_STREQ(Sdl_ftoa(1e20), "1e+20");
    // Plain digits run up to 1e15, 16 digits long; 1e16 switches to the exponent form. Both match
    // what %.16g prints.
    EXPECT_STREQ(Sdl_ftoa(1e15), "1000000000000000");
    EXPECT_STREQ(Sdl_ftoa(1e16), "1e+16");
    EXPECT_STREQ(Sdl_ftoa(2.5), "2.5");
    char *first = Sdl_itoa(1);
    Sdl_ltoa(777);
    EXPECT_STREQ(first, "777");   /* one shared buffer */
}

TEST(Sdl, SprintfIsBounded)
{
    char small[8];
    // No size is passed, yet the 12 characters of abcdef-12345 are cut to 7 and a NUL, just
    // filling small.
    EXPECT_EQ(Sdl_sprintf(small, "%s-%d", "abcdef", 12345), small);
    EXPECT_STREQ(small, "abcdef-");
    char buf[64];
    Sdl_snprintf(buf, 4, "%d", 123456);
    EXPECT_STREQ(buf, "123");
    Sdl_snprintf(buf, sizeof buf, "%s %s", "a", "b");
    EXPECT_STREQ(buf, "a b");
    // The return value is the buffer, not a length as with the standard snprintf, and a size of 0
    // is accepted.
    EXPECT_EQ(Sdl_snprintf(buf, 0, "x"), buf);
}

TEST(Estack, RingKeepsTheLastPushes)
{
    estk_ring_clear();
    EXPECT_EQ(estk_pop(0), 0);
    EXPECT_EQ(estk_flush(0), 0);
    EXPECT_EQ(estk_last_code(), 0);
    estk_push(ESTK_ERROR, __FILE__, __LINE__, 0, 6500, "first", "second", "third", (const char *)nullptr);
    ESTK_ENTRY e;
    ASSERT_EQ(estk_ring_get(0, &e), 1);
    EXPECT_EQ(e.code, 6500);
    EXPECT_EQ(e.severity, ESTK_ERROR);
    // Three strings were pushed before the terminating null pointer, but an entry keeps two.
    EXPECT_EQ(e.nargs, 2);
    EXPECT_STREQ(e.args[1], "second");
    std::string longarg(500, 'x');
    estk_push(ESTK_NOTICE, __FILE__, __LINE__, 0, 6501, longarg.c_str(), (const char *)nullptr);
    // Index 0 is the newest entry, so this reads the second push.
    ASSERT_EQ(estk_ring_get(0, &e), 1);
    EXPECT_EQ(strlen(e.args[0]), (size_t)ESTK_ARG_SIZE - 1);
    for (int i = 0; i < ESTK_RING_SIZE + 5; i++)
        estk_push(ESTK_ERROR, __FILE__, __LINE__, 0, 1000 + i, (const char *)nullptr);
    EXPECT_EQ(estk_ring_count(), ESTK_RING_SIZE);
    EXPECT_EQ(estk_last_code(), 1000 + ESTK_RING_SIZE + 4);
    ASSERT_EQ(estk_ring_get(ESTK_RING_SIZE - 1, &e), 1);
    // The loop pushes five more than fit, so 1000 to 1004 are overwritten and the oldest entry
    // left is 1005.
    EXPECT_EQ(e.code, 1005);
    EXPECT_EQ(estk_ring_get(ESTK_RING_SIZE, &e), 0);
    estk_pop(0);
    EXPECT_EQ(estk_last_code(), 1000 + ESTK_RING_SIZE + 3);
    estk_ring_clear();
    EXPECT_EQ(estk_ring_count(), 0);
}

} // namespace
