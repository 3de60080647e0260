/*
 * netlab.h - a small network of the test's own for the proxy tests: two
 * network namespaces joined by a veth pair, real SOCKS servers started with
 * configurations the test writes, a scripted fake proxy and a peer-reporting
 * target.  Nothing leaves the machine: every address is on loopback or
 * inside these namespaces.
 *
 *   client namespace: lo (proxies listen on 127.0.0.1), veth 10.201.0.1/24
 *                     and 10.201.0.3/24 (the proxies' outgoing address)
 *   target namespace: veth 10.201.0.2/24
 *
 * A connection made directly from the client namespace arrives at the
 * target from 10.201.0.1, one made through a proxy from 10.201.0.3.
 */
#ifndef NETLAB_H
#define NETLAB_H

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace netlab {

inline const char *const kClientIp = "10.201.0.1";
inline const char *const kProxyOutIp = "10.201.0.3";
inline const char *const kTargetIp = "10.201.0.2";
/* Names in the namespaces' own hosts files (seen by programs run with
 * in_ns): labclient 10.201.0.1, labtarget 10.201.0.2, labproxy 127.0.0.1. */
inline const char *const kTargetName = "labtarget";

/* The two namespaces; the calling thread works in the client namespace
 * while the object lives. */
class Lab {
public:
    Lab() = default;
    ~Lab();
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;
    /* Makes the network and enters the client namespace: "" or what went
     * wrong; skippable() tells whether namespaces cannot be made here at
     * all (not root, no namespaces), as opposed to a failure. */
    std::string make();
    bool skippable() const { return skippable_; }
    const std::string &client_ns() const { return cns_; }
    const std::string &target_ns() const { return tns_; }
    /* Runs the calling thread in the target namespace (for server threads). */
    bool enter_target() const;
    /* argv run in namespace ns through "ip netns exec" (which also puts the
     * namespace's own hosts file in place). */
    static std::vector<std::string> in_ns(const std::string &ns, std::vector<std::string> argv);
    /* The peer IPs of the established TCP connections to local port in the
     * target namespace, as the target sees them. */
    std::vector<std::string> target_peers(int port) const;
private:
    std::string cns_, tns_;
    int home_fd_ = -1;
    bool skippable_ = true;
};

/* A program run in the background (in the caller's namespace unless argv
 * starts with "ip netns exec"); SIGTERM and reaped when the object goes. */
class Daemon {
public:
    Daemon() = default;
    ~Daemon() { stop(); }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;
    /* Standard output and error go to outfile (error to errfile when one
     * is given); env entries "NAME=VALUE" are added to the environment. */
    bool start(const std::vector<std::string> &argv, const std::string &outfile,
               const std::vector<std::string> &env = {}, const std::string &errfile = "");
    void stop();
    /* Waits for the program to end (at most seconds): its exit status, or
     * -1 when it is still running. */
    int wait(int seconds);
    pid_t pid() const { return pid_; }
private:
    pid_t pid_ = -1;
};

/* Waits until 127.0.0.1:port (in the caller's namespace) accepts. */
bool wait_listening(int port);

/* danted on 127.0.0.1:port, sending out from kProxyOutIp; with
 * block_socks4 SOCKS 4 requests are refused (0x5B, then it hangs up).
 * Its log: dir/danted<port>.log. */
bool start_danted(Daemon &d, const vogtest::TempDir &dir, int port, bool block_socks4);
/* microsocks on 127.0.0.1:port with a user name and password. */
bool start_microsocks(Daemon &d, const vogtest::TempDir &dir, int port, const std::string &user,
                      const std::string &password);

/* A TCP server on a thread in the target namespace: each accepted
 * connection first gets "<peer IP>\n", then its bytes are echoed. */
class Target {
public:
    explicit Target(const Lab &lab, int port = 7000);
    ~Target();
    bool ok() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
private:
    void serve();
    int port_, listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* One step of a fake proxy's script. */
struct Step {
    enum Kind { Read, Send, SendSplit, Close } kind;
    size_t n = 0;          /* Read: bytes to take */
    std::string bytes;     /* Send, SendSplit (one byte at a time) */
};
inline Step read_n(size_t n) { return {Step::Read, n, {}}; }
inline Step send_b(std::string b) { return {Step::Send, 0, std::move(b)}; }
inline Step send_split(std::string b) { return {Step::SendSplit, 0, std::move(b)}; }
inline Step close_c() { return {Step::Close, 0, {}}; }

/* A proxy of the test's own on 127.0.0.1 that plays one script per
 * accepted connection, in order, and records what each connection sent
 * (including whatever arrives after the script until the client closes). */
class FakeProxy {
public:
    explicit FakeProxy(std::vector<std::vector<Step>> scripts);
    ~FakeProxy();
    struct sockaddr_in addr() const;
    /* Waits for the scripts to end (every client closed); then what each
     * connection sent. */
    std::vector<std::string> finish();
private:
    void serve();
    std::vector<std::vector<Step>> scripts_;
    std::vector<std::string> got_;
    int listen_fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/* Connects a new TCP socket to addr: the descriptor or -1. */
int connect_to(const struct sockaddr_in &addr);
struct sockaddr_in loopback(int port);
/* Reads one line (up to "\n", within 5 s) from sock. */
std::string read_line(int sock);

} // namespace netlab

#endif
