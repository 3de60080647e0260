/*
 * bench_rfc - the RFC layer's round trip and throughput on loopback.
 *
 * Baseline: a raw TCP ping-pong of the same bytes an RFC echo call puts on
 * the wire (request frame out, reply frame back), measured in the same run.
 * Then: the round trip of a small echo call between two processes, and
 * calls per second with 1, 8 and 32 concurrent clients, with the server in
 * single-thread and in listener-thread mode.  Prints figures and ratios;
 * asserts nothing about time.
 *
 *   bench_rfc [seconds per throughput point, default 1]
 */
#include "mtx.h"
#include "rfc.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static std::string tools_dir(void)
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "tools";
    buf[n] = '\0';
    std::string p = buf;
    p = p.substr(0, p.rfind('/'));       /* build/bench */
    return p.substr(0, p.rfind('/')) + "/tools";
}

struct Srv {
    pid_t pid;
    std::string addr;
};

static Srv start_server(bool threads)
{
    Srv s{-1, ""};
    int out[2];
    if (pipe(out) != 0)
        return s;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::string t = tools_dir() + "/rfc_server";
        if (threads)
            execl(t.c_str(), t.c_str(), "--threads", (char *)nullptr);
        else
            execl(t.c_str(), t.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        s.addr += c;
    close(out[0]);
    s.pid = pid;
    return s;
}

static void stop_server(Srv &s)
{
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
}

/* Runs f in a child; its double result comes back through a pipe. */
template <class F>
static pid_t spawn(F f, int *rfd)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        double v = f();
        ssize_t w = write(p[1], &v, sizeof v);
        (void)w;
        _exit(0);
    }
    close(p[1]);
    *rfd = p[0];
    return pid;
}

static double collect(pid_t pid, int rfd)
{
    double v = 0;
    if (read(rfd, &v, sizeof v) != sizeof v)
        v = 0;
    close(rfd);
    waitpid(pid, nullptr, 0);
    return v;
}

static const char ARG[] = "ping-pong";

/* The echo call's frames, as the layer writes them. */
static size_t request_bytes(const std::string &own)
{
    std::string body = std::string("0atest,echo,0,,") + ARG;
    std::string header = "1,,0,request,rfc," + own;
    return 15 + header.size() + 1 + body.size() + 1;
}

static size_t reply_bytes(const std::string &peer)
{
    std::string header = "1,,0,reply,rfc," + peer;
    return 15 + header.size() + 1 + strlen(ARG) + 1;
}

static bool io_all(int fd, char *buf, size_t len, bool out)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = out ? send(fd, buf + done, len - done, MSG_NOSIGNAL) : recv(fd, buf + done, len - done, 0);
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

/* Raw TCP ping-pong: seconds per round trip. */
static double raw_round_trip(size_t req, size_t rep, int rounds)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    bind(ls, (struct sockaddr *)&sa, sizeof sa);
    socklen_t l = sizeof sa;
    getsockname(ls, (struct sockaddr *)&sa, &l);
    listen(ls, 1);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = accept(ls, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> in(req), outb(rep, 'r');
        while (io_all(fd, in.data(), req, false) && io_all(fd, outb.data(), rep, true)) {
        }
        _exit(0);
    }
    close(ls);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, (struct sockaddr *)&sa, sizeof sa);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> outb(req, 'q'), in(rep);
    for (int i = 0; i < rounds / 10; i++) {   /* warm up */
        io_all(fd, outb.data(), req, true);
        io_all(fd, in.data(), rep, false);
    }
    double t0 = now_s();
    for (int i = 0; i < rounds; i++) {
        io_all(fd, outb.data(), req, true);
        io_all(fd, in.data(), rep, false);
    }
    double t = (now_s() - t0) / rounds;
    close(fd);
    waitpid(pid, nullptr, 0);
    return t;
}

/* Seconds per echo call (rounds > 0), or calls made in `seconds`. */
static double rfc_calls(const std::string &addr, int rounds, double seconds)
{
    if (Rfc_init(0, 0, 200) != 1 || Rfc_connect(addr.c_str(), nullptr, nullptr) != 1)
        return 0;
    int mtx = MTX_OPEN();
    std::string body = std::string(Rfc_make_body(0, 0, "test", "echo")) + ARG;
    char *res;
    int rlen;
    auto one = [&] {
        if (Rfc_direct(mtx, addr.c_str(), 30, body.c_str(), (int)body.size(), &res, &rlen) == 1 && res)
            Mtx_free(mtx, res);
    };
    if (rounds > 0) {
        for (int i = 0; i < rounds / 10; i++)
            one();
        double t0 = now_s();
        for (int i = 0; i < rounds; i++)
            one();
        return (now_s() - t0) / rounds;
    }
    long n = 0;
    double end = now_s() + seconds;
    while (now_s() < end) {
        one();
        n++;
    }
    return (double)n;
}

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 1.0;
    if (seconds <= 0)
        seconds = 1.0;
    const int rounds = 3000;
    printf("RFC benchmark on loopback (%d round trips; %.1f s per throughput point)\n", rounds, seconds);

    Srv s = start_server(false);
    if (s.addr.empty()) {
        fprintf(stderr, "bench_rfc: rfc_server did not start\n");
        return 1;
    }
    /* a client's own address has the same shape as the server's */
    size_t req = request_bytes(s.addr), rep = reply_bytes(s.addr);
    int rfd = -1;
    pid_t p = spawn([&] { return raw_round_trip(req, rep, rounds); }, &rfd);
    double raw = collect(p, rfd);
    p = spawn([&] { return rfc_calls(s.addr, rounds, 0); }, &rfd);
    double call = collect(p, rfd);
    printf("raw TCP ping-pong of %zu + %zu bytes: %8.1f us\n", req, rep, raw * 1e6);
    printf("RFC echo call                       : %8.1f us   ratio %.2f (target <= 1.5)\n", call * 1e6,
           raw > 0 ? call / raw : 0.0);
    stop_server(s);

    for (int threads = 0; threads <= 1; threads++) {
        Srv srv = start_server(threads != 0);
        double base = 0;
        for (int clients : {1, 8, 32}) {
            std::vector<pid_t> pids(clients);
            std::vector<int> fds(clients);
            for (int i = 0; i < clients; i++)
                pids[i] = spawn([&] { return rfc_calls(srv.addr, 0, seconds); }, &fds[i]);
            double total = 0;
            for (int i = 0; i < clients; i++)
                total += collect(pids[i], fds[i]);
            double rate = total / seconds;
            if (clients == 1)
                base = rate;
            printf("%-13s %2d clients: %9.0f calls/s   x%.2f of 1 client\n", threads ? "thread mode" : "single-thread",
                   clients, rate, base > 0 ? rate / base : 0.0);
        }
        stop_server(srv);
    }
    return 0;
}
