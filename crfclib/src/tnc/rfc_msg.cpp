/*
 * rfc_msg - the RFC message on the wire: building and sending frames over
 * a TCP connection or as a UDP datagram, reading TCP frames through each
 * connection's read state machine (partial frames are parked in the
 * connection record), reading datagrams, splitting and dispatching frames
 * to the request executor or the reply store, and the peer-address
 * message that opens every TCP connection.
 */
#include "rfc_int.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

long Rfc_msgid = 0;
char *Rfc_msgbuf = nullptr;
int Rfc_msgbuf_size = 0;
static int recv_from_udp = 0;   /* the request being executed came as a datagram */
static int executing = 0;       /* received requests being executed, one inside the other */
static int completed_size = 0;  /* bytes allocated for the frame rfc_read_continue completed */

/* The buffer that becomes the message buffer when a frame is parked.  It is
 * made before a frame's first bytes are read, so that parking never needs
 * an allocation: without it the bytes read would have nowhere to stay, or
 * the message buffer would be missing for the next read. */
static char *spare_buf = nullptr;
static int spare_size = 0;
static int spare_mtx = MTXID_BAD;   /* a new initialisation leaves no spare */

/* Bytes kept for the message buffer between frames; a larger buffer left
 * by a big frame is given back after its dispatch. */
#define RFC_MSGBUF_KEEP (64 * 1024)

/* Bytes a connection reads ahead in one call: a small frame comes whole,
 * with the start of what follows it. */
#define RFC_AHEAD_SIZE 4096

long Rfc_last_msgid(void) { return Rfc_msgid; }

