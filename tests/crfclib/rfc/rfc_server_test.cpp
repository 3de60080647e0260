/*
 * The RFC layer between processes on loopback: tools/rfc_server driven by
 * tools/rfc_client and by a raw-socket peer with framing code of its own,
 * in single-thread and listener-thread mode.
 */
#include "rfc_testlib.h"
#include "rfc.h"
#include "mtx.h"
#include "estack.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace rfctest;

namespace {

class RfcServer : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        std::vector<std::string> args;
        if (!GetParam().empty())
            args.push_back(GetParam());
        srv = start_server(args);
        ASSERT_FALSE(srv.addr.empty());
    }
    void TearDown() override { stop_server(srv); }
    Server srv;
};

TEST_P(RfcServer, CallsOverTcpAndUdp)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"echo", "hello world"}, 0, "hello world"},
        {{"size", "abcdef"}, 0, "6"},
        {{"fail"}, 0, ""},              /* a failed execution is answered with an empty body */
        {{"nosuch", "x"}, 0, ""},
        {{"callback", "back again"}, 0, "back again"},   /* nested call to the caller */
        {{"echo", "by datagram", "--udp"}, 0, "by datagram"},
        {{"echo", "no limit", "--timeout", "0"}, 0, "no limit"},
        {{"echo", "no answer", "--timeout", "-1"}, 0, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> a = {srv.addr};
        a.insert(a.end(), c.args.begin(), c.args.end());
        ClientResult r = client(a);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST_P(RfcServer, FiftyClientsAtOnce)
{
    std::vector<pid_t> pids;
    std::vector<std::string> files;
    for (int i = 0; i < 50; i++) {
        std::string f = "/tmp/rfccl." + std::to_string(getpid()) + "." + std::to_string(i);
        files.push_back(f);
        pid_t p = fork();
        if (p == 0) {
            FILE *o = freopen(f.c_str(), "w", stdout);
            (void)o;
            std::string t = tool("rfc_client");
            std::string arg = "client " + std::to_string(i);
            execl(t.c_str(), t.c_str(), srv.addr.c_str(), "echo", arg.c_str(), (char *)nullptr);
            _exit(127);
        }
        pids.push_back(p);
    }
    for (int i = 0; i < 50; i++) {
        int st = 0;
        waitpid(pids[i], &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << i;
        FILE *f = fopen(files[i].c_str(), "r");
        char buf[64] = {0};
        if (f) {
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            buf[n] = '\0';
            fclose(f);
        }
        EXPECT_EQ(std::string(buf), "client " + std::to_string(i));
        unlink(files[i].c_str());
    }
}

TEST_P(RfcServer, RawPeerFramesOneByteAtATime)
{
    int fd = peer(srv.port, "fake:1:127.0.0.1");
    ASSERT_GE(fd, 0);
    std::string f = frame(9, "request", "fake:1:127.0.0.1", call_body("echo", "bytewise"));
    for (char c : f) {
        ASSERT_TRUE(put(fd, std::string(1, c)));
        usleep(500);
    }
    std::string reply;
    ASSERT_TRUE(read_frame(fd, reply));
    EXPECT_EQ(frame_id(reply), 9);
    EXPECT_EQ(frame_body(reply), "bytewise");
    /* dispatched once: the next reply is the next call's */
    EXPECT_EQ(raw_call(fd, 10, "echo", "next"), "next");
    close(fd);
}

TEST_P(RfcServer, RawPeerFramesSharingWrites)
{
    /* frames that end and begin inside one write: bytes read past a frame
     * are the next frame's, and a frame held whole in them is served with
     * nothing more arriving on the socket */
    const std::string me = "fake:1:127.0.0.1";
    int fd = peer(srv.port, me);
    ASSERT_GE(fd, 0);
    std::string big(10000, 'x');
    std::string a = frame(21, "request", me, call_body("echo", "first"));
    std::string b = frame(22, "request", me, call_body("echo", "second"));
    std::string c = frame(23, "request", me, call_body("echo", big));
    std::string d = frame(24, "request", me, call_body("echo", "last"));
    ASSERT_TRUE(put(fd, a + b + c.substr(0, 10)));
    usleep(20000);
    ASSERT_TRUE(put(fd, c.substr(10, 5000)));
    usleep(20000);
    ASSERT_TRUE(put(fd, c.substr(5010) + d.substr(0, 20)));
    usleep(20000);
    ASSERT_TRUE(put(fd, d.substr(20)));
    struct Want {
        long id;
        std::string body;
    } wants[] = {{21, "first"}, {22, "second"}, {23, big}, {24, "last"}};
    for (const auto &w : wants) {
        std::string reply;
        ASSERT_TRUE(read_frame(fd, reply)) << w.id;
        EXPECT_EQ(frame_id(reply), w.id);
        EXPECT_EQ(frame_body(reply), w.body) << w.id;
    }
    /* two whole frames in one write and nothing after them */
    ASSERT_TRUE(put(fd, frame(25, "request", me, call_body("echo", "x")) +
                            frame(26, "request", me, call_body("echo", "y"))));
    for (long id : {25L, 26L}) {
        std::string reply;
        ASSERT_TRUE(read_frame(fd, reply)) << id;
        EXPECT_EQ(frame_id(reply), id);
        EXPECT_EQ(frame_body(reply), id == 25 ? "x" : "y");
    }
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, RfcServer, ::testing::Values(std::string(""), std::string("--threads")),
                         [](const auto &info) { return info.param.empty() ? "single" : "threads"; });

/* A server in each way of writing: blocking sockets, non-blocking ones,
 * listener threads. */
class RfcOutput : public RfcServer {
protected:
    const std::string arg = std::string(1000 * 1000, 'r');
};

/* Five replies of 1,000,000 bytes: more than the system's send buffer
 * holds for a peer that reads nothing, and within what the server keeps
 * for it. */
TEST_P(RfcOutput, PeerThatNeverReadsStallsNobody)
{
    const std::string me = "slow:1:127.0.0.1";
    int slow = slow_peer(srv.port, me);
    ASSERT_GE(slow, 0);
    for (long id = 1; id <= 5; id++)
        ASSERT_TRUE(put(slow, frame(id, "request", me, call_body("echo", arg)))) << id;
    int fd = peer(srv.port, "prompt:2:127.0.0.1");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(raw_call(fd, 9, "echo", "prompt", "prompt:2:127.0.0.1"), "prompt");
    /* reading at last, the slow peer gets every reply, in order: its
     * connection was kept while the other client was served */
    for (long id = 1; id <= 5; id++) {
        std::string f;
        ASSERT_TRUE(read_frame(slow, f)) << id;
        EXPECT_EQ(frame_id(f), id);
        EXPECT_TRUE(frame_body(f) == arg) << id;
    }
    close(slow);
    close(fd);
}

TEST_P(RfcOutput, OutputPastItsBoundDropsTheConnection)
{
    const std::string me = "flood:1:127.0.0.1";
    int slow = slow_peer(srv.port, me);
    ASSERT_GE(slow, 0);
    /* 16 MB of replies that are never read: the connection goes once more
     * than 4 MB wait behind the one being written */
    std::thread flood([&] {
        for (long id = 1; id <= 16; id++)
            if (!put(slow, frame(id, "request", me, call_body("echo", arg))))
                break;
    });
    int fd = peer(srv.port, "prompt:2:127.0.0.1");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(raw_call(fd, 9, "echo", "prompt", "prompt:2:127.0.0.1"), "prompt");
    flood.join();
    EXPECT_TRUE(closed(slow));
    close(slow);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, RfcOutput,
                         ::testing::Values(std::string(""), std::string("--noblock"), std::string("--threads")),
                         [](const auto &info) { return info.param.empty() ? "blocking" : info.param.substr(2); });

/* The same drop in every mode: once, for its 30 s. */
TEST(RfcOutputStall, OutputThatDoesNotMoveDropsTheConnection)
{
    Server srv = start_server();
    ASSERT_FALSE(srv.addr.empty());
    const std::string me = "stuck:1:127.0.0.1";
    const std::string arg(1000 * 1000, 's');
    int slow = slow_peer(srv.port, me);
    ASSERT_GE(slow, 0);
    for (long id = 1; id <= 5; id++)
        ASSERT_TRUE(put(slow, frame(id, "request", me, call_body("echo", arg)))) << id;
    /* nothing is read (reading would move the output): after 30 s the
     * connection goes as a write that would block */
    const std::string dropped = "write would block to socket";
    std::string text;
    for (int i = 0; i < 600 && text.find(dropped) == std::string::npos; i++) {
        usleep(100000);
        std::ifstream err(srv.errfile);
        text.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(text.find(dropped), std::string::npos) << text;
    /* what the system had taken still comes, then the end */
    int whole = 0;
    std::string f;
    while (whole < 5 && read_frame(slow, f))
        whole++;
    EXPECT_LT(whole, 5);
    close(slow);
    stop_server(srv);
}

class RfcWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        srv = start_server();
        ASSERT_FALSE(srv.addr.empty());
    }
    void TearDown() override { stop_server(srv); }
    void still_serves()
    {
        int fd = peer(srv.port, "check:1:127.0.0.1");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(raw_call(fd, 77, "echo", "alive", "check:1:127.0.0.1"), "alive");
        close(fd);
    }
    Server srv;
};

TEST_F(RfcWire, BadFramesCloseTheirConnection)
{
    std::string header = "1,,0,request,rfc,f:1:127.0.0.1;";
    char len[16];
    snprintf(len, sizeof len, "%08zu", header.size());
    std::string no_body = std::string("!RFC!,") + len + ";" + header;   /* nothing after the ";" */
    std::string no_seps = std::string("!RFC!,00000005;abcd") + std::string(1, '\0');
    const std::string cases[] = {
        "!RFX!,00000010;0123456789",
        "!RFC!,00000000;",
        "!RFC!,100000000;xx",
        no_body,
        no_seps,
    };
    for (const auto &c : cases) {
        int fd = peer(srv.port, "f:1:127.0.0.1");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(put(fd, c));
        EXPECT_TRUE(closed(fd)) << c.substr(0, 15);
        close(fd);
    }
    still_serves();
}

TEST_F(RfcWire, AnnouncedHugeFrameCostsNothing)
{
    long before = rss_kb(srv.pid);
    int fd = peer(srv.port, "huge:1:127.0.0.1");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(put(fd, "!RFC!,99999999;" + std::string(20, 'x')));
    still_serves();   /* the parked frame stalls nobody */
    long after = rss_kb(srv.pid);
    EXPECT_LT(after - before, 16 * 1024) << before << " -> " << after;
    close(fd);
    still_serves();
}

TEST_F(RfcWire, PeerAddressLimits)
{
    const std::string tail = ":1:127.0.0.1";
    std::string a511 = std::string(511 - tail.size(), 'h') + tail;
    std::string a512 = std::string(512 - tail.size(), 'h') + tail;
    int fd = peer(srv.port, a511);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(raw_call(fd, 3, "echo", "long name", a511), "long name");
    close(fd);
    const std::string refused[] = {
        addr_msg(a512),
        "!RFC_ADDRESS!00000000;",
        "!RFC_ADDRESS!00000613;" + std::string(613, 'a'),
        "!RFC_ADDRESX!00000010;0123456789",
        addr_msg("nocolon"),
    };
    for (const auto &m : refused) {
        int r = raw_connect(srv.port);
        ASSERT_GE(r, 0);
        ASSERT_TRUE(put(r, m));
        EXPECT_TRUE(closed(r)) << m.substr(0, 22);
        close(r);
    }
    still_serves();
}

TEST_F(RfcWire, WhatIsNotAnsweredAndWhatIs)
{
    int fd = peer(srv.port, "f:1:127.0.0.1");
    ASSERT_GE(fd, 0);
    /* protocol other than rfc, a ping and a request with id 0: no reply */
    ASSERT_TRUE(put(fd, frame(4, "request", "f:1:127.0.0.1", call_body("echo", "x"), "xyz")));
    ASSERT_TRUE(put(fd, frame(0, "ping", "f:1:127.0.0.1", "")));
    ASSERT_TRUE(put(fd, frame(0, "request", "f:1:127.0.0.1", call_body("echo", "y"))));
    /* a call body without its four commas is refused, and answered empty */
    ASSERT_TRUE(put(fd, frame(6, "request", "f:1:127.0.0.1", "0atest")));
    std::string f;
    ASSERT_TRUE(read_frame(fd, f));
    EXPECT_EQ(frame_id(f), 6);
    EXPECT_EQ(frame_body(f), "");
    EXPECT_EQ(raw_call(fd, 7, "echo", "z"), "z");
    close(fd);
}

/* The kind field of a frame's header. */
std::string frame_kind(const std::string &f)
{
    size_t a = f.find(',', 15), b = a == std::string::npos ? a : f.find(',', a + 1);
    size_t c = b == std::string::npos ? b : f.find(',', b + 1), d = c == std::string::npos ? c : f.find(',', c + 1);
    return d == std::string::npos ? "" : f.substr(c + 1, d - c - 1);
}

TEST_F(RfcWire, NestedCallbacksStopAtTheBound)
{
    /* each echo the server's callback asks of us is answered with another
     * callback request, until the server answers one of them */
    const std::string me = "deep:1:127.0.0.1";
    int fd = peer(srv.port, me);
    ASSERT_GE(fd, 0);
    long next = 1;
    ASSERT_TRUE(put(fd, frame(next, "request", me, call_body("callback", "level"))));
    std::vector<long> echoes;   /* the server's requests, outermost first */
    std::string f;
    for (;;) {
        ASSERT_TRUE(read_frame(fd, f)) << "server gone at depth " << echoes.size();
        if (frame_kind(f) != "request")
            break;
        echoes.push_back(frame_id(f));
        ASSERT_LE(echoes.size(), 20000u);
        ASSERT_TRUE(put(fd, frame(++next, "request", me, call_body("callback", "level"))));
    }
    EXPECT_EQ(frame_kind(f), "reply");
    EXPECT_EQ(frame_id(f), next);
    EXPECT_EQ(frame_body(f), "");
    EXPECT_EQ(echoes.size(), (size_t)RFC_MAX_NESTED_REQUESTS);
    /* answered innermost first, each echo completes its callback */
    for (size_t i = echoes.size(); i-- > 0;) {
        ASSERT_TRUE(put(fd, frame(echoes[i], "reply", me, "level " + std::to_string(i))));
        ASSERT_TRUE(read_frame(fd, f)) << i;
        EXPECT_EQ(frame_id(f), (long)i + 1);
        EXPECT_EQ(frame_body(f), "level " + std::to_string(i));
    }
    close(fd);
    EXPECT_TRUE(alive(srv));
    still_serves();
}

TEST_F(RfcWire, TimeRunningOut)
{
    ClientResult r = client({srv.addr, "sleep", "2", "--timeout", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(client({srv.addr, "echo", "after"}).out, "after");
}

} // namespace

namespace {

/* A server of the test's own, in a child with a low descriptor limit:
 * when accept runs out of descriptors the listen socket leaves the mask,
 * waiting peers are not served, and a freed connection brings it back. */
TEST(RfcLimits, OutOfDescriptorsStopsAndResumesAccepting)
{
    int pfd[2];
    ASSERT_EQ(pipe(pfd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pfd[0]);
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = 16;
        setrlimit(RLIMIT_NOFILE, &rl);
        Rfc_set_exec_func([](int mtx, char *body, int len, char **res, int *rlen) {
            *res = (char *)Mtx_alloc(mtx, 3);
            memcpy(*res, "ok", 3);
            *rlen = 2;
            return 1;
        });
        if (Rfc_init(0, 0, 200) != 1 || Rfc_listen(nullptr, nullptr, nullptr) != 1)
            _exit(1);
        int port = Rfc_get_addr_port(Rfc_get_self());
        if (write(pfd[1], &port, sizeof port) != sizeof port)
            _exit(1);
        for (;;)
            Rfc_event_wait(RFC_ANY_EVENT, 0, 0);
    }
    close(pfd[1]);
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    int port = 0;
    ASSERT_EQ(read(pfd[0], &port, sizeof port), (ssize_t)sizeof port);
    close(pfd[0]);
    std::vector<int> peers;
    int waiting = -1;
    for (int i = 0; i < 20 && waiting < 0; i++) {
        std::string a = "p" + std::to_string(i) + ":" + std::to_string(100 + i) + ":127.0.0.1";   /* all different */
        int fd = peer(port, a);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(put(fd, frame(i + 1, "request", a, call_body("echo", "x"))));
        std::string f;
        if (read_frame(fd, f, 2000))
            peers.push_back(fd);
        else
            waiting = fd;   /* not accepted: no descriptor left */
    }
    ASSERT_GE(waiting, 0) << "every peer was served: " << peers.size();
    EXPECT_GT(peers.size(), 3u);
    close(peers[0]);   /* frees a descriptor and a connection */
    std::string f;
    EXPECT_TRUE(read_frame(waiting, f));
    EXPECT_EQ(frame_body(f), "ok");
    for (size_t i = 1; i < peers.size(); i++)
        close(peers[i]);
    close(waiting);
}

} // namespace

namespace {

/* Out of memory while frames arrive, in a child that is server and peers at
 * once: the layer serves pass by pass, its allocations failing through the
 * contexts' hook while the peers go on. */
struct MemServer {
    int port = 0;
    int udp = -1;             /* a datagram peer */
    std::string udp_addr;

    MemServer()
    {
        Rfc_set_exec_func([](int mtx, char *body, int len, char **res, int *rlen) {
            int nores, type, alen;
            char *module, *function, *spare, *user, *args;
            if (!Rfc_parse_body(body, len, &nores, &type, &module, &function, &spare, &user, &args, &alen))
                return 0;
            int n = alen > 0 ? alen - 1 : 0;
            *res = (char *)Mtx_alloc(mtx, (size_t)n + 1);
            if (*res == nullptr)
                return 0;
            memcpy(*res, args, n);
            (*res)[n] = '\0';
            *rlen = n;
            return 1;
        });
        if (Rfc_init(0, 0, 200) != 1 || Rfc_listen(nullptr, nullptr, nullptr) != 1)
            _exit(90);
        port = Rfc_get_addr_port(Rfc_get_self());
        int uport = 0;
        udp = udp_socket(uport);
        udp_addr = "u:" + std::to_string(uport) + ":127.0.0.1";
    }
    /* Serving passes until fd has something to read (at most about 2 s). */
    static bool serve_until(int fd)
    {
        for (int i = 0; i < 200; i++) {
            Rfc_event_wait(RFC_ANY_EVENT, 0, RFC_NOWAIT);
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0)
                return true;
        }
        return false;
    }
    static void passes(int n)
    {
        for (int i = 0; i < n; i++) {
            Rfc_event_wait(RFC_ANY_EVENT, 0, RFC_NOWAIT);
            usleep(2000);
        }
    }
    /* A connected peer, accepted. */
    int connected(const std::string &address)
    {
        int before = Rfc_num_conns();
        int fd = peer(port, address);
        for (int i = 0; fd >= 0 && i < 200 && Rfc_num_conns() == before; i++)
            passes(1);
        return fd;
    }
    /* One echo over a connection: the reply body or "<none>". */
    static std::string echo(int fd, long id, const std::string &me, const std::string &arg)
    {
        std::string f;
        if (!put(fd, frame(id, "request", me, call_body("echo", arg))) || !serve_until(fd) || !read_frame(fd, f, 100))
            return "<none>";
        return frame_id(f) == id ? frame_body(f) : "<wrong id>";
    }
    void send_datagram(long id, const std::string &arg)
    {
        std::string f = frame(id, "request", udp_addr, call_body("echo", arg));
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        sendto(udp, f.data(), f.size(), 0, (struct sockaddr *)&sa, sizeof sa);
    }
    std::string datagram_echo(long id, const std::string &arg)
    {
        send_datagram(id, arg);
        char buf[2000];
        if (!serve_until(udp))
            return "<none>";
        ssize_t n = recv(udp, buf, sizeof buf, 0);
        std::string f(buf, n > 0 ? n : 0);
        return frame_id(f) == id ? frame_body(f) : "<wrong id>";
    }
};

TEST(RfcMemory, ParkingWithoutMemoryKeepsTheMessageBuffer)
{
    /* a frame parks while no allocation succeeds; then the next read goes
     * into the message buffer: a new peer's address, a datagram or another
     * connection's frame */
    for (const char *what : {"accept", "datagram", "frame"}) {
        int st = in_child([what] {
            MemServer m;
            const std::string a = "a:1:127.0.0.1", c = "c:3:127.0.0.1";
            int fa = m.connected(a), fc = m.connected(c);
            if (fa < 0 || fc < 0 || MemServer::echo(fa, 1, a, "warm") != "warm" ||
                MemServer::echo(fc, 1, c, "warm") != "warm")
                return 91;
            std::string parked = frame(2, "request", a, call_body("echo", "parked"));
            put(fa, parked.substr(0, 20));
            Mtx_fail_nth(1, -1);
            MemServer::passes(3);
            if (std::string(what) == "accept")
                peer(m.port, "b:2:127.0.0.1");
            else if (std::string(what) == "datagram")
                m.send_datagram(5, "lost");
            else
                put(fc, frame(2, "request", c, call_body("echo", "later")));
            MemServer::passes(3);
            Mtx_fail_nth(0, 0);
            /* nothing of the parked frame was lost, and everyone is served */
            std::string f;
            if (!put(fa, parked.substr(20)) || !MemServer::serve_until(fa) || !read_frame(fa, f, 100) ||
                frame_id(f) != 2 || frame_body(f) != "parked")
                return 92;
            if (std::string(what) == "frame" &&
                (!MemServer::serve_until(fc) || !read_frame(fc, f, 100) || frame_body(f) != "later"))
                return 93;
            int fb = m.connected("b2:4:127.0.0.1");
            if (MemServer::echo(fb, 1, "b2:4:127.0.0.1", "new") != "new" || m.datagram_echo(6, "udp") != "udp" ||
                MemServer::echo(fa, 3, a, "after") != "after")
                return 94;
            return 0;
        });
        EXPECT_EQ(st, 0) << what;
    }
}

TEST(RfcMemory, BodyThatCannotGrowKeepsItsBytes)
{
    int st = in_child([] {
        MemServer m;
        const std::string a = "a:1:127.0.0.1";
        int fa = m.connected(a);
        if (fa < 0 || MemServer::echo(fa, 1, a, "warm") != "warm")
            return 91;
        /* more than the message buffer holds: it must grow while the body
         * arrives, and cannot */
        std::string big(10000, 'x');
        for (size_t i = 0; i < big.size(); i += 7)
            big[i] = (char)('a' + i % 26);
        std::string x = frame(2, "request", a, call_body("echo", big));
        put(fa, x.substr(0, 5000));
        Mtx_fail_nth(1, -1);
        MemServer::passes(3);
        Mtx_fail_nth(0, 0);
        put(fa, x.substr(5000) + frame(3, "request", a, call_body("echo", "next")));
        for (long id : {2L, 3L}) {
            std::string f;
            if (!MemServer::serve_until(fa) || !read_frame(fa, f, 1000) || frame_id(f) != id)
                return 92;
            if (frame_body(f) != (id == 2 ? big : "next"))
                return 93;
        }
        return 0;
    });
    EXPECT_EQ(st, 0);
}

/* A server of the test's own, in a child, with the test's peers in the
 * same process: a connection that never sends its address does not hold
 * up another client, and is closed at its deadline with 6537. */
class RfcAccept : public ::testing::TestWithParam<bool> {};

TEST_P(RfcAccept, SilentConnectionStallsNobody)
{
    bool threads = GetParam();
    int rc = in_child([threads] {
        if (threads)
            setenv("RFC_MULTI_RECV_THR", "1", 1);
        Rfc_set_exec_func([](int mtx, char *body, int len, char **res, int *rlen) {
            *res = (char *)Mtx_alloc(mtx, 3);
            memcpy(*res, "ok", 3);
            *rlen = 2;
            return 1;
        });
        if (Rfc_init(0, 0, 200) != 1 || Rfc_listen(nullptr, nullptr, nullptr) != 1)
            return 1;
        int port = Rfc_get_addr_port(Rfc_get_self());
        auto readable = [](int fd) {
            struct pollfd p = {fd, POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        };
        int silent = raw_connect(port);   /* accepted first */
        int fd = peer(port, "prompt:2:127.0.0.1");
        if (silent < 0 || fd < 0 || !put(fd, frame(5, "request", "prompt:2:127.0.0.1", call_body("x", ""))))
            return 2;
        estk_ring_clear();
        for (int i = 0; i < 30 && !readable(fd); i++)
            Rfc_event_wait(RFC_ANY_EVENT, 0, 1);
        std::string f;
        if (!read_frame(fd, f, 1000) || frame_body(f) != "ok")
            return 3;
        if (readable(silent) || estk_last_code() == 6537)
            return 4;   /* closed before the other client was served */
        for (int i = 0; i < 30 && !readable(silent); i++)
            Rfc_event_wait(RFC_NO_CONN, 0, 1);
        if (!closed(silent, 0))
            return 5;
        ESTK_ENTRY e;
        for (int i = 0; estk_ring_get(i, &e); i++)
            if (e.code == 6537)
                return 0;
        return 6;
    });
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RfcAccept, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "threads" : "single"; });

} // namespace
