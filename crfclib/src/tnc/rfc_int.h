/*
 * rfc_int.h - state and helpers shared by the units of the RFC layer only:
 * process-wide switches and sockets, the connection table, the accept
 * mask, the message buffer, the trace writers and the error-stack push.
 */
#ifndef RFC_INT_H
#define RFC_INT_H

#include "rfc.h"
#include "estack.h"
#include "htbl.h"
#include "mtx.h"
#include "sdl.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

/* Push a message code: RFC_PUSH(severity, code, argument texts...). */
#define RFC_PUSH(sev, code, ...) \
    estk_push((sev), __FILE__, __LINE__, 0, (code) __VA_OPT__(,) __VA_ARGS__, (const char *)nullptr)
#define RFC_ERR(code, ...) RFC_PUSH(ESTK_ERROR, code __VA_OPT__(,) __VA_ARGS__)

/* diagnostics */
extern volatile sig_atomic_t Rfc_dump;
extern int Force_dump;
extern int thread_perf_dump;
extern int Debug_on;
extern int use_thr_poll;
extern pthread_mutex_t Rfc_get_log_mutex;
/* A trace line: written only while the dump flag is on, after the time
 * stamp; flushed when Force_dump is set. */
void rfc_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A line written whatever the dump flag says; flushed when flush is set. */
void rfc_log(int flush, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* process state */
extern char Rfc_our_addr[RFC_ADDR_SIZE];
extern char Rfc_user[100];
extern char Rfc_role[100];
extern int Rfc_active_privilege;
extern char Rfc_master_addr[RFC_ADDR_SIZE];
extern char Rfc_caller_addr[RFC_ADDR_SIZE];
extern int Rfc_mtxid;
extern int Rfc_list_sock;
extern int Rfc_msgsock;
extern int Rfc_noblock;
extern Rfc_exec_func_t rfc_exec_func;
extern Rfc_wait_func_t rfc_wait_func;
extern Rfc_event_func_t rfc_eventfunc;
/* Copies text into a field of size bytes; 0 (nothing changed) when it does
 * not fit. */
int rfc_set_text(char *field, size_t size, const char *text);

/* addresses */
extern char Rfc_our_host[RFC_ADDR_SIZE];
extern char *Rfc_our_IP_addrs[RFC_MAX_IPS + 1];
extern HTBL *Rfc_addrtbl;
int rfc_addr_is_sane(const char *address);
int rfc_cvt2netaddr_nocache(const char *address, struct sockaddr_in *sa);

/* polling */
extern fd_set Rfc_accmask;
extern pthread_mutex_t Rfc_accmask_mutex;
typedef struct Rfc_listener {
    int rfd;       /* the event loop's end: reports are read from it */
    int wfd;       /* the same descriptor: wake-ups are written to it */
    int wakeup;
} Rfc_listener;
extern Rfc_listener *listeners;
extern int max_conns_per_thread;
extern int max_listener_threads;
int rfc_in_accmask(int fd);
int rfc_alloc_listeners(int per_thread);
int init_listeners(int fd);
void *listen_thread(void *arg);
void listener(int fd);
int add_to_thr_poll(int fd);
int remove_from_thr_poll(int fd);
void set_sock_thr(int fd, int on);
int rfc_poll_for_all_events_thr(int *n, fd_set *ready, int timeout_ms);
/* The first descriptor of the set at or after from, or -1. */
int rfc_fd_next(const fd_set *set, int from);
/* Connections holding bytes read ahead: their count; with a set, each one
 * not yet in it is added and counted in *count. */
int rfc_read_ahead_mark(fd_set *ready, int *count);
void empty_pipe(int fd);
void wait_for_pipe(int fd);
void fixup_accmask(int first, int end);
int is_valid_fd(int fd);
void log_invalid_socket(int fd);

/* connection table: records live at fixed addresses (the table is an
 * array of pointers), so a record pointer stays valid across growth. */
extern Rfc_conn **Rfc_connections;
extern int Rfc_maxconns;
extern int Num_conns;
extern HTBL *Rfc_conntbl;
extern HTBL *Rfc_porttbl;
extern int Rfc_porttbl_mtx;
extern fd_set Rfc_connsmask;
extern int Rfc_accept_conn;
int rfc_alloc_table(int size);
void rfc_drop_stale_slot(Rfc_conn *conn);

/* pending output of TCP connections (rfc_out): what a socket does not
 * take at once waits in its connection record and is written, in order,
 * by the event loop when the socket is writable. */
#define RFC_OUT_MAX   (4 * 1024 * 1024)   /* bytes pending behind the frame being written */
#define RFC_OUT_STALL 30                  /* seconds without a byte moving: the connection is dropped */
extern fd_set Rfc_outmask;                /* sockets of connections with pending output */
extern int Rfc_out_count;                 /* how many connections have pending output */
/* Writes what it can of every connection's pending output and drops the
 * connections whose output has not moved for RFC_OUT_STALL seconds. */
void rfc_out_serve(void);
/* Forgets a connection's pending output (the connection is going). */
void rfc_out_discard(Rfc_conn *conn);

/* framing */
extern long Rfc_msgid;
extern char *Rfc_msgbuf;
extern int Rfc_msgbuf_size;      /* bytes allocated for Rfc_msgbuf */
int rfc_new_msgbuf(void);
int rfc_send_msg_route(const char *dest, const char *name, long number, const char *kind,
                       const char *protocol, const char *body, int body_len, long id,
                       int noreply, int nocache);
/* The frame's header for the diagnostics: up to and with its ";". */
const char *rfc_frame_head(const char *frame, int length);
/* The peer-address message: its 22-byte head and at most 612 bytes of
 * address. */
#define RFC_ADDR_HEAD    22
#define RFC_ADDR_MSG_MAX (RFC_ADDR_HEAD + 612)
/* Reads what has come of a peer-address message into buf (room for
 * RFC_ADDR_MSG_MAX + 1 bytes; *got bytes of it read before), never past
 * its end and never waiting: 1 when it is whole (the address, terminated,
 * at buf + RFC_ADDR_HEAD), 0 when more must come, -1 when the peer closed
 * (nothing pushed), -2 when it is refused or the read failed (pushed). */
int rfc_addr_step(int fd, char *buf, int *got);

/* reply store: a waiter and the one before it in the list, found by id */
typedef struct Rfc_repl Rfc_repl;
int rfc_repl_search(long id, const char *address, Rfc_repl **waiter, Rfc_repl **previous);

/* event loop */
extern Rfc_callback_t Listen_callback_func;
extern void *Listen_callback_id;
extern int Started_by_daemon;
extern int Rfc_daemon_sock;
extern time_t Last_conn_check;
extern int Idle_timeout;
extern Rfc_callback_t Idle_cb_func;
extern void *Idle_cb_id;
extern time_t Active_timestamp;
/* Puts the listen socket back into the accept mask when it was taken out
 * (a freed connection or descriptor makes room again), with notice 6527. */
void rfc_listen_back(void);
/* Closes every accepted socket still waiting for its peer address. */
void rfc_drop_awaiting(void);

/* SOCKS dialogues of outgoing connections (rfc_socks).
 * Requests are built in buffers that hold them whole (a user name, password
 * or destination name travels with a one-byte length, so more than 255
 * bytes is refused before anything is sent).  Every reply is read to
 * exactly its own length, never past it, so the first bytes of the stream
 * that follows the grant stay in the socket; each reply read has a time
 * limit of `rfc_socks_read_limit_ms`. */
/* Proxy types of the settings record. */
#define RFC_PROXY_NONE   0
#define RFC_PROXY_ANY    1   /* unspecified: SOCKS 4, then SOCKS 5 */
#define RFC_PROXY_SOCKS4 2
#define RFC_PROXY_SOCKS5 3

/* Longest user name, password or destination name a request can carry. */
#define RFC_SOCKS_FIELD_MAX 255

/* What a dialogue needs to know besides the destination. */
typedef struct Rfc_socks_route {
    int type;                   /* RFC_PROXY_ANY, _SOCKS4 or _SOCKS5 */
    const char *id;             /* user name for the password method; "" or null: none */
    const char *password;       /* its password; "" or null: none; never traced */
    struct sockaddr_in proxy;   /* the proxy: a fresh socket after SOCKS 4 closed one */
    const char *own;            /* this process's RFC address, for the trace lines */
    void (*trace)(const char *line);   /* one finished trace line; null: none */
} Rfc_socks_route;

/* Time limit of one reply read, in milliseconds (30 s). */
extern int rfc_socks_read_limit_ms;

/* Runs the dialogue of route->type on sock, already connected to the proxy:
 * 1 when the proxy has granted the connection to dest:port (dest a dotted
 * IPv4 address or, for SOCKS 5, a host name), 0 otherwise (the socket is
 * then not reusable).  For the unspecified type a proxy that closed the
 * connection after refusing SOCKS 4 is connected again and SOCKS 5 runs on
 * the new connection, which then takes over the descriptor sock. */
int rfc_socks_connect(int sock, const char *dest, int port, const Rfc_socks_route *route);

/* connect(2) of an IPv4 socket address; 0 or -1 with errno.  A connect that
 * a signal interrupts goes on in the kernel: its end is awaited with poll
 * and read with SO_ERROR (interrupted at most 5 more times, as the retries
 * of the plain connect). */
int rfc_connect_socket(int sock, const struct sockaddr_in *addr);

/* monotonic seconds, for intervals */
double rfc_now_mono(void);

#endif
