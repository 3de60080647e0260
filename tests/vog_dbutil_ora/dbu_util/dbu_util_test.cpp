/*
 * SQL execution, counted transactions, control rows and the message writer
 * of the database layer, against the sandbox server.
 */
#include <clocale>
#include <cctype>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "dbtest.h"
#include "db_table.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "testsupport.h"

using vogtest::DbTest;
using vogtest::db_count;
using vogtest::db_exec;
using vogtest::db_query;

namespace {

std::string messages;
void capture(const char *text, int type)
{
    if (type != MESSAGE_DEBUG) messages += std::to_string(type) + ":" + text;
}

// Gives each test its own empty control table, captured messages and transaction counters at zero.
class DbuUtil : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(db_exec("create table control (id number(10), nextid number(10), info varchar2(255))"), 0);
        messages.clear();
        Message_register_out(capture);
        // These counters are globals that outlive a test; one left at 1 would make the first
        // Dbu_start of the next test return 2.
        dbu_tx_level = dbu_tx_cancel = dbu_in_commit = 0;
    }
    void TearDown() override
    {
        Message_register_out(message_out_dflt);
        // Rolls back directly instead of through Dbu_cancel, so it works whatever state the
        // counters were left in.
        ora_rollback();
        dbu_tx_level = dbu_tx_cancel = dbu_in_commit = 0;
        DbTest::TearDown();
    }
};

