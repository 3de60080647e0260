/*
 * The SOCKS dialogues of outgoing connections: against a scripted fake
 * proxy on loopback for what real servers will not do, and against danted
 * and microsocks in network namespaces of the test's own.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../crfclib/src/tnc/rfc_int.h"
#include "netlab.h"

using namespace netlab;

namespace {

const char *const kOwn = "client:5000:10.201.0.1";
const char *const kPassword = "s3cret-pw";

std::vector<std::string> g_lines;
void collect(const char *line) { g_lines.push_back(line); }

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += (char)b;
    return s;
}

/* The requests towards 10.201.0.2:7000. */
const std::string kSocks4Req = B({4, 1, 0x1b, 0x58, 10, 201, 0, 2, 0});
const std::string kGreeting = B({5, 2, 0, 2});
const std::string kConnect5 = B({5, 1, 0, 1, 10, 201, 0, 2, 0x1b, 0x58});
const std::string kGrant4 = B({0, 0x5A, 0, 0, 0, 0, 0, 0});
const std::string kRefuse4 = B({0, 0x5B, 0, 0, 0, 0, 0, 0});
const std::string kGrant5 = B({5, 0, 0, 1, 10, 201, 0, 3, 0x9c, 0x40});

std::string line(const std::string &text) { return "[" + std::string(kOwn) + "] " + text + "\n"; }

Rfc_socks_route route(int type, const struct sockaddr_in &proxy, const char *id = "", const char *pw = "")
{
    Rfc_socks_route r = {};
    r.type = type;
    r.id = id;
    r.password = pw;
    r.proxy = proxy;
    r.own = kOwn;
    r.trace = collect;
    return r;
}

/* Reads exactly n bytes (within 5 s): what arrived. */
std::string read_n_bytes(int sock, size_t n)
{
    std::string s;
    char c;
    struct pollfd p = {sock, POLLIN, 0};
    while (s.size() < n && poll(&p, 1, 5000) > 0 && recv(sock, &c, 1, 0) == 1)
        s += c;
    return s;
}

class SocksDialogue : public ::testing::Test {
protected:
    void SetUp() override { g_lines.clear(); }
    void TearDown() override
    {
        rfc_socks_read_limit_ms = 30000;
        for (const std::string &l : g_lines)
            EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
    }
    /* Runs one dialogue against a fake proxy playing `scripts`: the result;
     * got receives what each proxy connection was sent, after receives the
     * first `after` bytes the client can read past the grant. */
    int play(std::vector<std::vector<Step>> scripts, int type, const char *dest, const char *id, const char *pw,
             std::vector<std::string> *got, std::string *after = nullptr, size_t after_n = 0)
    {
        FakeProxy proxy(std::move(scripts));
        int sock = connect_to(proxy.addr());
        EXPECT_GE(sock, 0);
        Rfc_socks_route r = route(type, proxy.addr(), id, pw);
        int rc = rfc_socks_connect(sock, dest, 7000, &r);
        if (after)
            *after = read_n_bytes(sock, after_n);
        close(sock);
        *got = proxy.finish();
        return rc;
    }
};

TEST_F(SocksDialogue, Socks4GrantIsReadToItsOwnLengthAndLeavesTheStream)
{
    std::vector<std::string> got;
    std::string after;
    int rc = play({{read_n(9), send_split(kGrant4 + "!RFC!")}}, RFC_PROXY_SOCKS4, "10.201.0.2", "", "", &got,
                  &after, 5);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(got[0], kSocks4Req);
    EXPECT_EQ(after, "!RFC!");
    EXPECT_EQ(g_lines, (std::vector<std::string>{line("connecting to socks 4 proxy 10.201.0.2:7000"),
                                                 line("socks 4 connected successful")}));
}

TEST_F(SocksDialogue, Socks4Failures)
{
    struct Case {
        const char *what;
        std::vector<Step> script;
        const char *dest;
        std::string sent, last;
    } cases[] = {
        {"refused", {read_n(9), send_b(kRefuse4)}, "10.201.0.2", kSocks4Req, line("socks 4 receive not 0x5A 5b")},
        {"closed", {read_n(9), close_c()}, "10.201.0.2", kSocks4Req, line("socks 4 receive rc=0 failure")},
        {"short grant", {read_n(9), send_b(B({0, 0x5A, 0})), close_c()}, "10.201.0.2", kSocks4Req,
         line("socks 4 receive rc=0 failure")},
        {"name", {read_n(1)}, "target.lan", "", line("socks 4 destination target.lan is not an IPv4 address")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lines.clear();
        std::vector<std::string> got;
        EXPECT_EQ(play({c.script}, RFC_PROXY_SOCKS4, c.dest, "", "", &got), 0);
        EXPECT_EQ(got[0], c.sent);
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines.back(), c.last);
    }
}

