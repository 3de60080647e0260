// String scanning, stripping, bounded copies and modes.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "String.h"

// Drives the String functions with short literals and with texts just at and just over their
// length limit of 4095 characters. The scanning functions share one protocol: the caller passes a
// cursor, success moves it past what was consumed, and failure returns null or 0 and leaves it
// where it was. The comparison and case modes are process-wide and outlast a call, so the modes
// test sets both again once it is done with them.
TEST(StringScan, GetToAndGetWhile)
{
    unsigned c = 0;
    EXPECT_STREQ(String_GetTo("key=value", &c, "="), "key");
    EXPECT_EQ(c, 3u);
    // Index 4 is just behind the '=', and "value" holds no other one, so the call fails and the
    // cursor stays at 4.
    c = 4;
    errno = 0;
    EXPECT_EQ(String_GetTo("key=value", &c, "="), nullptr);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(c, 4u);

    c = 0;
    EXPECT_STREQ(String_GetWhile("123abc", &c, "0123456789"), "123");
    EXPECT_EQ(c, 3u);
    c = 0;
    EXPECT_STREQ(String_GetWhile("7x", &c, "0123456789"), "7");
    c = 0;
    // Matching nothing is a success for String_GetWhile, unlike a delimiter that String_GetTo
    // cannot find.
    EXPECT_STREQ(String_GetWhile("x", &c, "0123456789"), "");
    EXPECT_EQ(c, 0u);
}

TEST(StringScan, RunLimits)
{
    /* 4095 characters gathered at most before the delimiter. */
    std::string ok = std::string(4095, 'a') + "=";
    // The delimiter is there, but one character too late; the error is the same 2 as for a missing
    // delimiter.
    std::string bad = std::string(4096, 'a') + "=";
    unsigned c = 0;
    EXPECT_NE(String_GetTo(ok.c_str(), &c, "="), nullptr);
    EXPECT_EQ(c, 4095u);
    c = 0;
    errno = 0;
    EXPECT_EQ(String_GetTo(bad.c_str(), &c, "="), nullptr);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(c, 0u);
    c = 0;
    // The temporary string dies at the end of this statement, so only the result's nullness is
    // checked.
    EXPECT_NE(String_GetWhile(std::string(4095, 'a').c_str(), &c, "a"), nullptr);
    c = 0;
    EXPECT_EQ(String_GetWhile(std::string(4096, 'a').c_str(), &c, "a"), nullptr);
    EXPECT_EQ(c, 0u);
    c = 0;
    errno = 0;
    EXPECT_EQ(String_GetRest(std::string(4096, 'a').c_str(), &c), nullptr);
    EXPECT_EQ(errno, 7);
    /* A cursor past the end reads as the end. */
    c = 100;
    EXPECT_STREQ(String_GetRest("abc", &c), "");
    EXPECT_EQ(c, 3u);
}

