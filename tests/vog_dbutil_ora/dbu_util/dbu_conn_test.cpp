/*
 * The privileged connection: credentials from the environment or standard
 * input, the client character set, opening and closing, isolation level.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Env.h"
#include "dbtest.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "testsupport.h"

using vogtest::DbTest;
using vogtest::db_count;
using vogtest::db_exec;

namespace {

// Puts the type number in front of each message, so an expected string such as "1:Enter password:
// 1:\n" checks the type of a message and also where one message ends and the next begins.
void to_stdout(const char *text, int type)
{
    std::printf("%d:%s", type, text);
}

/* Runs fn in a child process with `input` on its standard input (a pipe)
 * and the messages on its standard output; returns what it wrote. */
std::string in_child(const std::string &input, const std::function<void()> &fn)
{
    // Index 0 is the read end and index 1 the write end: `in` carries the input to the child,
    // `out` brings its output back.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return "<pipe>";
    // Text still buffered at the fork would be copied into the child and flushed into the pipe
    // there, ahead of the output under test.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child has to drop its own copy of in[1], or its standard input would never reach end
        // of file.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        Message_register_out(to_stdout);
        fn();
        // _exit does not flush stdio, so the buffered output must be pushed into the pipe first.
        // _exit also keeps the child from running the rest of the test program.
        std::fflush(stdout);
        _exit(0);
    }
    close(in[0]);
    // While the parent holds a write end of `out`, the read loop below cannot see end of file.
    close(out[1]);
    // The whole input is written before any output is read, so it has to stay small enough for the
    // pipe to hold. Closing in[1] afterwards gives the child its end of input.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {}
    close(in[1]);
    std::string r;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.append(buf, (size_t)n);
    close(out[0]);
    int st = 0;
    // Reaps the child. Its exit status is not looked at, so a child that dies early shows only
    // through missing output.
    waitpid(pid, &st, 0);
    return r;
}

// Asks for the credentials a second time and prints them beside the two environment variables,
// with "-" for an unset one. The line then read from standard input shows how much the earlier
// call consumed.
void show_store()
{
    // The "?" tells a buffer that was never written from one that was set to the empty text.
    char u[1025] = "?", p[1025] = "?";
    Dbu_get_user_password(u, p, 8);
    const char *eu = Env_Get("VOG_ORA_USER"), *ep = Env_Get("VOG_ORA_PASSWD");
    std::printf("[user=%s pw=%s env=%s/%s]", u, p, eu ? eu : "-", ep ? ep : "-");
    // fgets keeps the newline, hence "[rest=after\n]" in the expected strings; at end of input no
    // rest part is printed.
    char rest[64] = "";
    if (fgets(rest, sizeof rest, stdin)) std::printf("[rest=%s]", rest);
}

// The prompt of purpose 8. It arrives as seven separate messages, each marked by its own "1:".
const std::string full_prompt =
    "1:Enter user-name who has privileges of\n1:CREATE USER, DROP USER, SELECT ANY SEQUENCE,\n"
    "1:CREATE ANY SEQUENCE, ALTER ANY SEQUENCE,\n1:CREATE ANY INDEX, DROP ANY INDEX, ALTER ANY INDEX,\n"
    "1:CREATE ANY TABLE, DROP ANY TABLE, ALTER ANY TABLE,\n1:SELECT ANY TABLE, INSERT ANY TABLE, UPDATE ANY TABLE,\n"
    "1:DELETE ANY TABLE, and GRANT ANY OBJECT PRIVILEGE: ";

TEST(DbuCredentials, BothFromTheEnvironmentReadNothing)
{
    std::string r = in_child("next line\n", [] {
        Env_Set("VOG_ORA_USER", "scott");
        Env_Set("VOG_ORA_PASSWD", "tiger");
        Dbu_get_user_password(nullptr, nullptr, 8);
        show_store();
    });
    EXPECT_EQ(r, "[user=scott pw=tiger env=scott/tiger][rest=next line\n]");
}

TEST(DbuCredentials, UserFromTheEnvironmentPasswordFromAPipe)
{
    // The blanks around the password are cut and the inner one is kept: "  my secret \t" becomes
    // "my secret". The password read is also stored in VOG_ORA_PASSWD, and the line "after" stays
    // unread.
    std::string r = in_child("  my secret \t\nafter\n", [] {
        Env_Set("VOG_ORA_USER", "system");
        Env_Unset("VOG_ORA_PASSWD");
        Dbu_get_user_password(nullptr, nullptr, 8);
        show_store();
    });
    EXPECT_EQ(r, full_prompt + "1:system\n1:Enter password: 1:\n"
                 "[user=system pw=my secret env=system/my secret][rest=after\n]");
}

