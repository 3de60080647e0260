/*
 * rfc_socks.h - the SOCKS dialogues of outgoing RFC connections: SOCKS 4
 * CONNECT, SOCKS 5 CONNECT with no authentication or with the user name and
 * password method, and the unspecified type that tries SOCKS 4 and then
 * SOCKS 5.  Private to the rfc units; `do_connect` runs them on a socket it
 * has connected to the proxy.
 *
 * Requests are built in buffers that hold them whole (a user name, password
 * or destination name travels with a one-byte length, so more than 255
 * bytes is refused before anything is sent).  Every reply is read to
 * exactly its own length, never past it, so the first bytes of the stream
 * that follows the grant stay in the socket; each reply read has a time
 * limit of `rfc_socks_read_limit_ms`.
 */
#ifndef RFC_SOCKS_H
#define RFC_SOCKS_H

#include <netinet/in.h>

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

#endif
