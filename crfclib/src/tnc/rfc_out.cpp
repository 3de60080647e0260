/*
 * rfc_out - writing frames to TCP connections without ever waiting for a
 * peer: what a socket does not take at once becomes the connection's
 * pending output, which the event loop writes, in order, whenever the
 * socket is writable.  A peer that stops reading costs its own connection
 * at most the frame being written and RFC_OUT_MAX bytes behind it, and is
 * dropped when that is not enough or when no byte has moved for
 * RFC_OUT_STALL seconds; every other connection is served meanwhile.
 */
#include "rfc_int.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

fd_set Rfc_outmask;
int Rfc_out_count = 0;

static int pending(const Rfc_conn *conn)
{
    return conn->out != nullptr && conn->out_pos < conn->out_len;
}

void rfc_out_discard(Rfc_conn *conn)
{
    if (conn->out != nullptr) {
        Mtx_free(Rfc_mtxid, conn->out);
        if (conn->socket >= 0 && conn->socket < RFC_FD_LIMIT)
            FD_CLR(conn->socket, &Rfc_outmask);
        Rfc_out_count--;
    }
    conn->out = nullptr;
    conn->out_pos = conn->out_len = conn->out_head = 0;
}

/* Sends without waiting until the bytes are out or the socket is full: 1
 * (*sent bytes went), or 0 with the error number in *err. */
static int send_some(int fd, const char *bytes, int length, int *sent, int *err)
{
    *sent = 0;
    while (*sent < length) {
        ssize_t n = send(fd, bytes + *sent, length - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            *sent += (int)n;
            continue;
        }
        int e = errno;
        if (e == EINTR)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS)
            return 1;
        *err = e;
        return 0;
    }
    return 1;
}

/* The end of a write to a connection that is gone or given up. */
static int write_lost(Rfc_conn *conn, int noreply)
{
    if (!rfc_close_connection(conn)) {
        RFC_ERR(6511);
        return 0;
    }
    if (noreply == 0) {
        RFC_ERR(6528);
        return 0;
    }
    return 1;
}

/* A failed send: the connection is closed. */
static int write_failed(Rfc_conn *conn, int err, int noreply)
{
    if (err == EPIPE || err == ECONNRESET || err == ECONNABORTED || err == EINVAL)
        return write_lost(conn, noreply);
    RFC_ERR(6551, Sdl_itoa(err));
    estk_flush(0);
    if (!rfc_close_connection(conn))
        RFC_ERR(6511);
    return 0;
}

/* A peer that does not take its output: the connection is given up, with
 * "dropped" and then "lost" for its callback (a failing "dropped" callback
 * fails the write, and the connection still goes). */
static int write_stalled(Rfc_conn *conn, int noreply)
{
    rfc_log(0, "write would block to socket %d\n", conn->socket);
    int ok = rfc_do_callback(conn->address, conn->callback, conn->cb_id, "dropped");
    int rc = write_lost(conn, noreply);
    return ok ? rc : 0;
}

/* Writes what the socket takes of the pending output: 1, or the failed
 * write's result once the connection is closed (*gone set). */
static int drain(Rfc_conn *conn, int noreply, int *gone)
{
    *gone = 0;
    int sent = 0, err = 0;
    if (!send_some(conn->socket, conn->out + conn->out_pos, conn->out_len - conn->out_pos, &sent, &err)) {
        *gone = 1;
        return write_failed(conn, err, noreply);
    }
    if (sent == 0)
        return 1;
    conn->out_pos += sent;
    conn->out_moved = rfc_now_mono();
    if (conn->out_pos == conn->out_len) {
        rfc_out_discard(conn);
    } else if (conn->out_pos >= conn->out_head) {
        /* the frame being written is out: what follows it moves to the
         * front and is written next, whole */
        int rest = conn->out_len - conn->out_pos;
        memmove(conn->out, conn->out + conn->out_pos, rest);
        conn->out_pos = 0;
        conn->out_len = conn->out_head = rest;
    }
    return 1;
}

/* Appends bytes to the pending output: 1, or 0 with 6529 (nothing kept). */
static int queue(Rfc_conn *conn, const char *bytes, int length)
{
    int was = pending(conn);
    size_t size = (size_t)conn->out_len + (size_t)length;
    char *b = (char *)(conn->out == nullptr ? Mtx_alloc(Rfc_mtxid, size) : Mtx_realloc(Rfc_mtxid, conn->out, size));
    if (b == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    if (conn->out == nullptr) {
        Rfc_out_count++;
        FD_SET(conn->socket, &Rfc_outmask);
    }
    conn->out = b;
    memcpy(b + conn->out_len, bytes, length);
    conn->out_len += length;
    if (!was) {
        conn->out_head = conn->out_len;
        conn->out_moved = rfc_now_mono();
    }
    return 1;
}

int rfc_write(int fd, const char *bytes, int length, Rfc_conn *conn, int noreply)
{
    (void)fd;   /* the connection's own socket */
    int gone = 0;
    if (pending(conn)) {
        int rc = drain(conn, noreply, &gone);
        if (gone)
            return rc;
    }
    if (pending(conn)) {
        /* behind output the peer has not taken yet, in order */
        if (conn->out_len - conn->out_head + length > RFC_OUT_MAX)
            return write_stalled(conn, noreply);
        return queue(conn, bytes, length);
    }
    int sent = 0, err = 0;
    if (!send_some(conn->socket, bytes, length, &sent, &err))
        return write_failed(conn, err, noreply);
    if (sent == length)
        return 1;
    if (!queue(conn, bytes + sent, length - sent)) {
        /* part of the frame is on the wire: the stream cannot go on */
        if (sent > 0 && !rfc_close_connection(conn))
            RFC_ERR(6511);
        return 0;
    }
    return 1;
}

void rfc_out_serve(void)
{
    double now = rfc_now_mono();
    /* every slot: a connection dropped here changes the count of those in use */
    for (int i = 0; Rfc_out_count > 0 && i < Rfc_maxconns; i++) {
        Rfc_conn *c = Rfc_connections[i];
        if (c->address[0] == '\0' || !pending(c))
            continue;
        int gone = 0;
        drain(c, 1, &gone);
        if (!gone && pending(c) && now - c->out_moved >= RFC_OUT_STALL)
            write_stalled(c, 1);
    }
}
