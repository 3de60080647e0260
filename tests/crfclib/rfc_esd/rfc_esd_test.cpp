// Starting an engine through the daemon stand-in vog_esd over loopback with
// the real Java crypter: the engine's connection serves calls afterwards,
// the engine log holds what the daemon wrote on the second socket, the
// daemon's failures at each step, the engine variables, the termination.
#include "rfc_esd.h"

#include "Env.h"
#include "esd_msg.h"
#include "estack.h"
#include "mtx.h"
#include "pref.h"
#include "rfc.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using vogtest::TempDir;

namespace {

const char SECTION[] = "Engine environment variables";

/* The daemon stand-in, started by the test and ended by it. */
class Daemon {
public:
    explicit Daemon(const std::string &fail, const TempDir &tmp)
    {
        std::string prog = vogtest::build_dir() + "/platform/esd/vog_esd";
        std::string engine = vogtest::build_dir() + "/platform/esd/vog_esd_engine";
        err_path = tmp.path() + "/vog_esd.err";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        fflush(stdout);
        fflush(stderr);
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
            std::vector<std::string> args = {prog, "--engine", engine};
            if (!fail.empty()) {
                args.push_back("--fail");
                args.push_back(fail);
            }
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        fd = out[0];
        address = line();
    }
    ~Daemon()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
        if (fd >= 0)
            close(fd);
    }
    /* The next line the daemon prints on its standard output. */
    std::string line()
    {
        std::string l;
        char c;
        for (;;) {
            ssize_t n = read(fd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == '\n')
                break;
            l += c;
        }
        return l;
    }
    std::string errors() const { return vogtest::slurp(err_path); }

    pid_t pid = -1;
    int fd = -1;
    std::string address;
    std::string err_path;
};

/* Waits until the file holds `text` (the log copier works on its own). */
std::string wait_for(const std::string &path, const std::string &text)
{
    std::string s;
    for (int i = 0; i < 1500; i++) {
        s = vogtest::slurp(path);
        if (s.find(text) != std::string::npos)
            break;
        usleep(10000);
    }
    return s;
}

/* One call of module "engine" at the engine; the result text. */
std::string call(const std::string &engine, const char *function, const std::string &arg)
{
    static int mtx = Mtx_open(__FILE__, __LINE__);
    std::string body = std::string(Rfc_make_body(0, 0, "engine", function)) + arg;
    char *result = nullptr;
    int len = 0;
    if (!Rfc_direct(mtx, engine.c_str(), 30, body.c_str(), (int)body.size(), &result, &len))
        return "(call failed)";
    return result != nullptr ? std::string(result, (size_t)len) : "";
}

/* The descriptors of this process's running log copiers ("cat" children),
 * one text per copier. */
std::vector<std::string> copier_descriptors()
{
    std::vector<std::string> all;
    for (const auto &d : std::filesystem::directory_iterator("/proc")) {
        std::string stat = vogtest::slurp(d.path() / "stat");
        size_t close_paren = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (stat.find("(cat)") == std::string::npos || close_paren == std::string::npos ||
            sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid() ||
            state == 'Z')
            continue;
        std::vector<int> fds;
        std::error_code ec;
        for (const auto &f : std::filesystem::directory_iterator(d.path() / "fd", ec))
            fds.push_back(atoi(f.path().filename().c_str()));
        std::sort(fds.begin(), fds.end());
        std::string t;
        for (int fd : fds)
            t += std::to_string(fd) + " ";
        all.push_back(t);
    }
    return all;
}

int lost_events = 0;
int on_engine(void *, const char *, const char *event)
{
    if (strcmp(event, "lost") == 0)
        lost_events++;
    return 1;
}

/* Before any preference set exists (first in this program; ctest runs each
 * test in a process of its own) and with none of the five variables set,
 * the engine variables are the closing empty message alone. */
TEST(EsdEngineVariables, WithoutSectionOnlyTheEmptyMessage)
{
    if (Pref_Info != nullptr)
        GTEST_SKIP() << "the preference set of this process exists already";
    for (const char *v : {"VOG_DEBUG", "VOG_TRACE", "VOG_ENG_TRACE", "RFC_DUMP", "ESD_DUMP"})
        Env_Unset(v);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    EXPECT_EQ(send_esd_engine_variables(sv[0]), 1);
    shutdown(sv[0], SHUT_WR);
    char buf[64] = {0};
    EXPECT_EQ(recv(sv[1], buf, sizeof buf - 1, MSG_WAITALL), 16);
    EXPECT_STREQ(buf, "!ENGINE!00000000");
    close(sv[0]);
    close(sv[1]);
}