TEST_F(DbuUtil, ControlRows)
{
    /* missing and NULL both read as the empty text */
    char buf[256] = "junk";
    // The buffer starts as "junk", so a call that returned 1 without writing to it would be
    // noticed.
    EXPECT_EQ(dbu_get_control(1, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(db_exec("insert into control values (1, 0, null)"), 0);
    EXPECT_EQ(dbu_get_control(1, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(Dbu_get_dbversion_d(), "");
    EXPECT_EQ(messages, "3:Version not found in database.\n");

    /* a 300-character value keeps its first 255; a missing row is inserted with nextid 0 */
    std::string longv(300, 'v');
    // A distinct first character shows that the value is cut at its end: the last 255 characters
    // would contain no 'a'.
    longv[0] = 'a';
    EXPECT_EQ(Dbu_set_dbpath(longv.c_str()), 1);
    EXPECT_EQ(std::string(Dbu_get_dbpath()), longv.substr(0, 255));
    // The path is kept in row 2 and the schema version in row 3.
    EXPECT_EQ(db_count("select nextid from control where id = 2"), 0);
    EXPECT_EQ(Dbu_set_schema_version("0114"), 1);
    EXPECT_STREQ(Dbu_get_schema_version(), "0114");
    EXPECT_EQ(Dbu_set_schema_version("0115"), 1);
    EXPECT_STREQ(Dbu_get_schema_version(), "0115");
    // The second version updated the existing row; a second insert would make this 2.
    EXPECT_EQ(db_count("select count(*) from control where id = 3"), 1);

    /* a buffer too small */
    char small[4];
    messages.clear();
    // Row 3 holds "0115", which needs five bytes with its terminator, one more than the buffer
    // has. The call fails rather than cutting the value.
    EXPECT_EQ(dbu_get_control(3, small, sizeof small), 0);
    EXPECT_EQ(messages, "3:Insufficient buffer size for dbu_get_control function.\n");

    EXPECT_EQ(dbu_delete_control(3), 1);
    EXPECT_EQ(dbu_delete_control(3), 1);   /* missing: still 1 */
    EXPECT_STREQ(Dbu_get_schema_version(), "");

    /* the release cache: first non-empty read kept */
    EXPECT_EQ(Dbu_set_dbversion("6.2"), 1);
    EXPECT_STREQ(Dbu_get_dbversion(), "6.2");
    EXPECT_EQ(Dbu_set_dbversion("7.0"), 1);
    // After 7.0 is stored the cached getter still gives 6.2, while Dbu_get_dbversion_d reads the
    // row anew.
    EXPECT_STREQ(Dbu_get_dbversion(), "6.2");
    EXPECT_STREQ(Dbu_get_dbversion_d(), "7.0");

    /* a failing read: reported under the operation's name, empty result */
    ASSERT_EQ(db_exec("drop table control"), 0);
    messages.clear();
    EXPECT_STREQ(Dbu_get_dbpath(), "");
    EXPECT_EQ(messages, "3:ORA-00942: table or view does not exist\nFunction: dbu_get_control\n");
    messages.clear();
    EXPECT_EQ(Dbu_set_dbpath("x"), 0);
    EXPECT_EQ(messages, "3:ORA-00942: table or view does not exist\nFunction: dbu_set_control\n");
}

TEST_F(DbuUtil, ExecAndFetchLongVal)
{
    EXPECT_EQ(Dbu_exec("delete from control where id = 1"), 1);   /* 1403 counts as success */
    EXPECT_EQ(Dbu_exec("insert into control values (1, 0, 'x')"), 1);
    // -1 stands for a NULL, for no row and for a failed query alike; only the failed query also
    // writes a message.
    EXPECT_EQ(Dbu_fetch_long_val("select count(*) from control"), 1);
    EXPECT_EQ(Dbu_fetch_long_val("select max(nextid) from control where id > 5"), -1);  /* NULL */
    EXPECT_EQ(Dbu_fetch_long_val("select id from control where id > 5"), -1);            /* no row */
    EXPECT_EQ(messages, "");
    EXPECT_EQ(Dbu_fetch_long_val("select count(*) from nosuch"), -1);
    EXPECT_EQ(messages, "3:ORA-00942: table or view does not exist\nFunction: dbu_fetch_long_val\n");
    messages.clear();
    EXPECT_EQ(Dbu_exec("drop table nosuch"), 0);
    EXPECT_EQ(messages, "3:ORA-00942: table or view does not exist\nFunction: dbu_exec\n");
    // The 5s are markers: a failure overwrites them with the server's code -942 and detail 0, and
    // the quiet form writes no message.
    int code = 5, detail = 5;
    messages.clear();
    EXPECT_EQ(Dbu_exec_quiet("drop table nosuch", &code, &detail), 0);
    EXPECT_EQ(code, -942);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(messages, "");
    code = 5;
    EXPECT_EQ(Dbu_exec_quiet("delete from control where id = 77", &code, &detail), 1);
    // Success leaves the code untouched, even when the delete found no row, so a caller must look
    // at the return value first.
    EXPECT_EQ(code, 5);
}

TEST_F(DbuUtil, CountedTransactions)
{
    ora_trace_start();
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_EQ(Dbu_start(), 2);
    EXPECT_EQ(Dbu_intransac(), 1);
    // The argument is the level that the matching Dbu_start returned. Level 2 only lowers the
    // counter; the COMMIT goes out with level 1.
    EXPECT_EQ(Dbu_commit(2), 1);
    EXPECT_EQ(ora_trace_count(), 0);          /* no SQL for an inner level */
    EXPECT_EQ(Dbu_commit(1), 1);
    ASSERT_EQ(ora_trace_count(), 1);
    EXPECT_STREQ(ora_trace_get(0), "COMMIT WORK");
    EXPECT_EQ(Dbu_intransac(), 0);

    /* a cancel below the outermost level */
    ora_trace_clear();
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_EQ(db_exec("insert into control values (1, 0, 'x')"), 0);
    EXPECT_EQ(Dbu_start(), 2);
    // A cancel at level 2 cannot undo the inner part alone, so it marks the whole transaction.
    // Starts and commits then return 0 until Dbu_cancel(1) rolls everything back.
    EXPECT_EQ(Dbu_cancel(2), 1);
    EXPECT_EQ(Dbu_start(), 0);                /* cancel pending */
    EXPECT_EQ(Dbu_commit(1), 0);
    // The refused commit keeps its level, so the caller still owes the cancel.
    EXPECT_EQ(dbu_tx_level, 1);
    EXPECT_EQ(Dbu_cancel(1), 1);
    // The insert is traced as well, so the rollback is looked up as the last entry and not at a
    // fixed index.
    EXPECT_STREQ(ora_trace_get(ora_trace_count() - 1), "ROLLBACK WORK");
    EXPECT_EQ(db_count("select count(*) from control"), 0);
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_EQ(Dbu_commit(1), 1);
}

// The error of the earlier statement is still pending, and Dbu_start reports it under its own name
// instead of opening a transaction. The level stays 0, so no cancel is owed.
TEST_F(DbuUtil, StartAfterAFailedStatement)
{
    EXPECT_EQ(Dbu_exec("select * from nosuch"), 0);
    messages.clear();
    EXPECT_EQ(Dbu_start(), 0);
    EXPECT_EQ(messages, "3:ORA-00942: table or view does not exist\nFunction: dbu_start\n");
    EXPECT_EQ(dbu_tx_level, 0);
}

TEST_F(DbuUtil, FailedOutermostCommitThenCancelRollsBack)
{
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_EQ(db_exec("insert into control values (1, 0, 'x')"), 0);
    // Makes the commit fail with -2091 although nothing is wrong with the data.
    ora_fault_inject("COMMIT WORK", 1, -2091);
    EXPECT_EQ(Dbu_commit(1), 0);
    // The failed commit leaves this flag set. The cancel that follows must accept that state, roll
    // back and clear the flag.
    EXPECT_EQ(dbu_in_commit, 1);
    EXPECT_EQ(messages, "3:ORA-02091: transaction rolled back\nFunction: dbu_commit\n");
    EXPECT_EQ(Dbu_cancel(1), 1);              /* no assertion: it rolls back */
    EXPECT_EQ(dbu_in_commit, 0);
    EXPECT_EQ(db_count("select count(*) from control"), 0);
}

// Each block runs in a child process, so the levels set there do not reach later tests. Commit
// demands exactly the current level, while cancel takes any level from 1 up to it. Commit(0) at
// level 0 dies although the two are equal, because a level must be above 0.
TEST(DbuUtilDeath, UnbalancedLevelsStopTheProcess)
{
    EXPECT_DEATH({ dbu_tx_level = 1; Dbu_commit(2); },
                 "Assertion failed: txlevel > 0 && txlevel == dbu_tx_level, file src/dbutil/dbu_util");
    EXPECT_DEATH({ dbu_tx_level = 1; Dbu_cancel(2); },
                 "Assertion failed: txlevel > 0 && txlevel <= dbu_tx_level, file src/dbutil/dbu_util");
    EXPECT_DEATH({ dbu_tx_level = 0; Dbu_commit(0); }, "txlevel > 0");
}

TEST_F(DbuUtil, FailedStatementAndCurrentSchema)
{
    // The return value is 0, the layer's failure result, so a caller can report and fail in a
    // single return statement.
    EXPECT_EQ(Dbu_failed("update compver", -942), 0);
    EXPECT_EQ(messages, "3:update compver failed (-942)\n");
    messages.clear();
    /* Only a plain identifier reaches the statement; the quiet form hands
     * back the status of a schema that is not there. */
    int code = 5;
    EXPECT_EQ(Dbu_set_current_schema("a;drop table control", &code), 0);
    // Status 0 with result 0 means that the name was refused before any statement ran; for a
    // well-formed name of a missing schema the status is not 0.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Dbu_set_current_schema("nosuchschema", &code), 0);
    EXPECT_NE(code, 0);
    EXPECT_EQ(messages, "");
    // Without a status pointer the failure is reported as a message, under dbu_exec.
    EXPECT_EQ(Dbu_set_current_schema("nosuchschema", nullptr), 0);
    EXPECT_NE(messages.find("Function: dbu_exec\n"), std::string::npos) << messages;
    std::string schema = db_query("select current_schema from dual");
    EXPECT_EQ(Dbu_set_current_schema(schema.c_str(), nullptr), 1);
    // The control table is still found, so the refused names neither switched the schema nor
    // dropped the table.
    EXPECT_EQ(db_count("select count(*) from control"), 0);
}

/* The identifier rule is ASCII whatever the locale: in a single-byte locale
 * isalpha takes bytes above 127 for letters (65 of them in Latin-1), and a
 * rule that asked it alone would let such a name into SQL text. */
TEST(DbuIdentifier, AsciiInEveryLocale)
{
    // Thirty characters pass and thirty-one do not. Digits, $, # and _ are accepted after the
    // first character but the names starting with a digit or _ are refused. The byte 0xe9 is a
    // letter in Latin-1, and 0xc3 0xa9 is the same letter in UTF-8.
    struct { const char *name; int ok; } cases[] = {
        {"attrib", 1}, {"ops$vog_root", 1}, {"a#1", 1}, {"abcdefghijabcdefghijabcdefghij", 1},
        {"abcdefghijabcdefghijabcdefghijk", 0}, {"", 0}, {"1abc", 0}, {"_abc", 0}, {"a b", 0},
        {"a'b", 0}, {"\xe9t\xe9", 0}, {"a\xe9", 0}, {"a\xc3\xa9", 0},
    };
    // Runs the same table against both functions, which have to agree, once in each locale.
    auto check = [&](const char *where) {
        for (const auto &c : cases) {
            EXPECT_EQ(Dbu_is_identifier(c.name), c.ok) << where << ": " << c.name;
            EXPECT_EQ(Dbtbl_is_identifier(c.name), c.ok) << where << ": " << c.name;
        }
        EXPECT_EQ(Dbu_is_identifier(nullptr), 0);
    };
    check("C");

    /* A Latin-1 locale of the test's own (the sources come with the C
     * library's locale tools). */
    vogtest::TempDir dir;
    std::string cmd = "localedef -i de_DE -f ISO-8859-1 " + dir.path() + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "no Latin-1 locale can be built here";
    // LOCPATH must be set before setlocale, which looks there for the locale just built.
    setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1"), nullptr);
    // Proves that this locale really counts 0xe9 as a letter; otherwise the second check would
    // show nothing that the first did not.
    EXPECT_TRUE(std::isalpha(0xe9));
    check("Latin-1");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
}

TEST(DbuMessageOut, TypesAndPercent)
{
    // Captures descriptor 2, standard error.
    vogtest::Capture err(2);
    // The text must not be used as a format: "%s" has to come out unchanged. Info and continue
    // messages get no prefix, and an unknown type gets a notice line before its text.
    Dbu_message_out("50%s done\n", MESSAGE_INFO);
    Dbu_message_out("w\n", MESSAGE_WARNING);
    Dbu_message_out("e\n", MESSAGE_ERROR);
    Dbu_message_out("f\n", MESSAGE_FATAL);
    Dbu_message_out("c\n", MESSAGE_CONTINUE);
    Dbu_message_out("x\n", 9);
    fflush(stderr);
    std::string t = err.text();
    EXPECT_EQ(t, "50%s done\nWARNING:  w\nERROR:  e\nFATAL ERROR:  f\nc\nUnknown message type = 9.\nx\n");
}

TEST(DbuVerbosity, Flag)
{
    EXPECT_EQ(Dbu_get_verbosity(), 0);
    Dbu_set_verbosity(1);
    EXPECT_EQ(Dbu_get_verbosity(), 1);
    // The flag is global, and a later run of this test expects it to be 0 at the start.
    Dbu_set_verbosity(0);
}

} // namespace
