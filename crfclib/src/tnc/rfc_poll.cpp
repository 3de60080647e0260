/*
 * rfc_poll - the accept mask of every socket the event loop serves, the
 * wait on a descriptor set, the poll of all sockets per pass, and the
 * listener threads of thread mode, which only report ready descriptors to
 * the event loop through their socket pairs and never read socket data.
 */
#include "rfc_int.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

fd_set Rfc_accmask;
pthread_mutex_t Rfc_accmask_mutex = PTHREAD_MUTEX_INITIALIZER;
Rfc_listener *listeners = nullptr;
int max_conns_per_thread = 50;
int max_listener_threads = 0;
static int listener_slots = 0;

/* One listener report: the count and the set of ready descriptors. */
struct Rfc_report {
    int count;
    unsigned char ready[RFC_FD_LIMIT / 8];   /* an fd_set's bits, copied */
};
static_assert(sizeof(Rfc_report) == sizeof(int) + RFC_FD_LIMIT / 8, "report of 132 bytes");

/* fd_set is a bit array of longs, a descriptor's bit at d % bits of word
 * d / bits: the sets are walked a word at a time */
static_assert(sizeof(fd_set) * 8 >= RFC_FD_LIMIT, "fd_set holds the polled descriptors");

int rfc_fd_next(const fd_set *set, int from)
{
    const int bits = 8 * (int)sizeof(unsigned long);
    if (from < 0)
        from = 0;
    for (int i = from / bits; i < RFC_FD_LIMIT / bits; i++) {
        unsigned long w;
        memcpy(&w, (const char *)set + i * sizeof w, sizeof w);
        if (i == from / bits)
            w &= ~0UL << (from % bits);
        if (w != 0)
            return i * bits + __builtin_ctzl(w);
    }
    return -1;
}

/* The wait of rfc_poll_for_events; a socket of `wake` (may be null) also
 * ends it when it becomes writable, without being counted or reported. */
static int poll_set(int *n, fd_set *wanted, fd_set *work, int timeout_ms, short ev, const fd_set *wake)
{
    if (timeout_ms < 0)
        timeout_ms = 0;
    int limit_s = timeout_ms / 1000;
    double first_intr = -1;
    *n = -1;
    /* poll(2) over the descriptors of the set: the same readiness as a
     * select over 1024 descriptors, without scanning all of them */
    struct pollfd fds[RFC_FD_LIMIT];
    int nfds = 0;
    fd_set all = *wanted;
    if (wake != nullptr) {
        for (int fd = rfc_fd_next(wake, 0); fd >= 0; fd = rfc_fd_next(wake, fd + 1))
            FD_SET(fd, &all);
    }
    for (int fd = rfc_fd_next(&all, 0); fd >= 0; fd = rfc_fd_next(&all, fd + 1)) {
        short e = FD_ISSET(fd, wanted) ? ev : 0;
        if (wake != nullptr && FD_ISSET(fd, wake))
            e |= POLLOUT;
        fds[nfds++] = pollfd{fd, e, 0};
    }
    for (;;) {
        int rc = poll(fds, nfds, timeout_ms);
        if (rc >= 0) {
            FD_ZERO(work);
            int count = 0;
            bool invalid = false;
            for (int i = 0; i < nfds; i++) {
                if (!(fds[i].events & ev))
                    continue;   /* only awaited writable */
                if (fds[i].revents & POLLNVAL)
                    invalid = true;
                else if (fds[i].revents & (ev | POLLHUP | POLLERR)) {
                    FD_SET(fds[i].fd, work);
                    count++;
                }
            }
            if (invalid && count == 0) {
                /* a closed descriptor in the set: what select reports */
                errno = EBADF;
                rc = -1;
            } else {
                *n = count;
                return 1;
            }
        }
        if (rc >= 0) {
            *n = rc;
            return 1;
        }
        if (errno != EINTR) {
            if (!use_thr_poll)
                RFC_PUSH(ESTK_ERROR, 6546, Sdl_itoa(errno));
            return 0;
        }
        double now = rfc_now_mono();
        if (first_intr < 0)
            first_intr = now;
        else if (now - first_intr > limit_s) {
            FD_ZERO(work);
            *n = 0;
            return 1;
        }
    }
}

int rfc_poll_for_events(int *n, fd_set *wanted, fd_set *work, int timeout_ms, int mode)
{
    return poll_set(n, wanted, work, timeout_ms, mode == 1 ? POLLIN : POLLOUT, nullptr);
}

int rfc_in_accmask(int fd)
{
    return fd >= 0 && fd < RFC_FD_LIMIT && FD_ISSET(fd, &Rfc_accmask);
}

int rfc_alloc_listeners(int per_thread)
{
    if (per_thread > 0)
        max_conns_per_thread = per_thread;
    listener_slots = RFC_FD_LIMIT / max_conns_per_thread + 1;
    listeners = (Rfc_listener *)malloc(sizeof(Rfc_listener) * listener_slots);
    SDL_ASSERT(listeners != NULL);
    for (int i = 0; i < listener_slots; i++)
        listeners[i] = Rfc_listener{-1, -1, 0};
    return listener_slots;
}