TEST(DbuCredentials, EmptyUserLineIsAskedAgain)
{
    // The empty first line is refused and the second gives "scott". With VOG_STDIN set each user
    // name read is echoed, as "1:\n" and then "1:scott\n"; the password is never echoed.
    std::string r = in_child("\nscott\n tiger\n", [] {
        Env_Unset("VOG_ORA_USER");
        Env_Unset("VOG_ORA_PASSWD");
        Env_Set("VOG_STDIN", "1");
        Dbu_get_user_password(nullptr, nullptr, 3);
        show_store();
    });
    EXPECT_EQ(r, "1:Enter user-name who has DROP USER privilege: 1:\n"
                 "1:\nInvalid user-name '' please enter again: 1:scott\n1:Enter password: 1:\n"
                 "[user=scott pw=tiger env=scott/tiger]");
}

TEST(DbuCredentials, InputEndingBeforeAUserNameIsAnError)
{
    // No input at all, and two empty lines followed by the end: both must end the asking instead
    // of repeating it forever.
    for (const char *input : {"", "\n\n"}) {
        std::string r = in_child(input, [] {
            Env_Unset("VOG_ORA_USER");
            Env_Unset("VOG_ORA_PASSWD");
            Env_Unset("VOG_STDIN");
            Dbu_get_user_password(nullptr, nullptr, 0);
            show_store();
        });
        EXPECT_NE(r.find("3:No user name given: standard input has ended.\n"), std::string::npos) << r;
        // Empty texts rather than "?" show that the buffers are written even on failure, and "-/-"
        // that nothing was put in the environment.
        EXPECT_NE(r.find("[user= pw= env=-/-]"), std::string::npos) << r;
    }
}

TEST(DbuCredentials, PromptsOfThePurposes)
{
    // Purpose 11 has no user-name prompt, so only the password messages are expected. VOG_STDIN is
    // unset here, which is why the name "u" is not echoed.
    struct { int purpose; const char *prompt; } cases[] = {
        {7, "1:Enter user-name who has privileges of\n1:CREATE ANY INDEX and DROP ANY INDEX: "},
        {9, "1:Enter user-name who has privileges of\n1:CREATE ANY INDEX, DROP ANY INDEX, CREATE ANY TABLE,\n"
            "1:DROP ANY TABLE, ALTER ANY TABLE, INSERT ANY TABLE,\n1:SELECT ANY TABLE, GRANT ANY OBJECT PRIVILEGE,\n"
            "1:and SELECT ANY SEQUENCE: "},
        {10, "1:Enter user-name who has ALTER USER privilege: "},
        {11, ""},
    };
    for (auto &c : cases) {
        int purpose = c.purpose;
        std::string r = in_child("u\np\n", [purpose] {
            Env_Unset("VOG_ORA_USER");
            Env_Unset("VOG_ORA_PASSWD");
            Env_Unset("VOG_STDIN");
            Dbu_get_user_password(nullptr, nullptr, purpose);
        });
        EXPECT_EQ(r, std::string(c.prompt) + "1:Enter password: 1:\n") << purpose;
    }
}

TEST(DbuNls, CharsetOfTheNlsLangWord)
{
    // The part after the last dot counts, so "a.b.AL32UTF8" gives "AL32UTF8". Without a dot the
    // whole word is returned, and with nothing behind the dot the part before it.
    struct { const char *word, *cs; } cases[] = {
        {".WE8MSWIN1252", "WE8MSWIN1252"},
        {"AMERICAN_AMERICA.WE8MSWIN1252", "WE8MSWIN1252"},
        {"AMERICAN_AMERICA", "AMERICAN_AMERICA"},
        {"AMERICAN.", "AMERICAN"},
        {"a.b.AL32UTF8", "AL32UTF8"},
    };
    for (auto &c : cases) {
        char out[64];
        Dbu_nls_charset(c.word, out, sizeof out);
        EXPECT_STREQ(out, c.cs) << c.word;
    }
}

// Collects the messages since the last clear(); tests clear it just before a step whose messages
// they compare in full.
std::string messages;
void capture(const char *text, int type)
{
    if (type != MESSAGE_DEBUG) messages += std::to_string(type) + ":" + text;
}

