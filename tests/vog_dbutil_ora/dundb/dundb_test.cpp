/*
 * Database names and database paths.
 */
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Env.h"
#include "dundb.h"
#include "message.h"
#include "testsupport.h"

namespace {

// Grows by one "type:text" entry per non-debug message, so "3:Cannot open file ..." is a message
// of type 3. Nothing empties it between two calls of a test; a test that compares the whole text
// has to clear it first.
std::string messages;
// Debug messages are dropped, so the exact comparisons below hold whether or not debugging is
// switched on.
void capture(const char *text, int type)
{
    if (type != MESSAGE_DEBUG) messages += std::to_string(type) + ":" + text;
}

// Gives each test its own directory and an empty message log. TearDown puts the default output
// function back, because the registered one outlives the fixture object.
class Dundb : public ::testing::Test {
protected:
    vogtest::TempDir dir;
    std::string path;
    void SetUp() override
    {
        // The repository directory is named here but not made; a test writes the files it needs
        // below it.
        path = dir.path() + "/myrepo";
        messages.clear();
        Message_register_out(capture);
    }
    void TearDown() override { Message_register_out(message_out_dflt); }
};

TEST_F(Dundb, NameAndServerOfAPath)
{
    // The name ends at the first blank: the further words and the second line are there to be
    // ignored.
    dir.write("myrepo/db/oracledb", "myrepo@prod further words\nsecond line\n");
    char name[DUNDB_NAME_SIZE], server[DUNDB_NAME_SIZE];
    // Two pointers are compared here: on success the function returns the caller's buffer. The
    // text is checked on the next line.
    ASSERT_EQ(Dundbut_database_name(path.c_str(), name, sizeof name), name);
    EXPECT_STREQ(name, "myrepo@prod");
    ASSERT_EQ(Dundbut_server(path.c_str(), server, sizeof server), server);
    EXPECT_STREQ(server, "prod");
    EXPECT_EQ(messages, "");

    /* missing file, empty file, a name without "@", a name too long */
    EXPECT_EQ(Dundbut_database_name((dir.path() + "/none").c_str(), name, sizeof name), nullptr);
    EXPECT_EQ(messages, "3:Cannot open file " + dir.path() + "/none/db/oracledb.\n");
    // A file of blanks and newlines opens but holds no word, which gives another message than a
    // file that cannot be opened.
    dir.write("empty/db/oracledb", "  \n\n");
    messages.clear();
    EXPECT_EQ(Dundbut_database_name((dir.path() + "/empty").c_str(), name, sizeof name), nullptr);
    EXPECT_EQ(messages, "3:Cannot read from file " + dir.path() + "/empty/db/oracledb\n");
    dir.write("noat/db/oracledb", "justaschema\n");
    messages.clear();
    EXPECT_EQ(Dundbut_server((dir.path() + "/noat").c_str(), server, sizeof server), nullptr);
    EXPECT_EQ(messages, "3:The database name justaschema has no server part (no \"@\").\n");
    // The name has 200 + 2 = 202 characters, well past the 127 that the message allows.
    dir.write("long/db/oracledb", std::string(200, 'x') + "@s\n");
    messages.clear();
    EXPECT_EQ(Dundbut_database_name((dir.path() + "/long").c_str(), name, sizeof name), nullptr);
    EXPECT_NE(messages.find("longer than 127 characters"), std::string::npos) << messages;
    messages.clear();
    // The server is cut from the database name, so a name that cannot be read fails here as well.
    // The text is searched for, as the message of the name lookup may stand before it.
    EXPECT_EQ(Dundbut_server((dir.path() + "/long").c_str(), server, sizeof server), nullptr);
    EXPECT_NE(messages.find("3:Cannot get database name for " + dir.path() + "/long\n"), std::string::npos);
    /* a small buffer for the server */
    char tiny[4];
    // "prod" needs 5 bytes with its terminator and the buffer has 4; the result is null and not a
    // shortened name.
    EXPECT_EQ(Dundbut_server(path.c_str(), tiny, sizeof tiny), nullptr);
}

TEST_F(Dundb, CreateDatabaseName)
{
    char out[32];
    // "abcde@srv1" has 10 characters and needs 11 bytes with the terminator: a size of 10 is
    // refused and 11 is just enough. The size argument sets the limit, not the 32 bytes of the
    // array.
    EXPECT_EQ(Dundbut_create_database_name("/x/y/abcde", "srv1", out, 10), nullptr);
    EXPECT_EQ(messages, "3:Dundbut_create_database_name: Bufsize too small for database name (10)\n");
    EXPECT_EQ(Dundbut_create_database_name("/x/y/abcde", "srv1", out, 11), out);
    EXPECT_STREQ(out, "abcde@srv1");
}

TEST_F(Dundb, SearchFile)
{
    // The result is 1 for a word found, 0 for none, and -1 (tested after the loop) for a value
    // that does not fit. The word must match up to the "=", so ORACLE_HOMEX does not count.
    struct { const char *text; int rc; const char *value; } cases[] = {
        {"ORACLE_HOME=/opt/ora other=1\n", 1, "/opt/ora"},
        {"a=b\n  x ORACLE_HOME=/u01 \n", 1, "/u01"},
        {"ORACLE_HOME = /opt/ora\n", 0, ""},          /* blanks around "=" do not match */
        {"ORACLE_HOMEX=/y ORACLE_HOME=\n", 1, ""},    /* a word ending with "=" is the empty text */
        {"", 0, ""},
    };
    for (auto &c : cases) {
        FILE *f = fmemopen(const_cast<char *>(c.text), std::char_traits<char>::length(c.text) + 1, "r");
        if (!*c.text) f = fmemopen(const_cast<char *>(" "), 1, "r");
        ASSERT_NE(f, nullptr);
        // The filler tells a buffer that was set to the empty text, as in the fourth case, from
        // one that was left alone.
        char out[64] = "unchanged";
        EXPECT_EQ(dundb_search_file(f, "ORACLE_HOME", out, sizeof out), c.rc) << c.text;
        if (c.rc == 1) {
            EXPECT_STREQ(out, c.value) << c.text;
        }
        fclose(f);
    }
    // The value of 100 characters cannot fit the 64 bytes of the buffer, which is reported as -1
    // and not as a cut value.
    std::string big = "ORACLE_HOME=" + std::string(100, 'h');
    FILE *f = fmemopen(&big[0], big.size(), "r");
    char out[64];
    EXPECT_EQ(dundb_search_file(f, "ORACLE_HOME", out, sizeof out), -1);
    fclose(f);
}

// The steps build on each other: first neither variable is set, then ORACLE_SID alone, then both.
// Moving a call changes which message it gives.
TEST_F(Dundb, ConnectInitAndDefaultServer)
{
    /* (variables set through the environment cache are never unset again
     * here: the cache keeps their strings for the life of the process) */
    Env_Unset("ORACLE_SID");
    Env_Unset("ORACLE_HOME");
    EXPECT_EQ(Dundbut_connect_init(nullptr), 0);
    EXPECT_EQ(messages, "3:environment variable ORACLE_SID is not set.\n");
    char srv[DUNDB_NAME_SIZE] = "vog";
    char host[256];
    messages.clear();
    // The failed call leaves "vog" in srv, which the next call of Dundbut_connect_init relies on.
    EXPECT_EQ(Dundbut_dflt_server(srv, sizeof srv, 0, host, sizeof host), nullptr);
    EXPECT_EQ(messages, "3:environment variable ORACLE_SID is not set.\n");
    messages.clear();
    // The server name is put into ORACLE_SID before ORACLE_HOME is looked up, so the variable
    // stays set although the call returns 0.
    EXPECT_EQ(Dundbut_connect_init(srv, sizeof srv), 0);
    EXPECT_EQ(messages, "3:environment variable ORACLE_HOME is not set.\n");
    EXPECT_STREQ(Env_Get("ORACLE_SID"), "vog");
    Env_Set("ORACLE_HOME", "/h");
    EXPECT_EQ(Dundbut_connect_init(nullptr), 1);

    EXPECT_EQ(Dundbut_dflt_server(srv, sizeof srv, 0, host, sizeof host), srv);
    EXPECT_STREQ(srv, "vog");
    char me[256];
    gethostname(me, sizeof me);
    EXPECT_STREQ(host, me);
    // "vog" needs 4 bytes with its terminator, so 2 are refused.
    char small[2];
    EXPECT_EQ(Dundbut_dflt_server(small, sizeof small, 0, host, sizeof host), nullptr);

    // The function is given no size; the array must hold "oracle" and its terminator, 7 bytes.
    char vendor[8];
    Dundbut_database_vendor(vendor);
    EXPECT_STREQ(vendor, "oracle");
    EXPECT_EQ(Dundbut_host(), 0);
    EXPECT_EQ(Dundbut_init_db_server(), 0);
}

TEST_F(Dundb, EnvironmentOfAPath)
{
    dir.write("myrepo/db/oracledb", "myrepo@prod\n");
    // ORACLE_HOME stands on the second line, so the search has to go past the first. The server
    // "prod" comes from the other file, oracledb.
    dir.write("myrepo/db/DBINFO", "VERSION=6.2\nORACLE_HOME=/opt/oracle/11g\n");
    ASSERT_EQ(Dundbut_auth(path.c_str()), 1) << messages;
    EXPECT_STREQ(Env_Get("ORACLE_HOME"), "/opt/oracle/11g");
    EXPECT_STREQ(Env_Get("ORACLE_SID"), "prod");
    // The environment cache and the process environment are checked separately, as setting one
    // need not show in the other.
    EXPECT_STREQ(getenv("ORACLE_SID"), "prod");

    /* DBINFO without the word, and missing */
    dir.write("nohome/db/DBINFO", "ORACLE_HOME = /x\n");
    // Blanks around the "=" hide the word, just as in the SearchFile test, so the file counts as
    // having no ORACLE_HOME.
    EXPECT_EQ(Dundbut_setenv((dir.path() + "/nohome").c_str(), "s"), 0);
    EXPECT_EQ(messages, "3:ORACLE_HOME does not exist in " + dir.path() + "/nohome/db/DBINFO\n");
    messages.clear();
    EXPECT_EQ(Dundbut_setenv((dir.path() + "/none").c_str(), "s"), 0);
    EXPECT_EQ(messages, "3:Cannot open file " + dir.path() + "/none/db/DBINFO. to read\n");
    messages.clear();
    dir.write("noat/db/oracledb", "noat\n");
    // Without an "@" there is no server to put into ORACLE_SID, so the call fails before DBINFO
    // matters.
    EXPECT_EQ(Dundbut_auth((dir.path() + "/noat").c_str()), 0);
    EXPECT_NE(messages.find("3:Could not determine server name for database " + dir.path() + "/noat.\n"),
              std::string::npos);
}

} // namespace