void set_sock_thr(int fd, int on)
{
    pthread_mutex_lock(&Rfc_accmask_mutex);
    if (on)
        FD_SET(fd, &Rfc_accmask);
    else
        FD_CLR(fd, &Rfc_accmask);
    pthread_mutex_unlock(&Rfc_accmask_mutex);
    if (on)
        init_listeners(fd);
    int slot = fd / max_conns_per_thread;
    if (slot < listener_slots)
        listeners[slot].wakeup = 1;
}

int add_to_thr_poll(int fd)
{
    set_sock_thr(fd, 1);
    return 1;
}

int remove_from_thr_poll(int fd)
{
    set_sock_thr(fd, 0);
    return 1;
}

/* Descriptors of 1024 and above cannot be polled: refused with 0. */
int add_sock(int fd)
{
    if (fd < 0 || fd >= RFC_FD_LIMIT)
        return 0;
    if (use_thr_poll && listeners != nullptr)
        return add_to_thr_poll(fd);
    FD_SET(fd, &Rfc_accmask);
    return 1;
}

int remove_sock(int fd)
{
    if (fd < 0 || fd >= RFC_FD_LIMIT)
        return 1;
    if (use_thr_poll && listeners != nullptr)
        return remove_from_thr_poll(fd);
    FD_CLR(fd, &Rfc_accmask);
    return 1;
}

int is_valid_fd(int fd)
{
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

void log_invalid_socket(int fd)
{
    rfc_log(1, "Invalid socket %d in active list\n", fd);
}

void fixup_accmask(int first, int end)
{
    std::vector<int> bad;
    pthread_mutex_lock(&Rfc_accmask_mutex);
    for (int fd = first; fd < end && fd < RFC_FD_LIMIT; fd++)
        if (FD_ISSET(fd, &Rfc_accmask) && !is_valid_fd(fd)) {
            FD_CLR(fd, &Rfc_accmask);
            bad.push_back(fd);
        }
    pthread_mutex_unlock(&Rfc_accmask_mutex);
    /* reported outside the lock: the log mutex is never taken under it */
    for (int fd : bad)
        log_invalid_socket(fd);
}

static int read_full(int fd, void *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t r = read(fd, (char *)buf + got, len - got);
        if (r > 0)
            got += (size_t)r;
        else if (r < 0 && errno == EINTR)
            continue;
        else
            return 0;
    }
    return 1;
}

void empty_pipe(int fd)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return;
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r == 0)
            return;
        if (r < 0 && errno != EINTR)
            return;
    }
}

void wait_for_pipe(int fd)
{
    for (;;) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r >= 0)
            return;
        if (errno != EINTR) {
            perror("wait_for_pipe: ");
            return;
        }
        sleep(1);
    }
}

static long ms_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void listener(int fd)
{
    int start[3];
    for (int i = 0; i < 3; i++)
        if (read(fd, &start[i], sizeof(int)) != (ssize_t)sizeof(int)) {
            perror("Read error! Thread startup failed!");
            return;
        }
    int own = start[0], first = start[1], end = start[2];
    (void)own;
    std::vector<struct pollfd> fds;
    for (;;) {
        fd_set mask;
        pthread_mutex_lock(&Rfc_accmask_mutex);
        mask = Rfc_accmask;
        pthread_mutex_unlock(&Rfc_accmask_mutex);
        fds.clear();
        fds.push_back(pollfd{fd, POLLIN, 0});
        for (int d = first; d < end && d < RFC_FD_LIMIT; d++)
            if (FD_ISSET(d, &mask))
                fds.push_back(pollfd{d, POLLIN, 0});
        long t0 = thread_perf_dump ? ms_now() : 0;
        int rc = poll(fds.data(), fds.size(), 1000000);
        if (thread_perf_dump)
            rfc_log(1, "Select of %d fds, started at %d, finished at %d\n", (int)fds.size(), (int)t0,
                    (int)ms_now());
        if (rc < 0) {
            if (errno != EINTR) {
                char text[64];
                snprintf(text, sizeof text, "Select failure in thread %lu", (unsigned long)pthread_self());
                perror(text);
            }
            continue;
        }
        if (rc == 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (fds[0].revents & (POLLHUP | POLLERR))
                return;   /* the event loop's end is gone */
            empty_pipe(fd);
            continue;
        }
        Rfc_report rep;
        rep.count = 0;
        fd_set ready;
        FD_ZERO(&ready);
        bool invalid = false;
        for (size_t i = 1; i < fds.size(); i++) {
            if (fds[i].revents & POLLNVAL)
                invalid = true;
            else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                FD_SET(fds[i].fd, &ready);
                rep.count++;
            }
        }
        memcpy(rep.ready, &ready, sizeof rep.ready);
        if (invalid) {
            /* a descriptor was closed meanwhile */
            fixup_accmask(first, end);
            if (rep.count == 0)
                continue;
        }
        ssize_t w;
        do
            w = write(fd, &rep, sizeof rep);
        while (w < 0 && errno == EINTR);
        if (w < (ssize_t)sizeof rep) {
            rfc_log(1, "Write failed. Thread %lu terminated!\n", (unsigned long)pthread_self());
            return;
        }
        wait_for_pipe(fd);
    }
}

