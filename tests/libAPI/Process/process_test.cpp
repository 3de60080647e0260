// Running commands, capturing their output, building and quoting command
// lines.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../forkcheck.h"
#include "Process.h"
#include "testsupport.h"

// Runs real shell commands through the Process functions and compares the return value, captured
// text, wait status and errno with what each command must produce. Captured text sits in one
// buffer that the next capture overwrites, so text needed later is copied into a std::string
// first. The tests that install a signal handler or close descriptors in bulk run inside in_child,
// which leaves the test runner's own handlers and descriptors as they were.
TEST(ProcessCmd, CapturesWholeOutput)
{
    const char *out = Process_exec_cmd("echo hello");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "hello\n");
    EXPECT_EQ(errno, 0);

    // Each of the 50 rounds prints a number padded to 99 digits plus a newline, so 50 * 100 = 5000
    // bytes, and the last line starts at 49 * 100 = 4900.
    out = Process_exec_cmd("i=0; while [ $i -lt 50 ]; do printf '%099d\\n' $i; i=$((i+1)); done");
    ASSERT_NE(out, nullptr);
    std::string text = out;
    EXPECT_EQ(text.size(), 5000u);
    EXPECT_EQ(text.substr(0, 100), std::string(98, '0') + "0\n");
    EXPECT_EQ(text.substr(4900), std::string(97, '0') + "49\n");

    const char *first = Process_exec_cmd("echo one");
    // A stale errno is planted so that the 0 below can only come from the call. The command's exit
    // code 3 does not make the capture fail.
    errno = 99;
    const char *second = Process_exec_cmd("exit 3");
    EXPECT_STREQ(second, "");
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(first, second);           /* one capture buffer */
}

TEST(ProcessCmd, ChildSeesOnlyItsOwnDescriptors)
{
    int fd = open("/dev/null", O_RDONLY);       /* not close-on-exec */
    ASSERT_GE(fd, 3);
    int high = fcntl(fd, F_DUPFD, 40);
    ASSERT_GE(high, 40);
    const char *out = Process_exec_cmd("ls /proc/self/fd");
    ASSERT_NE(out, nullptr);
    /* ls itself opens one descriptor for the directory it lists. */
    std::string text = out;
    // The newlines on both sides make the search match a whole number, so 140 is not taken for 40.
    EXPECT_EQ(text.find("\n" + std::to_string(high) + "\n"), std::string::npos) << text;
    int count = 0;
    for (char c : text)
        count += c == '\n';
    // Descriptors 0, 1 and 2 plus the one ls opens make 4.
    EXPECT_LE(count, 4) << text;
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>("test -e /proc/self/fd/40"), nullptr};
    int st = Process_exec_argv(argv);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    close(fd);
    close(high);
}

TEST(ProcessCmd, HoldsSigchldAndKeepsTheMask)
{
    in_child([] {
        // Static, because a lambda converts to a plain signal handler only if it captures nothing.
        static volatile sig_atomic_t seen = 0;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = [](int) { seen = 1; };
        sigaction(SIGCHLD, &sa, nullptr);
        Process_exec_cmd("true");
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        EXPECT_EQ(sigismember(&now, SIGCHLD), 0);
        EXPECT_EQ(seen, 1);                 /* delivered once released */
        /* The child was reaped here, not by somebody else's handler. */
        errno = 0;
        // ECHILD means no child is left to wait for; a pid or 0 here would mean the command had
        // not been reaped.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    });
}

TEST(ProcessArgv, WaitStatus)
{
    char *ok[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>("exit 7"),
                  nullptr};
    int st = Process_exec_argv(ok);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
    // The raw wait status holds the exit code in bits 8 to 15: exit 7 gives 0x0700.
    EXPECT_EQ((st >> 8) & 0xff, 7);
    char *missing[] = {const_cast<char *>("/nonexistent/h1prog"), nullptr};
    st = Process_exec_argv(missing);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    /* No search along PATH. */
    char *bare[] = {const_cast<char *>("true"), nullptr};
    // Found along PATH, true would exit with 0, so the 1 shows that the start failed.
    st = Process_exec_argv(bare);
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

TEST(ProcessText, ReadsADescriptorToItsEnd)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string big(3000, 'q');
    ASSERT_EQ(write(p[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
    close(p[1]);
    EXPECT_EQ(std::string(Process_get_text_from_fd(p[0])), big);
    errno = 0;
    EXPECT_EQ(fcntl(p[0], F_GETFD), -1);       /* closed */
}

TEST(ProcessCommandLine, BuildsWithinTheBuffer)
{
    char b[64];
    EXPECT_STREQ(Process_create_command(b, 10, nullptr, "ls", "-l", nullptr), "ls -l");
    EXPECT_EQ(errno, 0);
    errno = 0;
    // The text needs 5 characters and a terminator, yet a size of exactly 6 is refused; callers
    // must allow spare room.
    EXPECT_EQ(Process_create_command(b, 6, nullptr, "ls", "-l", nullptr), nullptr);
    EXPECT_EQ(errno, 3);
    EXPECT_STREQ(Process_create_command(b, sizeof b, "/usr/bin", "ls", nullptr), "/usr/bin/ls");
    EXPECT_STREQ(Process_create_command(b, sizeof b, "/usr/bin/", "ls", "a", "b", nullptr), "/usr/bin/ls a b");
    errno = 0;
    EXPECT_EQ(Process_create_command(b, 8, "/usr/bin", "ls", nullptr), nullptr);
    EXPECT_EQ(errno, 3);
}

TEST(ProcessQuote, OneWordForTheShell)
{
    const char *words[] = {"plain", "two words", "it's", "$(touch /tmp/h1_pwned)", "a\"b\\c", "", "'", "*;|&<>\n"};
    for (const char *w : words) {
        char q[128];
        ASSERT_NE(Process_quote_word(q, sizeof q, w), nullptr) << w;
        // printf '%s' adds no newline, so the output equals the word only if the shell saw exactly
        // one unchanged argument.
        std::string cmd = std::string("printf '%s' ") + q;
        const char *out = Process_exec_cmd(cmd.c_str());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), w);
    }
    EXPECT_NE(access("/tmp/h1_pwned", F_OK), 0);
    char small[5];
    errno = 0;
    // Two quotes, three letters and the terminator need 6 bytes, one more than there is; "ab"
    // needs exactly 5 and fits.
    EXPECT_EQ(Process_quote_word(small, sizeof small, "abc"), nullptr);
    EXPECT_EQ(errno, 3);
    EXPECT_STREQ(small, "");
    EXPECT_NE(Process_quote_word(small, sizeof small, "ab"), nullptr);
    EXPECT_STREQ(small, "'ab'");
}

TEST(ProcessUnsupported, StopTheProcess)
{
    EXPECT_DEATH(Process_exec_system("true"), "src/libAPI/process");
    EXPECT_DEATH(Process_exec_pipe("true", "r"), "Assertion failed");
    EXPECT_DEATH(Process_exec_system_redirect("true", "/dev/null"), "Assertion failed");
}

TEST(ProcessFds, CloseAllClosesThreeToNineteen)
{
    in_child([] {
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 3);
        ASSERT_LE(fd, 19);
        // The copy lies above the closed range and must survive.
        int high = fcntl(fd, F_DUPFD, 25);
        Process_close_all_fds();
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_NE(fcntl(high, F_GETFD), -1);
    });
}