class EsdStart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        prefs = new TempDir();
        ASSERT_EQ(pref_SetFileUser((prefs->path() + "/user.ini").c_str()), 1);
        ASSERT_EQ(pref_Init(SECTION, "VOG_HOME", "/elsewhere", SECTION, "MY_VOG_HOME", "/kept", SECTION,
                            "ENG_A", "a=1", (const char *)nullptr),
                  1);
        Env_Set("VOG_ENG_TRACE", "2");
        Env_Set("VOG_TRACE", "1");
        ASSERT_EQ(Rfc_init(0, 0, 200), 1);
    }
    static void TearDownTestSuite()
    {
        delete prefs;
        prefs = nullptr;
    }
    void SetUp() override
    {
        log = tmp.path() + "/eng.log";
        Env_Set("VOG_ENGLOG", log.c_str());
        estk_ring_clear();
    }

    static TempDir *prefs;
    TempDir tmp;
    std::string log;
};

TempDir *EsdStart::prefs = nullptr;

TEST_F(EsdStart, EngineStartsAndServesOnTheDaemonSocket)
{
    Daemon d("", tmp);
    ASSERT_FALSE(d.address.empty()) << d.errors();
    int rc = Rfc_connect_esd_engine("first value", d.address.c_str(), "alice", "pa ss,word", "db@srv",
                                    "/logs/eng.log", on_engine, nullptr);
    ASSERT_EQ(rc, 0) << d.errors() << vogtest::slurp(log);

    std::string text = wait_for(log, "vog_esd_engine: serving as ");
    size_t at = text.find("vog_esd_engine: serving as ");
    ASSERT_NE(at, std::string::npos) << text << d.errors();
    std::string engine = text.substr(at + 27, text.find('\n', at) - at - 27);
    EXPECT_TRUE(Rfc_connected(engine.c_str()));
    /* The copier keeps nothing but its three standard descriptors. */
    EXPECT_EQ(copier_descriptors(), std::vector<std::string>{"0 1 2 "});

    EXPECT_EQ(call(engine, "echo", "over the daemon's socket"), "over the daemon's socket");
    EXPECT_EQ(call(engine, "password", "pa ss,word"), "match");
    EXPECT_EQ(call(engine, "getenv", "VOG_ENG_TRACE"), "2");
    EXPECT_EQ(call(engine, "getenv", "MY_VOG_HOME"), "/kept");

    /* What the daemon wrote on the second socket after the sync line (which
     * the client read), in the log, in order; the password nowhere, no
     * VOG_HOME= entry. */
    text = vogtest::slurp(log);
    EXPECT_EQ(text.find("vog_esd: engine log of start"), std::string::npos) << text;
    std::vector<std::string> expected = {
        "vog_esd: start value: first value\n",
        "vog_esd: log: /logs/eng.log\n",
        "vog_esd: database: db@srv\n",
        "vog_esd: user: alice\n",
        "vog_esd: password received\n",
        "vog_esd: engine variable: MY_VOG_HOME=/kept\n",
        "vog_esd: engine variable: ENG_A=a=1\n",
        "vog_esd: engine variable: VOG_TRACE=1\n",
        "vog_esd: engine variable: VOG_ENG_TRACE=2\n",
    };
    size_t pos = 0;
    for (const std::string &e : expected) {
        size_t p = text.find(e, pos);
        EXPECT_NE(p, std::string::npos) << "missing or out of order: " << e << text;
        if (p != std::string::npos)
            pos = p + e.size();
    }
    EXPECT_EQ(text.find("VOG_HOME=/elsewhere"), std::string::npos) << text;
    EXPECT_EQ(text.find("pa ss,word"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0664u & ~mask);

    EXPECT_EQ(call(engine, "quit", ""), "ok");
    for (int i = 0; i < 30 && Rfc_connected(engine.c_str()); i++)
        Rfc_event_wait(RFC_NO_CONN, 0, 1);
    EXPECT_EQ(lost_events, 1);
}

TEST_F(EsdStart, DaemonFailureAtEachStepIsReportedWithItsText)
{
    struct Case {
        const char *step, *text;
    } cases[] = {
        {"id", "vog_esd: no id for this start"},
        {"password", "vog_esd: password refused"},
        {"variables", "vog_esd: engine variables refused"},
        {"engine", "vog_esd_engine: the engine could not start"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        unlink(log.c_str());
        estk_ring_clear();
        Daemon d(c.step, tmp);
        ASSERT_FALSE(d.address.empty());
        EXPECT_EQ(Rfc_connect_esd_engine("v", d.address.c_str(), "u", "pw", "db@srv", "l", on_engine, nullptr),
                  1);
        ESTK_ENTRY e;
        ASSERT_EQ(estk_ring_get(0, &e), 1);
        EXPECT_EQ(e.code, 6552);
        EXPECT_STREQ(e.args[0], c.text);
        /* Refused at once: no second socket, so no engine log either. */
        if (strcmp(c.step, "id") == 0)
            EXPECT_NE(access(log.c_str(), F_OK), 0);
    }
}

TEST_F(EsdStart, EngineLogThatCannotBeOpenedEndsTheStart)
{
    Daemon d("", tmp);
    /* A symbolic link is not followed. */
    std::string target = tmp.path() + "/target";
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    EXPECT_EQ(Rfc_connect_esd_engine("v", d.address.c_str(), "u", "pw", "db@srv", "l", on_engine, nullptr), 1);
    ESTK_ENTRY e;
    ASSERT_EQ(estk_ring_get(0, &e), 1);
    EXPECT_EQ(e.code, 6553);
    EXPECT_EQ(std::string(e.args[0]), log);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST_F(EsdStart, TerminationAndAnAbsentDaemon)
{
    Daemon d("", tmp);
    std::string address = d.address;
    EXPECT_EQ(Rfc_terminate_esd(address.c_str()), 1);
    EXPECT_EQ(d.line(), "terminated !ENDNOW!");
    /* It ends (its standard output closes; the status goes to the
     * crypters' SIGCHLD handler, which reaps every child). */
    char c;
    EXPECT_EQ(read(d.fd, &c, 1), 0);
    d.pid = -1;
    EXPECT_EQ(Rfc_connect_esd_engine("v", address.c_str(), "u", "pw", "db@srv", "l", on_engine, nullptr), -1);
    EXPECT_EQ(Rfc_terminate_esd(address.c_str()), 0);
}

TEST(EsdNotices, SuccessOnlyWhenStartedByTheDaemonAndFailure)
{
    EXPECT_EQ(Rfc_send_ESD_success_msg(), 1);   /* nothing to send */
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    EXPECT_EQ(Rfc_send_ESD_engine_failed_msg(sv[0], "no licence"), 1);
    char buf[600] = {0};
    ASSERT_EQ(recv(sv[1], buf, 26, MSG_WAITALL), 26);
    EXPECT_STREQ(buf, "!FAILED!00000010no licence");

    /* A process started by the daemon (a child: the mark stays for the
     * life of the process) sends "SUCCESS" and its own address. */
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (Rfc_get_self()[0] == '\0' && Rfc_init(0, 0, 20) != 1)
            _exit(1);
        Rfc_set_daemon_port(sv[0]);
        std::string self = Rfc_get_self();
        int rc = Rfc_send_ESD_success_msg();
        (void)!write(sv[0], self.c_str(), self.size() + 1);
        _exit(rc == 1 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    close(sv[0]);
    std::string got;
    ssize_t n;
    while ((n = recv(sv[1], buf, sizeof buf, 0)) != 0) {
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0)
            got.append(buf, (size_t)n);
    }
    close(sv[1]);
    ASSERT_GT(got.size(), 24u) << got;
    EXPECT_EQ(got.substr(0, 8), "!WEBUIE!");
    int len = atoi(got.substr(8, 8).c_str());
    std::string body = got.substr(16, (size_t)len);
    std::string self = got.substr(16 + (size_t)len);
    ASSERT_FALSE(self.empty());
    self.pop_back();   /* its NUL */
    EXPECT_EQ(body, "SUCCESS" + self);
    EXPECT_NE(self.find(':'), std::string::npos);
}

} // namespace