TEST_F(SocksDialogue, Socks5GrantWithEveryBoundAddressForm)
{
    struct Case {
        const char *what, *dest;
        std::string connect, reply;
    } cases[] = {
        {"IPv4", "10.201.0.2", kConnect5, kGrant5},
        {"name bound", "10.201.0.2", kConnect5, B({5, 0, 0, 3, 9}) + "proxy.lan" + B({0x9c, 0x40})},
        {"IPv6 bound", "10.201.0.2", kConnect5, B({5, 0, 0, 4, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2})},
        {"by name", "target.lan", B({5, 1, 0, 3, 10}) + "target.lan" + B({0x1b, 0x58}), kGrant5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lines.clear();
        std::vector<std::string> got;
        std::string after;
        int rc = play({{read_n(4), send_split(B({5, 0})), read_n(c.connect.size()), send_split(c.reply + "!RFC!")}},
                      RFC_PROXY_SOCKS5, c.dest, "", "", &got, &after, 5);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(got[0], kGreeting + c.connect);
        EXPECT_EQ(after, "!RFC!");
        ASSERT_EQ(g_lines.size(), 4u);
        EXPECT_EQ(g_lines[1], line("socks 5 recv Auth Neogiation protocol= 5 auth= 0"));
        EXPECT_EQ(g_lines[2], line("socks 5 connect cmd rc=" + std::to_string(c.connect.size()) + " protocl= 5 cmd= 1"));
        EXPECT_EQ(g_lines[3], line("socks 5 connected successful"));
    }
}

TEST_F(SocksDialogue, Socks5UserNameAndPassword)
{
    const std::string id255(255, 'u'), pw255(255, 'p');
    struct Case {
        const char *what;
        std::string id, pw, status;
        int rc;
        std::string last;
    } cases[] = {
        {"accepted", "alice", kPassword, B({1, 0}), 1, line("socks 5 connected successful")},
        {"refused", "alice", kPassword, B({1, 1}), 0, line("socks 5 id/pw status failure")},
        {"empty fields", "", "", B({1, 0}), 1, line("socks 5 connected successful")},
        {"longest fields", id255, pw255, B({1, 0}), 1, line("socks 5 connected successful")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lines.clear();
        std::string auth = B({1, (int)c.id.size()}) + c.id + B({(int)c.pw.size()}) + c.pw;
        std::vector<std::string> got;
        int rc = play({{read_n(4), send_b(B({5, 2})), read_n(auth.size()), send_split(c.status), read_n(10),
                        send_b(kGrant5)}},
                      RFC_PROXY_SOCKS5, "10.201.0.2", c.id.c_str(), c.pw.c_str(), &got);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(got[0], kGreeting + auth + (c.rc ? kConnect5 : ""));
        ASSERT_GE(g_lines.size(), 4u);
        EXPECT_EQ(g_lines[2], line("socks 5 server auth is id/password check"));
        EXPECT_EQ(g_lines.back(), c.last);
    }
}

TEST_F(SocksDialogue, Socks5RefusalsOfMethodAndReply)
{
    struct Case {
        const char *what;
        std::vector<Step> script;
        std::string last;
    } cases[] = {
        {"GSS-API", {read_n(4), send_b(B({5, 1}))}, "GSS-API requested but not implemented!"},
        {"no method", {read_n(4), send_b(B({5, 0xFF}))}, line("socks 5 unsupported authentication")},
        {"other method", {read_n(4), send_b(B({5, 3}))}, line("socks 5 protocol error")},
        {"closed at method", {read_n(4), close_c()}, line("socks 5 recv auth failure")},
        {"REP 5", {read_n(4), send_b(B({5, 0})), read_n(10), send_b(B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
         line("proxy reply error 5")},
        {"REP signed", {read_n(4), send_b(B({5, 0})), read_n(10), send_b(B({5, 0x85, 0, 1}))},
         line("proxy reply error -123")},
        {"bad address type", {read_n(4), send_b(B({5, 0})), read_n(10), send_b(B({5, 0, 0, 7, 0, 0}))},
         line("socks 5 protocol error")},
        {"cut reply", {read_n(4), send_b(B({5, 0})), read_n(10), send_b(B({5, 0, 0, 1, 10})), close_c()},
         line("socks 5 connect recv failure")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lines.clear();
        std::vector<std::string> got;
        EXPECT_EQ(play({c.script}, RFC_PROXY_SOCKS5, "10.201.0.2", "alice", kPassword, &got), 0);
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines.back(), c.last);
    }
}

TEST_F(SocksDialogue, FieldsLongerThanTheirLengthByteAreRefusedBeforeAnythingIsSent)
{
    const std::string long256(256, 'x');
    struct Case {
        int type;
        std::string dest, id, pw, what;
    } cases[] = {
        {RFC_PROXY_SOCKS5, "10.201.0.2", long256, "", "user name"},
        {RFC_PROXY_SOCKS5, "10.201.0.2", "alice", long256, "password"},
        {RFC_PROXY_ANY, "10.201.0.2", "alice", long256, "password"},
        {RFC_PROXY_SOCKS5, long256, "", "", "destination name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lines.clear();
        std::vector<std::string> got;
        EXPECT_EQ(play({{read_n(1)}}, c.type, c.dest.c_str(), c.id.c_str(), c.pw.c_str(), &got), 0);
        EXPECT_EQ(got[0], "");
        EXPECT_EQ(g_lines, (std::vector<std::string>{line("socks 5 " + c.what + " longer than 255 bytes, not sent")}));
    }
}

TEST_F(SocksDialogue, UnspecifiedTypeGoesOnToSocks5)
{
    /* Refused and left open: SOCKS 5 follows on the same connection. */
    std::vector<std::string> got;
    EXPECT_EQ(play({{read_n(9), send_b(kRefuse4), read_n(4), send_b(B({5, 0})), read_n(10), send_b(kGrant5)}},
                   RFC_PROXY_ANY, "10.201.0.2", "", "", &got),
              1);
    EXPECT_EQ(got[0], kSocks4Req + kGreeting + kConnect5);

    /* Refused and hung up (or hung up without a reply, as a SOCKS 5-only
     * server does): SOCKS 5 on a new connection to the proxy. */
    for (const std::vector<Step> &first : {std::vector<Step>{read_n(9), send_b(kRefuse4), close_c()},
                                           std::vector<Step>{read_n(9), send_b(B({5, 0xFF})), close_c()}}) {
        g_lines.clear();
        EXPECT_EQ(play({first, {read_n(4), send_b(B({5, 0})), read_n(10), send_b(kGrant5)}}, RFC_PROXY_ANY,
                       "10.201.0.2", "", "", &got),
                  1);
        EXPECT_EQ(got[0], kSocks4Req);
        EXPECT_EQ(got[1], kGreeting + kConnect5);
        EXPECT_NE(std::find(g_lines.begin(), g_lines.end(),
                            line("socks 5 proxy closed the connection after socks 4, connecting again")),
                  g_lines.end());
    }

    /* A SOCKS 4 proxy that grants: no SOCKS 5 at all. */
    EXPECT_EQ(play({{read_n(9), send_b(kGrant4)}}, RFC_PROXY_ANY, "10.201.0.2", "", "", &got), 1);
    EXPECT_EQ(got[0], kSocks4Req);
}

TEST_F(SocksDialogue, SilentProxyRunsIntoTheReadLimit)
{
    rfc_socks_read_limit_ms = 200;
    std::vector<std::string> got;
    EXPECT_EQ(play({{read_n(9)}}, RFC_PROXY_SOCKS4, "10.201.0.2", "", "", &got), 0);
    EXPECT_EQ(g_lines.back(), line("socks 4 receive rc=-1 failure"));
}

volatile sig_atomic_t g_signals;
void on_signal(int) { g_signals = g_signals + 1; }

TEST(RfcConnectSocket, ConnectInterruptedBySignalIsFinished)
{
    /* A listener whose accept queue is full drops the SYN, so the connect
     * waits for the retransmission; a signal interrupts it meanwhile. */
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = loopback(0);
    ASSERT_EQ(bind(lfd, (struct sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, (struct sockaddr *)&a, &len);
    int filler = connect_to(a);
    ASSERT_GE(filler, 0);

    struct sigaction sa = {}, old;
    sa.sa_handler = on_signal;   /* no SA_RESTART: connect returns EINTR */
    sigaction(SIGUSR1, &sa, &old);
    g_signals = 0;
    pthread_t self = pthread_self();
    std::thread helper([&] {
        usleep(100000);
        pthread_kill(self, SIGUSR1);
        usleep(100000);
        int c = accept(lfd, nullptr, nullptr);   /* room in the queue again */
        if (c >= 0)
            close(c);
    });
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = rfc_connect_socket(sock, &a);
    int err = errno;
    helper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rc, 0) << strerror(err);
    EXPECT_EQ(g_signals, 1);
    struct sockaddr_in peer = {};
    len = sizeof peer;
    EXPECT_EQ(getpeername(sock, (struct sockaddr *)&peer, &len), 0);
    EXPECT_EQ(peer.sin_port, a.sin_port);
    close(sock);
    close(filler);
    close(lfd);
}

/* --- real proxies ------------------------------------------------------------- */

class SocksLab : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines.clear();
        std::string why = lab_.make();
        if (!why.empty() && lab_.skippable())
            GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        target_ = std::make_unique<Target>(lab_);
        ASSERT_TRUE(target_->ok());
        target_addr_.sin_family = AF_INET;
        target_addr_.sin_port = htons(7000);
        inet_pton(AF_INET, kTargetIp, &target_addr_.sin_addr);
    }
    void TearDown() override
    {
        for (const std::string &l : g_lines)
            EXPECT_EQ(l.find(kPassword), std::string::npos) << l;
        target_.reset();
    }
    /* Runs a dialogue through the proxy on port: the result; peer gets the
     * address the target accepted the connection from. */
    int through(int port, int type, const char *id, const char *pw, std::string *peer)
    {
        int sock = connect_to(loopback(port));
        EXPECT_GE(sock, 0);
        Rfc_socks_route r = route(type, loopback(port), id, pw);
        int rc = rfc_socks_connect(sock, kTargetIp, 7000, &r);
        *peer = "";
        if (rc == 1) {
            *peer = read_line(sock);
            /* The stream is the target's: what goes in comes back. */
            send(sock, "ping\n", 5, MSG_NOSIGNAL);
            EXPECT_EQ(read_line(sock), "ping\n");
        }
        close(sock);
        return rc;
    }
    vogtest::TempDir dir_;
    Lab lab_;
    std::unique_ptr<Target> target_;
    struct sockaddr_in target_addr_ = {};
};

TEST_F(SocksLab, DirectConnectionsComeFromTheClientAddress)
{
    int sock = connect_to(target_addr_);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(read_line(sock), std::string(kClientIp) + "\n");
    close(sock);
}

TEST_F(SocksLab, DantedSocks4AndSocks5)
{
    Daemon danted;
    ASSERT_TRUE(start_danted(danted, dir_, 1080, false)) << vogtest::slurp(dir_.path() + "/danted1080.log");
    for (int type : {RFC_PROXY_SOCKS4, RFC_PROXY_SOCKS5, RFC_PROXY_ANY}) {
        SCOPED_TRACE(type);
        std::string peer;
        EXPECT_EQ(through(1080, type, "", "", &peer), 1);
        EXPECT_EQ(peer, std::string(kProxyOutIp) + "\n");
    }
}

TEST_F(SocksLab, DantedRefusingSocks4)
{
    Daemon danted;
    ASSERT_TRUE(start_danted(danted, dir_, 1080, true)) << vogtest::slurp(dir_.path() + "/danted1080.log");
    std::string peer;
    EXPECT_EQ(through(1080, RFC_PROXY_SOCKS4, "", "", &peer), 0);
    EXPECT_EQ(g_lines.back(), line("socks 4 receive not 0x5A 5b"));
    /* Unspecified type: the proxy hangs up after refusing, SOCKS 5 follows
     * on a new connection. */
    EXPECT_EQ(through(1080, RFC_PROXY_ANY, "", "", &peer), 1);
    EXPECT_EQ(peer, std::string(kProxyOutIp) + "\n");
}

TEST_F(SocksLab, MicrosocksUserNameAndPassword)
{
    Daemon ms;
    ASSERT_TRUE(start_microsocks(ms, dir_, 1081, "alice", kPassword))
        << vogtest::slurp(dir_.path() + "/microsocks.log");
    std::string peer;
    EXPECT_EQ(through(1081, RFC_PROXY_SOCKS5, "alice", kPassword, &peer), 1);
    EXPECT_EQ(peer, std::string(kProxyOutIp) + "\n");
    EXPECT_EQ(through(1081, RFC_PROXY_ANY, "alice", kPassword, &peer), 1);
    EXPECT_EQ(peer, std::string(kProxyOutIp) + "\n");
    g_lines.clear();
    EXPECT_EQ(through(1081, RFC_PROXY_SOCKS5, "alice", "wrong", &peer), 0);
    EXPECT_EQ(g_lines.back(), line("socks 5 id/pw status failure"));
    EXPECT_EQ(through(1081, RFC_PROXY_SOCKS5, "", "", &peer), 0);
}

} // namespace
