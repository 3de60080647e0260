/*
 * rfc.h - the RFC messaging layer: framing and transport of RFC messages
 * over TCP connections and UDP datagrams, the connection table, RFC
 * addresses and this host's identity, socket polling (optionally through
 * listener threads), the event loop, the reply store, direct calls,
 * initialisation, outgoing connections and the diagnostics stream.
 *
 * Everything but the listener threads runs on the one thread that runs
 * Rfc_event_wait.  Failures are reported by result (1/0, -1, null) and by
 * a message code pushed onto the error stack (6500-6554).  Results that
 * lie in static buffers are named at each function; the message buffer
 * (frames, datagrams and peer addresses read) is overwritten by the next
 * read.
 */
#ifndef RFC_H
#define RFC_H

#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <time.h>

#define RFC_MSG_PREFIX   "!RFC!"
#define RFC_PREFIXLEN    5
#define RFC_ADDR_PREFIX  "!RFC_ADDRESS!"
#define RFC_ADDR_SIZE    512        /* an address is shorter than this */
#define RFC_MAX_IPS      39
#define RFC_UDP_MAX      1400
#define RFC_MSGBUF_SIZE  2048
#define RFC_FD_LIMIT     1024       /* descriptors polled with select */
/* Received requests executed one inside the other (an executor's call
 * waits in the event loop, which executes the next request on the same
 * stack); one more is answered with an empty body and 6543. */
#define RFC_MAX_NESTED_REQUESTS 64

#define RFC_NOWAIT           (-1)
#define RFC_WAIT_ANY_TERNIC  (-2)

/* Connection callback: callback(id, address, "connected"|"lost"|"dropped");
 * the idle callback: callback(id, timeout minutes, idle minutes). */
typedef int (*Rfc_callback_t)(void *id, const char *text1, const char *text2);
/* Request executor: executor(context, body, length, &result, &length);
 * nonzero is success, the result is allocated in the given context. */
typedef int (*Rfc_exec_func_t)(int mtxid, char *body, int length, char **result, int *result_length);
typedef void (*Rfc_wait_func_t)(void);
typedef int (*Rfc_event_func_t)(fd_set *accmask);

/* ---- diagnostics ---- */
FILE *rfc_get_log_out(void);
void print_timestamp(void);
int get_Rfc_dump(void);
void set_Rfc_dump(int on);

/* ---- process state and hooks ---- */
const char *Rfc_get_self(void);
const char *Rfc_get_perm_user(void);
void Rfc_set_perm_user(const char *name);
const char *Rfc_get_role(void);
void Rfc_set_perm_role(const char *name);
int Rfc_get_active_privilege(void);
void Rfc_set_active_privilege(int n);
const char *Rfc_get_master(void);
int Rfc_set_master(const char *address);
const char *Rfc_get_caller(void);
int Rfc_set_caller(const char *address);
int Rfc_set_exec_func(Rfc_exec_func_t f);
int Rfc_set_wait_func(Rfc_wait_func_t f);
int Rfc_seteventfunc(Rfc_event_func_t f);

/* ---- addresses and host identity ---- */
char *create_rfc_address(char **ips, int port, const char *host);   /* heap; caller frees */
int parse_rfc_address(char *text, char **ips, int *port, char **host);
int Rfc_addrs_equal(const char *a, const char *b);
int Rfc_get_addr_port(const char *address);
const char *Rfc_get_addr_host(const char *address);          /* static */
const char *Rfc_hostaddr_from_addr(const char *address);     /* static */
int is_ip_addr(const char *text);
int rfc_cvt2netaddr(const char *address, struct sockaddr_in *sa);
int rfc_addr2ip_addr(in_addr_t *ip, const char *address);
const char *Rfc_normalize_addr(const char *address);         /* static */
const char *Rfc_unalias(const char *name);                   /* static or null */
const char *Rfc_hostaddr_from_name(const char *name);        /* static */
const char *Rfc_hostaddr_from_name_quiet(const char *name);  /* static */
const char *rfc_addr2hostent(const char *address);           /* static or null: the peer's name */
const char *Rfc_hostname_from_addr(const char *address);     /* static */
const char *Rfc_display_addr(const char *address);           /* static */
int rfc_is_local_ip_address(const char *ip);
int rfc_is_local_ip_address_quiet(const char *ip);
int rfc_is_ignored_ip(const char *ip);
char **rfc_get_ignored_ip_list(void);
int add_local_ip(const char *ip);
int rfc_init_hostinfo(void);
const char *Rfc_get_hostname(void);
const char *Rfc_get_hostaddr(void);

/* ---- socket polling ---- */
int rfc_poll_for_events(int *n, fd_set *wanted, fd_set *work, int timeout_ms, int mode);
int rfc_poll_for_all_events(int *n, fd_set *ready, int timeout_ms);
int add_sock(int fd);
int remove_sock(int fd);

/* ---- connection table ---- */
typedef struct Rfc_conn {
    char address[RFC_ADDR_SIZE];   /* empty: a free slot */
    int socket;
    void *cb_id;
    Rfc_callback_t callback;
    time_t ping_time;
    time_t progress_time;
    int read_state;
    int expected_length;           /* bytes missing of a parked frame */
    int received;                  /* bytes in the parked buffer */
    char *parked;
    int parked_size;               /* bytes allocated for the parked buffer */
    char *ahead;                   /* bytes read past the frame being read, or null */
    int ahead_pos;                 /* first unread byte in ahead */
    int ahead_len;                 /* unread bytes in ahead */
    char *out;                     /* pending output: bytes the socket did not take yet, or null */
    int out_pos;                   /* first byte of out not yet written */
    int out_len;                   /* bytes in out */
    int out_head;                  /* end in out of the frame being written: the bound counts what follows */
    double out_moved;              /* monotonic seconds when a byte of out last went out */
} Rfc_conn;

