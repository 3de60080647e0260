/*
 * Tests of the message table: its codes in their groups and order, a sample
 * of texts byte for byte, and the look-up by code.
 */
#include "EMI_dbutil.h"

#include <gtest/gtest.h>

#include <set>
#include <string.h>
#include <string>
#include <vector>

namespace {

TEST(EmiDb, CodesAreUniqueAndInTheirGroupOrder)
{
    /* The groups as first and last code, in table order. */
    const std::vector<std::pair<int, int>> groups = {
        {3900, 3907}, {4900, 4902}, {4400, 4405}, {5400, 5400}, {5300, 5301}, {5000, 5001},
        {3000, 3005}, {2500, 2500}, {6500, 6554}, {4500, 4504}, {1400, 1405}, {1500, 1503},
        {1200, 1203}, {17000, 17005}, {100, 101}, {4100, 4100},
    };
    std::vector<int> expected;
    for (const auto &g : groups)
        for (int c = g.first; c <= g.second; c++)
            expected.push_back(c);
    ASSERT_EQ(expected.size(), (size_t)EMI_DB_ROWS);

    std::vector<int> codes;
    std::set<int> seen;
    for (const Emi_msg_t *row = emi_db; row->code != 0; row++) {
        codes.push_back(row->code);
        EXPECT_TRUE(seen.insert(row->code).second) << "code " << row->code << " twice";
        ASSERT_NE(row->text, nullptr);
        EXPECT_EQ(strchr(row->text, '\n'), nullptr) << "code " << row->code << " holds a line feed";
    }
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(emi_db[EMI_DB_ROWS].code, 0);
    EXPECT_STREQ(emi_db[EMI_DB_ROWS].text, "");
}

TEST(EmiDb, TextsAreKeptVerbatim)
{
    struct Case {
        int code;
        const char *text;
    };
    const std::vector<Case> cases = {
        {100, "The TErnic interpreter has run out of mtx ids."},
        {101, "Out of memory"},
        {4402, "attempt to access non-existent array element"},
        {5400, "illegal format for ASCII-encoded Ternic string"},
        {2500, "Error opening file %1"},
        {3000, "unknown function name: %1"},
        {3905, "too many arguments to function"},
        {4100, "regular expression compilation error: %1"},
        {6500, "accept failed (%1)"},
        {6510, "callback function bad format"},
        {6517, "gethostbyname failed (%2) for host %1"},
        {6521, "IP address specified in VOG_IP_ALT (%1) is too long.\\nCorrect format is "
               "nnn.nnn.nnn.nnn.\\nUsing defalut IP address."},
        {6523, "RFC address exceeds its maximun size of %d bytes.\\n   (%.50s)."},
        {6533, "Failed to bind tcp and udp sockets to the same available port.\\nCheck socket "
               "configuration on this machine"},
        {6542, "Port %1 is in use, retrying..."},
        {6552, "ESD unable to start engine. \\n%1"},
        {6553, "open failed - '%1' (errno = %2)"},
        {6554, "Failed to set socket option %1 for socket %2"},
        {1503, "Ternic object code format mismatch, file %1 contains %2, expected %3"},
        {17001, "%1 is not a %2 Database."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const Emi_msg_t *row = Emi_lookup(c.code);
        ASSERT_EQ(row->code, c.code);
        EXPECT_STREQ(row->text, c.text);
    }
}

TEST(EmiDb, LookupGoesByCodeAndEndsAtTheEndRow)
{
    /* Rows sharing a text are still found by their own code. */
    for (int code : {4404, 4504, 4902}) {
        EXPECT_EQ(Emi_lookup(code)->code, code);
        EXPECT_STREQ(Emi_lookup(code)->text, "illegal ASCII representation of Ternic data");
    }
    for (int code : {4400, 4500}) {
        EXPECT_EQ(Emi_lookup(code)->code, code);
        EXPECT_STREQ(Emi_lookup(code)->text, "attempt to access uninitialized data");
    }
    EXPECT_EQ(Emi_lookup(4100), &emi_db[EMI_DB_ROWS - 1]);
    for (int absent : {1, 6555, 99999, -1, 0}) {
        SCOPED_TRACE(absent);
        const Emi_msg_t *row = Emi_lookup(absent);
        EXPECT_EQ(row, &emi_db[EMI_DB_ROWS]);
        EXPECT_EQ(row->code, 0);
        EXPECT_STREQ(row->text, "");
    }
}

} // namespace
