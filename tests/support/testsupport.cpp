// Shared test helpers: temporary trees, descriptor capture, child runs.
#include "testsupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vogtest {

TempDir::TempDir()
{
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vogtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        abort();
    path_ = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &rel, const std::string &text) const
{
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << text;
    return p.string();
}

Capture::Capture(int fd) : fd_(fd)
{
    if (fd == 1) fflush(stdout);
    if (fd == 2) fflush(stderr);
    char tmpl[] = "/tmp/vogcap.XXXXXX";
    file_ = mkstemp(tmpl);
    unlink(tmpl);
    saved_ = dup(fd);
    dup2(file_, fd);
}

Capture::~Capture() { text(); }

std::string Capture::text()
{
    if (done_)
        return text_;
    done_ = true;
    if (fd_ == 1) fflush(stdout);
    if (fd_ == 2) fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0)
        text_.append(buf, size_t(n));
    close(file_);
    return text_;
}

RunResult run(const std::vector<std::string> &argv, const std::string &input,
              const std::vector<std::string> &env)
{
    RunResult r;
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return r;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        for (const auto &e : env) {
            auto eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> av;
        for (const auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    int open_fds = 2;
    while (open_fds > 0 || in[1] >= 0) {
        struct pollfd p[3];
        int n = 0;
        if (out[0] >= 0) p[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) p[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) p[n++] = {in[1], POLLOUT, 0};
        if (poll(p, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; i++) {
            if (!p[i].revents)
                continue;
            if (p[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + sent, input.size() - sent);
                if (w > 0) sent += size_t(w);
                if (w < 0 && errno != EAGAIN) sent = input.size();
                if (sent >= input.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buf[8192];
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            std::string &dst = p[i].fd == out[0] ? r.out : r.err;
            if (k > 0) {
                dst.append(buf, size_t(k));
            } else {
                close(p[i].fd);
                if (p[i].fd == out[0]) out[0] = -1; else err[0] = -1;
                open_fds--;
            }
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

static std::string envdir(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

std::string home_dir() { return envdir("VOG_HOME", "build/home"); }
std::string build_dir() { return envdir("VOG_BUILD_DIR", "build"); }
std::string source_dir() { return envdir("VOG_SOURCE_DIR", "."); }

std::string tool_path(const char *name)
{
    for (std::string p : {build_dir() + "/tools/" + name, build_dir() + "/home/bin/util/" + name})
        if (access(p.c_str(), X_OK) == 0)
            return p;
    return build_dir() + "/tools/" + name;
}

} // namespace vogtest