void *listen_thread(void *arg)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    listener((int)(intptr_t)arg);
    return nullptr;
}

int init_listeners(int fd)
{
    int slot = fd / max_conns_per_thread;
    if (slot >= listener_slots || listeners[slot].rfd != -1)
        return 1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        rfc_log(1, "Open pipe failed!\n");
        return 0;
    }
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&tid, &attr, listen_thread, (void *)(intptr_t)sv[0]);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        close(sv[0]);
        close(sv[1]);
        rfc_log(1, "Open pipe failed!\n");
        return 0;
    }
    listeners[slot].rfd = listeners[slot].wfd = sv[1];
    listeners[slot].wakeup = 0;
    int msg[3] = {sv[0], slot * max_conns_per_thread, slot * max_conns_per_thread + max_conns_per_thread};
    ssize_t w;
    do
        w = write(sv[1], msg, sizeof msg);
    while (w < 0 && errno == EINTR);
    if (max_listener_threads < slot + 1)
        max_listener_threads = slot + 1;
    return 1;
}

int rfc_poll_for_all_events_thr(int *n, fd_set *ready, int timeout_ms)
{
    *n = -1;
    std::vector<struct pollfd> fds;
    std::vector<int> slot_of;
    for (int i = 0; i < max_listener_threads; i++) {
        if (listeners[i].rfd == -1)
            continue;
        if (listeners[i].wakeup) {
            listeners[i].wakeup = 0;
            ssize_t w;
            do
                w = write(listeners[i].wfd, "1", 1);
            while (w < 0 && errno == EINTR);
        }
        fds.push_back(pollfd{listeners[i].rfd, POLLIN, 0});
        slot_of.push_back(i);
    }
    size_t reports = fds.size();
    /* sockets with pending output: the wait ends when one becomes writable */
    if (Rfc_out_count > 0)
        for (int fd = rfc_fd_next(&Rfc_outmask, 0); fd >= 0; fd = rfc_fd_next(&Rfc_outmask, fd + 1))
            fds.push_back(pollfd{fd, POLLOUT, 0});
    int rc;
    double first_intr = -1;
    for (;;) {
        rc = poll(fds.data(), fds.size(), timeout_ms < 0 ? 0 : timeout_ms);
        if (rc >= 0)
            break;
        if (errno != EINTR) {
            RFC_PUSH(ESTK_ERROR, 6546, Sdl_itoa(errno));
            return 0;
        }
        double now = rfc_now_mono();
        if (first_intr < 0)
            first_intr = now;
        else if (now - first_intr > timeout_ms / 1000) {
            rc = 0;
            break;
        }
    }
    FD_ZERO(ready);
    *n = 0;
    if (rc == 0)
        return 1;
    for (size_t k = 0; k < reports; k++) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        int i = slot_of[k];
        Rfc_report rep;
        if (!read_full(listeners[i].rfd, &rep, sizeof rep)) {
            rfc_log(0, "Failed reading from listen thread. Ignore this thread.\n");
            if (fds[k].revents & (POLLHUP | POLLERR)) {
                /* the thread has ended: its range is no longer polled */
                close(listeners[i].rfd);
                listeners[i].rfd = listeners[i].wfd = -1;
                continue;
            }
        } else {
            *n += rep.count;
            fd_set got;
            memcpy(&got, rep.ready, sizeof rep.ready);
            for (int d = rfc_fd_next(&got, 0); d >= 0; d = rfc_fd_next(&got, d + 1))
                FD_SET(d, ready);
        }
        listeners[i].wakeup = 1;
    }
    return 1;
}

int rfc_poll_for_all_events(int *n, fd_set *ready, int timeout_ms)
{
    if (Rfc_our_addr[0] == '\0') {
        rfc_trace("rfc not initialized skip the socket check.\n");
        *n = 0;
        FD_ZERO(ready);
        if (timeout_ms != 0)
            sleep(1);
        return 1;
    }
    /* a connection holding bytes read ahead is ready without its socket:
     * no waiting then, and it is reported with the rest */
    int ahead = rfc_read_ahead_mark(nullptr, nullptr);
    if (ahead && timeout_ms > 0)
        timeout_ms = 0;
    int rc;
    if (use_thr_poll && listeners != nullptr) {
        rc = rfc_poll_for_all_events_thr(n, ready, timeout_ms);
    } else {
        fd_set copy = Rfc_accmask;
        rc = poll_set(n, &copy, ready, timeout_ms, POLLIN, Rfc_out_count > 0 ? &Rfc_outmask : nullptr);
    }
    if (rc && ahead && *n >= 0)
        rfc_read_ahead_mark(ready, n);
    return rc;
}
