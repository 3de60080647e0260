/*
 * The RFC layer inside one process: addresses, call bodies, the frame on
 * the wire, datagram limits, the reply store, the connection table, the
 * firewall settings, initialisation, SIGUSR2, listener-thread slots and
 * calls with large bodies and duplicated replies.
 */
#include "rfc.h"
#include "esd_msg.h"
#include "estack.h"
#include "mtx.h"
#include "Env.h"
#include "../../../crfclib/src/tnc/rfc_int.h"
#include "rfc_testlib.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using namespace rfctest;

namespace {

// The layer's state belongs to the whole process, so tests here share one initialisation, and
// those that need other settings run in in_child. It returns void because ASSERT_EQ leaves the
// function with a plain return.
void init_once()
{
    static bool done = false;
    if (!done) {
        ASSERT_EQ(Rfc_init(0, 0, 200), 1);
        done = true;
    }
}

// Searches the whole error ring, for cases where more entries may follow the expected one and
// estk_last_code would miss it.
bool pushed(int code)
{
    ESTK_ENTRY e;
    for (int i = 0; estk_ring_get(i, &e); i++)
        if (e.code == code)
            return true;
    return false;
}

TEST(RfcAddr, IpTextsAndSplitting)
{
    struct {
        const char *text;
        int ok;
    } ips[] = {{"10.0.0.1", 1}, {"999.1.22.333", 1}, {"10.0.0", 0}, {"10..0.1", 0}, {".10.0.0.1", 0},
               {"10.0.0.", 0}, {"10.0.0.1.5", 0}, {"", 0}};
    for (const auto &c : ips)
        EXPECT_EQ(is_ip_addr(c.text), c.ok) << c.text;

    char host_form[] = "h1:5000:10.0.0.1:10.1.1.1";
    // One slot more than RFC_MAX_IPS, for the null pointer that ends the list.
    char *list[RFC_MAX_IPS + 1], *host;
    int port;
    ASSERT_EQ(parse_rfc_address(host_form, list, &port, &host), 1);
    EXPECT_STREQ(host, "h1");
    EXPECT_EQ(port, 5000);
    EXPECT_STREQ(list[0], "10.0.0.1");
    EXPECT_STREQ(list[1], "10.1.1.1");
    EXPECT_EQ(list[2], nullptr);

    // An address that starts with an IP has no host: host comes back null and the leading IP
    // becomes the first of the list, ahead of those behind the port.
    char ip_form[] = "10.0.0.1:6000:10.2.2.2";
    ASSERT_EQ(parse_rfc_address(ip_form, list, &port, &host), 1);
    EXPECT_EQ(host, nullptr);
    EXPECT_STREQ(list[0], "10.0.0.1");
    EXPECT_STREQ(list[1], "10.2.2.2");

    std::string forty = "h:1";
    for (int i = 0; i < 40; i++)
        forty += ":10.0.0." + std::to_string(i);
    // The parser takes a writable, terminated buffer, so the string is copied.
    std::vector<char> buf(forty.begin(), forty.end());
    buf.push_back('\0');
    EXPECT_EQ(parse_rfc_address(buf.data(), list, &port, &host), 0);   /* never past the room of 39 */

    // A word without a port gives -1. For an address that starts with an IP the host text is "",
    // unlike the null from parse_rfc_address.
    EXPECT_EQ(Rfc_get_addr_port("self"), -1);
    EXPECT_EQ(Rfc_get_addr_port("h:77:1.2.3.4"), 77);
    EXPECT_STREQ(Rfc_get_addr_host("h1:5:1.2.3.4"), "h1");
    EXPECT_STREQ(Rfc_get_addr_host("1.2.3.4:5"), "");
    // The reverse of the parsing: with a host all IPs follow the port; without one the first IP
    // takes the host's place and is not repeated. The caller frees the result.
    char *one[] = {(char *)"10.0.0.1", (char *)"10.1.1.1", nullptr};
    char *a = create_rfc_address(one, 5000, "h1");
    EXPECT_STREQ(a, "h1:5000:10.0.0.1:10.1.1.1");
    free(a);
    a = create_rfc_address(one, 5000, nullptr);
    EXPECT_STREQ(a, "10.0.0.1:5000:10.1.1.1");
    free(a);
}

TEST(RfcAddr, Equality)
{
    struct {
        const char *a, *b;
        int eq;
    } cases[] = {
        {"h1:5000:10.0.0.1:10.1.1.1", "10.1.1.1:5000", 1},
        {"h1:5000:10.0.0.1:10.1.1.1", "h1:5000", 1},
        {"h1:5000:10.0.0.1", "h1:5001:10.0.0.1", 0},
        {"h1:5000:10.0.0.1", "h2:5000:10.9.9.9:10.0.0.1", 1},
        {"h1:5000:10.0.0.1", "h2:5000:10.0.0.2", 0},
        {"self", "self", 1},
        {"self", "master", 0},
        {"self", "h1:5000", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Rfc_addrs_equal(c.a, c.b), c.eq) << c.a << " / " << c.b;
    EXPECT_EQ(Rfc_addrs_equal(nullptr, nullptr), 1);
    EXPECT_EQ(Rfc_addrs_equal("a:1", nullptr), 0);
}

TEST(RfcBody, MakeAndParse)
{
    // Privilege and user are set to known values first, so that the expected text does not depend
    // on what ran earlier in the process. Type 2 is written as the letter c.
    Rfc_set_active_privilege(0);
    Rfc_set_perm_user("");
    EXPECT_STREQ(Rfc_make_body(0, 2, "router", "locate_new"), "0crouter,locate_new,0,,");

    // "1" is the flag, "b" is type 1, then come module, function, privilege 7, user and arguments.
    // The privilege has no output parameter: it becomes the active privilege, checked below.
    std::string b = "1btest,echo,7,alice,ARGS";
    std::vector<char> body(b.begin(), b.end());
    body.push_back('\0');
    int flag, type, alen;
    char *module, *function, *spare, *user, *args;
    ASSERT_EQ(Rfc_parse_body(body.data(), (int)b.size(), &flag, &type, &module, &function, &spare, &user, &args,
                             &alen), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(type, 1);
    EXPECT_STREQ(module, "test");
    EXPECT_STREQ(function, "echo");
    EXPECT_STREQ(spare, "");
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(args, "ARGS");
    EXPECT_EQ(alen, 5);   /* counts the terminator behind the arguments */
    EXPECT_EQ(Rfc_get_active_privilege(), 7);

    /* an older protocol's body: a letter where the privilege stands */
    std::string old = "0amod,fun,x,u,";
    std::vector<char> ob(old.begin(), old.end());
    ob.push_back('\0');
    vogtest::Capture err(2);
    ASSERT_EQ(Rfc_parse_body(ob.data(), (int)old.size(), &flag, &type, &module, &function, &spare, &user, &args,
                             &alen), 1);
    // The old form is accepted with a warning. Its "x" is no privilege, so the 7 of the body
    // before stays active.
    EXPECT_NE(err.text().find("Warning -- obsolete RFC protocol detected (mod:fun)!!"), std::string::npos);
    EXPECT_EQ(Rfc_get_active_privilege(), 7);

    /* from a peer, without its commas: refused */
    char bad[] = "0atest,echo";
    // Cleared so that the code found below must come from this call.
    estk_ring_clear();
    EXPECT_EQ(Rfc_parse_body(bad, (int)strlen(bad), &flag, &type, &module, &function, &spare, &user, &args, &alen),
              0);
    EXPECT_EQ(estk_last_code(), 6504);
    // Setting a role takes the active privilege back from 7 to 0.
    Rfc_set_perm_role("r");
    EXPECT_EQ(Rfc_get_active_privilege(), 0);
}

/* A UDP sink of the test: its address and socket. */
static int udp_sink(std::string &addr)
{
    int port = 0;
    int fd = udp_socket(port);
    addr = "127.0.0.1:" + std::to_string(port);
    return fd;
}

TEST(RfcFrame, BytesOnTheWireAndDatagramLimit)
{
    init_once();
    std::string sink;
    // The sink is a plain socket of the test with no connection in the layer, so the message goes
    // out as one datagram and its bytes can be compared whole. The result for that is 2.
    int fd = udp_sink(sink);
    ASSERT_EQ(rfc_send_msg(sink.c_str(), "", 0, "request", "rfc", "abc", 3, 7, 1), 2);
    char buf[2000];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    std::string header = std::string("7,,0,request,rfc,") + Rfc_get_self();
    char len[16];
    // The 5 are the ";" behind the header, the three bytes of "abc" and the closing NUL.
    snprintf(len, sizeof len, "%08zu", header.size() + 5);
    std::string expect = std::string("!RFC!,") + len + ";" + header + ";abc" + std::string(1, '\0');
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), expect);

    /* a request expecting a reply takes the next id */
    long before = Rfc_last_msgid();
    ASSERT_EQ(rfc_send_msg(sink.c_str(), "", 0, "request", "rfc", "", 0, 0, 0), 2);
    EXPECT_EQ(Rfc_last_msgid(), before + 1);
    n = recv(fd, buf, sizeof buf, 0);

    // All bytes but the body: 15 up to the length's ";", the header, and 2 for its ";" and the
    // NUL. With an own address of 20 characters that is 15 + 17 + 20 + 2 = 54, which leaves a body
    // of 1346 to reach exactly 1400.
    int overhead = (int)(15 + std::string("0,,0,request,rfc,").size() + strlen(Rfc_get_self()) + 2);
    std::string body(1400 - overhead, 'b');
    ASSERT_EQ(rfc_send_msg(sink.c_str(), "", 0, "request", "rfc", body.c_str(), (int)body.size(), 0, 1), 2);
    n = recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(n, 1400);
    // One byte more makes 1401, which is refused with 6550 instead of being cut or split.
    body += "b";
    estk_ring_clear();
    EXPECT_EQ(rfc_send_msg(sink.c_str(), "", 0, "request", "rfc", body.c_str(), (int)body.size(), 0, 1), 0);
    EXPECT_EQ(estk_last_code(), 6550);
    // "broadcast" is not accepted as a destination here.
    EXPECT_EQ(rfc_send_msg("broadcast", "", 0, "request", "rfc", "", 0, 0, 1), 0);
    EXPECT_EQ(estk_last_code(), 6532);
    close(fd);
}

TEST(RfcReply, StoreAndTake)
{
    init_once();
    ASSERT_EQ(rfc_save_reply(4242, "x", "nobody waits", 12), 1);   /* dropped */
    EXPECT_EQ(rfc_count_replies("", 4242), 0);
    // Opens id 31 for replies. Without this step a reply is dropped although saving it still
    // returns 1, as with 4242 above.
    ASSERT_EQ(rfc_allow_replies("a:1", 31), 1);
    int done = 0;
    // Id 0 stands for no awaited reply, so done must stay 0.
    rfc_check_replies("", 0, &done);
    EXPECT_EQ(done, 0);
    rfc_check_replies("", 31, &done);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(rfc_save_reply(31, "a:1", "older", 5), 1);
    ASSERT_EQ(rfc_save_reply(31, "a:1", "newer", 5), 1);
    rfc_check_replies("", 31, &done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(rfc_count_replies("", 31), 2);
    int len = 0;
    // The newest reply comes out first, and taking one removes it from the count.
    char *r = rfc_get_reply("", 31, &len);
    EXPECT_STREQ(r, "newer");
    // A reply taken from the store belongs to the taker and goes back to Rfc_mtxid, not to free.
    Mtx_free(Rfc_mtxid, r);
    r = rfc_get_reply("", 31, &len);
    EXPECT_STREQ(r, "older");
    Mtx_free(Rfc_mtxid, r);
    EXPECT_EQ(rfc_count_replies("", 31), 0);
    ASSERT_EQ(rfc_allow_replies("a:1", 32), 1);
    ASSERT_EQ(rfc_save_reply(32, "a:1", "one", 3), 1);
    // Replies nobody took are removed together, so the count falls to 0.
    EXPECT_EQ(rfc_delete_replies("", 32), 1);
    EXPECT_EQ(rfc_count_replies("", 32), 0);
}

std::vector<std::string> events;
// The callback handed to rfc_new_conn. It notes the id given at registration with the event, so
// the order across connections can be checked.
int record(void *id, const char *addr, const char *event)
{
    events.push_back(std::string((const char *)id) + ":" + event);
    return 1;
}

// A real connected descriptor without any network. The other end stays open, so no end of stream
// shows on this one.
int sockpair_end()
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    return sv[0];
}

TEST(RfcConn, RegisterReplaceAndPortLists)
{
    init_once();
    events.clear();
    // Earlier tests in the same process may have left connections, so counts are compared with
    // this base.
    int base = Rfc_num_conns();
    ASSERT_EQ(rfc_new_conn("h1:5000:10.0.0.1", sockpair_end(), record, (void *)"first"), 1);
    // The short and the full form are equal addresses and must lead to the same entry; the next
    // check rules out that both were simply not found.
    EXPECT_EQ(fetch_connection("10.0.0.1:5000"), fetch_connection("h1:5000:10.0.0.1"));
    EXPECT_NE(fetch_connection("10.0.0.1:5000"), 0);
    /* an equal address displaces the older connection */
    ASSERT_EQ(rfc_new_conn("h2:5000:10.0.0.1", sockpair_end(), record, (void *)"second"), 1);
    // The displaced connection hears both events in this order, and the new one hears nothing. The
    // count rises by one in all, since the second took the first one's place.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "first:dropped");
    EXPECT_EQ(events[1], "first:lost");
    EXPECT_EQ(Rfc_num_conns(), base + 1);
    ASSERT_EQ(rfc_new_conn("h3:5000:10.0.0.3", sockpair_end(), record, (void *)"third"), 1);
    ASSERT_EQ(rfc_new_conn("h4:5000:10.0.0.4", sockpair_end(), record, (void *)"fourth"), 1);
    // The port's entry is a tab-separated list in order of registration. Removing the middle
    // address keeps its neighbours, and the entry goes away with its last address.
    EXPECT_STREQ((const char *)Htbl_fetch(Rfc_porttbl, "5000"), "h2:5000:10.0.0.1\th3:5000:10.0.0.3\th4:5000:10.0.0.4");
    EXPECT_EQ(Rfc_free_conn("h3:5000:10.0.0.3"), 1);
    EXPECT_STREQ((const char *)Htbl_fetch(Rfc_porttbl, "5000"), "h2:5000:10.0.0.1\th4:5000:10.0.0.4");
    // Freeing an address that is not connected counts as success.
    EXPECT_EQ(Rfc_free_conn("nobody:5000:1.1.1.1"), 1);
    EXPECT_EQ(Rfc_free_conn("h2:5000:10.0.0.1"), 1);
    EXPECT_EQ(Rfc_free_conn("h4:5000:10.0.0.4"), 1);
    EXPECT_EQ(Htbl_fetch(Rfc_porttbl, "5000"), 0u);
    EXPECT_EQ(Rfc_num_conns(), base);
    /* no colon, too long: refused */
    EXPECT_EQ(rfc_new_conn("nocolon", sockpair_end(), nullptr, nullptr), 0);
    EXPECT_EQ(rfc_new_conn(std::string(600, 'a').append(":1").c_str(), sockpair_end(), nullptr, nullptr), 0);
}

TEST(RfcConn, TableGrowsUpToTheDescriptorLimit)
{
    struct {
        // The table grows by half, at least by one, up to the descriptor limit: 40 becomes 60, 50
        // would become 75 but stops at 64, and 1 becomes 2. At 64 there is no room left, which
        // gives 6531.
        int slots, grown, code;
    } cases[] = {{40, 60, 0}, {50, 64, 0}, {64, 64, 6531}, {1, 2, 0}};
    for (const auto &c : cases) {
        // In a child, because both the table and the lowered limit would stay with the process.
        // The codes 10 to 13 tell which step failed.
        int rc = in_child([&] {
            if (Rfc_init(0, 0, c.slots) != 1)
                return 10;
            struct rlimit rl;
            getrlimit(RLIMIT_NOFILE, &rl);
            // Lowered after the initialisation, so that it is the growth that meets the limit.
            rl.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &rl);
            estk_ring_clear();
            int ok = rfc_alloc_conn();
            if (ok != (c.code == 0))
                return 11;
            if (Rfc_table_size() != c.grown)
                return 12;
            if (c.code && estk_last_code() != c.code)
                return 13;
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.slots;
    }
}

TEST(RfcConn, SocketsStayOutOfChildProcesses)
{
    /* the listen and datagram sockets, an outgoing and an accepted
     * connection, then a shell command as the load driver runs one: the
     * command lists its descriptors */
    vogtest::TempDir t;
    // The directory belongs to the parent, so the listing is still there once the child has ended.
    std::string listing = t.path() + "/fds";
    EXPECT_EQ(in_child([&] {
        if (Rfc_init(0, 0, 50) != 1 || Rfc_listen(nullptr, nullptr, nullptr) != 1)
            return 1;
        int port = Rfc_get_addr_port(Rfc_get_self());
        int raw = peer(port, "fake:1:127.0.0.1");
        if (raw < 0)
            return 2;
        // Accepting happens inside the event wait, so up to 50 rounds are run until the raw peer
        // counts as a connection.
        for (int i = 0; i < 50 && Rfc_num_conns() == 0; i++)
            Rfc_event_wait(RFC_ANY_EVENT, 0, 1);
        if (Rfc_num_conns() == 0)
            return 3;
        int out = rfc_newsocket(SOCK_STREAM, 0);
        if (out < 0)
            return 4;
        close(raw);   /* the peer's end is the test's own */
        // $$ is the shell's own process id, so the listing shows what the shell inherited.
        std::string cmd = "ls -l /proc/$$/fd/ > " + listing;
        if (system(cmd.c_str()) != 0)
            return 5;
        close(out);
        return 0;
    }), 0);
    std::string fds = vogtest::slurp(listing);
    // An empty listing would pass the next check without proving anything. In /proc a socket's
    // link target begins with "socket:".
    EXPECT_FALSE(fds.empty());
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST(RfcProxy, FirewallSettingsFile)
{
    // The keyword may follow other text and may be all upper or all lower case, but not mixed. The
    // fields are what the colons separate to the end of the line: "socks5:a:1 SOCKS4:b:2" gives
    // host a, port 1, id b and password 2. Without a port the type stays 0.
    struct {
        const char *line;
        int type;
        const char *host;
        int port;
        const char *id, *password;
    } cases[] = {
        {"SOCKS5:proxy.example:1080:joe:secret", 3, "proxy.example", 1080, "joe", "secret"},
        {"use SOCKS4:10.0.0.1:1080", 2, "10.0.0.1", 1080, "", ""},
        {"SOCKS:px:99:someone", 1, "px", 99, "someone", ""},
        {"socks5:a:1 SOCKS4:b:2", 3, "a", 1, "b", "2"},
        {"SOCKS5:hostonly", 0, "", 0, "", ""},
        {"Socks5:a:1", 0, "", 0, "", ""},
        {"", 0, "", 0, "", ""},
    };
    for (const auto &c : cases) {
        int rc = in_child([&] {
            vogtest::TempDir home;
            // The second line would be a valid setting of its own, so the type 0 cases also show
            // that reading stops after the first line.
            home.write("etc/fw.cfg", std::string(c.line) + "\nSOCKS4:second:line\n");
            Env_Set("VOG_HOME", home.path().c_str());
            // Starts from zeros, so that type 0 means nothing was set.
            memset(&Rfc_proxy, 0, sizeof Rfc_proxy);
            // With the dump off there might be no trace text, and the search for the password
            // would prove little.
            set_Rfc_dump(1);
            vogtest::Capture err(2);
            if (rfc_init_firewall() != 1)
                return 1;
            std::string trace = err.text();
            if (trace.find("secret") != std::string::npos)
                return 2;   /* the password never reaches the diagnostics */
            if (Rfc_proxy.type != c.type)
                return 3;
            if (c.type == 0)
                return 0;
            if (strcmp(Rfc_proxy.host, c.host) != 0 || strcmp(Rfc_proxy.id, c.id) != 0 ||
                strcmp(Rfc_proxy.password, c.password) != 0)
                return 4;
            if (c.port && Rfc_proxy.port != c.port)
                return 5;
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.line;
    }
}

TEST(RfcInit, PortsOptionsAndSignal)
{
    /* port 0: both sockets share the port the system chose */
    EXPECT_EQ(in_child([] {
        if (Rfc_init(0, 0, 200) != 1)
            return 1;
        int p = Rfc_get_addr_port(Rfc_get_self());
        // The stream and the datagram socket must both have the port named in the process's own
        // address.
        if (p <= 0 || sock2port(Rfc_list_sock) != p || sock2port(Rfc_msgsock) != p)
            return 2;
        struct sigaction sa;
        sigaction(SIGUSR2, nullptr, &sa);
        return sa.sa_handler == SIG_DFL ? 0 : 3;   /* no handler on this path */
    }), 0);

    /* a given port (5000 unless it is taken here), table size and the
     * non-blocking option through Rfc_init2; SIGUSR2 twice */
    EXPECT_EQ(in_child([] {
        int port = 5000;
        // A trial socket shows whether 5000 is free here; if not, the system names a free port. It
        // is closed before the initialisation binds that port.
        int probe = rfc_newsocket(SOCK_DGRAM, port);
        if (probe < 0) {
            probe = rfc_newsocket(SOCK_DGRAM, 0);
            port = sock2port(probe);
        }
        close(probe);
        // Pairs of option number and value: 0 is the port, 3 the table size, and 1 the
        // non-blocking option, which takes effect although its value is 0.
        const int opts[][2] = {{0, port}, {3, 64}, {1, 0}};
        if (Rfc_init2(3, opts) != 1)
            return 1;
        if (Rfc_get_addr_port(Rfc_get_self()) != port || Rfc_table_size() != 64 || Rfc_noblock != 1)
            return 2;
        set_Rfc_dump(0);
        vogtest::Capture err(2);
        // raise returns after the handler has run in this thread, so its effect can be checked at
        // once. The signal flips the dump switch and prints the connection count.
        raise(SIGUSR2);
        if (get_Rfc_dump() != 1)
            return 3;
        set_Rfc_dump(1);
        raise(SIGUSR2);
        std::string text = err.text();
        if (get_Rfc_dump() != 0)
            return 4;
        if (text.find("RFC dump is now on\nThere are currently 0 connections\n") == std::string::npos ||
            text.find("RFC dump is now off\nThere are currently 0 connections\n") == std::string::npos)
            return 5;
        return 0;
    }), 0);

    /* a handler of the program's own stays */
    EXPECT_EQ(in_child([] {
        signal(SIGUSR2, SIG_IGN);
        int probe = rfc_newsocket(SOCK_DGRAM, 0);
        // Port 0 would prove nothing here, as the first case shows that no handler is installed
        // with it; so a real port is found and passed.
        int port = sock2port(probe);
        close(probe);
        if (Rfc_init(port, 0, 10) != 1)
            return 1;
        struct sigaction sa;
        sigaction(SIGUSR2, nullptr, &sa);
        return sa.sa_handler == SIG_IGN ? 0 : 2;
    }), 0);

    /* environment switches */
    EXPECT_EQ(in_child([] {
        setenv("RFC_MAX_CONNS", "1", 1);
        setenv("RFC_NO_MULTI_RECV_THR", "1", 1);
        setenv("RFC_MULTI_RECV_THR", "1", 1);
        if (Rfc_init(0, 0, 10) != 1)
            return 1;
        // When both variables are set the NO form wins, and it also removes the other from the
        // environment.
        return use_thr_poll == 0 && getenv("RFC_MULTI_RECV_THR") == nullptr ? 0 : 2;
    }), 0);
    EXPECT_EQ(in_child([] {
        setenv("RFC_MULTI_RECV_THR", "1", 1);
        setenv("RFC_SOCKET_PER_THREAD", "100", 1);
        if (Rfc_init(0, 0, 10) != 1)
            return 1;
        return use_thr_poll == 1 && max_conns_per_thread == 100 ? 0 : 2;
    }), 0);

    /* an address none of whose IPs is this host's */
    EXPECT_EQ(in_child([] { return Rfc_init1("x:0:192.0.2.77", 0, 10) == -1 && pushed(6524) ? 0 : 1; }), 0);
}

TEST(RfcPoll, ListenerThreadSlots)
{
    EXPECT_EQ(in_child([] {
        setenv("RFC_MULTI_RECV_THR", "1", 1);
        if (Rfc_init(0, 0, 10) != 1)
            return 1;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        // A descriptor's number picks its listener slot, so dup2 puts this one at 120, which must
        // fall into listeners[2] however few sockets are open.
        if (dup2(s, 120) != 120)
            return 2;
        close(s);
        if (add_sock(120) != 1 || listeners[2].rfd == -1 || listeners[2].wakeup != 1)
            return 3;
        /* a socket closed while its thread waits is taken out of the mask */
        int t = socket(AF_INET, SOCK_DGRAM, 0);
        add_sock(t);
        fd_set ready;
        int n;
        // Lets the listener thread begin waiting on t before t is closed below.
        rfc_poll_for_all_events(&n, &ready, 10);
        close(t);
        // Another thread drops the closed descriptor in its own time, so this tries up to 50
        // rounds and marks the slot for wakeup in each.
        for (int i = 0; i < 50 && rfc_in_accmask(t); i++) {
            listeners[t / max_conns_per_thread].wakeup = 1;
            rfc_poll_for_all_events(&n, &ready, 100);
        }
        if (rfc_in_accmask(t))
            return 4;
        /* descriptors of 1024 and above are never polled */
        return add_sock(1500) == 0 ? 0 : 5;
    }), 0);
}

TEST(RfcPoll, BeforeInitialisation)
{
    fd_set ready;
    // Starts at -1, so the 0 below shows that the call wrote the count.
    int n = -1;
    EXPECT_EQ(rfc_poll_for_all_events(&n, &ready, 0), 1);
    EXPECT_EQ(n, 0);
}

TEST(RfcCall, LargeBodiesAndSelf)
{
    Server srv = start_server();
    ASSERT_FALSE(srv.addr.empty());
    init_once();
    // The connection has to exist first: without one the message would go out as a datagram, which
    // ends at 1400 bytes.
    ASSERT_EQ(Rfc_connect(srv.addr.c_str(), nullptr, nullptr), 1);
    int mtx = MTX_OPEN();
    std::string mb(1 << 20, 'm');
    // Every 997th byte gets a letter that depends on its position, so a lost, repeated or shifted
    // block is likely to show in the comparison.
    for (size_t i = 0; i < mb.size(); i += 997)
        mb[i] = (char)('a' + i % 26);
    std::string body = std::string(Rfc_make_body(0, 0, "test", "echo")) + mb;
    char *res = nullptr;
    int rlen = 0;
    ASSERT_EQ(Rfc_direct(mtx, srv.addr.c_str(), 60, body.c_str(), (int)body.size(), &res, &rlen), 1);
    ASSERT_EQ(rlen, (int)mb.size());
    EXPECT_TRUE(memcmp(res, mb.data(), rlen) == 0);
    // Twenty million bytes go one way; the server answers with their count as text, so the reply
    // stays short.
    std::string big = std::string(Rfc_make_body(0, 0, "test", "size")) + std::string(20 * 1000 * 1000, 'z');
    ASSERT_EQ(Rfc_direct(mtx, srv.addr.c_str(), 60, big.c_str(), (int)big.size(), &res, &rlen), 1);
    EXPECT_STREQ(res, "20000000");
    /* a wait without a limit */
    std::string e = std::string(Rfc_make_body(0, 0, "test", "echo")) + "unlimited";
    ASSERT_EQ(Rfc_direct(mtx, srv.addr.c_str(), 0, e.c_str(), (int)e.size(), &res, &rlen), 1);
    EXPECT_STREQ(res, "unlimited");
    Mtx_close(mtx);
    stop_server(srv);
}

/* A peer that answers one request twice under its id. */
TEST(RfcCall, TwoRepliesForOneId)
{
    init_once();
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(ls, (struct sockaddr *)&sa, sizeof sa);
    socklen_t l = sizeof sa;
    getsockname(ls, (struct sockaddr *)&sa, &l);
    // Listening starts before the address is used, so Rfc_connect can succeed even if the thread
    // has not reached accept yet.
    listen(ls, 1);
    std::string addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    std::thread fake([ls] {
        int fd = accept_peer(ls);
        if (fd < 0)
            return;
        std::string req;
        if (!read_frame(fd, req))
            return;
        long id = frame_id(req);
        // Both frames go out in one put, so they can reach the caller in a single read.
        put(fd, frame(id, "reply", "peer:1:127.0.0.1", "older") + frame(id, "reply", "peer:1:127.0.0.1", "newer"));
        char c;
        recv(fd, &c, 1, 0);   /* until the caller closes */
        close(fd);
    });
    ASSERT_EQ(Rfc_connect(addr.c_str(), nullptr, nullptr), 1);
    int mtx = MTX_OPEN();
    char *res = nullptr;
    int rlen = 0;
    const char *b = Rfc_make_body(0, 0, "test", "echo");
    ASSERT_EQ(Rfc_direct(mtx, addr.c_str(), 10, b, (int)strlen(b), &res, &rlen), 1);
    /* both replies may arrive in one pass or in two: the caller takes the
     * newest stored, and nothing of the call stays behind */
    ASSERT_NE(res, nullptr);
    EXPECT_TRUE(strcmp(res, "newer") == 0 || strcmp(res, "older") == 0);
    // The call just made took the latest id, so this is the id both replies carry.
    long id = Rfc_last_msgid();
    // One more pass without waiting lets the layer read a second reply still in the socket. Its id
    // is no longer awaited, so it must be dropped.
    Rfc_event_wait(RFC_ANY_EVENT, 0, RFC_NOWAIT);
    EXPECT_EQ(rfc_count_replies("", id), 0);
    // Freeing the connection closes it, which ends the peer's last recv. It must come before the
    // join, or both threads would wait for each other.
    Rfc_free_conn(addr.c_str());
    fake.join();
    close(ls);
    Mtx_close(mtx);
}

TEST(RfcCall, SelfAndTimeoutBelowZero)
{
    init_once();
    // Static, because a lambda used as a plain function pointer cannot capture a local.
    static std::string seen_caller;
    Rfc_set_exec_func([](int mtx, char *body, int len, char **res, int *rlen) {
        seen_caller = Rfc_get_caller();
        *res = (char *)Mtx_alloc(mtx, 3);
        // The terminator is copied too, while the length reported leaves it out: 3 bytes stored, 2
        // counted.
        memcpy(*res, "me", 3);
        *rlen = 2;
        return 1;
    });
    int mtx = MTX_OPEN();
    char *res = nullptr;
    int rlen = 0;
    // "self" runs the function above inside this process, with the own address as the caller. 12
    // is the length of the body text.
    ASSERT_EQ(Rfc_direct(mtx, "self", 5, "0atest,x,0,,", 12, &res, &rlen), 1);
    EXPECT_STREQ(res, "me");
    EXPECT_EQ(seen_caller, Rfc_get_self());
    std::string sink;
    int fd = udp_sink(sink);
    // Emptied first, or the "me" of the call before would hide whether this one set a result. A
    // limit below zero sends and returns without waiting for an answer.
    res = nullptr;
    ASSERT_EQ(Rfc_direct(mtx, sink.c_str(), -1, "0atest,x,0,,", 12, &res, &rlen), 1);
    EXPECT_EQ(res, nullptr);
    char buf[2000];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 16);
    EXPECT_EQ(frame_id(std::string(buf, n)), 0);   /* nothing awaited: id 0 */
    close(fd);
    Mtx_close(mtx);
    // The function is shared by the whole process, so it is taken out again for the tests that
    // follow.
    Rfc_set_exec_func(nullptr);
}

TEST(EsdFrame, HeaderBodyAndLimits)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // An empty body still sends the full head: 8 characters of tag and 8 digits of length.
    ASSERT_EQ(send_esd_message(sv[0], "!ENGINE!", ""), 1);
    char got[17] = {0};
    ASSERT_EQ(recv(sv[1], got, 16, MSG_WAITALL), 16);
    EXPECT_STREQ(got, "!ENGINE!00000000");

    ASSERT_EQ(send_esd_message(sv[0], "!STDOUT!", "hello"), 1);
    char header[17], body[64];
    int len = -1;
    ASSERT_EQ(read_esd_message_with_header(sv[1], header, body, sizeof body, &len, "test"), 1);
    EXPECT_STREQ(header, "!STDOUT!");
    EXPECT_STREQ(body, "hello");
    EXPECT_EQ(len, 5);

    // The room of 1024 includes the terminator, so 1023 characters just fit and the 1024 sent
    // further down are refused.
    std::string b1023(1023, 'q');
    std::vector<char> big(1024);
    ASSERT_EQ(send_esd_message(sv[0], "!WEBUIE!", b1023.c_str()), 1);
    EXPECT_EQ(read_esd_message(sv[1], big.data(), 1024, &len, "test"), 1);
    EXPECT_EQ(len, 1023);
    vogtest::Capture err(2);
    ASSERT_EQ(send_esd_message(sv[0], "!WEBUIE!", (b1023 + "q").c_str()), 1);
    EXPECT_EQ(read_esd_message(sv[1], big.data(), 1024, &len, "test"), 0);
    close(sv[0]);
    close(sv[1]);
    // A fresh pair, so that nothing left of the refused message can stand before the next one.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The 8 length characters "-0000001" read as -1, which must be refused and not taken as a huge
    // unsigned size.
    ASSERT_TRUE(put(sv[0], "!FAILED!-0000001"));
    EXPECT_EQ(read_esd_message(sv[1], big.data(), 1024, &len, "neg"), 0);
    std::string text = err.text();
    EXPECT_NE(text.find("message length 1024 too long"), std::string::npos);
    EXPECT_NE(text.find("vog_esd neg, message length -1 too long"), std::string::npos);
    close(sv[0]);
    close(sv[1]);
}

} // namespace

namespace {

/* A listening socket of the test on loopback and its RFC address. */
int test_listener(std::string &addr)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // sa has port 0, so the system chooses one; it is read back for addr. The caller closes the
    // socket.
    bind(ls, (struct sockaddr *)&sa, sizeof sa);
    socklen_t l = sizeof sa;
    getsockname(ls, (struct sockaddr *)&sa, &l);
    listen(ls, 1);
    addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    return ls;
}

TEST(RfcCall, PeerLostWhileWaitingWithoutLimit)
{
    init_once();
    std::string addr;
    int ls = test_listener(addr);
    std::thread fake([ls] {
        int fd = accept_peer(ls);
        std::string req;
        // The request is read before closing, so the loss meets the caller while it waits and not
        // while it sends.
        read_frame(fd, req);
        close(fd);   /* gone without an answer */
    });
    ASSERT_EQ(Rfc_connect(addr.c_str(), nullptr, nullptr), 1);
    int mtx = MTX_OPEN();
    char *res = nullptr;
    int rlen = 0;
    const char *b = Rfc_make_body(0, 0, "test", "echo");
    estk_ring_clear();
    // The limit 0 means no timeout, so the lost connection is the one thing that can end this
    // wait. It must give 0 and not hang.
    EXPECT_EQ(Rfc_direct(mtx, addr.c_str(), 0, b, (int)strlen(b), &res, &rlen), 0);
    EXPECT_TRUE(pushed(6528));
    EXPECT_EQ(rfc_count_replies("", Rfc_last_msgid()), 0);   /* no waiter left behind */
    fake.join();
    close(ls);
    Mtx_close(mtx);
}

/* A peer that answers every request of ours with a request of its own,
 * whose execution calls it back: the executions nest until the bound. */
TEST(RfcCall, NestingBound)
{
    init_once();
    std::string addr;
    int ls = test_listener(addr);
    // Each request from the peer is executed by calling that peer back. The answer to the inner
    // call becomes the result of the outer one, so one "ok" travels all the way out.
    Rfc_set_exec_func([](int mtx, char *body, int len, char **res, int *rlen) {
        const char *b = Rfc_make_body(0, 0, "test", "echo");
        return Rfc_direct(mtx, "caller", 20, b, (int)strlen(b), res, rlen);
    });
    // The thread writes these three and the test reads them after the join, so they need no lock.
    std::vector<long> asked;   /* our requests, outermost first */
    std::string refused = "<none>";
    int unwound = 0;
    std::thread fake([&] {
        const std::string me = "peer:1:127.0.0.1";
        int fd = accept_peer(ls);
        std::string f;
        long next = 100;
        // With a bound of 2 our requests are a0, a1 and a2, and the peer sends 101, 102 and 103.
        // The last is refused with a reply instead of another request, which ends the loop; 1000
        // stops a run without a bound.
        while (asked.size() < 1000 && read_frame(fd, f) && f.find(",request,") != std::string::npos) {
            asked.push_back(frame_id(f));
            put(fd, frame(++next, "request", me, call_body("again", "")));
        }
        refused = frame_body(f);
        // Innermost first, since the waiting calls are stacked and an outer one cannot return
        // before the inner ones. Answering asked[i] completes the execution of request 100 + i,
        // whose "ok" is read next. asked[0] is the test's own call, so no reply follows it.
        for (size_t i = asked.size(); i-- > 0;) {
            put(fd, frame(asked[i], "reply", me, "ok"));
            if (i > 0 && read_frame(fd, f) && frame_id(f) == 100 + (long)i && frame_body(f) == "ok")
                unwound++;
        }
        char c;
        recv(fd, &c, 1, 0);   /* until the caller closes */
        close(fd);
    });
    ASSERT_EQ(Rfc_connect(addr.c_str(), nullptr, nullptr), 1);
    int mtx = MTX_OPEN();
    char *res = nullptr;
    int rlen = 0;
    const char *b = Rfc_make_body(0, 0, "test", "echo");
    estk_ring_clear();
    EXPECT_EQ(Rfc_direct(mtx, addr.c_str(), 20, b, (int)strlen(b), &res, &rlen), 1);
    EXPECT_STREQ(res, "ok");
    // The refusal is recorded on this side, while the outer call still succeeds.
    EXPECT_TRUE(pushed(6543));
    Rfc_free_conn(addr.c_str());
    fake.join();
    close(ls);
    Mtx_close(mtx);
    Rfc_set_exec_func(nullptr);
    /* our call and one call back per executed request */
    EXPECT_EQ(asked.size(), (size_t)RFC_MAX_NESTED_REQUESTS + 1);
    // The refused request is answered with an empty body, so the peer is not left waiting.
    EXPECT_EQ(refused, "");
    EXPECT_EQ(unwound, RFC_MAX_NESTED_REQUESTS);
}

int idle_calls = 0;
std::string idle_texts;
// Receives both numbers as text and keeps them for the test.
int idle_cb(void *id, const char *timeout, const char *idle)
{
    idle_calls++;
    idle_texts = std::string(timeout) + "/" + idle;
    return 0;   /* a failing idle callback ends the serving loop */
}

TEST(RfcLoop, IdleTimerAndNowait)
{
    init_once();
    EXPECT_EQ(Rfc_event_wait(RFC_ANY_EVENT, 0, RFC_NOWAIT), 0);   /* nothing ready */
    Rfc_set_timestamp(idle_cb, nullptr, 1);
    EXPECT_EQ(Rfc_timestamp_on(), 1);
    estk_ring_clear();
    // This wait has neither an event nor a limit, so it would go on serving; the 0 from idle_cb
    // ends it after one idle period, with 6509 recorded.
    EXPECT_EQ(Rfc_event_wait(nullptr, 0, 0), 0);
    EXPECT_EQ(idle_calls, 1);
    EXPECT_EQ(idle_texts, "0/0");
    EXPECT_TRUE(pushed(6509));
    // The timer is process-wide and would otherwise go on calling idle_cb in later waits.
    Rfc_unset_timestamp();
    EXPECT_EQ(Rfc_timestamp_on(), 0);
}

} // namespace

namespace {

TEST(RfcState, AddressesAndIdentity)
{
    // Holds in a process where init_once has not run yet, as nothing here undoes the
    // initialisation.
    EXPECT_STREQ(Rfc_get_self(), "");   /* before initialisation */
    EXPECT_EQ(Rfc_set_master("m:1:10.0.0.1"), 1);
    EXPECT_STREQ(Rfc_get_master(), "m:1:10.0.0.1");
    estk_ring_clear();
    // 512 characters are too many: the call fails with 6502 and the master set before stays in
    // place.
    EXPECT_EQ(Rfc_set_master(std::string(512, 'a').c_str()), 0);
    EXPECT_EQ(estk_last_code(), 6502);
    EXPECT_STREQ(Rfc_get_master(), "m:1:10.0.0.1");
    Rfc_set_active_privilege(3);
    // Setting the role also drops the active privilege from 3 to 0.
    Rfc_set_perm_role("admin");
    EXPECT_EQ(Rfc_get_active_privilege(), 0);
    EXPECT_STREQ(Rfc_get_role(), "admin");
}

} // namespace