int rfc_new_msgbuf(void)
{
    char *b = (char *)Mtx_alloc(Rfc_mtxid, RFC_MSGBUF_SIZE + 1);
    if (b == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    memset(b, 0, RFC_MSGBUF_SIZE + 1);
    Rfc_msgbuf = b;
    Rfc_msgbuf_size = RFC_MSGBUF_SIZE + 1;
    return 1;
}

/* The spare buffer for the next park: 1, or 0 with 6529. */
static int have_spare(void)
{
    if (spare_buf != nullptr && spare_mtx == Rfc_mtxid)
        return 1;
    char *b = (char *)Mtx_alloc(Rfc_mtxid, RFC_MSGBUF_SIZE + 1);
    if (b == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    spare_buf = b;
    spare_size = RFC_MSGBUF_SIZE + 1;
    spare_mtx = Rfc_mtxid;
    return 1;
}

/* A parked frame that is now complete becomes the message buffer; the
 * buffer it replaces is kept as the spare when there is none. */
static void take_completed(char *frame)
{
    if (spare_buf == nullptr || spare_mtx != Rfc_mtxid) {
        spare_buf = Rfc_msgbuf;
        spare_size = Rfc_msgbuf_size;
        spare_mtx = Rfc_mtxid;
    } else {
        Mtx_free(Rfc_mtxid, Rfc_msgbuf);
    }
    Rfc_msgbuf = frame;
    Rfc_msgbuf_size = completed_size;
}

int rfc_bufresize(char **buffer, int minimum, int wanted)
{
    if (*buffer == nullptr) {
        char *b = (char *)Mtx_alloc(Rfc_mtxid, (size_t)(minimum > wanted ? minimum : wanted) + 1);
        if (b == nullptr)
            return 0;
        *buffer = b;
        return 1;
    }
    if (wanted > minimum) {
        char *b = (char *)Mtx_realloc(Rfc_mtxid, *buffer, (size_t)wanted + 1);
        if (b == nullptr)
            return 0;
        *buffer = b;
    }
    return 1;
}

const char *rfc_frame_head(const char *frame, int length)
{
    static std::string head;
    const char *semi = nullptr;
    if (length > 15) {
        semi = (const char *)memchr(frame + 15, ';', length - 15);
    }
    if (semi != nullptr)
        head.assign(frame, semi - frame + 1);
    else
        head.assign(frame, strnlen(frame, length));
    return head.c_str();
}

/* Waits up to ms for the socket; 1 ready, 0 time-out, -1 error. */
static int wait_fd(int fd, int ms, short events)
{
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int rc = poll(&p, 1, ms);
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int rfc_rfcad2sockad(const char *address, struct sockaddr_in *sa, int *fd, int *is_tcp)
{
    int s = fetch_connection(address);
    if (s != 0) {
        *fd = Rfc_connections[s - 1]->socket;
        *is_tcp = 1;
        return 1;
    }
    if (!rfc_cvt2netaddr(address, sa))
        return 0;
    *fd = Rfc_msgsock;
    *is_tcp = 0;
    return 1;
}

static int write_msg(const char *dest, const char *frame, int frame_len, int noreply, int nocache)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    int fd = -1, tcp = 0;
    int s = fetch_connection(dest);
    if (s != 0) {
        fd = Rfc_connections[s - 1]->socket;
        tcp = 1;
    } else {
        /* routes to senders of datagrams are not cached */
        int ok = nocache ? rfc_cvt2netaddr_nocache(dest, &sa) : rfc_cvt2netaddr(dest, &sa);
        if (!ok)
            return 0;
        fd = Rfc_msgsock;
    }
    if (Rfc_dump)
        rfc_trace("[%s] sending [%s] to %s via %s on %d\n", Rfc_our_addr, rfc_frame_head(frame, frame_len), dest,
                  tcp ? "tcp" : "udp", fd);
    if (tcp) {
        Rfc_conn *c = Rfc_connections[s - 1];
        if (frame_len <= 15 || frame_len >= 100000015) {
            RFC_ERR(6549);
            estk_flush(0);
            if (!rfc_close_connection(c))
                RFC_ERR(6511);
            return 0;
        }
        return rfc_write(fd, frame, frame_len, c, noreply) ? 1 : 0;
    }
    if (frame_len > RFC_UDP_MAX) {
        RFC_ERR(6550);
        return 0;
    }
    sendto(fd, frame, frame_len, MSG_NOSIGNAL, (struct sockaddr *)&sa, sizeof sa);
    return 2;
}

int rfc_write_msg(const char *dest, const char *frame, int frame_len, int noreply)
{
    return write_msg(dest, frame, frame_len, noreply, 0);
}

int rfc_send_msg_route(const char *dest, const char *name, long number, const char *kind, const char *protocol,
                       const char *body, int body_len, long id, int noreply, int nocache)
{
    if (body == nullptr) {
        body = "";
        body_len = 0;
    }
    if (id == 0 && noreply == 0)
        id = ++Rfc_msgid;
    if (dest != nullptr && strcmp(dest, "broadcast") == 0) {
        RFC_ERR(6532);
        return 0;
    }
    char header[1200];
    Sdl_sprintf(header, "%ld,%s,%ld,%s,%s,%s", id, name ? name : "", number, kind, protocol, Rfc_our_addr);
    long hl = (long)strlen(header);
    long L = hl + body_len + 2;
    size_t total = 15 + (size_t)L;
    char *frame = (char *)Mtx_alloc(Rfc_mtxid, total + 1);
    if (frame == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    char lenbuf[32];
    snprintf(lenbuf, sizeof lenbuf, "%08ld", L);
    size_t ll = strlen(lenbuf);
    if (ll != 8) {
        /* too long for the length field: refused like any over-long frame */
        Mtx_free(Rfc_mtxid, frame);
        RFC_ERR(6549);
        return 0;
    }
    memcpy(frame, "!RFC!,", 6);
    memcpy(frame + 6, lenbuf, 8);
    frame[14] = ';';
    memcpy(frame + 15, header, hl);
    frame[15 + hl] = ';';
    if (body_len > 0)
        memcpy(frame + 16 + hl, body, body_len);
    frame[total - 1] = '\0';
    int rc = write_msg(dest, frame, (int)total, noreply, nocache);
    Mtx_free(Rfc_mtxid, frame);
    return rc;
}

int rfc_send_msg(const char *dest, const char *name, long number, const char *kind, const char *protocol,
                 const char *body, int body_len, long id, int noreply)
{
    return rfc_send_msg_route(dest, name, number, kind, protocol, body, body_len, id, noreply, 0);
}

/* rfc_write, the pending output of connections: rfc_out. */

int Rfc_read(int fd, char *buffer, int length, int mode)
{
    if (length <= 0)
        return length;
    int got = 0, stall = 0;
    while (got < length) {
        ssize_t n = recv(fd, buffer + got, length - got, mode == 0 ? MSG_DONTWAIT : 0);
        if (n > 0) {
            if (stall > 3) {
                const char *a = findAddr(fd);
                rfc_log(1, "[%s]: partial information received ... resumed after %d seconds!!\n",
                        a ? a : "Unknown", stall - 1);
            }
            stall = 0;
            got += (int)n;
            continue;
        }
        int e = errno;
        rfc_trace("[%s]: recv returned %d, errno = %d\n", Rfc_our_addr, (int)n, n == 0 ? 0 : e);
        if (n == 0 || e == ECONNRESET || e == ETIMEDOUT || e == ECONNABORTED)
            return mode == 1 ? 0 : -2;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (++stall > 30) {
                rfc_log(1, "read would block on socket %d\n", fd);
                return -1;
            }
            if (mode == 1) {
                wait_fd(fd, 1000, POLLIN);
                continue;
            }
            return got;
        }
        if (e == EINTR)
            continue;
        RFC_ERR(6538, Sdl_itoa(e));
        return -1;
    }
    return length;
}

/* One read without waiting into a connection's read-ahead buffer: bytes
 * read, 0 when none are there, or Rfc_read's -2 (gone) and -1 (error). */
static int fill_ahead(Rfc_conn *conn)
{
    for (;;) {
        ssize_t n = recv(conn->socket, conn->ahead, RFC_AHEAD_SIZE, MSG_DONTWAIT);
        if (n > 0) {
            conn->ahead_pos = 0;
            conn->ahead_len = (int)n;
            return (int)n;
        }
        int e = errno;
        rfc_trace("[%s]: recv returned %d, errno = %d\n", Rfc_our_addr, (int)n, n == 0 ? 0 : e);
        if (n == 0 || e == ECONNRESET || e == ETIMEDOUT || e == ECONNABORTED)
            return -2;
        if (e == EAGAIN || e == EWOULDBLOCK)
            return 0;
        if (e == EINTR)
            continue;
        RFC_ERR(6538, Sdl_itoa(e));
        return -1;
    }
}

/* Reads up to `want` bytes of a connection without waiting, like Rfc_read
 * in mode 0: bytes read ahead before come first; a short piece is read
 * with one call that also takes whatever follows it (kept for the next
 * read of this connection only), a long one goes straight to `dst`. */
static int conn_read(Rfc_conn *conn, char *dst, int want)
{
    if (want <= 0)
        return want;
    int got = 0;
    if (conn->ahead_len == 0 && want < RFC_AHEAD_SIZE && conn->ahead == nullptr)
        conn->ahead = (char *)Mtx_alloc(Rfc_mtxid, RFC_AHEAD_SIZE);
    for (;;) {
        if (conn->ahead_len > 0) {
            int take = want - got < conn->ahead_len ? want - got : conn->ahead_len;
            memcpy(dst + got, conn->ahead + conn->ahead_pos, take);
            conn->ahead_pos += take;
            conn->ahead_len -= take;
            got += take;
            if (got == want)
                return got;
        }
        if (want - got >= RFC_AHEAD_SIZE || conn->ahead == nullptr) {
            int n = Rfc_read(conn->socket, dst + got, want - got, 0);
            return n < 0 ? n : got + n;
        }
        int n = fill_ahead(conn);
        if (n < 0)
            return n;
        if (n == 0)
            return got;
    }
}

int rfc_read_ahead_mark(fd_set *ready, int *count)
{
    int marked = 0;
    int seen = 0;
    for (int i = 0; Rfc_connections != nullptr && i < Rfc_maxconns && seen < Num_conns; i++) {
        Rfc_conn *c = Rfc_connections[i];
        if (c->address[0] == '\0')
            continue;
        seen++;
        if (c->ahead_len == 0 || c->socket < 0 || c->socket >= RFC_FD_LIMIT)
            continue;
        marked++;
        if (ready != nullptr && !FD_ISSET(c->socket, ready)) {
            FD_SET(c->socket, ready);
            (*count)++;
        }
    }
    return marked;
}

/* Reads up to `missing` bytes at `offset` of a growable buffer, without
 * waiting.  The buffer grows only as bytes arrive (doubling, bounded by
 * what the frame needs with its terminator), and nothing is read before
 * there is room for it.  Bytes read, or the negative result of Rfc_read.
 * When the buffer cannot grow, *no_room is set (6529) and the bytes read
 * until then are counted as usual: they stay in the buffer, the rest in
 * the socket. */
static int read_growing(Rfc_conn *conn, char **buf, int *size, int offset, int missing, int *no_room)
{
    int got = 0;
    *no_room = 0;
    while (missing > 0) {
        int avail = *size - 1 - offset;
        if (avail <= 0) {
            long need = (long)offset + missing + 1;
            long grown = (long)*size * 2;
            if (grown > need)
                grown = need;
            char *b = (char *)Mtx_realloc(Rfc_mtxid, *buf, (size_t)grown);
            if (b == nullptr) {
                RFC_ERR(6529);
                *no_room = 1;
                break;
            }
            *buf = b;
            *size = (int)grown;
            avail = *size - 1 - offset;
        }
        int chunk = missing < avail ? missing : avail;
        int n = conn_read(conn, *buf + offset, chunk);
        if (n < 0)
            return n;
        got += n;
        offset += n;
        missing -= n;
        if (n < chunk)
            break;
    }
    return got;
}

void rfc_save_incomplete_msg(Rfc_conn *conn, char *buffer, int missing, int received)
{
    conn->parked = buffer;
    conn->parked_size = Rfc_msgbuf_size;
    conn->expected_length = missing;
    conn->received = received;
    conn->progress_time = time(nullptr);
}

void rfc_clear_rcv_queue(Rfc_conn *conn)
{
    if (conn->expected_length != 0 && conn->parked != nullptr)
        Mtx_free(Rfc_mtxid, conn->parked);
    conn->parked = nullptr;
    conn->parked_size = 0;
    conn->expected_length = 0;
    if (conn->ahead != nullptr)
        Mtx_free(Rfc_mtxid, conn->ahead);
    conn->ahead = nullptr;
    conn->ahead_pos = 0;
    conn->ahead_len = 0;
}

int rfc_read_continue(Rfc_conn *conn, char **frame)
{
    rfc_trace("[%s] continue reading message on %d\n", Rfc_our_addr, conn->socket);
    if (conn->expected_length == 0 || conn->parked == nullptr) {
        rfc_trace("[%s] Tried to continue reading message w/o buffer on %d\n", Rfc_our_addr, conn->socket);
        return -1;
    }
    int no_room = 0;
    int n = read_growing(conn, &conn->parked, &conn->parked_size, conn->received, conn->expected_length, &no_room);
    if (n < 0)
        return n;
    if (n > 0) {
        time_t now = time(nullptr);
        if (now - conn->progress_time > 3)
            rfc_log(1, " Warning!! -- Socket %d [%s]'s input stopped for %d seconds.\n", conn->socket,
                    conn->address, (int)(now - conn->progress_time));
        conn->progress_time = now;
    }
    conn->expected_length -= n;
    conn->received += n;
    SDL_ASSERT(conn->expected_length >= 0);
    if (no_room)
        return -3;   /* the frame stays parked with what came */
    if (conn->expected_length == 0) {
        *frame = conn->parked;
        completed_size = conn->parked_size;
        conn->parked = nullptr;
        conn->parked_size = 0;
        return conn->received;
    }
    return 0;
}

/* Hands the message buffer to the connection; the spare, made before the
 * frame's bytes were read, takes its place. */
static void park(Rfc_conn *conn, int missing, int received)
{
    SDL_ASSERT(spare_buf != nullptr && spare_mtx == Rfc_mtxid);
    rfc_save_incomplete_msg(conn, Rfc_msgbuf, missing, received);
    Rfc_msgbuf = spare_buf;
    Rfc_msgbuf_size = spare_size;
    spare_buf = nullptr;
    spare_size = 0;
}

/* Closes a connection after a bad frame: 1, or 0 with 6511. */
static int close_bad(Rfc_conn *conn)
{
    if (!rfc_close_connection(conn)) {
        RFC_ERR(6511);
        return 0;
    }
    return 1;
}

int rfc_read_cmsg(Rfc_conn *conn)
{
    int n = 0;
    int flen = 0;
    for (;;) {
        switch (conn->read_state) {
        case 0:
            rfc_trace("[%s] reading message on %d\n", Rfc_our_addr, conn->socket);
            /* out of memory: nothing is read, the bytes wait in the socket */
            if (!have_spare())
                return 0;
            memset(Rfc_msgbuf, 0, 16);
            n = conn_read(conn, Rfc_msgbuf, 15);
            if (n < 0) {
                if (n != -2)
                    RFC_ERR(6540, "reading message header");
                conn->read_state = 5;
            } else if (n == 0) {
                return 1;   /* nothing there after all */
            } else if (n < 15) {
                conn->read_state = 1;
                park(conn, 15 - n, n);
                return 1;
            } else {
                conn->read_state = 2;
            }
            break;
        case 1: {
            char *frame;
            n = rfc_read_continue(conn, &frame);
            if (n == 0)
                return 1;
            if (n == -3)
                return 0;
            if (n < 0) {
                if (n != -2)
                    RFC_ERR(6540, "finishing reading message header");
                conn->read_state = 5;
                break;
            }
            take_completed(frame);
            conn->read_state = 2;
            break;
        }
        case 2: {
            if (Rfc_dump) {
                std::string h(Rfc_msgbuf, 15);
                rfc_trace("[%s] read tcp message header on %d: [%s]\n", Rfc_our_addr, conn->socket, h.c_str());
            }
            long L = -1;
            if (strncmp(Rfc_msgbuf, RFC_MSG_PREFIX, RFC_PREFIXLEN) == 0)
                L = atol(Rfc_msgbuf + 6);
            if (L < 1 || L > 99999999) {
                std::string h(Rfc_msgbuf, strnlen(Rfc_msgbuf, 15));
                RFC_ERR(6505, h.c_str());
                estk_flush(0);
                conn->read_state = 0;
                return close_bad(conn);
            }
            int no_room = 0;
            n = read_growing(conn, &Rfc_msgbuf, &Rfc_msgbuf_size, 15, (int)L, &no_room);
            if (n < 0) {
                if (n != -2)
                    RFC_ERR(6540, "reading message body");
                conn->read_state = 5;
            } else if (n < L) {
                /* also when the buffer could not grow: what came is kept
                 * with the connection, the loop reports the failure */
                conn->read_state = 3;
                park(conn, (int)L - n, 15 + n);
                return no_room ? 0 : 1;
            } else {
                flen = 15 + (int)L;
                Rfc_msgbuf[flen] = '\0';
                conn->read_state = 4;
            }
            break;
        }
        case 3: {
            char *frame;
            n = rfc_read_continue(conn, &frame);
            if (n == 0)
                return 1;
            if (n == -3)
                return 0;   /* no room to grow: the frame stays parked */
            if (n < 0) {
                if (n != -2)
                    RFC_ERR(6540, "finishing reading message body");
                conn->read_state = 5;
                break;
            }
            take_completed(frame);
            flen = n;
            Rfc_msgbuf[flen] = '\0';
            conn->read_state = 4;
            break;
        }
        case 4: {
            if (Rfc_dump)
                rfc_trace("[%s] read tcp message on %d: [%s]\n", Rfc_our_addr, conn->socket,
                          rfc_frame_head(Rfc_msgbuf, flen));
            conn->read_state = 0;
            /* the request may run nested waits that free or reuse this
             * connection: keep what identifies it */
            std::string addr = conn->address;
            int fd = conn->socket;
            int bad = 0;
            int rc = rfc_recv_msg(addr.c_str(), Rfc_msgbuf, flen, &bad);
            if (Rfc_msgbuf_size > RFC_MSGBUF_KEEP) {
                char *big = Rfc_msgbuf;
                if (rfc_new_msgbuf())
                    Mtx_free(Rfc_mtxid, big);
                else
                    Rfc_msgbuf = big;
            }
            if (!rc)
                return 0;
            if (bad) {
                estk_flush(0);
                if (conn->address[0] && conn->socket == fd && addr == conn->address)
                    return close_bad(conn);
            }
            return 1;
        }
        case 5:
        default:
            conn->read_state = 0;
            rfc_clear_rcv_queue(conn);
            if (n == -2)
                return close_bad(conn);
            {
                std::string e = Sdl_itoa(errno);
                RFC_ERR(6539, e.c_str(), conn->address);
            }
            return 0;
        }
    }
}

int rfc_read_cmsgs(fd_set *ready, int count)
{
    rfc_trace("[%s] reading a batch of tcp messages\n", Rfc_our_addr);
    int seen = 0;
    for (int i = 0; count >= 1 && seen < Num_conns && i < Rfc_maxconns; i++) {
        Rfc_conn *c = Rfc_connections[i];
        if (c->address[0] == '\0')
            continue;
        seen++;
        if (c->socket < 0 || c->socket >= RFC_FD_LIMIT || !FD_ISSET(c->socket, ready))
            continue;
        count--;
        int s = fetch_connection(c->address);
        if (s != 0 && Rfc_connections[s - 1] == c) {
            /* Reads never wait (MSG_DONTWAIT), so a socket that a nested
             * wait has drained meanwhile costs one empty read and no
             * separate readiness check is needed. */
            if (!rfc_read_cmsg(c))
                return 0;
        } else {
            RFC_ERR(6534, c->address);
            estk_flush(0);
            rfc_drop_stale_slot(c);
        }
    }
    rfc_trace("[%s] finished reading batch of tcp messages\n", Rfc_our_addr);
    return 1;
}

int rfc_read_msg(int fd, char **text, int *length, int *ignore)
{
    SDL_ASSERT(fd == Rfc_msgsock);
    Rfc_msgbuf[0] = '\0';
    *length = 0;
    *ignore = 0;
    struct sockaddr_in from;
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd, Rfc_msgbuf, RFC_UDP_MAX, MSG_DONTWAIT | MSG_TRUNC, (struct sockaddr *)&from, &fl);
    if (n >= 0) {
        if (n > RFC_UDP_MAX) {
            /* longer than any datagram the layer sends: cut, not read */
            n = RFC_UDP_MAX;
            *ignore = 1;
        }
        Rfc_msgbuf[n] = '\0';
        if (n < RFC_PREFIXLEN || strncmp(Rfc_msgbuf, RFC_MSG_PREFIX, RFC_PREFIXLEN) != 0)
            *ignore = 1;
        if (Rfc_dump)
            rfc_trace("[%s] read udp message on %d: [%s]\n", Rfc_our_addr, fd, rfc_frame_head(Rfc_msgbuf, (int)n));
        *text = Rfc_msgbuf;
        *length = (int)n;
        return 1;
    }
    int e = errno;
    rfc_trace("read from udp fialed (%d)\n", e);
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
        Rfc_msgbuf[0] = '\0';
        *ignore = 1;
        return 1;
    }
    RFC_ERR(6541, Sdl_itoa(e));
    return 0;
}

