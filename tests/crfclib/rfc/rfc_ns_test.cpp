/*
 * A host with two addresses, in a network namespace of the test's own (a
 * veth pair, the host name and /etc/hosts of its own mount and UTS
 * namespaces): the own address lists both IPs, VOG_IP_IGNORE and VOG_IP_ALT
 * narrow it, and a connection made to one IP serves calls to the full
 * address.
 */
#include "rfc.h"
#include "Env.h"
#include "estack.h"
#include "mtx.h"
#include "rfc_testlib.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

using namespace rfctest;

namespace {

/* Enters namespaces of its own with host "rfchost" at 10.77.0.1 and
 * 10.77.1.1; 0 when that is not possible here. */
int enter_two_address_host()
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0)
        return 0;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 0;
    char path[] = "/tmp/rfchosts.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    const char text[] = "127.0.0.1 localhost\n10.77.0.1 rfchost\n10.77.1.1 rfchost\n";
    if (write(fd, text, sizeof text - 1) != (ssize_t)(sizeof text - 1))
        return 0;
    close(fd);
    int ok = mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);   /* the bind mount keeps it */
    if (!ok || sethostname("rfchost", 7) != 0)
        return 0;
    return system("ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
                  "ip addr add 10.77.1.1/24 dev v1 && ip link set v0 up && ip link set v1 up && "
                  "ip link set lo up") == 0;
}

bool namespaces_usable()
{
    return in_child([] { return enter_two_address_host() ? 0 : 1; }) == 0;
}

TEST(RfcHost, TwoAddresses)
{
    if (!namespaces_usable())
        GTEST_SKIP() << "no network namespaces here";
    struct {
        const char *var, *value;
        const char *ips;   /* expected after host and port */
    } cases[] = {
        {nullptr, nullptr, "10.77.0.1:10.77.1.1"},
        {"VOG_IP_IGNORE", "10.77.0.1", "10.77.1.1"},
        {"VOG_IP_ALT", "10.77.1.1", "10.77.1.1"},
        {"VOG_IP_ALT", "10.99.0.1", "10.77.0.1:10.77.1.1"},   /* not this host's: the name's addresses */
    };
    for (const auto &c : cases) {
        int rc = in_child([&] {
            if (!enter_two_address_host())
                return 1;
            if (c.var)
                Env_Set(c.var, c.value);
            if (Rfc_init(0, 0, 20) != 1)
                return 2;
            std::string self = Rfc_get_self();
            int port = Rfc_get_addr_port(self.c_str());
            std::string want = "rfchost:" + std::to_string(port) + ":" + c.ips;
            if (self != want) {
                fprintf(stderr, "own address %s, expected %s\n", self.c_str(), want.c_str());
                return 3;
            }
            if (!Rfc_addrs_equal(self.c_str(), ("10.77.1.1:" + std::to_string(port)).c_str()) ||
                Rfc_addrs_equal(self.c_str(), ("10.77.1.1:" + std::to_string(port + 1)).c_str()))
                return 4;
            return 0;
        });
        EXPECT_EQ(rc, 0) << (c.var ? c.var : "plain") << " " << (c.value ? c.value : "");
    }
}

TEST(RfcHost, ConnectionToOneAddressServesTheFullAddress)
{
    if (!namespaces_usable())
        GTEST_SKIP() << "no network namespaces here";
    int rc = in_child([] {
        if (!enter_two_address_host())
            return 1;
        Server srv = start_server();
        if (srv.addr.empty())
            return 2;
        int code = 0;
        std::string second = "10.77.1.1:" + std::to_string(srv.port);
        int mtx;
        char *res = nullptr;
        int rlen = 0;
        std::string body;
        if (Rfc_init(0, 0, 20) != 1)
            code = 3;
        else if (!Rfc_connect(second.c_str(), nullptr, nullptr))
            code = 4;
        else if (!Rfc_connected(srv.addr.c_str()))
            code = 5;   /* the full address is equal to the one connected */
        else {
            mtx = MTX_OPEN();
            body = std::string(Rfc_make_body(0, 0, "test", "echo")) + "across";
            if (Rfc_direct(mtx, srv.addr.c_str(), 10, body.c_str(), (int)body.size(), &res, &rlen) != 1 ||
                res == nullptr || strcmp(res, "across") != 0)
                code = 6;
        }
        stop_server(srv);
        return code;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
