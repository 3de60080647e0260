/*
 * rfc_loop - the RFC event loop: one loop on one thread that accepts TCP
 * connections, reads datagrams and frames, checks and pings connections,
 * runs the idle timer and the hooks, and returns when the awaited reply or
 * event has come or the time is up; listening, with the take-over of a
 * connection handed down by the engine start-up daemon.
 *
 * An accepted connection waits for its peer-address message inside the
 * loop, like any other socket: what has come of it is kept with the
 * socket, and a connection without the whole message 10 s after it was
 * accepted is closed with 6537.
 */
#include "rfc_int.h"
#include "esd_msg.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

Rfc_callback_t Listen_callback_func = nullptr;
void *Listen_callback_id = nullptr;
int Started_by_daemon = 0;
int Rfc_daemon_sock = -1;
time_t Last_conn_check = 0;
int Idle_timeout = 0;
Rfc_callback_t Idle_cb_func = nullptr;
void *Idle_cb_id = nullptr;
time_t Active_timestamp = 0;

void Rfc_set_daemon_port(int fd)
{
    Started_by_daemon = 1;
    Rfc_daemon_sock = fd;
    rfc_trace("started by ESD, Rfc_daemon_sock = %d\n", fd);
}

void Rfc_set_timestamp(Rfc_callback_t callback, void *id, int timeout)
{
    Idle_cb_func = callback;
    Idle_cb_id = id;
    Idle_timeout = timeout;
    Active_timestamp = time(nullptr);
}

void Rfc_unset_timestamp(void) { Idle_timeout = 0; }
int Rfc_set_timeout(int seconds) { Idle_timeout = seconds; return seconds; }
int Rfc_get_timeout(void) { return Idle_timeout; }
int Rfc_timestamp_on(void) { return Idle_timeout > 0; }
void Rfc_update_timestamp(time_t when) { Active_timestamp = when; }

int rfc_check_timestamp(time_t now)
{
    long idle = (long)(now - Active_timestamp);
    if (idle <= Idle_timeout)
        return 1;
    std::string t = Sdl_itoa(Idle_timeout / 60);
    std::string i = Sdl_itoa((int)(idle / 60));
    return rfc_do_callback(t.c_str(), Idle_cb_func, Idle_cb_id, i.c_str());
}

void rfc_listen_off(void)
{
    remove_sock(Rfc_list_sock);
    RFC_PUSH(ESTK_NOTICE, 6526, Sdl_itoa(Rfc_maxconns));
}

void rfc_listen_back(void)
{
    if (Rfc_accept_conn && Rfc_list_sock >= 0 && !rfc_in_accmask(Rfc_list_sock)) {
        add_sock(Rfc_list_sock);
        RFC_PUSH(ESTK_NOTICE, 6527);
        estk_flush(0);
    }
}

