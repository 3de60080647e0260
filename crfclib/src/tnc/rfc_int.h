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

/* monotonic seconds, for intervals */
double rfc_now_mono(void);

#endif