// Credentials source for Dbu_register_user_password. It ignores the purpose and needs both
// variables set, as the results of getenv are used unchecked.
void env_source(char *user, char *password, int)
{
    std::snprintf(user, 1025, "%s", getenv("VOG_ORA_USER"));
    std::snprintf(password, 1025, "%s", getenv("VOG_ORA_PASSWD"));
}

// Lets a test choose the spelling of the user name while the password still comes from the
// environment.
std::string sys_user;
void sys_source(char *user, char *password, int)
{
    std::snprintf(user, 1025, "%s", sys_user.c_str());
    std::snprintf(password, 1025, "%s", getenv("VOG_ORA_PASSWD"));
}

// Points VOG_HOME at a temporary directory, so the client character set comes from a file the test
// writes itself, and registers env_source as the source of credentials.
class DbuOpen : public DbTest {
protected:
    vogtest::TempDir home;
    std::string saved_home;
    void SetUp() override
    {
        DbTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked before going on.
        if (HasFatalFailure()) return;
        saved_home = getenv("VOG_HOME") ? getenv("VOG_HOME") : "";
        setenv("VOG_HOME", home.path().c_str(), 1);
        messages.clear();
        Message_register_out(capture);
        Dbu_register_user_password(env_source);
    }
    void TearDown() override
    {
        Message_register_out(message_out_dflt);
        setenv("VOG_HOME", saved_home.c_str(), 1);
        // Dbu_dbaopen leaves the word it used in NLS_LANG, and a test may end with another one
        // than the default.
        Env_Set("NLS_LANG", ".WE8MSWIN1252");
        if (Dbu_is_open()) Dbu_close();
        // Cleared even if the close failed, so that the next test starts from the closed state.
        dbu_is_db_open = 0;
        DbTest::TearDown();
    }
};

TEST_F(DbuOpen, CharacterSetFiles)
{
    // The database uses WE8MSWIN1252. The lower-case word passes, so the comparison ignores case,
    // and the language part before the dot does not matter.
    struct { const char *word; int result; } cases[] = {
        {"AMERICAN_AMERICA.WE8MSWIN1252", 1},
        {".we8mswin1252", 1},
        {".AL32UTF8", 0},
    };
    for (auto &c : cases) {
        // Only the first line of the file is used; "rest" must not end up in NLS_LANG.
        home.write("etc/vog_nls_lang", std::string(c.word) + "\nrest\n");
        messages.clear();
        // A result of 0 for differing sets does not mean closed: the connection stays open and the
        // caller still has to close it.
        EXPECT_EQ(Dbu_dbaopen(), c.result) << c.word << messages;
        EXPECT_STREQ(getenv("NLS_LANG"), c.word);
        EXPECT_EQ(Dbu_is_open(), 1);     /* also when the sets differ */
        if (!c.result) {
            EXPECT_NE(messages.find("3:NLS_CHARACTERSET WE8MSWIN1252 is different from client's NLS_LANG .AL32UTF8\n"),
                      std::string::npos) << messages;
        }
        EXPECT_EQ(Dbu_close(), 1);
        EXPECT_EQ(Dbu_is_open(), 0);
    }
    /* no file: the default */
    std::remove((home.path() + "/etc/vog_nls_lang").c_str());
    EXPECT_EQ(Dbu_dbaopen(), 1);
    EXPECT_STREQ(getenv("NLS_LANG"), ".WE8MSWIN1252");
    EXPECT_EQ(Dbu_close(), 1);
    /* an empty file: the default too */
    home.write("etc/vog_nls_lang", "\n");
    EXPECT_EQ(Dbu_dbaopen(), 1);
    EXPECT_EQ(Dbu_close(), 1);
    messages.clear();
    EXPECT_EQ(Dbu_close(), 0);
    EXPECT_EQ(messages, "3:Database is not opened yet.\n");
}

