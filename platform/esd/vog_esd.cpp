/*
 * vog_esd - a stand-in of ours for the engine start-up daemon: plays the
 * daemon's side of the start dialogue on loopback so that the client's
 * side can be run end to end.
 *
 *   vog_esd --engine PROGRAM [--fail STEP]
 *
 * Prints its address ("127.0.0.1:PORT") as the first line of standard
 * output, then serves starts one after the other until it receives
 * "!ENDNOW!" (it prints "terminated" and exits 0).  For one start, on the
 * first socket A: "!STDOUT!" is answered with an id; the second socket B
 * must send "!ENGINE!" with that id and gets the sync line; four
 * "!ENGINE!" start values follow on A, then the password exchange (server
 * side, with a key pair the daemon generates at start), then "!ENGINE!"
 * entries up to an empty one.  The engine PROGRAM is started with those
 * entries in its environment, A as its descriptor given by
 * "--daemon-sock N", B as its standard output and error, and the password
 * on its standard input.  What the daemon writes on B (the start values and
 * entries, never the password) ends up in the client's engine log.
 *
 * --fail STEP answers "!FAILED!" instead of going on: STEP "id" (instead of
 * the id), "password" (after the exchange), "variables" (after the
 * entries), "engine" (the engine is started with --fail and reports its
 * own failure on A).
 */
#include "crypt.h"
#include "crypt_pwx.h"
#include "esd_msg.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int CAP = 1024;
std::string engine_program;
std::string fail_step;
int start_count = 0;

void say_b(int sock_b, const std::string &line)
{
    std::string l = line + "\n";
    send_all(sock_b, l.c_str(), (int)l.size(), MSG_NOSIGNAL);
}

/* Accepts the next connection within 10 seconds; -1 when none came. */
int accept_within(int listen_fd, int seconds)
{
    struct pollfd p = {listen_fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, seconds * 1000);
    } while (r < 0 && errno == EINTR);
    if (r != 1)
        return -1;
    return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool read_engine_value(int sock, std::string &value, const char *what)
{
    char header[17];
    char body[CAP];
    int len = 0;
    if (!read_esd_message_with_header(sock, header, body, CAP, &len, what))
        return false;
    if (strcmp(header, "!ENGINE!") != 0) {
        fprintf(stderr, "vog_esd: expected !ENGINE!, got %s\n", header);
        return false;
    }
    value.assign(body, (size_t)len);
    return true;
}

void fail(int sock_a, const char *text)
{
    send_esd_message(sock_a, "!FAILED!", text);
}

/* Starts the engine; the password goes through a pipe on its input. */
void start_engine(int sock_a, int sock_b, const std::vector<std::string> &entries,
                  const char *password, bool engine_fails)
{
    int pw[2];
    if (pipe2(pw, O_CLOEXEC) != 0) {
        fail(sock_a, "vog_esd: no pipe for the engine");
        return;
    }
    std::string fd_text = std::to_string(sock_a);
    std::vector<std::string> env_copy(entries);
    pid_t pid = fork();
    if (pid < 0) {
        close(pw[0]);
        close(pw[1]);
        fail(sock_a, "vog_esd: unable to fork the engine");
        return;
    }
    if (pid == 0) {
        for (std::string &e : env_copy)
            putenv(e.data());
        dup2(pw[0], 0);
        dup2(sock_b, 1);
        dup2(sock_b, 2);
        int flags = fcntl(sock_a, F_GETFD);
        fcntl(sock_a, F_SETFD, flags & ~FD_CLOEXEC);
        std::vector<char *> argv;
        argv.push_back(engine_program.data());
        std::string opt = "--daemon-sock";
        argv.push_back(opt.data());
        argv.push_back(fd_text.data());
        std::string f = "--fail";
        if (engine_fails)
            argv.push_back(f.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pw[0]);
    size_t n = strlen(password);
    if (n > 0 && write(pw[1], password, n) != (ssize_t)n)
        fprintf(stderr, "vog_esd: password not handed to the engine\n");
    close(pw[1]);
}

/* One start on socket A, whose "!STDOUT!" was read. */
void serve_start(int listen_fd, int sock_a)
{
    std::string id = std::to_string(++start_count);
    if (fail_step == "id") {
        fail(sock_a, "vog_esd: no id for this start");
        return;
    }
    if (!send_esd_message(sock_a, "!STDOUT!", id.c_str()))
        return;
    int sock_b = accept_within(listen_fd, 10);
    if (sock_b < 0) {
        fprintf(stderr, "vog_esd: the second connection did not come\n");
        return;
    }
    std::string got;
    if (!read_engine_value(sock_b, got, "engine id") || got != id) {
        fprintf(stderr, "vog_esd: the second connection did not name start %s\n", id.c_str());
        close(sock_b);
        return;
    }
    say_b(sock_b, "vog_esd: engine log of start " + id);

    static const char *const names[] = {"start value", "log", "database", "user"};
    bool ok = true;
    for (const char *name : names) {
        std::string v;
        if (!read_engine_value(sock_a, v, name)) {
            ok = false;
            break;
        }
        say_b(sock_b, std::string("vog_esd: ") + name + ": " + v);
    }
    char password[CAP];
    password[0] = '\0';
    if (ok) {
        ok = exchange_decrypt_password_from_client(sock_a, password, sizeof password) == 1;
        say_b(sock_b, ok ? "vog_esd: password received" : "vog_esd: password exchange failed");
        if (ok && fail_step == "password") {
            fail(sock_a, "vog_esd: password refused");
            ok = false;
        }
    }
    std::vector<std::string> entries;
    while (ok) {
        std::string e;
        if (!read_engine_value(sock_a, e, "engine variable")) {
            ok = false;
            break;
        }
        if (e.empty())
            break;
        say_b(sock_b, "vog_esd: engine variable: " + e);
        entries.push_back(e);
    }
    if (ok && fail_step == "variables") {
        fail(sock_a, "vog_esd: engine variables refused");
        ok = false;
    }
    if (ok)
        start_engine(sock_a, sock_b, entries, password, fail_step == "engine");
    explicit_bzero(password, sizeof password);
    close(sock_b);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--engine" && i + 1 < argc)
            engine_program = argv[++i];
        else if (a == "--fail" && i + 1 < argc)
            fail_step = argv[++i];
        else {
            fprintf(stderr, "usage: vog_esd --engine PROGRAM [--fail id|password|variables|engine]\n");
            return 2;
        }
    }
    if (engine_program.empty()) {
        fprintf(stderr, "vog_esd: --engine is required\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (!crypt_generate_public_key()) {
        fprintf(stderr, "vog_esd: no key pair\n");
        return 1;
    }
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    if (lfd < 0 || bind(lfd, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(lfd, 8) != 0 ||
        getsockname(lfd, (struct sockaddr *)&sa, &sl) != 0) {
        perror("vog_esd: listen socket");
        return 1;
    }
    printf("127.0.0.1:%d\n", ntohs(sa.sin_port));
    fflush(stdout);

    for (;;) {
        int a = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            perror("vog_esd: accept");
            return 1;
        }
        char header[17];
        char body[CAP];
        int len = 0;
        if (read_esd_message_with_header(a, header, body, CAP, &len, "first message")) {
            if (strcmp(header, "!ENDNOW!") == 0) {
                printf("terminated %s\n", body);
                fflush(stdout);
                close(a);
                return 0;
            }
            if (strcmp(header, "!STDOUT!") == 0)
                serve_start(lfd, a);
        }
        close(a);
    }
}