int rfc_split_str(char *text, const char *separators, char **fields)
{
    int i = 0;
    char *p = text;
    for (const char *s = separators; *s; s++) {
        char *c = strchr(p, *s);
        if (c == nullptr)
            return 0;
        *c = '\0';
        fields[i++] = p;
        p = c + 1;
    }
    fields[i++] = p;
    fields[i] = nullptr;
    return 1;
}

int rfc_parse_msg(char *frame, int length, long *id, char **name, long *number, char **kind, char **protocol,
                  char **sender, char **body, int *body_len)
{
    SDL_ASSERT(!strncmp(frame, RFC_MSG_PREFIX, RFC_PREFIXLEN));
    char *f[10];
    std::string shown(frame, strnlen(frame, 80));
    if (!rfc_split_str(frame, ",;,,,,,;", f)) {
        RFC_ERR(6504, shown.c_str());
        return 0;
    }
    int blen = length - 1 - (int)(f[8] - frame);
    if (blen < 0) {
        /* nothing after the header's ";" */
        RFC_ERR(6504, shown.c_str());
        return 0;
    }
    if (id)
        *id = atol(f[2]);
    if (name)
        *name = f[3];
    if (number)
        *number = atol(f[4]);
    if (kind)
        *kind = f[5];
    if (protocol)
        *protocol = f[6];
    if (sender)
        *sender = f[7];
    if (body) {
        *body = f[8];
        if (body_len)
            *body_len = blen;
    }
    return 1;
}

