/*
 * Outgoing RFC calls on every route: rfc_client in the client namespace
 * calls tools/rfc_server in the target namespace directly, through danted
 * (SOCKS 4, SOCKS 5, the unspecified type) and through microsocks with a
 * user name and password, as fw.cfg of the client's home says.  The target
 * side shows the peer address it accepted: 10.201.0.1 directly, 10.201.0.3
 * through a proxy.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netlab.h"

using namespace netlab;

namespace {

const char *const kPassword = "s3cret-pw";

class RfcProxyRoute : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = lab_.make();
        if (!why.empty() && lab_.skippable())
            GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        tools_ = vogtest::build_dir() + "/tools";
        ASSERT_TRUE(start_server(server_, lab_.target_ns(), kTargetIp, &server_addr_));
    }

    /* rfc_server in namespace ns with own IP ip: its address in *addr. */
    bool start_server(Daemon &d, const std::string &ns, const char *ip, std::string *addr)
    {
        std::string out = dir_.path() + "/server-" + ns + ".out";
        if (!d.start(Lab::in_ns(ns, {tools_ + "/rfc_server"}), out, {std::string("VOG_IP_ALT=") + ip}))
            return false;
        for (int i = 0; i < 250; i++) {
            std::string text = vogtest::slurp(out);
            size_t nl = text.find('\n');
            if (nl != std::string::npos) {
                *addr = text.substr(0, nl);
                return true;
            }
            usleep(20000);
        }
        return false;
    }

    /* One call of test.FUNCTION with ARG from the client namespace, with
     * fw.cfg holding fw (none when empty) and every trace line on. */
    struct Call {
        int status = -1;
        std::string out, err;
        std::vector<std::string> peers;   /* as the target saw the call's connection */
    };
    Call call(const std::string &fw, const std::string &address, const std::string &function,
              const std::string &arg)
    {
        vogtest::TempDir home;
        if (!fw.empty())
            home.write("etc/fw.cfg", fw + "\n");
        Daemon client;
        std::string out = home.path() + "/client.out", err = home.path() + "/client.err";
        Call c;
        if (!client.start(Lab::in_ns(lab_.client_ns(), {tools_ + "/rfc_client", address, function, arg}), out,
                          {"VOG_HOME=" + home.path(), std::string("VOG_IP_ALT=") + kClientIp, "RFC_DUMP=1",
                           "FORCE_RFC_DUMP=1"},
                          err))
            return c;
        int port = atoi(address.substr(address.find(':') + 1).c_str());
        for (int i = 0; i < 500 && c.status < 0; i++) {
            if (c.peers.empty())
                c.peers = lab_.target_peers(port);
            c.status = client.wait(0);
            usleep(10000);
        }
        if (c.status < 0)
            c.status = client.wait(30);
        c.out = vogtest::slurp(out);
        c.err = vogtest::slurp(err);   /* the trace lines */
        return c;
    }

    vogtest::TempDir dir_;
    Lab lab_;
    std::string tools_, server_addr_;
    Daemon server_;
};

TEST_F(RfcProxyRoute, DirectAndLocalDestinations)
{
    /* No fw.cfg: straight to the target. */
    Call c = call("", server_addr_, "sleep", "2");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "ok");
    EXPECT_EQ(c.peers, std::vector<std::string>{kClientIp});

    /* A destination that is one of the client host's own addresses goes
     * direct although the proxy (nothing listens there) is configured. */
    Daemon local;
    std::string local_addr;
    ASSERT_TRUE(start_server(local, lab_.client_ns(), kClientIp, &local_addr));
    c = call("SOCKS5:127.0.0.1:1", local_addr, "echo", "here");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err.find("do_connect is using proxy"), std::string::npos) << c.err;

    /* The same proxy for a remote destination: the connect to it fails. */
    c = call("SOCKS5:127.0.0.1:1", server_addr_, "echo", "there");
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("do_connect is using proxy"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("CM Tessary: do_connect: Connection refused"), std::string::npos) << c.err;

    /* A proxy name that cannot be looked up. */
    c = call("SOCKS5:nosuchproxy:1080", server_addr_, "echo", "there");
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("] proxy hostname lookup failed \n"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("do_connect bad ip address\n"), std::string::npos) << c.err;
}

TEST_F(RfcProxyRoute, ThroughDanted)
{
    Daemon open4, closed4;
    ASSERT_TRUE(start_danted(open4, dir_, 1080, false)) << vogtest::slurp(dir_.path() + "/danted1080.log");
    ASSERT_TRUE(start_danted(closed4, dir_, 1082, true)) << vogtest::slurp(dir_.path() + "/danted1082.log");
    struct Case {
        std::string fw, seen;
    } cases[] = {
        {"SOCKS4:127.0.0.1:1080", "socks 4 connected successful"},
        /* the proxy by name, from the client namespace's hosts file */
        {"socks5:labproxy:1080", "socks 5 connected successful"},
        /* SOCKS 4 refused and the connection closed: SOCKS 5 on a new one */
        {"proxy SOCKS:127.0.0.1:1082", "socks 5 proxy closed the connection after socks 4, connecting again"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fw);
        Call c = call(k.fw, server_addr_, "sleep", "2");
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.peers, std::vector<std::string>{kProxyOutIp});
        EXPECT_NE(c.err.find(k.seen), std::string::npos) << c.err;
    }
}

TEST_F(RfcProxyRoute, ThroughMicrosocksWithUserNameAndPassword)
{
    Daemon ms;
    ASSERT_TRUE(start_microsocks(ms, dir_, 1081, "alice", kPassword))
        << vogtest::slurp(dir_.path() + "/microsocks.log");
    Call c = call(std::string("SOCKS5:127.0.0.1:1081:alice:") + kPassword + ":", server_addr_, "sleep", "2");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.peers, std::vector<std::string>{kProxyOutIp});
    EXPECT_NE(c.err.find("rfc_init_firewall proxy id <alice>"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("read 'SOCKS5:127.0.0.1:1081:alice'"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find(kPassword), std::string::npos) << c.err;

    c = call("SOCKS5:127.0.0.1:1081:alice:wrong-pw", server_addr_, "echo", "x");
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.err.find("socks 5 id/pw status failure"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find("wrong-pw"), std::string::npos) << c.err;
}

} // namespace
