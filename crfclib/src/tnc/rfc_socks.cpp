/*
 * rfc_socks - the SOCKS dialogues of outgoing RFC connections (SOCKS 4,
 * SOCKS 5 with no authentication or with a user name and password, and the
 * unspecified type that tries both), and the connect that survives a
 * signal.  Declarations and the buffer and read rules: rfc_int.h.
 */
#include "rfc_int.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

int rfc_socks_read_limit_ms = 30000;

namespace {

const char *own_of(const Rfc_socks_route *r) { return r->own ? r->own : ""; }

__attribute__((format(printf, 2, 3)))
void trace(const Rfc_socks_route *r, const char *fmt, ...)
{
    if (r->trace == nullptr)
        return;
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof small) {
        r->trace(small);
        return;
    }
    std::string line((size_t)n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(line.data(), line.size(), fmt, ap);
    va_end(ap);
    line.resize((size_t)n);
    r->trace(line.c_str());
}

long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits until sock is ready for events or the deadline passes: 1 ready,
 * 0 time out (errno ETIMEDOUT), -1 error. */
int wait_ready(int sock, short events, long deadline)
{
    for (;;) {
        long left = deadline - now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        struct pollfd p = {sock, events, 0};
        int rc = poll(&p, 1, (int)(left > 0x7fffffffL ? 0x7fffffffL : left));
        if (rc > 0)
            return 1;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        if (errno != EINTR)
            return -1;
    }
}

/* Sends all n bytes: n, or -1 (errno set).  No SIGPIPE for a closed proxy. */
int send_all(int sock, const unsigned char *buf, size_t n)
{
    long deadline = now_ms() + rfc_socks_read_limit_ms;
    size_t done = 0;
    while (done < n) {
        ssize_t rc = send(sock, buf + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (rc > 0) {
            done += (size_t)rc;
            continue;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_ready(sock, POLLOUT, deadline) <= 0)
                return -1;
            continue;
        }
        return -1;
    }
    return (int)n;
}

/* Reads exactly n bytes into buf within the time limit: n, or the result of
 * the receive that failed (0 the proxy closed, -1 an error or the time
 * limit, errno set). */
int read_exact(int sock, unsigned char *buf, size_t n)
{
    long deadline = now_ms() + rfc_socks_read_limit_ms;
    size_t done = 0;
    while (done < n) {
        int w = wait_ready(sock, POLLIN, deadline);
        if (w <= 0)
            return -1;
        ssize_t rc = recv(sock, buf + done, n - done, MSG_DONTWAIT);
        if (rc > 0) {
            done += (size_t)rc;
            continue;
        }
        if (rc == 0)
            return 0;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return -1;
    }
    return (int)n;
}

size_t text_len(const char *s) { return s ? strlen(s) : 0; }

/* SOCKS 4 CONNECT: 1 granted, 0 not. */
int socks4(int sock, const char *dest, int port, const Rfc_socks_route *r)
{
    trace(r, "[%s] connecting to socks 4 proxy %s:%d\n", own_of(r), dest, port);
    struct in_addr ip;
    if (inet_pton(AF_INET, dest, &ip) != 1) {
        /* SOCKS 4 carries an IPv4 address only. */
        trace(r, "[%s] socks 4 destination %s is not an IPv4 address\n", own_of(r), dest);
        return 0;
    }
    unsigned char req[9];
    uint16_t nport = htons((uint16_t)port);
    req[0] = 4;
    req[1] = 1;
    memcpy(req + 2, &nport, 2);
    memcpy(req + 4, &ip.s_addr, 4);
    req[8] = 0;
    int rc = send_all(sock, req, sizeof req);
    if (rc <= 0) {
        trace(r, "[%s] proxy send rc=%d failure\n", own_of(r), rc);
        return 0;
    }
    unsigned char rep[8];
    rc = read_exact(sock, rep, sizeof rep);
    if (rc != (int)sizeof rep) {
        trace(r, "[%s] socks 4 receive rc=%d failure\n", own_of(r), rc);
        return 0;
    }
    if (rep[1] == 0x5A) {
        trace(r, "[%s] socks 4 connected successful\n", own_of(r));
        return 1;
    }
    trace(r, "[%s] socks 4 receive not 0x5A %.2x\n", own_of(r), rep[1]);
    return 0;
}

/* Outcome of a SOCKS 5 dialogue. */
enum S5 { S5_FAILED, S5_GRANTED, S5_CLOSED /* the proxy had closed the socket before the greeting */ };

bool closed_errno() { return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN; }

/* SOCKS 5: greeting, the method's sub-negotiation, CONNECT. */
S5 socks5(int sock, const char *dest, int port, const Rfc_socks_route *r)
{
    trace(r, "[%s] connecting to socks 5 proxy %s:%d\n", own_of(r), dest, port);
    static const unsigned char greeting[4] = {5, 2, 0x00, 0x02};
    if (send_all(sock, greeting, sizeof greeting) != 4) {
        bool closed = closed_errno();
        trace(r, "[%s] socks 5 send auth failure\n", own_of(r));
        return closed ? S5_CLOSED : S5_FAILED;
    }
    /* Large enough for every reply: a CONNECT reply's bound name is at most
     * 4 + 1 + 255 + 2 bytes. */
    unsigned char rep[262] = {0};
    int rc = read_exact(sock, rep, 2);
    if (rc != 2) {
        bool closed = (rc == 0 || closed_errno()) && rep[0] == 0;
        trace(r, "[%s] socks 5 recv auth failure\n", own_of(r));
        return closed ? S5_CLOSED : S5_FAILED;
    }
    trace(r, "[%s] socks 5 recv Auth Neogiation protocol=%2X auth=%2X\n", own_of(r), rep[0], rep[1]);
    switch (rep[1]) {
    case 0x00:
        break;
    case 0x02: {
        trace(r, "[%s] socks 5 server auth is id/password check\n", own_of(r));
        size_t il = text_len(r->id), pl = text_len(r->password);
        unsigned char req[3 + 2 * RFC_SOCKS_FIELD_MAX];
        size_t n = 0;
        req[n++] = 1;
        req[n++] = (unsigned char)il;
        if (il)
            memcpy(req + n, r->id, il);
        n += il;
        req[n++] = (unsigned char)pl;
        if (pl)
            memcpy(req + n, r->password, pl);
        n += pl;
        (void)send_all(sock, req, n);
        memset(req, 0, sizeof req);   /* the password leaves no copy behind */
        rc = read_exact(sock, rep, 2);
        trace(r, "[%s] socks 5 recv id/pws stat protocol=%2X stat=%2X\n", own_of(r), rep[0], rep[1]);
        if (rc != 2) {
            trace(r, "[%s] socks 5 Recv id/pw error\n", own_of(r));
            return S5_FAILED;
        }
        if (rep[1] != 0) {
            trace(r, "[%s] socks 5 id/pw status failure\n", own_of(r));
            return S5_FAILED;
        }
        break;
    }
    case 0x01:
        trace(r, "GSS-API requested but not implemented!");
        return S5_FAILED;
    case 0xFF:
        trace(r, "[%s] socks 5 unsupported authentication\n", own_of(r));
        return S5_FAILED;
    default:
        trace(r, "[%s] socks 5 protocol error\n", own_of(r));
        return S5_FAILED;
    }

    unsigned char req[4 + 1 + RFC_SOCKS_FIELD_MAX + 2];
    size_t n = 0;
    req[n++] = 5;
    req[n++] = 1;
    req[n++] = 0;
    struct in_addr ip;
    if (inet_pton(AF_INET, dest, &ip) == 1) {
        req[n++] = 1;
        memcpy(req + n, &ip.s_addr, 4);
        n += 4;
    } else {
        size_t dl = strlen(dest);   /* checked against the field limit before */
        req[n++] = 3;
        req[n++] = (unsigned char)dl;
        memcpy(req + n, dest, dl);
        n += dl;
    }
    uint16_t nport = htons((uint16_t)port);
    memcpy(req + n, &nport, 2);
    n += 2;
    rc = send_all(sock, req, n);
    trace(r, "[%s] socks 5 connect cmd rc=%d protocl=%2x cmd=%2x\n", own_of(r), rc, req[0], req[1]);
    if (rc < 0) {
        trace(r, "[%s] socks 5 connect cmd failure\n", own_of(r));
        return S5_FAILED;
    }
    /* VER REP RSV ATYP, then the bound address by its type, then the port. */
    rc = read_exact(sock, rep, 4);
    if (rc != 4) {
        trace(r, "[%s] socks 5 connect recv failure\n", own_of(r));
        return S5_FAILED;
    }
    if (rep[1] != 0) {
        trace(r, "[%s] proxy reply error %d\n", own_of(r), (int)(signed char)rep[1]);
        return S5_FAILED;
    }
    size_t rest;
    switch (rep[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3:
        rc = read_exact(sock, rep + 4, 1);
        if (rc != 1) {
            trace(r, "[%s] socks 5 connect recv failure\n", own_of(r));
            return S5_FAILED;
        }
        rest = (size_t)rep[4] + 2;
        break;
    default:
        /* The reply's length cannot be known: the stream cannot be used. */
        trace(r, "[%s] socks 5 protocol error\n", own_of(r));
        return S5_FAILED;
    }
    rc = read_exact(sock, rep + 4, rest);   /* read, not examined */
    if (rc != (int)rest) {
        trace(r, "[%s] socks 5 connect recv failure\n", own_of(r));
        return S5_FAILED;
    }
    trace(r, "[%s] socks 5 connected successful\n", own_of(r));
    return S5_GRANTED;
}

/* Connects a new socket to the proxy and moves it onto the descriptor sock:
 * 1, or 0 (sock is then unchanged). */
int reconnect(int sock, const Rfc_socks_route *r)
{
    int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fresh < 0) {
        perror("CM Tessary: do_connect");
        return 0;
    }
    if (rfc_connect_socket(fresh, &r->proxy) != 0) {
        perror("CM Tessary: do_connect");
        close(fresh);
        return 0;
    }
    int fdflags = fcntl(sock, F_GETFD);
    int flflags = fcntl(sock, F_GETFL);
    /* dup3 keeps the close-on-exec bit set from the start: no child started
     * meanwhile by another thread gets the proxy connection. */
    if (dup3(fresh, sock, (fdflags >= 0 && (fdflags & FD_CLOEXEC)) ? O_CLOEXEC : 0) < 0) {
        close(fresh);
        return 0;
    }
    close(fresh);
    if (fdflags >= 0)
        fcntl(sock, F_SETFD, fdflags);
    if (flflags >= 0)
        fcntl(sock, F_SETFL, flflags);
    return 1;
}

/* A field that travels with a one-byte length and does not fit. */
bool too_long(const Rfc_socks_route *r, const char *what, size_t len)
{
    if (len <= RFC_SOCKS_FIELD_MAX)
        return false;
    trace(r, "[%s] socks 5 %s longer than %d bytes, not sent\n", own_of(r), what, RFC_SOCKS_FIELD_MAX);
    return true;
}

} // namespace

