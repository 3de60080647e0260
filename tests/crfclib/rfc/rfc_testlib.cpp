/*
 * rfc_testlib - the RFC tests' server child, raw peer and child runs.
 */
#include "rfc_testlib.h"
#include "testsupport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace rfctest {

std::string tool(const std::string &name)
{
    return vogtest::build_dir() + "/tools/" + name;
}

static int port_of(const std::string &addr)
{
    size_t c = addr.find(':');
    return c == std::string::npos ? 0 : atoi(addr.c_str() + c + 1);
}

Server start_server(const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &prefix_cmd)
{
    Server s;
    int out[2];
    // On this early return pid stays -1, which alive and stop_server read as no server.
    if (pipe(out) != 0)
        return s;
    char tmpl[] = "/tmp/rfcsrv.XXXXXX";
    int ef = mkstemp(tmpl);
    s.errfile = tmpl;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(ef, 2);
        close(out[0]);
        close(out[1]);
        for (const auto &e : env) {
            // "A=b=c" sets A to "b=c", as the first "=" splits; an entry without "=" removes that
            // variable from the child.
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> all;
        if (!prefix_cmd.empty()) {
            // The prefix is split at white space with no quoting, and the server's path follows
            // it, so "nice -n 5" runs the server under nice.
            std::istringstream is(prefix_cmd);
            std::string w;
            while (is >> w)
                all.push_back(w);
        }
        all.push_back(tool("rfc_server"));
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of all, so all must not change from here on.
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent by the fork.
        _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see end of file when
    // the child dies before printing.
    close(out[1]);
    close(ef);
    s.pid = pid;
    std::string line;
    for (;;) {
        struct pollfd p = {out[0], POLLIN, 0};
        // The 20 s hold for one byte, not for the whole line. A timeout or end of file keeps what
        // has arrived so far as the address.
        if (poll(&p, 1, 20000) <= 0)
            break;
        char c;
        if (read(out[0], &c, 1) != 1)
            break;
        if (c == '\n')
            break;
        line += c;
    }
    close(out[0]);
    s.addr = line;
    s.port = port_of(line);
    return s;
}

// waitpid gives 0 while the child runs. The call that finds it ended also reaps it, and later ones
// get -1, which counts as not alive too.
bool alive(const Server &s)
{
    return s.pid > 0 && waitpid(s.pid, nullptr, WNOHANG) == 0;
}

void stop_server(Server &s)
{
    if (s.pid <= 0)
        return;
    if (alive(s) && s.port > 0) {
        int fd = peer(s.port, "stopper:1:127.0.0.1");
        if (fd >= 0) {
            raw_call(fd, 1, "quit", "");
            close(fd);
        }
    }
    // Waits about 5 s at most, 100 rounds of 50 ms. A child already reaped makes waitpid return
    // -1, which ends the loop as well.
    for (int i = 0; i < 100 && waitpid(s.pid, nullptr, WNOHANG) == 0; i++)
        usleep(50000);
    // If the loop reaped the child this gives -1, so a process id that may be in use again is not
    // signalled.
    if (waitpid(s.pid, nullptr, WNOHANG) == 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
    unlink(s.errfile.c_str());
    s.pid = -1;
}

// The VmRSS figure of /proc/<pid>/status, in kB; -1 when the process is gone or has no such line.
long rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}

int raw_connect(int port, const char *ip, int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Has to come before connect, because TCP settles the window scale while connecting.
    if (rcvbuf > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a false result instead of a
// SIGPIPE that would end the test.
bool put(int fd, const std::string &bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pos += (size_t)n;
    }
    return true;
}

// "h:1" becomes "!RFC_ADDRESS!00000003;h:1": 13 bytes of tag, 8 digits and ";" make the 22 bytes
// that accept_peer reads first.
std::string addr_msg(const std::string &address)
{
    char len[16];
    snprintf(len, sizeof len, "%08d", (int)address.size());
    return std::string("!RFC_ADDRESS!") + len + ";" + address;
}

std::string frame(long id, const std::string &kind, const std::string &sender, const std::string &body,
                  const std::string &protocol)
{
    std::string header = std::to_string(id) + ",,0," + kind + "," + protocol + "," + sender;
    // L covers the header, its ";", the body and the closing NUL. For id 7, "reply", "rfc", sender
    // "a:1" and body "ok" the header has 18 bytes, so L is 18 + 1 + 2 + 1 = 22 and the frame has
    // 15 + 22 = 37.
    size_t L = header.size() + 1 + body.size() + 1;
    char len[16];
    snprintf(len, sizeof len, "%08zu", L);
    std::string f = std::string("!RFC!,") + len + ";" + header + ";" + body;
    f.push_back('\0');
    return f;
}

// call_body("echo", "hi") gives "0atest,echo,0,,hi": flag 0, type a, module test, privilege 0 and
// an empty user.
std::string call_body(const std::string &function, const std::string &arg)
{
    return "0atest," + function + ",0,," + arg;
}

// limit_ms bounds one wait for data, so a peer that trickles bytes can take longer in all.
static bool read_exact(int fd, char *buf, size_t len, int limit_ms)
{
    size_t got = 0;
    while (got < len) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, limit_ms);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        ssize_t n = recv(fd, buf + got, len - got, 0);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

bool read_frame(int fd, std::string &out, int limit_ms)
{
    char head[16] = {0};
    if (!read_exact(fd, head, 15, limit_ms))
        return false;
    if (memcmp(head, "!RFC!,", 6) != 0 || head[14] != ';')
        return false;
    long L = atol(head + 6);
    if (L < 1)
        return false;
    // The 15 leading bytes stay in out, because frame_id and frame_body count from offset 15.
    out.assign(head, 15);
    out.resize(15 + L);
    return read_exact(fd, &out[15], L, limit_ms);
}

std::string frame_body(const std::string &f)
{
    // The search starts behind the length's own ";". In the 37-byte example of frame the ";" is at
    // 33, and 37 - 33 - 2 leaves the 2 bytes of "ok".
    size_t semi = f.find(';', 15);
    if (semi == std::string::npos || f.size() < semi + 2)
        return "<bad>";
    return f.substr(semi + 1, f.size() - semi - 2);
}

long frame_id(const std::string &f)
{
    return f.size() > 15 ? atol(f.c_str() + 15) : -1;
}

// Unread data is thrown away, since the end of the stream shows only behind it; new data starts
// the limit afresh. A reset counts as closed.
bool closed(int fd, int limit_ms)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, limit_ms);
        if (rc <= 0)
            return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

int udp_socket(int &port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t l = sizeof sa;
    // Port 0 lets the system choose, and getsockname reads the choice back into sa.
    if (bind(fd, (struct sockaddr *)&sa, sizeof sa) != 0 || getsockname(fd, (struct sockaddr *)&sa, &l) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

int accept_peer(int listener)
{
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        return -1;
    char head[22];
    if (recv(fd, head, 22, MSG_WAITALL) == 22) {
        // The digits start at 13, and atoi stops at the ";" in the last byte of head, which has no
        // terminator. The address itself is read and dropped.
        std::string rest((size_t)atoi(head + 13), '\0');
        if (rest.empty() || recv(fd, &rest[0], rest.size(), MSG_WAITALL) == (ssize_t)rest.size())
            return fd;
    }
    close(fd);
    return -1;
}

int peer(int port, const std::string &address)
{
    int fd = raw_connect(port);
    if (fd < 0)
        return -1;
    if (!put(fd, addr_msg(address))) {
        close(fd);
        return -1;
    }
    /* the server sends nothing back: the accepting side only reads */
    return fd;
}

int slow_peer(int port, const std::string &address)
{
    int fd = raw_connect(port, "127.0.0.1", 4096);
    if (fd < 0)
        return -1;
    struct timeval limit = {20, 0};
    // A send blocked this long fails, and put then returns false.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!put(fd, addr_msg(address))) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first frame to arrive is taken as the answer: its id is compared, its kind is not.
std::string raw_call(int fd, long id, const std::string &function, const std::string &arg,
                     const std::string &sender)
{
    if (!put(fd, frame(id, "request", sender, call_body(function, arg))))
        return "<none>";
    std::string f;
    if (!read_frame(fd, f))
        return "<none>";
    if (frame_id(f) != id)
        return "<wrong id>";
    return frame_body(f);
}

int in_child(const std::function<int()> &f)
{
    // Text still buffered would be copied by the fork and could be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    // The exit status keeps the low 8 bits of the result, so f should return 0 to 255.
    if (pid == 0)
        _exit(f());
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return WEXITSTATUS(st);
}

ClientResult client(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {tool("rfc_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    vogtest::RunResult r = vogtest::run(argv);
    return ClientResult{r.status, r.out};
}

} // namespace rfctest
