/*
 * netlab - the proxy tests' own network: namespaces, real SOCKS servers,
 * the fake proxy and the target (netlab.h).
 */
#include "netlab.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "../../../crfclib/src/tnc/rfc_int.h"

namespace netlab {

namespace {

bool sh(const std::vector<std::string> &argv, std::string *err = nullptr)
{
    vogtest::RunResult r = vogtest::run(argv);
    if (r.status != 0 && err)
        *err = r.err.empty() ? r.out : r.err;
    return r.status == 0;
}

int open_ns(const std::string &name)
{
    return open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
}

bool poll_in(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

int listen_any(const char *ip, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

/* --- namespaces --------------------------------------------------------- */

std::string Lab::make()
{
    skippable_ = true;
    if (geteuid() != 0)
        return "network namespaces need root";
    std::string tag = std::to_string(getpid());
    std::string cns = "vsk" + tag + "c", tns = "vsk" + tag + "t";
    std::string cdev = "vkc" + tag, tdev = "vkt" + tag;
    std::string err;
    if (!sh({"/usr/sbin/ip", "netns", "add", cns}, &err))
        return "cannot make a network namespace: " + err;
    cns_ = cns;
    skippable_ = false;   /* namespaces can be made: what follows must work */
    if (!sh({"/usr/sbin/ip", "netns", "add", tns}, &err))
        return "cannot make a network namespace: " + err;
    tns_ = tns;
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/sbin/ip", "link", "add", cdev, "netns", cns, "type", "veth", "peer", "name", tdev, "netns", tns},
        {"/usr/sbin/ip", "-n", cns, "link", "set", "lo", "up"},
        {"/usr/sbin/ip", "-n", tns, "link", "set", "lo", "up"},
        {"/usr/sbin/ip", "-n", cns, "addr", "add", std::string(kClientIp) + "/24", "dev", cdev},
        {"/usr/sbin/ip", "-n", cns, "addr", "add", std::string(kProxyOutIp) + "/24", "dev", cdev},
        {"/usr/sbin/ip", "-n", tns, "addr", "add", std::string(kTargetIp) + "/24", "dev", tdev},
        {"/usr/sbin/ip", "-n", cns, "link", "set", cdev, "up"},
        {"/usr/sbin/ip", "-n", tns, "link", "set", tdev, "up"},
    };
    for (const auto &s : steps)
        if (!sh(s, &err))
            return "cannot set the namespaces up: " + err;
    const std::string hosts = std::string("127.0.0.1 localhost labproxy\n") + kClientIp + " labclient\n" +
                              kTargetIp + " labtarget\n";
    for (const std::string &ns : {cns_, tns_}) {
        std::string dir = "/etc/netns/" + ns;
        /* Another test may remove an empty /etc/netns meanwhile. */
        int rc = -1;
        for (int i = 0; i < 10 && rc != 0; i++) {
            mkdir("/etc/netns", 0755);
            rc = mkdir(dir.c_str(), 0755);
        }
        if (rc != 0)
            return "cannot make " + dir + ": " + strerror(errno);
        FILE *f = fopen((dir + "/hosts").c_str(), "w");
        if (f == nullptr)
            return "cannot write " + dir + "/hosts";
        fputs(hosts.c_str(), f);
        fclose(f);
    }
    home_fd_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open_ns(cns_);
    if (home_fd_ < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0)
            close(fd);
        return std::string("cannot enter the client namespace: ") + strerror(errno);
    }
    close(fd);
    return "";
}

bool Lab::enter_target() const
{
    int fd = open_ns(tns_);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

Lab::~Lab()
{
    if (home_fd_ >= 0) {
        setns(home_fd_, CLONE_NEWNET);
        close(home_fd_);
    }
    for (const std::string &ns : {cns_, tns_}) {
        if (ns.empty())
            continue;
        sh({"/usr/sbin/ip", "netns", "del", ns});
        std::string dir = "/etc/netns/" + ns;
        unlink((dir + "/hosts").c_str());
        rmdir(dir.c_str());
    }
    rmdir("/etc/netns");   /* only when no other namespace has files there */
}

std::vector<std::string> Lab::in_ns(const std::string &ns, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", ns});
    return argv;
}

std::vector<std::string> Lab::target_peers(int port) const
{
    vogtest::RunResult r = vogtest::run(in_ns(tns_, {"/usr/bin/ss", "-tnH", "state", "established"}));
    std::vector<std::string> peers;
    std::string local = ":" + std::to_string(port);
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos)
            end = r.out.size();
        /* Recv-Q Send-Q Local:Port Peer:Port */
        std::vector<std::string> cols;
        std::string line = r.out.substr(at, end - at), col;
        for (char c : line + " ") {
            if (c == ' ' || c == '\t') {
                if (!col.empty())
                    cols.push_back(col);
                col.clear();
            } else {
                col += c;
            }
        }
        if (cols.size() >= 4 && cols[2].size() > local.size() &&
            cols[2].compare(cols[2].size() - local.size(), local.size(), local) == 0)
            peers.push_back(cols[3].substr(0, cols[3].rfind(':')));
        at = end + 1;
    }
    return peers;
}

/* --- background programs ------------------------------------------------- */

bool Daemon::start(const std::vector<std::string> &argv, const std::string &outfile,
                   const std::vector<std::string> &env, const std::string &errfile)
{
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fd = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (!errfile.empty()) {
            int efd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (efd >= 0)
                dup2(efd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        execv(av[0], av.data());
        _exit(127);
    }
    pid_ = pid;
    return true;
}

void Daemon::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int st;
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    pid_ = -1;
}

int Daemon::wait(int seconds)
{
    for (int i = 0; pid_ > 0; i++) {
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (i >= seconds * 50)
            break;
        usleep(20000);
    }
    return -1;
}

struct sockaddr_in loopback(int port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int connect_to(const struct sockaddr_in &addr)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (rfc_connect_socket(fd, &addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool wait_listening(int port)
{
    for (int i = 0; i < 250; i++) {
        int fd = connect_to(loopback(port));
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(20000);
    }
    return false;
}

bool start_danted(Daemon &d, const vogtest::TempDir &dir, int port, bool block_socks4)
{
    std::string conf = "logoutput: stderr\n"
                       "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                       "external: " + kProxyOutIp + "\n"
                       "clientmethod: none\n"
                       "socksmethod: none\n"
                       "user.privileged: root\n"
                       "user.unprivileged: nobody\n"
                       "client pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n";
    if (block_socks4)
        conf += "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  proxyprotocol: socks_v4\n}\n";
    conf += "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  command: connect\n}\n";
    std::string name = "danted" + std::to_string(port);
    std::string path = dir.write(name + ".conf", conf);
    return d.start({"/usr/sbin/danted", "-f", path, "-p", dir.path() + "/" + name + ".pid", "-N", "1"},
                   dir.path() + "/" + name + ".log") &&
           wait_listening(port);
}

bool start_microsocks(Daemon &d, const vogtest::TempDir &dir, int port, const std::string &user,
                      const std::string &password)
{
    return d.start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user, "-P",
                    password, "-b", kProxyOutIp},
                   dir.path() + "/microsocks.log") &&
           wait_listening(port);
}

std::string read_line(int sock)
{
    std::string line;
    char c;
    while (poll_in(sock, 5000) && recv(sock, &c, 1, 0) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

/* --- the target ------------------------------------------------------------ */

Target::Target(const Lab &lab, int port) : port_(port)
{
    std::atomic<int> ready{0};
    thread_ = std::thread([this, &lab, &ready] {
        if (lab.enter_target())
            listen_fd_ = listen_any("0.0.0.0", port_);
        ready = 1;
        if (listen_fd_ >= 0)
            serve();
    });
    while (!ready)
        usleep(1000);
}

void Target::serve()
{
    std::vector<std::thread> conns;
    while (!stop_) {
        if (!poll_in(listen_fd_, 50))
            continue;
        struct sockaddr_in peer = {};
        socklen_t len = sizeof peer;
        int c = accept4(listen_fd_, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        conns.emplace_back([this, c, peer] {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            std::string hello = std::string(ip) + "\n";
            write_all(c, hello.data(), hello.size());
            char buf[4096];
            while (!stop_) {
                if (!poll_in(c, 50))
                    continue;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0 || !write_all(c, buf, (size_t)n))
                    break;
            }
            close(c);
        });
    }
    for (auto &t : conns)
        t.join();
}

Target::~Target()
{
    stop_ = true;
    thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

/* --- the fake proxy ------------------------------------------------------- */

FakeProxy::FakeProxy(std::vector<std::vector<Step>> scripts) : scripts_(std::move(scripts))
{
    got_.resize(scripts_.size());
    listen_fd_ = listen_any("127.0.0.1", 0);
    struct sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(listen_fd_, (struct sockaddr *)&a, &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

struct sockaddr_in FakeProxy::addr() const { return loopback(port_); }

void FakeProxy::serve()
{
    for (size_t i = 0; i < scripts_.size() && !stop_; i++) {
        /* A script whose connection does not come within 3 s ends the play. */
        int c = -1;
        for (int waits = 0; !stop_ && c < 0 && waits < 60; waits++)
            if (poll_in(listen_fd_, 50))
                c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        bool open = true;
        for (const Step &s : scripts_[i]) {
            if (s.kind == Step::Read) {
                std::string got;
                char b;
                while (got.size() < s.n && poll_in(c, 5000) && recv(c, &b, 1, 0) == 1)
                    got += b;
                got_[i] += got;
                if (got.size() < s.n)
                    break;
            } else if (s.kind == Step::Send) {
                write_all(c, s.bytes.data(), s.bytes.size());
            } else if (s.kind == Step::SendSplit) {
                for (char b : s.bytes) {
                    write_all(c, &b, 1);
                    usleep(2000);
                }
            } else {
                close(c);
                open = false;
                break;
            }
        }
        if (open) {
            /* Whatever else the client sends, until it closes. */
            char buf[512];
            while (!stop_) {
                if (!poll_in(c, 50))
                    continue;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got_[i].append(buf, (size_t)n);
            }
            close(c);
        }
    }
}

std::vector<std::string> FakeProxy::finish()
{
    if (thread_.joinable())
        thread_.join();
    return got_;
}

FakeProxy::~FakeProxy()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

} // namespace netlab