int rfc_newsocket(int type, int port);
int rfc_set_tcp_nodelay(int fd);
int rfc_alloc_conn(void);
int fetch_connection(const char *address);
int Rfc_connected(const char *address);
const char *findAddr(int fd);
int insert_connection(const char *address, int slot1);
int delete_connection(const char *address);
int rfc_new_conn(const char *address, int fd, Rfc_callback_t callback, void *id);
int rfc_close_connection(Rfc_conn *conn);
int Rfc_free_conn(const char *address);
void Rfc_free_all_conns(void);
int Rfc_shutdown(void);
int rfc_do_callback(const char *text1, Rfc_callback_t callback, void *id, const char *text2);
int rfc_copy_addr_port(const char *address, char *buffer, int size);
int find_addr_in_list(const char *address, char *list, char **entry);
int Rfc_num_conns(void);
int Rfc_table_size(void);

/* ---- reply store ---- */
int rfc_allow_replies(const char *address, long id);
int rfc_save_reply(long id, const char *sender, const char *frame, int length);
int rfc_count_replies(const char *address, long id);
void rfc_check_replies(const char *address, long id, int *done);
char *rfc_get_reply(const char *address, long id, int *length);
int rfc_delete_replies(const char *address, long id);

/* ---- framing and transport ---- */
int rfc_send_msg(const char *dest, const char *name, long number, const char *kind,
                 const char *protocol, const char *body, int body_len, long id, int noreply);
int rfc_write_msg(const char *dest, const char *frame, int frame_len, int noreply);
int rfc_write(int fd, const char *bytes, int length, Rfc_conn *conn, int noreply);
int Rfc_read(int fd, char *buffer, int length, int mode);
int rfc_read_msg(int fd, char **text, int *length, int *ignore);
int rfc_read_cmsg(Rfc_conn *conn);
int rfc_read_cmsgs(fd_set *ready, int count);
int rfc_recv_msg(const char *conn_addr, char *frame, int length, int *bad);
int rfc_ms_msg(long id, const char *kind, const char *protocol, const char *sender,
               char *body, int body_len);
int rfc_parse_msg(char *frame, int length, long *id, char **name, long *number, char **kind,
                  char **protocol, char **sender, char **body, int *body_len);
int rfc_split_str(char *text, const char *separators, char **fields);
int rfc_rfcad2sockad(const char *address, struct sockaddr_in *sa, int *fd, int *is_tcp);
int rfc_bufresize(char **buffer, int minimum, int wanted);
void rfc_save_incomplete_msg(Rfc_conn *conn, char *buffer, int missing, int received);
void rfc_clear_rcv_queue(Rfc_conn *conn);
int rfc_read_continue(Rfc_conn *conn, char **frame);
int rfc_write_our_addr(int fd);
int rfc_read_addr(int fd, char **address);
long Rfc_last_msgid(void);

/* ---- event loop ---- */
int Rfc_event_wait(const char *address, long id, int timeout);
int rfc_event_wait_internal(const char *address, long id, int timeout, int udp_fail_ends);
int rfc_accept(void);
void rfc_listen_off(void);
int rfc_check_conns(void);
int Rfc_listen(const char *ignored, Rfc_callback_t callback, void *id);
void Rfc_set_daemon_port(int fd);
void Rfc_set_timestamp(Rfc_callback_t callback, void *id, int timeout);
void Rfc_unset_timestamp(void);
int Rfc_set_timeout(int seconds);
int Rfc_get_timeout(void);
int Rfc_timestamp_on(void);
void Rfc_update_timestamp(time_t when);
int rfc_check_timestamp(time_t now);
/* The special address values of Rfc_event_wait. */
#define RFC_NO_CONN  ((const char *)0)
#define RFC_ANY_EVENT ((const char *)-1)

/* ---- direct calls ---- */
int Rfc_direct(int mtxid, const char *address, int timeout, const char *body, int body_len,
               char **result, int *result_len);
const char *rfc_fixaddr(const char *address);
int rfc_self_msg(int mtxid, const char *body, int body_len, char **result, int *result_len);
const char *Rfc_make_body(int noresult, int type, const char *module, const char *function);
int Rfc_parse_body(char *body, int length, int *noresult, int *type, char **module,
                   char **function, char **spare, char **user, char **args, int *args_len);

/* ---- initialisation ---- */
int Rfc_init(int port, int noblock, int maxconns);
int Rfc_init1(const char *address, int noblock, int maxconns);
int Rfc_init2(int n, const int (*options)[2]);
int rfc_init_internal(const char *address, int port, int noblock, int maxconns);
int rfc_init_common(int maxconns);
int initialize_ips(const char *address, int *port);
int sock2port(int fd);
void rfc_signal_handler(int sig);

/* ---- outgoing connections ---- */
int rfc_init_firewall(void);
in_addr_t get_proxy_addr(const struct Rfc_proxy_t *settings);
int do_connect(int fd, const char *ip, int port, const struct Rfc_proxy_t *settings);
int rfc_create_connection(const char *address);
int Rfc_connect(const char *address, Rfc_callback_t callback, void *id);

/* Proxy settings read from fw.cfg. */
typedef struct Rfc_proxy_t {
    int type;              /* 0 none, 1 unspecified, 2 SOCKS 4, 3 SOCKS 5 */
    char host[513];
    int port;
    char id[1025];
    char password[1025];
} Rfc_proxy_t;
extern Rfc_proxy_t Rfc_proxy;

#endif