static int fd_ready(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int rc;
    do
        rc = poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

/* Closes a socket that never entered the table. */
static void drop_socket(int fd)
{
    remove_sock(fd);
    close(fd);
}

/* An accepted socket waiting for its peer-address message. */
struct Rfc_newconn {
    double deadline;                     /* monotonic seconds */
    int got;                             /* bytes of the message read */
    char msg[RFC_ADDR_MSG_MAX + 1];
};
static Rfc_newconn *Awaiting[RFC_FD_LIMIT];   /* by descriptor */
static fd_set Awaiting_mask;
static int Awaiting_count = 0;

/* Forgets a waiting socket; closes it unless it was registered. */
static void forget_awaiting(int fd, int close_it)
{
    Mtx_free(Rfc_mtxid, Awaiting[fd]);
    Awaiting[fd] = nullptr;
    FD_CLR(fd, &Awaiting_mask);
    Awaiting_count--;
    if (close_it) {
        drop_socket(fd);
        rfc_listen_back();
    }
}

void rfc_drop_awaiting(void)
{
    for (int fd = rfc_fd_next(&Awaiting_mask, 0); Awaiting_count > 0 && fd >= 0;
         fd = rfc_fd_next(&Awaiting_mask, fd + 1))
        forget_awaiting(fd, 1);
}

/* Registers an accepted connection under its peer's address: 1, or 0
 * when the listen callback refused it (the loop ends). */
static int register_accepted(int fd, const std::string &addr)
{
    if (!rfc_new_conn(addr.c_str(), fd, Listen_callback_func, Listen_callback_id)) {
        /* a peer with a bad address loses its socket, the loop goes on */
        drop_socket(fd);
        RFC_ERR(6544);
        return 1;
    }
    if (!rfc_do_callback(addr.c_str(), Listen_callback_func, Listen_callback_id, "connected")) {
        Rfc_free_conn(addr.c_str());
        return 0;
    }
    rfc_trace("[%s] accepting connection on %d from %s\n", Rfc_our_addr, fd, addr.c_str());
    return 1;
}

/* Reads what has come of a waiting socket's peer address: 1, or 0 when
 * the loop must end. */
static int await_step(int fd)
{
    Rfc_newconn *w = Awaiting[fd];
    int r = rfc_addr_step(fd, w->msg, &w->got);
    if (r == 0)
        return 1;
    if (r < 0) {
        forget_awaiting(fd, 1);
        return 1;
    }
    std::string addr = w->msg + RFC_ADDR_HEAD;
    forget_awaiting(fd, 0);
    return register_accepted(fd, addr);
}

/* The waiting sockets of the ready set: 1, or 0 when the loop must end. */
static int serve_awaiting(const fd_set *ready)
{
    for (int fd = rfc_fd_next(ready, 0); Awaiting_count > 0 && fd >= 0; fd = rfc_fd_next(ready, fd + 1))
        if (Awaiting[fd] != nullptr && !await_step(fd))
            return 0;
    return 1;
}

/* Closes the waiting sockets whose time is up. */
static void expire_awaiting(void)
{
    double now = rfc_now_mono();
    for (int fd = rfc_fd_next(&Awaiting_mask, 0); Awaiting_count > 0 && fd >= 0;
         fd = rfc_fd_next(&Awaiting_mask, fd + 1))
        if (now >= Awaiting[fd]->deadline) {
            RFC_ERR(6537);
            forget_awaiting(fd, 1);
        }
}

int rfc_accept(void)
{
    if (Num_conns + Awaiting_count >= Rfc_maxconns && !rfc_alloc_conn()) {
        RFC_ERR(6530, Sdl_itoa(Rfc_maxconns));
        estk_flush(0);
        rfc_listen_off();
        return 1;
    }
    if (!fd_ready(Rfc_list_sock))
        return 1;
    int fd = accept4(Rfc_list_sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        switch (e) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        /* pending network errors of the connection being accepted */
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENONET:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
        case ETIMEDOUT:
            return 1;
        case EMFILE:
        case ENFILE:
            RFC_ERR(6500, Sdl_itoa(e));
            rfc_listen_off();
            return 1;
        default:
            RFC_ERR(6500, Sdl_itoa(e));
            return 0;
        }
    }
    if (fd >= RFC_FD_LIMIT) {
        /* cannot be polled */
        close(fd);
        RFC_ERR(6530, Sdl_itoa(Rfc_maxconns));
        return 1;
    }
    if (Rfc_noblock) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
            RFC_ERR(6548, Sdl_itoa(errno));
            close(fd);
            return -1;
        }
    }
    rfc_set_tcp_nodelay(fd);
    Rfc_newconn *w = (Rfc_newconn *)Mtx_alloc(Rfc_mtxid, sizeof(Rfc_newconn));
    if (w == nullptr) {
        RFC_ERR(6529);
        close(fd);
        return 1;
    }
    w->deadline = rfc_now_mono() + 10.0;
    w->got = 0;
    memset(w->msg, 0, RFC_ADDR_HEAD + 1);
    Awaiting[fd] = w;
    FD_SET(fd, &Awaiting_mask);
    Awaiting_count++;
    add_sock(fd);
    /* a peer usually sends its address with the connect: it is read at once */
    return await_step(fd);
}

int rfc_check_conns(void)
{
    time_t now = time(nullptr);
    int seen = 0;
    for (int i = 0; i < Rfc_maxconns && seen < Num_conns; i++) {
        Rfc_conn *c = Rfc_connections[i];
        if (c->address[0] == '\0')
            continue;
        seen++;
        if (now - c->ping_time <= 900)
            continue;
        int s = fetch_connection(c->address);
        if (s != 0 && Rfc_connections[s - 1] == c) {
            if (c->expected_length > 0 && now - c->progress_time >= 901)
                rfc_log(1, " Warning!! -- Socket %d [%s] has pending read for %d seconds. Please check the client!\n",
                        c->socket, c->address, (int)(now - c->progress_time));
            c->ping_time = now;
            std::string a = c->address;
            if (rfc_send_msg(a.c_str(), "", 0, "ping", "rfc", "", 0, 0, 1) != 1) {
                RFC_ERR(6547);
                return 0;
            }
        } else {
            RFC_ERR(6534, c->address);
            estk_flush(0);
            rfc_drop_stale_slot(c);
        }
    }
    return 1;
}

static int conn_ready(fd_set *ready)
{
    for (int fd = rfc_fd_next(ready, 0); fd >= 0; fd = rfc_fd_next(ready, fd + 1))
        if (FD_ISSET(fd, &Rfc_connsmask))
            return 1;
    return 0;
}