int rfc_connect_socket(int sock, const struct sockaddr_in *addr)
{
    if (connect(sock, (const struct sockaddr *)addr, sizeof *addr) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    /* The connection goes on being made: a repeated connect would only say
     * EALREADY, so wait for it to end and take its result. */
    int interrupted = 1;
    for (;;) {
        struct pollfd p = {sock, POLLOUT, 0};
        int rc = poll(&p, 1, -1);
        if (rc > 0)
            break;
        if (rc < 0 && errno == EINTR && interrupted++ <= 5)
            continue;
        return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

int rfc_socks_connect(int sock, const char *dest, int port, const Rfc_socks_route *r)
{
    if (dest == nullptr)
        return 0;
    if (r->type == RFC_PROXY_ANY || r->type == RFC_PROXY_SOCKS5) {
        struct in_addr ip;
        bool by_name = inet_pton(AF_INET, dest, &ip) != 1;
        if (too_long(r, "user name", text_len(r->id)) || too_long(r, "password", text_len(r->password)) ||
            (by_name && too_long(r, "destination name", strlen(dest))))
            return 0;
    }
    bool after_socks4 = false;
    switch (r->type) {
    case RFC_PROXY_SOCKS4:
        return socks4(sock, dest, port, r);
    case RFC_PROXY_ANY:
        if (socks4(sock, dest, port, r))
            return 1;
        after_socks4 = true;
        break;
    case RFC_PROXY_SOCKS5:
        break;
    default:
        return 0;
    }
    S5 s = socks5(sock, dest, port, r);
    if (s == S5_CLOSED && after_socks4) {
        /* The proxy refused SOCKS 4 and hung up: SOCKS 5 on a new connection. */
        trace(r, "[%s] socks 5 proxy closed the connection after socks 4, connecting again\n", own_of(r));
        if (!reconnect(sock, r))
            return 0;
        s = socks5(sock, dest, port, r);
    }
    return s == S5_GRANTED ? 1 : 0;
}