int rfc_ms_msg(long id, const char *kind, const char *protocol, const char *sender, char *body, int body_len)
{
    (void)kind;
    (void)protocol;
    std::string caller = Rfc_caller_addr;
    std::string from = sender;
    rfc_set_text(Rfc_caller_addr, sizeof Rfc_caller_addr, sender);
    int privilege = Rfc_active_privilege;
    char *result = nullptr;
    int rlen = 0;
    int ok = 0;
    /* Peers that answer each call with another request would otherwise
     * nest the loop until the stack overflows: past the bound a request is
     * not executed, and answered as a failed one. */
    if (executing < RFC_MAX_NESTED_REQUESTS) {
        executing++;
        ok = rfc_exec_func != nullptr && rfc_exec_func(Rfc_mtxid, body, body_len, &result, &rlen);
        executing--;
    }
    Rfc_active_privilege = privilege;
    if (!ok) {
        if (result != nullptr)
            Mtx_free(Rfc_mtxid, result);
        result = nullptr;
        rlen = 0;
    }
    rfc_set_text(Rfc_caller_addr, sizeof Rfc_caller_addr, caller.c_str());
    if (id != 0) {
        if (!rfc_send_msg_route(from.c_str(), "", 0, "reply", "rfc", result, rlen, id, 1, recv_from_udp)) {
            RFC_ERR(6547);
            if (result)
                Mtx_free(Rfc_mtxid, result);
            return 0;
        }
    }
    if (result)
        Mtx_free(Rfc_mtxid, result);
    if (!ok) {
        RFC_ERR(6543);
        return 0;
    }
    return 1;
}