TEST_F(DbuOpen, SysConnectsAsSysdba)
{
    ora_trace_start();
    Dbu_register_user_password(sys_source);
    // Both spellings must select SYSDBA mode, and the name reaches the server as it was given.
    for (const char *u : {"SYS", "sys"}) {
        sys_user = u;
        // Clearing the trace makes the logon entry 0 for each round.
        ora_trace_clear();
        ASSERT_EQ(Dbu_dbaopen(), 1) << messages;
        EXPECT_EQ(std::string(ora_trace_get(0)), std::string("CONNECT ") + u + " IN SYSDBA MODE");
        EXPECT_EQ(Dbu_close(), 1);
    }
    Dbu_register_user_password(env_source);
    ora_trace_clear();
    ASSERT_EQ(Dbu_dbaopen(), 1);
    EXPECT_EQ(std::string(ora_trace_get(0)), std::string("CONNECT ") + getenv("VOG_ORA_USER"));
    EXPECT_STREQ(ora_trace_get(1), "select USERENV('LANGUAGE') into :b0  from dual ");
    EXPECT_STREQ(ora_trace_get(2),
                 "select value into :b0  from nls_database_parameters where parameter='NLS_CHARACTERSET'");
    EXPECT_EQ(Dbu_close(), 1);
    /* a wrong password: the logon error under dbu_dbaopen, the password nowhere */
    setenv("VOG_ORA_PASSWD_SAVED", getenv("VOG_ORA_PASSWD"), 1);
    // env_source reads the variable at every open, so changing it is enough to make the next logon
    // fail.
    setenv("VOG_ORA_PASSWD", "Wrong-Pw-h3", 1);
    messages.clear();
    EXPECT_EQ(Dbu_dbaopen(), 0);
    // Put back before the checks, because later connections need the real password.
    setenv("VOG_ORA_PASSWD", getenv("VOG_ORA_PASSWD_SAVED"), 1);
    EXPECT_NE(messages.find("ORA-01017: invalid username/password; logon denied\nFunction: dbu_dbaopen\n"),
              std::string::npos) << messages;
    EXPECT_EQ(messages.find("Wrong-Pw-h3"), std::string::npos);
    Dbu_register_user_password(nullptr);
    messages.clear();
    EXPECT_EQ(Dbu_dbaopen(), 0);
    EXPECT_EQ(messages, "3:Dbu_user_password_func has not been set\n");
}

TEST_F(DbuOpen, CloseInsideATransactionRollsBack)
{
    ASSERT_EQ(Dbu_dbaopen(), 1);
    ASSERT_EQ(schema().use(), 0);
    ASSERT_EQ(db_exec("create table t (id number(10))"), 0);
    // Starts are counted: the first returns 1 and the nested one 2. The create table before them
    // commits by itself in Oracle, so the table outlives the rollback and can be counted
    // afterwards.
    EXPECT_EQ(Dbu_start(), 1);
    EXPECT_EQ(Dbu_start(), 2);
    ASSERT_EQ(db_exec("insert into t values (1)"), 0);
    messages.clear();
    EXPECT_EQ(Dbu_close(), 1);
    // Type 2 is a warning only; the close still succeeds, sets the level to 0 and discards the
    // inserted row.
    EXPECT_EQ(messages, "2:Closing database while in a transaction.\n");
    EXPECT_EQ(dbu_tx_level, 0);
    ASSERT_EQ(schema().use(), 0);
    EXPECT_EQ(db_count("select count(*) from t"), 0);
}

TEST_F(DbuOpen, IsolationLevels)
{
    ASSERT_EQ(Dbu_dbaopen(), 1);
    EXPECT_EQ(Dbu_get_iso_level(), 1);
    // A level outside the known ones is refused with a message.
    EXPECT_EQ(Dbu_set_iso_level(4), 0);
    EXPECT_EQ(messages, "3:ERROR: unknown isolation level: 4 in function dbu_set_iso_level\n");
    ora_trace_start();
    EXPECT_EQ(Dbu_set_iso_level(3), 1);
    EXPECT_STREQ(ora_trace_get(0), "set transaction isolation LEVEL repeatable read");
    EXPECT_EQ(Dbu_get_iso_level(), 3);
    // Oracle takes SET TRANSACTION only as the first statement of a transaction, so the one begun
    // by level 3 must end before level 0 is set.
    ora_rollback();
    EXPECT_EQ(Dbu_set_iso_level(0), 1);
    EXPECT_STREQ(ora_trace_get(2), "set transaction ISOLATION LEVEL READ UNCOMMITTED");
    /* not first in the transaction: refused, level kept */
    ASSERT_EQ(db_exec("select 1 from dual"), 0);
    messages.clear();
    EXPECT_EQ(Dbu_set_iso_level(1), 0);
    EXPECT_EQ(Dbu_get_iso_level(), 0);
    EXPECT_EQ(messages, "3:ORA-01453: SET TRANSACTION must be first statement of transaction\n"
                        "Function: dbu_set_iso_level\n");
    EXPECT_EQ(Dbu_set_lock_mode(1), 1);
    EXPECT_EQ(Dbu_get_lock_mode(), 1);
    Dbu_set_lock_mode(0);
    EXPECT_EQ(Dbu_auth("a", "b", "c", "d"), 0);
    EXPECT_EQ(Dbu_close(), 1);
}

} // namespace
