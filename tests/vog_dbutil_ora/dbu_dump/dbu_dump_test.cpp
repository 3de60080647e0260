/*
 * Tests of the repository dump writer and reader: writer to reader round
 * trips of every field kind, the exact form of each element, and the
 * reader's edge cases and refusals (in-process, with the stop hook turning
 * the illegal-data stop into an exception).
 */
#include "dump_io.h"
#include "../../fuzz/dump_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <vector>

using namespace dumptest;

namespace {

std::string bytes_0_to_255(int from)
{
    std::string s;
    for (int b = from; b < 256; b++)
        s += (char)b;
    return s;
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

std::string length_prefixed(const std::string &bytes)
{
    unsigned n = (unsigned)bytes.size();
    std::string v;
    v += (char)(n >> 24);
    v += (char)(n >> 16);
    v += (char)(n >> 8);
    v += (char)n;
    return v + bytes;
}

/* Lines of s between its first line and its last line (the "tx"/"bi" line
 * and the "te"/"be" line). */
std::vector<std::string> inner_lines(const std::string &s)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        lines.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

using DumpRoundTrip = Fixture;

/* ---- Round trips ------------------------------------------------------ */

TEST_F(DumpRoundTrip, TextValuesSurviveWritingAndReading)
{
    struct Case {
        const char *what;
        std::string value;
    };
    std::string below32;
    for (int i = 0; i < 160; i++)
        below32 += (char)(1 + i % 31);
    const std::vector<Case> cases = {
        {"empty", ""},
        {"79 bytes", std::string(79, 'a')},
        {"80 bytes", std::string(80, 'b')},
        {"81 bytes", std::string(80, 'c') + "d"},
        {"160 bytes", std::string(159, 'e') + "\\"},
        {"every byte value", bytes_0_to_255(0)},
        {"backslashes", "\\\\a\\b\\"},
        {"tab, CR and LF", "a\tb\rc\nd\r\n"},
        {"NUL bytes", std::string("a\0b\0\0", 5)},
        {"bytes above 127", "\x80\xfe\xff caf\xe9"},
        {"160 bytes below 32", below32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dump;
        {
            Output out;
            if (c.value.find('\0') == std::string::npos) {
                puttext(c.value.c_str());
            } else {
                printf("tx%d\n", (int)c.value.size());
                encode_text((const unsigned char *)c.value.data(), (int)c.value.size());
                printf("te\n");
            }
            dump = out.text();
        }
        /* One line per started group of 80 bytes, one empty line for 0. */
        std::vector<std::string> lines = inner_lines(dump);
        size_t groups = c.value.empty() ? 1 : (c.value.size() + 79) / 80;
        ASSERT_EQ(lines.size(), groups);
        for (const std::string &l : lines) {
            EXPECT_EQ(l.find('\r'), std::string::npos);
            EXPECT_LE(l.size(), 160u);
        }
        if (c.value == below32) {
            EXPECT_EQ(lines[0].size(), 160u);
        }

        Input in(dump + "i:1\n");
        int capacity = 4;
        char *buf = (char *)malloc(capacity + 1);
        int n = gettext(&buf, &capacity);
        EXPECT_EQ(n, (int)c.value.size());
        EXPECT_EQ(std::string(buf, n), c.value);
        EXPECT_EQ(buf[n], '\0');
        EXPECT_GE(capacity, n);
        free(buf);
        EXPECT_EQ(in.rest(), "i:1\n");
    }
}

TEST_F(DumpRoundTrip, BinaryValuesSurviveWritingAndReading)
{
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> lines; /* expected encoded lines, if given */
    };
    const std::vector<Case> cases = {
        {"40 bytes", std::string(40, '\x01'), {repeat("AB", 40)}},
        {"41 bytes", std::string(41, '\xff'), {std::string(80, 'P'), "PP"}},
        {"bytes 0 and 255", std::string("\0\xff", 2), {"AAPP"}},
        {"every byte value", bytes_0_to_255(0), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string value = length_prefixed(c.bytes);
        std::string dump;
        {
            Output out;
            putbinary(value.data());
            dump = out.text();
        }
        EXPECT_EQ(dump.substr(0, 2 + std::to_string(c.bytes.size()).size() + 1),
                  "bi" + std::to_string(c.bytes.size()) + "\n");
        if (!c.lines.empty()) {
            EXPECT_EQ(inner_lines(dump), c.lines);
        }

        Input in(dump);
        std::vector<char> buf(4 + c.bytes.size());
        int n = getbinary(buf.data(), (int)buf.size());
        EXPECT_EQ(n, (int)c.bytes.size());
        EXPECT_EQ(std::string(buf.data(), buf.size()), value);
        EXPECT_EQ(in.rest(), "");
    }
}

TEST_F(DumpRoundTrip, EmptyAndNullBinariesAreWrittenAsNull)
{
    std::string zero = length_prefixed("");
    Output out;
    putbinary(zero.data());
    putbinary(nullptr);
    EXPECT_EQ(out.text(), "bn\nbn\n");

    Input in(out.text());
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(getbinary(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    EXPECT_EQ(buf[4], 'x');
}

/* A whole dump as a host would write it reads back value for value. */
TEST_F(DumpRoundTrip, WholeDumpReadsAsWritten)
{
    char item1[] = "name";
    char item2[] = "ver\nsion";
    std::string bin = length_prefixed(std::string("\x00\x10\x7f\x80\xff", 5));
    std::string dump;
    {
        Output out;
        putversion("6.2");
        putplatform("UNIX");
        putschemaversion("0114");
        put_section_start("DEFAULT ACC_KEYS");
        put_section_item(item1);
        put_section_item(item2);
        put_section_end();
        put_section_start("CUSTOM ACC_KEYS");
        put_section_end();
        puttable("attrib");
        for (int r = 0; r < 2; r++) {
            putrecord();
            putinteger(std::to_string(r).c_str());
            putstr(nullptr);
            putfloat("0.1");
            puttext(r ? "multi\nline" : nullptr);
            putbinary(bin.data());
            putinteger(nullptr);
            putrecend();
        }
        puttblend("attrib");
        puttable("bind");
        for (int r = 0; r < 1000; r++) {
            putrecord();
            putinteger("7");
            putrecend();
        }
        puttblend("bind");
        dump = out.text();
    }
    EXPECT_NE(dump.find("tblend attrib (2)\n"), std::string::npos);
    EXPECT_NE(dump.find("tblend bind (1000)\n"), std::string::npos);
    EXPECT_NE(dump.find("s:version\n"), std::string::npos);
    EXPECT_EQ(count_messages(MESSAGE_INFO, "."), 1);
    EXPECT_TRUE(has_message(MESSAGE_INFO, "1000 records.\n"));
    messages().clear();

    Input in(dump);
    EXPECT_STREQ(getversion(), "6.2");
    EXPECT_STREQ(getplatform(), "UNIX");
    EXPECT_STREQ(getschemaversion(), "0114");
    char item[500];
    get_section_start("DEFAULT ACC_KEYS");
    ASSERT_EQ(get_next_section_item(item, 500, sizeof item), 1);
    EXPECT_STREQ(item, "name");
    ASSERT_EQ(get_next_section_item(item, 500, sizeof item), 1);
    EXPECT_STREQ(item, "version");
    EXPECT_EQ(get_next_section_item(item, 500, sizeof item), 0);
    get_section_start("CUSTOM ACC_KEYS");
    EXPECT_EQ(get_next_section_item(item, 500, sizeof item), 0);

    gettable("attrib");
    char field[64];
    int capacity = 2;
    char *text = (char *)malloc(capacity + 1);
    char binbuf[16];
    for (int r = 0; r < 2; r++) {
        ASSERT_EQ(getrecord(), 1);
        EXPECT_EQ(getinteger(field, sizeof field), 1);
        EXPECT_EQ(std::string(field), std::to_string(r));
        strcpy(field, "kept");
        EXPECT_EQ(getstr(field, sizeof field), 0);
        EXPECT_STREQ(field, "kept");
        EXPECT_EQ(getfloat(field, sizeof field), 1);
        EXPECT_STREQ(field, "0.1");
        EXPECT_EQ(gettext(&text, &capacity), r ? 10 : 0);
        if (r) {
            EXPECT_STREQ(text, "multi\nline");
        }
        EXPECT_EQ(getbinary(binbuf, sizeof binbuf), 5);
        EXPECT_EQ(std::string(binbuf, 9), bin);
        EXPECT_EQ(getinteger(field, sizeof field), 0);
        getrecend();
    }
    EXPECT_EQ(getrecord(), 0);
    gettblend();
    EXPECT_EQ(numrecs, 2);
    free(text);

    gettable("bind");
    EXPECT_EQ(numrecs, 0);
    while (getrecord()) {
        EXPECT_EQ(getinteger(field, sizeof field), 1);
        getrecend();
    }
    gettblend();
    EXPECT_EQ(numrecs, 1000);
    EXPECT_EQ(count_messages(MESSAGE_INFO, "."), 1);
    EXPECT_TRUE(has_message(MESSAGE_INFO, "2 records.\n"));
    EXPECT_TRUE(has_message(MESSAGE_INFO, "1000 records.\n"));
    EXPECT_EQ(in.rest(), "");
}

/* ---- Writer ------------------------------------------------------------ */

using DumpWriter = Fixture;

TEST_F(DumpWriter, ElementsHaveTheirExactForm)
{
    struct Case {
        std::function<void()> write;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[] { putversion("6.2"); }, "version 6.2\n"},
        {[] { putplatform("WINDOWS_NT"); }, "platform WINDOWS_NT\n"},
        {[] { putschemaversion("0114"); }, "schemaversion 0114\n"},
        {[] { puttable("relate"); }, "table relate\n"},
        {[] { putrecord(); }, "rs\n"},
        {[] { putinteger("-12"); }, "i:-12\n"},
        {[] { putinteger(nullptr); }, "in\n"},
        {[] { putfloat("1e+20"); }, "f:1e+20\n"},
        {[] { putfloat(nullptr); }, "fn\n"},
        {[] { char s[] = "a b%d"; putstr(s); }, "s:a b%d\n"},
        {[] { char s[] = ""; putstr(s); }, "s:\n"},
        {[] { putstr(nullptr); }, "sn\n"},
        {[] { puttext(""); }, "tx0\n\nte\n"},
        {[] { puttext("a\\\x01\x1f\x7f"); }, "tx5\na\\\\\\!\\?\x7f\nte\n"},
        {[] { puttext(nullptr); }, "tn\n"},
        {[] { EXPECT_EQ(put_section_start("CUSTOM ACC_KEYS"), 1); }, "Section START CUSTOM ACC_KEYS\n"},
        {[] { EXPECT_EQ(put_section_start(nullptr), 1); }, "Section START\n"},
        {[] { EXPECT_EQ(put_section_end(), 1); }, "Section END\n"},
        {[] { encode_text((const unsigned char *)"\n\r\0", 3); }, "\\*\\-\\ \n"},
        {[] { encode_binary((const unsigned char *)"\x12\xab", 2); }, "BCKL\n"},
        {[] { encode_binary(nullptr, 0); }, "\n"},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        Output out;
        cases[i].write();
        EXPECT_EQ(out.text(), cases[i].text);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(DumpWriter, StringWithLineFeedsIsShortenedInPlaceWithOneWarning)
{
    char value[] = "\nab\ncd\n\n";
    Output out;
    putstr(value);
    EXPECT_EQ(out.text(), "s:abcd\n");
    EXPECT_STREQ(value, "abcd");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].first, MESSAGE_WARNING);
    EXPECT_EQ(messages()[0].second,
              "Newline encountered in string attribute, removing newline (new value abcd).\n");
}

TEST_F(DumpWriter, RecordCountingFollowsCntoutput)
{
    {
        Output out;
        puttable("bsite");
        putrecord();
        putrecend();
        putrecord();
        putrecend();
        puttblend("bsite");
        EXPECT_EQ(out.text(), "table bsite\nrs\nre\nrs\nre\ntblend bsite (2)\n");
    }
    EXPECT_TRUE(has_message(MESSAGE_INFO, "2 records.\n"));

    messages().clear();
    cntoutput = 0;
    numrecs = 17;
    Output out;
    puttable("bsite");
    putrecord();
    putrecend();
    puttblend("bsite");
    EXPECT_EQ(out.text(), "table bsite\nrs\nre\ntblend bsite (17)\n");
    EXPECT_EQ(numrecs, 17);
    EXPECT_TRUE(messages().empty());
}

/* ---- Reader ------------------------------------------------------------ */

using DumpReader = Fixture;

TEST_F(DumpReader, CarriageReturnsAreDroppedEverywhere)
{
    std::string dump =
        "version 6.2\nplatform WINDOWS_NT\n"
        "table attrib\nrs\ni:12\ns:a b\ntx3\n\\\\\\-x\nte\nbi2\nAAPP\nbe\nre\ntblend attrib (1)\n";
    std::string crlf;
    for (char c : dump) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    dumpwalk::Summary plain, windows;
    {
        Input in(dump);
        plain = dumpwalk::walk(1);
    }
    {
        Input in(crlf);
        windows = dumpwalk::walk(1);
    }
    EXPECT_EQ(plain.fields, 4);
    EXPECT_EQ(windows.fields, plain.fields);
    EXPECT_EQ(windows.sum, plain.sum);

    /* A lone CR is skipped, also inside a value; one inside a text value
     * is written escaped and survives. */
    Input in("s:a\r\rb\r\n\rtx1\n\\-\nte\n");
    char buf[8];
    EXPECT_EQ(getstr(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ab");
    int capacity = 4;
    char *text = (char *)malloc(capacity + 1);
    EXPECT_EQ(gettext(&text, &capacity), 1);
    EXPECT_STREQ(text, "\r");
    free(text);
}

TEST_F(DumpReader, HeadersAbsentPresentAndCut)
{
    const std::string v256(256, 'v');
    const std::string v300 = std::string(256, 'w') + std::string(44, 'x');
    const std::string v300_head = v300.substr(0, 256);
    struct Case {
        const char *what;
        std::string input;
        char *(*reader)(void);
        const char *value; /* null: header absent */
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"version", "version 6.2\ntable", getversion, "6.2", "table"},
        {"version with CR LF", "version 6.2\r\nx", getversion, "6.2", "x"},
        {"empty value", "version \nx", getversion, "", "x"},
        {"keyword without blank", "version\nx", getversion, nullptr, "\nx"},
        {"other separator", "version:6\n", getversion, nullptr, ":6\n"},
        {"schema header where platform may stand", "schemaversion 0114\n", getplatform, nullptr,
         "schemaversion 0114\n"},
        {"absent before a table", "table attrib\n", getversion, nullptr, "table attrib\n"},
        {"keyword matched in part", "verstable attrib\n", getversion, nullptr, "table attrib\n"},
        {"nothing at all", "", getschemaversion, nullptr, ""},
        {"value of 256 characters", "platform " + v256 + "\nschemaversion 0114\n", getplatform,
         v256.c_str(), "schemaversion 0114\n"},
        {"value of 300 characters", "platform " + v300 + "\n", getplatform,
         v300_head.c_str(), std::string(44, 'x') + "\n"},
        {"byte 255 in a value", "schemaversion \xff\n", getschemaversion, "\xff", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected = c.value ? c.value : "";
        Input in(c.input);
        char *got = c.reader();
        if (c.value == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), expected);
        }
        EXPECT_EQ(in.rest(), c.rest);
    }

    /* The three headers in a row, as the loader reads them. */
    Input in("version 6.2\nschemaversion 0114\ntable attrib\n");
    EXPECT_STREQ(getversion(), "6.2");
    EXPECT_EQ(getplatform(), nullptr);
    EXPECT_STREQ(getschemaversion(), "0114");
    gettable("attrib");
}

/* Answer lines read from standard input before the dump leave the dump
 * whole: the reader takes the same buffered stream. */
TEST_F(DumpReader, DumpFollowsLinesReadBeforeItOnTheSameStream)
{
    Input in("scott\ntiger\nversion 6.2\ntable attrib\n");
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, stdin), nullptr);
    EXPECT_STREQ(line, "scott\n");
    ASSERT_NE(fgets(line, sizeof line, stdin), nullptr);
    EXPECT_STREQ(line, "tiger\n");
    EXPECT_STREQ(getversion(), "6.2");
    EXPECT_EQ(getplatform(), nullptr);
    gettable("attrib");
}

TEST_F(DumpReader, HeaderValueCutByTheEndOfInputIsIllegal)
{
    for (const char *input : {"version 6.2", "version ", "platform UN"}) {
        SCOPED_TRACE(input);
        Input in(input);
        EXPECT_THROW(input[0] == 'v' ? getversion() : getplatform(), Stopped);
    }
    EXPECT_EQ(count_messages(MESSAGE_ERROR, illegal), 3);
}

TEST_F(DumpReader, ScalarFields)
{
    const std::string s700(700, 'a');
    struct Case {
        const char *what;
        std::string input;
        int tag;
        int maxlen;
        int bufsize;
        int result; /* 2: stopped */
        std::string value;
    };
    const std::vector<Case> cases = {
        {"integer", "i:42\n", 'i', -1, 8, 1, "42"},
        {"null integer keeps the buffer", "in\n", 'i', -1, 8, 0, "kept"},
        {"float", "f:-0.5e3\n", 'f', -1, 16, 1, "-0.5e3"},
        {"null float", "fn\n", 'f', -1, 16, 0, "kept"},
        {"empty string", "s:\n", 's', -1, 8, 1, ""},
        {"null string", "sn\n", 's', -1, 8, 0, "kept"},
        {"byte 255 is data", "s:\xff\xff\n", 's', -1, 8, 1, "\xff\xff"},
        {"string filling its buffer", "s:1234567\n", 's', -1, 8, 1, "1234567"},
        {"string longer than its buffer", "s:12345678\n", 's', -1, 8, 2, ""},
        {"700 characters with limit 701", "s:" + s700 + "\n", 's', 701, 701, 1, s700},
        {"701 characters with limit 701", "s:" + s700 + "b\n", 's', 701, 701, -1, s700},
        {"limit below the buffer size", "s:abcdef\n", 's', 4, 64, -1, "abc"},
        {"empty string with a limit", "s:\n", 's', 4, 8, 1, ""},
        {"cut by the end of input", "s:abc", 's', -1, 8, 2, ""},
        {"tag alone", "s", 's', -1, 8, 2, ""},
        {"other tag", "i:1\n", 's', -1, 8, 2, ""},
        {"no colon", "s;1\n", 's', -1, 8, 2, ""},
        {"null with more on its line", "snx\n", 's', -1, 8, 2, ""},
        {"null cut", "sn", 's', -1, 8, 2, ""},
        {"empty input", "", 'i', -1, 8, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages().clear();
        Input in(c.input + "NEXT");
        std::vector<char> buf(c.bufsize + 1, '#');
        strcpy(buf.data(), "kept");
        if (c.result == 2) {
            EXPECT_THROW(geteol_ex(c.tag, buf.data(), c.maxlen, c.bufsize), Stopped);
            EXPECT_TRUE(has_message(MESSAGE_ERROR, illegal));
        } else {
            EXPECT_EQ(geteol_ex(c.tag, buf.data(), c.maxlen, c.bufsize), c.result);
            EXPECT_EQ(std::string(buf.data()), c.value);
            EXPECT_EQ(in.rest(), "NEXT");
        }
        EXPECT_EQ(buf[c.bufsize], '#'); /* nothing written past the buffer */
    }
}

TEST_F(DumpReader, TextFields)
{
    struct Case {
        const char *what;
        std::string input;
        int result; /* -1: stopped */
        std::string value;
    };
    const std::vector<Case> cases = {
        {"null keeps the buffer", "tn\n", 0, "kept"},
        {"empty text", "tx0\n\nte\n", 0, ""},
        {"length line without digits", "tx\n\nte\n", 0, ""},
        {"escapes", "tx4\n\\\\\\ \\*a\nte\n", 4, std::string("\\\0\na", 4)},
        {"escape wraps modulo 256", "tx1\n\\\x10\nte\n", 1, "\xf0"},
        {"two lines", "tx81\n" + std::string(80, 'q') + "\nr\nte\n", 81, std::string(80, 'q') + "r"},
        {"null cut", "tn", -1, ""},
        {"sign in the length", "tx-1\n\nte\n", -1, ""},
        {"plus in the length", "tx+1\na\nte\n", -1, ""},
        {"letter in the length", "tx1a\na\nte\n", -1, ""},
        {"length above the bound", "tx1073741825\n", -1, ""},
        {"length overflowing an int", "tx99999999999999999999\n", -1, ""},
        {"length cut", "tx12", -1, ""},
        {"value cut", "tx3\nab", -1, ""},
        {"value cut after a backslash", "tx3\nab\\", -1, ""},
        {"value longer than its length", "tx3\nabcd\nte\n", -1, ""},
        {"81 bytes on one line", "tx81\n" + std::string(81, 'q') + "\nte\n", -1, ""},
        {"end line missing", "tx3\nabc\n", -1, ""},
        {"wrong end line", "tx3\nabc\ntx\n", -1, ""},
        {"other field", "s:abc\n", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Input in(c.input + "NEXT");
        int capacity = 100;
        char *buf = (char *)malloc(capacity + 1);
        strcpy(buf, "kept");
        if (c.result < 0) {
            EXPECT_THROW(gettext(&buf, &capacity), Stopped);
        } else {
            EXPECT_EQ(gettext(&buf, &capacity), c.result);
            EXPECT_EQ(std::string(buf, c.value.size()), c.value);
            EXPECT_EQ(buf[c.value.size()], '\0');
            EXPECT_EQ(in.rest(), "NEXT");
        }
        EXPECT_EQ(capacity, 100);
        free(buf);
    }
}

TEST_F(DumpReader, TextBufferGrowsToTheLength)
{
    Input in("tx200\n" + std::string(80, 'a') + "\n" + std::string(80, 'b') + "\n" +
             std::string(40, 'c') + "\nte\n");
    int capacity = 10;
    char *buf = (char *)malloc(capacity + 1);
    EXPECT_EQ(gettext(&buf, &capacity), 200);
    EXPECT_EQ(capacity, 200);
    EXPECT_EQ(std::string(buf), std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c'));
    free(buf);
}

TEST_F(DumpReader, BinaryFields)
{
    struct Case {
        const char *what;
        std::string input;
        int bufsize;
        int result; /* -1: stopped */
        std::string value; /* after the length prefix */
    };
    const std::vector<Case> cases = {
        {"null", "bn\n", 8, 0, ""},
        {"bytes", "bi3\nAAPPBC\nbe\n", 8, 3, std::string("\x00\xff\x12", 3)},
        {"letters beyond P are taken modulo 256", "bi1\nZZ\nbe\n", 8, 1, "\xa9"},
        {"filling the buffer", "bi4\nAAAAAAAB\nbe\n", 8, 4, std::string("\0\0\0\x01", 4)},
        {"two lines", "bi41\n" + std::string(80, 'B') + "\nCD\nbe\n", 45, 41,
         std::string(40, '\x11') + "\x23"},
        {"longer than the buffer", "bi5\nAAAAAAAAAA\nbe\n", 8, -1, ""},
        {"null cut", "bn", 8, -1, ""},
        {"letter in the length", "bi2x\n", 8, -1, ""},
        {"value cut", "bi3\nAAPP", 8, -1, ""},
        {"value cut inside a byte", "bi3\nAAPPB", 8, -1, ""},
        {"41 bytes on one line", "bi41\n" + std::string(82, 'B') + "\nbe\n", 64, -1, ""},
        {"wrong end line", "bi2\nAAPP\nbx\n", 8, -1, ""},
        {"other field", "tn\n", 8, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Input in(c.input + "NEXT");
        std::vector<char> buf(c.bufsize + 1, '#');
        if (c.result < 0) {
            EXPECT_THROW(getbinary(buf.data(), c.bufsize), Stopped);
        } else {
            EXPECT_EQ(getbinary(buf.data(), c.bufsize), c.result);
            EXPECT_EQ(std::string(buf.data(), 4 + c.value.size()), length_prefixed(c.value));
            EXPECT_EQ(in.rest(), "NEXT");
        }
        EXPECT_EQ(buf[c.bufsize], '#');
    }
}

TEST_F(DumpReader, TablesAndRecords)
{
    {
        Input in("table attrib\nrs\nre\nrs\nre\ntblend attrib (whatever % here\nNEXT");
        numrecs = 9;
        gettable("attrib");
        EXPECT_EQ(numrecs, 0);
        int n = 0;
        while (getrecord()) {
            getrecend();
            n++;
        }
        EXPECT_EQ(n, 2);
        gettblend();
        EXPECT_TRUE(has_message(MESSAGE_INFO, "2 records.\n"));
        EXPECT_EQ(in.rest(), "NEXT");
    }
    {
        Input in("tblend");
        EXPECT_EQ(getrecord(), 0); /* nothing consumed */
        EXPECT_EQ(in.rest(), "tblend");
    }
    const std::vector<std::pair<const char *, std::function<void()>>> refused = {
        {"table of another name", [] { gettable("attrib"); }},
        {"line of neither record nor table end", [] { getrecord(); }},
        {"record start cut", [] { getrecord(); }},
        {"end of input where a record may start", [] { getrecord(); }},
        {"record end expected", [] { getrecend(); }},
        {"table end cut", [] { gettblend(); }},
        {"table end misspelt", [] { gettblend(); }},
    };
    const char *inputs[] = {"table bind\n", "xs\n", "r", "", "rs\n", "tblend attrib (1)", "tblenx\n"};
    for (size_t i = 0; i < refused.size(); i++) {
        SCOPED_TRACE(refused[i].first);
        Input in(inputs[i]);
        EXPECT_THROW(refused[i].second(), Stopped);
    }

    /* After a record, a line that begins with neither 'r' nor 't'. */
    Input in("version 6.2\ntable attrib\nrs\ni:1\nre\ni:2\nre\ntblend attrib (2)\n");
    EXPECT_THROW(dumpwalk::walk(1), Stopped);
    EXPECT_EQ(numrecs, 1);
}

TEST_F(DumpReader, ProgressEveryThousandRecords)
{
    std::string dump = "table attrib\n";
    for (int i = 0; i < 2500; i++)
        dump += "rs\nre\n";
    dump += "tblend attrib (2500)\n";
    Input in(dump);
    dumpwalk::Summary s = dumpwalk::walk(1);
    EXPECT_EQ(s.records, 2500);
    EXPECT_EQ(count_messages(MESSAGE_INFO, "."), 2);
    EXPECT_TRUE(has_message(MESSAGE_INFO, "2500 records.\n"));
}

TEST_F(DumpReader, Sections)
{
    char item[500];
    {
        Input in("Section START DEFAULT ACC_KEYS\ns:a\ns:\nSection END\nSection START\nSection END\n");
        get_section_start("DEFAULT ACC_KEYS");
        ASSERT_EQ(get_next_section_item(item, 500, sizeof item), 1);
        EXPECT_STREQ(item, "a");
        ASSERT_EQ(get_next_section_item(item, 500, sizeof item), 1);
        EXPECT_STREQ(item, "");
        EXPECT_EQ(get_next_section_item(item, 500, sizeof item), 0);
        get_section_start(nullptr);
        EXPECT_EQ(get_next_section_item(item, 500, sizeof item), 0);
        EXPECT_EQ(in.rest(), "");
    }
    {
        /* A null item ends the loop with the section end unread: the next
         * required element meets it. */
        Input in("Section START DEFAULT ACC_KEYS\nsn\nSection END\nSection START CUSTOM ACC_KEYS\n");
        get_section_start("DEFAULT ACC_KEYS");
        EXPECT_EQ(get_next_section_item(item, 500, sizeof item), 0);
        EXPECT_THROW(get_section_start("CUSTOM ACC_KEYS"), Stopped);
    }
    {
        /* An item of 500 characters or more is cut; the loop ends there. */
        Input in("s:" + std::string(500, 'k') + "\nSection END\n");
        EXPECT_EQ(get_next_section_item(item, 500, sizeof item), -1);
        EXPECT_EQ(std::string(item), std::string(499, 'k'));
        EXPECT_EQ(in.rest(), "Section END\n");
    }
    for (const char *bad : {"Section START CUSTOM ACC_KEYS\n", "Section START DEFAULT ACC_KEYS",
                            "Section STARTDEFAULT ACC_KEYS\n"}) {
        SCOPED_TRACE(bad);
        Input in(bad);
        EXPECT_THROW(get_section_start("DEFAULT ACC_KEYS"), Stopped);
    }
    for (const char *bad : {"Section ENDX\n", "Sx\n", "Section END", "x:1\n"}) {
        SCOPED_TRACE(bad);
        Input in(bad);
        EXPECT_THROW(get_next_section_item(item, 500, sizeof item), Stopped);
    }
}

TEST_F(DumpReader, PushBackOfOneCharacter)
{
    Input in("\r\rab");
    int c = nextchr();
    EXPECT_EQ(c, 'a');
    unnextchr(c);
    EXPECT_EQ(nextchr(), 'a');
    EXPECT_EQ(nextchr(), 'b');
    EXPECT_EQ(nextchr(), EOF);
    unnextchr(EOF);
    EXPECT_EQ(nextchr(), EOF);
    EXPECT_THROW(reqchr('\n'), Stopped);
}

} // namespace