TEST(StringScan, SkipsAndWords)
{
    unsigned c = 0;
    // The cursor stops on the delimiter at index 2, not behind it.
    EXPECT_EQ(String_SkipTo("ab=c", &c, "="), 1);
    EXPECT_EQ(c, 2u);
    c = 0;
    errno = 0;
    EXPECT_EQ(String_SkipTo("abc", &c, "="), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(c, 0u);
    c = 0;
    EXPECT_EQ(String_SkipWhile("  \tx", &c, STRING_WHITE), 1);
    EXPECT_EQ(c, 3u);
    c = 0;
    // The skipped run is the non-white one: the cursor moves over the four letters and stops at
    // the blank.
    EXPECT_EQ(String_SkipColor("word next", &c), 1);
    EXPECT_EQ(c, 4u);

    const char *t = "  alpha beta";
    c = 0;
    // Leading blanks are skipped first: 2 blanks and 5 letters bring the cursor to 7. The next
    // call adds 1 blank and 4 letters and ends at 12, the text's length.
    EXPECT_STREQ(String_GetWord(t, &c), "alpha");
    EXPECT_EQ(c, 7u);
    EXPECT_STREQ(String_GetWord(t, &c), "beta");
    EXPECT_EQ(c, strlen(t));
    errno = 0;
    EXPECT_EQ(String_GetWord(t, &c), nullptr);
    EXPECT_EQ(errno, 2);
}

TEST(StringStrip, BothEnds)
{
    struct Case {
        const char *(*f)(const char *);
        const char *in, *out;
    } cases[] = {
        {String_StripWhiteBackwards, "word \n", "word"},
        {String_StripWhiteBackwards, " \t", ""},
        {String_StripWhiteForwards, "  word", "word"},
        {String_StripColorBackwards, "one two", "one "},
        {String_StripColorForwards, "one two", " two"},
        {String_StripColorForwards, "one", ""},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.f(c.in), c.out) << c.in;
    // Both StripTo calls keep the delimiter they stop at: the last one going backwards, the first
    // one going forwards.
    EXPECT_STREQ(String_StripToBackwards("a/b/c", "/"), "a/b/");
    EXPECT_STREQ(String_StripToForwards("a/b/c", "/"), "/b/c");
    EXPECT_STREQ(String_StripWhileForwards("xxy", "x"), "y");

    for (auto f : {String_StripWhiteBackwards, String_StripWhiteForwards, String_StripColorBackwards,
                   String_StripColorForwards}) {
        errno = 0;
        EXPECT_EQ(f(std::string(4096, 'a').c_str()), nullptr);
        EXPECT_EQ(errno, 7);
        EXPECT_NE(f(std::string(4095, 'a').c_str()), nullptr);
    }
}

TEST(StringCopy, AssignAndAddAreBounded)
{
    char b[8];
    // Filling with '#' first means that a terminator found later was written by the call itself.
    memset(b, '#', sizeof b);
    String_Assign(b, "abcdefghijklmnopqrst", sizeof b);
    EXPECT_STREQ(b, "abcdefg");
    // A null source leaves the destination as it was.
    String_Assign(b, nullptr, sizeof b);
    EXPECT_STREQ(b, "abcdefg");
    memset(b, '#', sizeof b);
    String_Assign(b, "ab", sizeof b);
    // The rest of the buffer is zero-filled, not just terminated: bytes 2 to 7 were '#' before.
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(b[i], 0);
    String_Assign(b, "zz", 0);                  /* size 0 writes nothing */
    EXPECT_STREQ(b, "ab");

    // Size is that of the whole destination, not the room left: "ab" plus 5 more characters and
    // the terminator fill the 8 bytes.
    String_Add(b, "cdefghij", sizeof b);
    EXPECT_STREQ(b, "abcdefg");
    String_Add(b, "x", sizeof b);
    EXPECT_STREQ(b, "abcdefg");
    /* A destination already longer than its size is cut, not overrun. */
    char d[6];
    // No terminator anywhere in the 6 bytes, so the call must not search beyond them; it puts one
    // at index 5.
    memset(d, 'q', sizeof d);
    String_Add(d, "tail", sizeof d);
    EXPECT_EQ(std::string(d), "qqqqq");
    String_Add(d, "x", 0);
}

TEST(StringModes, ComparisonAndCase)
{
    EXPECT_EQ(String_IsEqual("Abc", "abc"), 0);
    EXPECT_EQ(String_SetModeComparison(1), 1);
    EXPECT_EQ(String_IsEqual("Abc", "abc"), 1);
    // An unknown mode is refused and the mode set before stays in force.
    EXPECT_EQ(String_SetModeComparison(3), 0);
    EXPECT_EQ(String_GetModeComparison(), 1);
    // The mode argument overrides the shared mode for this call only; 2 tells upper from lower
    // case, and the unknown 7 yields 0.
    EXPECT_EQ(String_IsEqualMode("Abc", "abc", 2), 0);
    EXPECT_EQ(String_IsEqualMode("Abc", "abc", 7), 0);
    String_SetModeComparison(2);

    char t[] = "MiXed\xe9";
    EXPECT_EQ(String_ToUpperWI(t), 1);
    // The byte 0xe9 comes through unchanged in both directions; the ASCII letters are converted.
    EXPECT_STREQ(t, "MIXED\xe9");
    EXPECT_EQ(String_ToLowerWI(t), 1);
    EXPECT_STREQ(t, "mixed\xe9");
    EXPECT_EQ(String_ToUpperWI(nullptr), 0);

    EXPECT_EQ(String_SetCaseMode(3), 1);
    char n[] = "abc";
    EXPECT_EQ(String_ToNormalWI(n), 1);
    EXPECT_STREQ(n, "ABC");
    EXPECT_EQ(String_ToNormalWI(nullptr), 0);
    EXPECT_EQ(String_ToNormalModeWI(n, 2), 1);
    EXPECT_STREQ(n, "abc");
    EXPECT_EQ(String_ToNormalModeWI(n, 1), 1);
    EXPECT_EQ(String_ToNormalModeWI(n, 4), 0);
    EXPECT_EQ(String_SetCaseMode(0), 0);
    String_SetCaseMode(1);
    // Whether null is accepted depends on the case mode: 0 came back under mode 3, 1 comes back
    // under mode 1.
    EXPECT_EQ(String_ToNormalWI(nullptr), 1);

    struct Case {
        const char *in, *out;
    } cases[] = {{"a", "a"}, {"  a  ", "a"}, {"   ", ""}, {"\r\va b\f", "a b"}, {"", ""}};
    for (const Case &c : cases) {
        char buf[16];
        // The function edits in place, so the literal is copied into a writable buffer.
        strcpy(buf, c.in);
        EXPECT_EQ(String_ToNoWhitespaceWI(buf), 1);
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(String_GetCharacterLast("ab/"), '/');
    EXPECT_EQ(String_GetCharacterLast(""), 0);
}

TEST(StringParts, IdAndRange)
{
    char b[16];
    // Parts are counted from 1; id 0 and ids beyond the last part fail.
    EXPECT_EQ(String_GetPartId("a:bb:c", ":", 2, b, sizeof b), 1);
    EXPECT_STREQ(b, "bb");
    // A range keeps the delimiters between its parts.
    EXPECT_EQ(String_GetPartRange("a:bb:c", ":", 2, 3, b, sizeof b), 1);
    EXPECT_STREQ(b, "bb:c");
    EXPECT_EQ(String_GetPartId("a:bb:c", ":", 4, b, sizeof b), 0);
    EXPECT_EQ(String_GetPartId("a::c", ":", 2, b, sizeof b), 1);
    EXPECT_STREQ(b, "");
    // A trailing delimiter opens one more, empty part.
    EXPECT_EQ(String_GetPartId("a:", ":", 2, b, sizeof b), 1);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(String_GetPartId("a:bb:c", ":", 0, b, sizeof b), 0);
    strcpy(b, "keep");
    // "bb" needs 3 bytes with its terminator. When the result does not fit, the buffer is left
    // untouched, not cut short.
    EXPECT_EQ(String_GetPartId("a:bb:c", ":", 2, b, 2), 0);
    EXPECT_STREQ(b, "keep");
    EXPECT_EQ(String_GetPartRange("a:bb:c", ":", 2, 3, b, 4), 0);
    EXPECT_STREQ(b, "keep");
    EXPECT_EQ(String_GetPartRange("a:bb:c", ":", 3, 2, b, sizeof b), 0);
    // A range reaching past the third part fails as a whole instead of being clipped.
    EXPECT_EQ(String_GetPartRange("a:bb:c", ":", 2, 4, b, sizeof b), 0);
    EXPECT_EQ(String_GetPartRange("a:bb:c", ":", 1, 1, b, sizeof b), 1);
    EXPECT_STREQ(b, "a");
}