int rfc_recv_msg(const char *conn_addr, char *frame, int length, int *bad)
{
    *bad = 0;
    char *copy = (char *)Mtx_alloc(Rfc_mtxid, (size_t)length + 1);
    if (copy == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    memcpy(copy, frame, length);
    copy[length] = '\0';
    long id = 0, number = 0;
    char *name, *kind, *protocol, *sender, *body;
    int blen = 0;
    if (!rfc_parse_msg(copy, length, &id, &name, &number, &kind, &protocol, &sender, &body, &blen)) {
        *bad = 1;
        RFC_ERR(6535);
        Mtx_free(Rfc_mtxid, copy);
        return 1;
    }
    int udp = conn_addr == nullptr || conn_addr[0] == '\0';
    if (!udp)
        sender = (char *)conn_addr;
    int rc = 1;
    if (strcmp(kind, "reply") == 0) {
        if (!rfc_save_reply(id, sender, frame, length)) {
            RFC_ERR(6545);
            rc = 0;
        }
    } else if (strcmp(kind, "request") == 0) {
        if (strcmp(protocol, "rfc") != 0) {
            RFC_ERR(6507, protocol);
            RFC_ERR(6507, body);
        } else if (!rfc_addr_is_sane(sender)) {
            /* a sender that is no address gets no reply */
            RFC_ERR(6502, sender);
        } else {
            int saved = recv_from_udp;
            recv_from_udp = udp;
            /* a failed execution has been answered; it does not end the
             * receiver's wait */
            rfc_ms_msg(id, kind, protocol, sender, body, blen);
            recv_from_udp = saved;
        }
    }
    Mtx_free(Rfc_mtxid, copy);
    return rc;
}

int rfc_write_our_addr(int fd)
{
    static char buf[612];
    Sdl_sprintf(buf, "%s%08d;%s", RFC_ADDR_PREFIX, (int)strlen(Rfc_our_addr), Rfc_our_addr);
    int len = (int)strlen(buf);
    rfc_trace("[%s] writing [%s] via tcp on %d\n", Rfc_our_addr, buf, fd);
    int pos = 0, blocked = 0;
    while (pos < len) {
        ssize_t n = send(fd, buf + pos, len - pos, MSG_NOSIGNAL);
        if (n >= 0) {
            pos += (int)n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && ++blocked <= 30) {
            wait_fd(fd, 1000, POLLOUT);
            continue;
        }
        RFC_ERR(6551, Sdl_itoa(errno));
        return 0;
    }
    return 1;
}

int rfc_addr_step(int fd, char *buf, int *got)
{
    for (;;) {
        int need = RFC_ADDR_HEAD;
        if (*got >= RFC_ADDR_HEAD)
            need += atoi(buf + 13);   /* checked when the head came */
        if (*got == need && need > RFC_ADDR_HEAD)
            break;
        ssize_t n = recv(fd, buf + *got, need - *got, MSG_DONTWAIT);
        if (n > 0) {
            *got += (int)n;
            if (*got == RFC_ADDR_HEAD) {
                buf[RFC_ADDR_HEAD] = '\0';
                long len = -1;
                if (strncmp(buf, RFC_ADDR_PREFIX, 13) == 0)
                    len = atol(buf + 13);
                if (len < 1 || len > RFC_ADDR_MSG_MAX - RFC_ADDR_HEAD) {
                    RFC_ERR(6506, buf);
                    estk_flush(0);
                    return -2;
                }
            }
            continue;
        }
        int e = errno;
        if (n == 0 || e == ECONNRESET || e == ECONNABORTED || e == ETIMEDOUT)
            return -1;
        if (e == EAGAIN || e == EWOULDBLOCK)
            return 0;
        if (e == EINTR)
            continue;
        RFC_ERR(6538, Sdl_itoa(e));
        RFC_ERR(6540, *got < RFC_ADDR_HEAD ? "reading rfc_address header" : "reading rfc_address");
        return -2;
    }
    char *address = buf + RFC_ADDR_HEAD;
    address[*got - RFC_ADDR_HEAD] = '\0';
    if (strlen(address) >= RFC_ADDR_SIZE) {
        RFC_ERR(6506, address);
        estk_flush(0);
        return -2;
    }
    rfc_trace("[%s] read tcp address message on %d: [%s]\n", Rfc_our_addr, fd, address);
    return 1;
}

int rfc_read_addr(int fd, char **address)
{
    double deadline = rfc_now_mono() + 10.0;
    memset(Rfc_msgbuf, 0, RFC_ADDR_HEAD + 1);
    int got = 0;
    for (;;) {
        int ms = (int)((deadline - rfc_now_mono()) * 1000);
        int w = ms > 0 ? wait_fd(fd, ms, POLLIN) : 0;
        if (w < 0) {
            RFC_ERR(6536);
            return 0;
        }
        if (w == 0) {
            RFC_ERR(6537);
            return 0;
        }
        int r = rfc_addr_step(fd, Rfc_msgbuf, &got);
        if (r == 1)
            break;
        if (r < 0)
            return 0;
    }
    *address = Rfc_msgbuf + RFC_ADDR_HEAD;
    return 1;
}
