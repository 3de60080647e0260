/*
 * rfc_testlib.h - helpers of the RFC tests: a test server child
 * (tools/rfc_server), a raw-socket peer with framing code of its own (not
 * the library's), and running a function in a forked child.
 */
#ifndef RFC_TESTLIB_H
#define RFC_TESTLIB_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rfctest {

struct Server {
    pid_t pid = -1;
    std::string addr;   /* its own RFC address, the first line it prints */
    int port = 0;
    std::string errfile;
};

/* Starts tools/rfc_server with the arguments and extra environment
 * entries; addr is empty when it did not come up. */
Server start_server(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {},
                    const std::string &prefix_cmd = "");
/* Sends test.quit through a raw peer, then waits; kills it if needed. */
void stop_server(Server &s);
bool alive(const Server &s);
long rss_kb(pid_t pid);

/* Raw peer; rcvbuf above 0 sets its receive buffer before connecting. */
int raw_connect(int port, const char *ip = "127.0.0.1", int rcvbuf = 0);
bool put(int fd, const std::string &bytes);
std::string addr_msg(const std::string &address);
std::string frame(long id, const std::string &kind, const std::string &sender, const std::string &body,
                  const std::string &protocol = "rfc");
std::string call_body(const std::string &function, const std::string &arg);
/* Reads one frame (15 bytes, then L); false on close, error or after
 * limit_ms without data. */
bool read_frame(int fd, std::string &out, int limit_ms = 20000);
/* The body of a frame (between the header's ";" and the closing NUL). */
std::string frame_body(const std::string &f);
long frame_id(const std::string &f);
/* True when the peer closed the connection (within limit_ms). */
bool closed(int fd, int limit_ms = 20000);
/* A datagram socket bound on loopback, its port in port; -1 on failure. */
int udp_socket(int &port);
/* Accepts one connection on a listening socket and reads the connecting
 * side's peer-address message: the socket, or -1. */
int accept_peer(int listener);
/* A raw peer that introduced itself with `address`; -1 on failure. */
int peer(int port, const std::string &address);
/* A raw peer for one that reads nothing: a 4 KB receive buffer, and sends
 * that give up after 20 s instead of waiting for a server that stopped
 * reading. */
int slow_peer(int port, const std::string &address);
/* One echo-like call over a raw peer: the reply body, or "<none>". */
std::string raw_call(int fd, long id, const std::string &function, const std::string &arg,
                     const std::string &sender = "fake:1:127.0.0.1");

/* Runs f in a forked child; its result is the exit status (128+signal). */
int in_child(const std::function<int()> &f);

/* tools/rfc_client with arguments: exit status and standard output. */
struct ClientResult {
    int status;
    std::string out;
};
ClientResult client(const std::vector<std::string> &args);

std::string tool(const std::string &name);

} // namespace rfctest

#endif
