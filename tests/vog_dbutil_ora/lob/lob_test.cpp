/*
 * Whole-LOB readers against the server: empty, 3000 and 2,000,000 bytes,
 * binary values with zero bytes, buffer reuse, failed reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>

#include "db_table.h"
#include "dbi_util.h"
#include "mtx.h"
#include "oraclient.h"
#include "../dba/repo_fixture.h"
#include "testsupport.h"

namespace {

void put_text(int id, const std::string &text)
{
    OraHv hv[2] = {ora_int((int32_t *)&id), ora_cstr(text.c_str())};
    ASSERT_EQ(ora_exec("insert into attrib (id, name, textval) values (:b0, 'a', :b1)", hv, 2), 0);
    ASSERT_EQ(ora_commit(), 0);
}

/* Fetches the locator of attrib.<column> of row id into lob. */
void locate(OraLob *lob, const char *column, int id)
{
    std::string q = std::string("select ") + column + " from attrib where id = " + std::to_string(id);
    ASSERT_EQ(ora_declare_text("h5_lob_c", q.c_str()), 0);
    ASSERT_EQ(ora_open("h5_lob_c", nullptr, 0), 0);
    short ind = 0;
    OraHv hv[1] = {column[0] == 't' ? ora_clob(lob, &ind) : ora_blob(lob, &ind)};
    ASSERT_EQ(ora_fetch("h5_lob_c", hv, 1), 0);
    ASSERT_EQ(ora_close("h5_lob_c"), 0);
    ASSERT_GE(ind, 0);
}

class Lob : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = Mtx_open(__FILE__, __LINE__);
        lob = ora_lob_allocate();
        ASSERT_NE(lob, nullptr);
    }
    void TearDown() override
    {
        ora_lob_free(lob);
        Mtx_close(ctx);
    }
    h5::Repo repo;
    int ctx = MTXID_BAD;
    OraLob *lob = nullptr;
};

TEST_F(Lob, TextsOfAnyLength)
{
    struct { int id; size_t len; size_t block; } cases[] = {
        {1, 0, 1024}, {2, 3000, 3072}, {3, 1023, 1024}, {4, 1024, 2048}, {5, 2000000, 2000896}};
    for (const auto &c : cases) {
        std::string text;
        for (size_t i = 0; i < c.len; i++)
            text += (char)('a' + i % 26);
        if (c.len)
            put_text(c.id, text);
        else {
            ASSERT_EQ(h5::exec("insert into attrib (id, textval) values (1, empty_clob())"), 0);
        }
        locate(lob, "textval", c.id);
        char *buf = Dbi_handle_clob(lob, nullptr, ctx);
        ASSERT_NE(buf, nullptr) << c.len;
        EXPECT_EQ(strlen(buf), c.len);
        EXPECT_EQ(std::string(buf), text);
        EXPECT_EQ(Dbi_last_lob_length(), c.len);
        (void)c.block;
    }
}

/* On a client character set of several bytes per character a CLOB's
 * length counts characters and its text takes more bytes: the whole text
 * still arrives, in a buffer that holds it. */
TEST_F(Lob, TextOnASeveralByteClientArrivesWhole)
{
    const char *dbname = getenv("VOG_DBNAME");   /* the fixture's schema */
    ASSERT_NE(dbname, nullptr);
    std::string schema = dbname;
    setenv("NLS_LANG", "AMERICAN_AMERICA.AL32UTF8", 1);
    ASSERT_EQ(ora_connect_user(getenv("VOG_ORA_USER"), getenv("VOG_ORA_PASSWD"), 0), 0);
    unsetenv("NLS_LANG");
    ASSERT_EQ(h5::exec("alter session set current_schema=" + schema), 0);
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += i % 3 ? "\xc3\xa9" : "x";   /* 3000 characters, 5000 bytes */
    put_text(1, text);
    locate(lob, "textval", 1);
    char *buf = Dbi_handle_clob(lob, nullptr, ctx);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(strlen(buf), text.size());
    EXPECT_TRUE(std::string(buf) == text);
    EXPECT_EQ(Dbi_last_lob_length(), text.size());
}

TEST_F(Lob, BufferIsReusedAndGrown)
{
    put_text(1, std::string(100, 'x'));
    put_text(2, std::string(5000, 'y'));
    locate(lob, "textval", 1);
    char *buf = Dbi_handle_clob(lob, nullptr, ctx);
    ASSERT_NE(buf, nullptr);
    int blocks = Mtx_block_count(ctx);
    locate(lob, "textval", 2);
    buf = Dbi_handle_clob(lob, buf, ctx);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf), std::string(5000, 'y'));
    EXPECT_EQ(Mtx_block_count(ctx), blocks);
}

TEST_F(Lob, BinaryWithZeroBytes)
{
    std::string bytes("\x00\x01\xff\x00z", 5);
    struct { uint32_t len; unsigned char arr[16]; } raw;
    raw.len = 5;
    memcpy(raw.arr, bytes.data(), 5);
    OraHv hv[1] = {OraHv{ORA_HV_LONGVARRAW, &raw, sizeof raw.arr, nullptr}};
    ASSERT_EQ(ora_exec("insert into attrib (id, binval) values (7, :b0)", hv, 1), 0);
    ASSERT_EQ(ora_commit(), 0);
    locate(lob, "binval", 7);
    char *buf = Dbi_handle_blob(lob, nullptr, ctx);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(Dbi_last_lob_length(), 5u);
    EXPECT_EQ(std::string(buf, 5), bytes);
    EXPECT_EQ(buf[5], '\0');
}

TEST_F(Lob, FailedReadGivesNullAndKeepsTheBuffer)
{
    put_text(1, "first");
    put_text(2, std::string(3000, 'q'));
    locate(lob, "textval", 1);
    char *buf = Dbi_handle_clob(lob, nullptr, ctx);
    ASSERT_NE(buf, nullptr);
    locate(lob, "textval", 2);
    ora_fault_inject("", 0, -22275);
    vogtest::Capture err(2);
    char *again = Dbi_handle_clob(lob, buf, ctx);
    ora_fault_clear();
    EXPECT_EQ(again, nullptr);
    EXPECT_STREQ(buf, "first");

    /* No memory for the buffer: the message and null. */
    Mtx_fail_nth(1, 1);
    char *none = Dbi_handle_clob(lob, nullptr, ctx);
    Mtx_fail_nth(0, 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(err.text().find("Cannot allocate more memory!"), std::string::npos);
}

TEST(LobDeath, NullLocatorOrContextStops)
{
    EXPECT_DEATH(Dbi_handle_clob(nullptr, nullptr, 0), "mtxid != MTXID_BAD && blobp");
    EXPECT_DEATH(Dbi_handle_blob((OraLob *)8, nullptr, MTXID_BAD), "mtxid != MTXID_BAD && blobp");
}

} // namespace