int rfc_event_wait_internal(const char *address, long id, int timeout, int udp_fail_ends)
{
    SDL_ASSERT(timeout != RFC_WAIT_ANY_TERNIC);
    SDL_ASSERT(((timeout < 0) ? (timeout == RFC_NOWAIT) : 1));
    int any = address == RFC_ANY_EVENT;
    std::string watched;
    int watch = 0;
    if (address != nullptr && !any && strchr(address, ':') != nullptr && !Rfc_addrs_equal(address, Rfc_our_addr) &&
        Rfc_connected(address)) {
        watched = address;
        watch = 1;
    }
    double start = rfc_now_mono();
    int serving = address == nullptr && id == 0 && timeout == 0;
    if (Rfc_timestamp_on() && serving)
        Active_timestamp = time(nullptr);
    int done = 0;
    for (;;) {
        time_t now = time(nullptr);
        int event = 0;
        if (now - Last_conn_check > 300) {
            Last_conn_check = now;
            if (!rfc_check_conns())
                return 0;
            if (id != 0) {
                rfc_check_replies(nullptr, id, &done);
                if (done)
                    break;
            }
        }
        if (Rfc_timestamp_on() && serving && !rfc_check_timestamp(now))
            return 0;
        if (rfc_wait_func != nullptr)
            rfc_wait_func();
        int poll_ms = timeout == RFC_NOWAIT ? 0 : 1000;
        if (rfc_eventfunc != nullptr) {
            if (!rfc_eventfunc(&Rfc_accmask)) {
                RFC_ERR(6515);
                return 0;
            }
            poll_ms = 0;
        }
        fd_set ready;
        int n = 0;
        if (!rfc_poll_for_all_events(&n, &ready, poll_ms)) {
            RFC_ERR(6536);
            return 0;
        }
        event = n != 0;
        if (n > 0 && Rfc_list_sock > 0 && Rfc_list_sock < RFC_FD_LIMIT && FD_ISSET(Rfc_list_sock, &ready)) {
            rfc_trace("real accept %d \n", Rfc_list_sock);
            if (rfc_accept() == 0) {
                RFC_ERR(6544);
                return 0;
            }
        } else if (n > 0) {
            if (Rfc_msgsock >= 0 && Rfc_msgsock < RFC_FD_LIMIT && FD_ISSET(Rfc_msgsock, &ready)) {
                rfc_trace("process udp message\n");
                char *text = nullptr;
                int len = 0, ignore = 0;
                if (!rfc_read_msg(Rfc_msgsock, &text, &len, &ignore)) {
                    if (udp_fail_ends)
                        return 0;
                } else if (!ignore) {
                    rfc_trace("udp message received\n");
                    int bad = 0;
                    if (!rfc_recv_msg(nullptr, text, len, &bad))
                        return 0;
                    if (bad)
                        estk_flush(0);
                }
                rfc_trace("Check for more events\n");
                if (!rfc_poll_for_all_events(&n, &ready, 10)) {
                    RFC_ERR(6536);
                    return 0;
                }
                rfc_trace("End of udp processing\n");
            }
            if (Awaiting_count > 0 && !serve_awaiting(&ready)) {
                RFC_ERR(6544);
                return 0;
            }
            if (n >= 1 && conn_ready(&ready) && !rfc_read_cmsgs(&ready, n))
                return 0;
        }
        if (Awaiting_count > 0)
            expire_awaiting();
        if (Rfc_out_count > 0)
            rfc_out_serve();
        if (id != 0)
            rfc_check_replies(nullptr, id, &done);
        if (timeout == RFC_NOWAIT && !event)
            break;
        if (watch && !done && timeout == 0 && !Rfc_connected(watched.c_str())) {
            RFC_ERR(6528);
            return 0;
        }
        if (any && event)
            done = 1;
        if (done)
            break;
        if (timeout > 0 && rfc_now_mono() - start >= timeout)
            break;
    }
    if (done)
        return 1;
    return timeout > 0 ? 1 : 0;
}

int Rfc_event_wait(const char *address, long id, int timeout)
{
    return rfc_event_wait_internal(address, id, timeout, 1);
}

int Rfc_listen(const char *ignored, Rfc_callback_t callback, void *id)
{
    (void)ignored;
    /* A backlog of the system's maximum: a full accept queue here resets
     * connections that their clients already saw established. */
    if (listen(Rfc_list_sock, SOMAXCONN) != 0) {
        int e = errno;
        close(Rfc_list_sock);
        Rfc_list_sock = -1;
        RFC_ERR(6525, Sdl_itoa(e));
        return 0;
    }
    add_sock(Rfc_list_sock);
    Listen_callback_func = callback;
    Listen_callback_id = id;
    Rfc_accept_conn = 1;
    rfc_trace("[%s] listening for connections\n", Rfc_our_addr);
    if (Started_by_daemon && Rfc_daemon_sock >= 0) {
        int fd = Rfc_daemon_sock;
        rfc_trace("[%s] adding connection to socket (%d) passed by daemon\n", Rfc_our_addr, fd);
        add_sock(fd);
        if (Rfc_noblock) {
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0)
                fcntl(fd, F_SETFL, fl | O_NONBLOCK);
        }
        if (!send_esd_message(fd, ESD_TAG_WEBUIE, "!FINISH!") || !rfc_write_our_addr(fd)) {
            drop_socket(fd);
            return 0;
        }
        char *peer;
        if (!rfc_read_addr(fd, &peer)) {
            drop_socket(fd);
            return 1;
        }
        std::string addr = peer;
        if (!rfc_new_conn(addr.c_str(), fd, callback, id)) {
            drop_socket(fd);
            return 1;
        }
        if (!rfc_do_callback(addr.c_str(), callback, id, "connected")) {
            Rfc_free_conn(addr.c_str());
            return 1;
        }
        rfc_trace("[%s] accepted connection on %d from %s\n", Rfc_our_addr, fd, addr.c_str());
    }
    return 1;
}
