/*
 * rfc_conn - the connection table: one TCP connection per peer address,
 * found by the exact text or by address equality among the connections of
 * the same port text; registering, closing and freeing connections with
 * their callbacks; growing the table up to the descriptor limit; making
 * the process's TCP and UDP sockets.
 */
#include "rfc_int.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

Rfc_conn **Rfc_connections = nullptr;
int Rfc_maxconns = 0;
int Num_conns = 0;
HTBL *Rfc_conntbl = HTBLID_BAD;
HTBL *Rfc_porttbl = HTBLID_BAD;
int Rfc_porttbl_mtx = MTXID_BAD;
fd_set Rfc_connsmask;
int Rfc_accept_conn = 0;

int Rfc_num_conns(void) { return Num_conns; }
int Rfc_table_size(void) { return Rfc_maxconns; }

int rfc_newsocket(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RFC_ERR(6548, Sdl_itoa(errno));
        return -1;
    }
    if (type == SOCK_STREAM && port != 0) {
        int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            std::string s = Sdl_itoa(fd);
            RFC_ERR(6554, "SO_REUSEADDR", s.c_str());
            close(fd);
            return -1;
        }
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    int rc = bind(fd, (struct sockaddr *)&sa, sizeof sa);
    if (rc != 0 && type == SOCK_STREAM && errno == EADDRINUSE) {
        RFC_PUSH(ESTK_NOTICE, 6542, Sdl_itoa(port));
        estk_flush(0);
        for (int i = 0; i < 30 && rc != 0 && errno == EADDRINUSE; i++) {
            sleep(10);
            rc = bind(fd, (struct sockaddr *)&sa, sizeof sa);
        }
    }
    if (rc != 0) {
        RFC_ERR(6508, Sdl_itoa(errno));
        close(fd);
        return -1;
    }
    rfc_trace("[%s] creating new socket (%d)\n", Rfc_our_addr, fd);
    return fd;
}

int rfc_set_tcp_nodelay(int fd)
{
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        std::string s = Sdl_itoa(fd);
        RFC_ERR(6554, "TCP_NODELAY", s.c_str());
        return 0;
    }
    return 1;
}

static Rfc_conn *new_record(void)
{
    Rfc_conn *c = (Rfc_conn *)Mtx_alloc(Rfc_mtxid, sizeof(Rfc_conn));
    if (c != nullptr) {
        memset(c, 0, sizeof *c);
        c->socket = -1;
    }
    return c;
}

int rfc_alloc_table(int size)
{
    Rfc_conn **t = (Rfc_conn **)Mtx_alloc(Rfc_mtxid, sizeof(Rfc_conn *) * size);
    if (t == nullptr)
        return 0;
    for (int i = 0; i < size; i++)
        if ((t[i] = new_record()) == nullptr)
            return 0;
    Rfc_connections = t;
    Rfc_maxconns = size;
    Num_conns = 0;
    FD_ZERO(&Rfc_connsmask);
    return 1;
}

int rfc_alloc_conn(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        RFC_ERR(6519);
        return 0;
    }
    long limit = rl.rlim_cur == RLIM_INFINITY ? 0x7fffffffL : (long)rl.rlim_cur;
    if (Rfc_maxconns >= limit) {
        RFC_ERR(6531, Sdl_ltoa(limit));
        return 0;
    }
    long grown = Rfc_maxconns + Rfc_maxconns / 2;
    if (grown <= Rfc_maxconns)
        grown = Rfc_maxconns + 1;   /* a table of one slot grows too */
    if (grown > limit)
        grown = limit;
    Rfc_conn **t = (Rfc_conn **)Mtx_realloc(Rfc_mtxid, Rfc_connections, sizeof(Rfc_conn *) * grown);
    if (t == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    Rfc_connections = t;
    int old = Rfc_maxconns;
    for (long i = old; i < grown; i++) {
        if ((t[i] = new_record()) == nullptr) {
            Rfc_maxconns = (int)i;
            RFC_ERR(6529);
            return i > old;
        }
    }
    rfc_trace("[%s] rfc_alloc_conn: old %d %p, new %d %p\n", Rfc_our_addr, old, (void *)t, (int)grown,
              (void *)t);
    Rfc_maxconns = (int)grown;
    return 1;
}

int rfc_copy_addr_port(const char *address, char *buffer, int size)
{
    if (address == nullptr)
        return 0;
    const char *c = strchr(address, ':');
    if (c == nullptr)
        return 0;
    c++;
    int n = (int)strcspn(c, ":");
    if (n > size - 1)
        n = size - 1;
    memcpy(buffer, c, n);
    buffer[n] = '\0';
    return 1;
}

int find_addr_in_list(const char *address, char *list, char **entry)
{
    char *p = list;
    while (p != nullptr && *p) {
        char *tab = strchr(p, '\t');
        std::string e = tab ? std::string(p, tab - p) : std::string(p);
        if (Rfc_addrs_equal(address, e.c_str())) {
            if (entry)
                *entry = p;
            return 1;
        }
        p = tab ? tab + 1 : nullptr;
    }
    return 0;
}

int fetch_connection(const char *address)
{
    if (address == nullptr || Rfc_conntbl == HTBLID_BAD)
        return 0;
    uintptr_t v = Htbl_fetch(Rfc_conntbl, address);
    if (v != 0)
        return (int)v;
    char port[8];
    if (!rfc_copy_addr_port(address, port, sizeof port)) {
        RFC_ERR(6502, address);
        return 0;
    }
    char *list = (char *)Htbl_fetch(Rfc_porttbl, port);
    if (list == nullptr)
        return 0;
    char *entry;
    if (!find_addr_in_list(address, list, &entry))
        return 0;
    std::string key(entry, strcspn(entry, "\t"));
    return (int)Htbl_fetch(Rfc_conntbl, key.c_str());
}

int Rfc_connected(const char *address)
{
    return fetch_connection(address) != 0;
}

const char *findAddr(int fd)
{
    for (int i = 0; i < Rfc_maxconns; i++) {
        Rfc_conn *c = Rfc_connections[i];
        if (c->address[0] && c->socket == fd)
            return c->address;
    }
    return nullptr;
}

int insert_connection(const char *address, int slot1)
{
    char port[8];
    if (!rfc_copy_addr_port(address, port, sizeof port)) {
        RFC_ERR(6502, address);
        return 0;
    }
    if (fetch_connection(address) != 0)
        return 0;
    if (!Htbl_insert(Rfc_conntbl, address, (uintptr_t)slot1)) {
        RFC_ERR(6520);
        return 0;
    }
    char *list = (char *)Htbl_fetch(Rfc_porttbl, port);
    size_t al = strlen(address);
    char *nl;
    if (list != nullptr) {
        size_t ll = strlen(list);
        nl = (char *)Mtx_realloc(Rfc_mtxid, list, ll + 1 + al + 1);
        if (nl != nullptr) {
            nl[ll] = '\t';
            memcpy(nl + ll + 1, address, al + 1);
        }
    } else {
        nl = (char *)Mtx_alloc(Rfc_mtxid, al + 1);
        if (nl != nullptr)
            memcpy(nl, address, al + 1);
    }
    if (nl == nullptr || !Htbl_insert(Rfc_porttbl, port, (uintptr_t)nl)) {
        Htbl_delete(Rfc_conntbl, address);
        RFC_ERR(6520);
        return 0;
    }
    return 1;
}

int delete_connection(const char *address)
{
    char port[8];
    if (!rfc_copy_addr_port(address, port, sizeof port)) {
        RFC_ERR(6502, address);
        return 0;
    }
    char *list = (char *)Htbl_fetch(Rfc_porttbl, port);
    char *entry = nullptr;
    if (list != nullptr && find_addr_in_list(address, list, &entry)) {
        size_t elen = strcspn(entry, "\t");
        std::string key(entry, elen);
        Htbl_delete(Rfc_conntbl, key.c_str());
        size_t ll = strlen(list);
        if (elen == ll) {
            Htbl_delete(Rfc_porttbl, port);
            Mtx_free(Rfc_mtxid, list);
        } else {
            std::string rest;
            size_t off = entry - list;
            if (off == 0)
                rest = std::string(list + elen + 1);                            /* entry and its TAB */
            else
                rest = std::string(list, off - 1) + std::string(entry + elen);  /* TAB before it */
            char *nl = (char *)Mtx_alloc(Rfc_mtxid, rest.size() + 1);
            if (nl == nullptr) {
                RFC_ERR(6520);
                return 0;
            }
            memcpy(nl, rest.c_str(), rest.size() + 1);
            Htbl_insert(Rfc_porttbl, port, (uintptr_t)nl);
            Mtx_free(Rfc_mtxid, list);
        }
        return 1;
    }
    return Htbl_delete(Rfc_conntbl, address);
}

int rfc_do_callback(const char *text1, Rfc_callback_t callback, void *id, const char *text2)
{
    if (callback == nullptr)
        return 1;
    rfc_trace("[%s] Calling callback function ...\n", Rfc_our_addr);
    if (callback(id, text1, text2) == 0) {
        RFC_ERR(6509);
        return 0;
    }
    return 1;
}

int rfc_new_conn(const char *address, int fd, Rfc_callback_t callback, void *id)
{
    if (!rfc_addr_is_sane(address)) {
        RFC_ERR(6502, address ? address : "");
        return 0;
    }
    if (fd < 0 || fd >= RFC_FD_LIMIT) {
        /* cannot be polled */
        RFC_ERR(6530, Sdl_itoa(Rfc_maxconns));
        return 0;
    }
    std::string addr = address;   /* the caller's text may live in the message buffer */
    int old = fetch_connection(addr.c_str());
    if (old != 0) {
        Rfc_conn *oc = Rfc_connections[old - 1];
        if (!rfc_do_callback(oc->address, oc->callback, oc->cb_id, "dropped"))
            return 0;
        old = fetch_connection(addr.c_str());
        if (old != 0 && !rfc_close_connection(Rfc_connections[old - 1])) {
            RFC_ERR(6511);
            return 0;
        }
    }
    int slot = -1;
    for (int i = 0; i < Rfc_maxconns; i++)
        if (Rfc_connections[i]->address[0] == '\0') {
            slot = i;
            break;
        }
    if (slot < 0) {
        if (!rfc_alloc_conn()) {
            RFC_ERR(6530, Sdl_itoa(Rfc_maxconns));
            return 0;
        }
        for (int i = 0; i < Rfc_maxconns; i++)
            if (Rfc_connections[i]->address[0] == '\0') {
                slot = i;
                break;
            }
        if (slot < 0)
            return 0;
    }
    if (!insert_connection(addr.c_str(), slot + 1)) {
        RFC_ERR(6520);
        return 0;
    }
    Rfc_conn *c = Rfc_connections[slot];
    memset(c, 0, sizeof *c);
    strcpy(c->address, addr.c_str());
    c->socket = fd;
    c->callback = callback;
    c->cb_id = id;
    c->ping_time = time(nullptr);
    c->read_state = 0;
    c->expected_length = 0;
    Num_conns++;
    rfc_trace("[%s] new connection (#%d) on %d: %s\n", Rfc_our_addr, slot + 1, fd, c->address);
    add_sock(fd);
    FD_SET(fd, &Rfc_connsmask);
    return 1;
}

static void free_slot(Rfc_conn *c, int close_it)
{
    remove_sock(c->socket);   /* out of the mask before the descriptor goes */
    FD_CLR(c->socket, &Rfc_connsmask);
    if (close_it) {
        shutdown(c->socket, SHUT_RDWR);
        close(c->socket);
    }
    rfc_clear_rcv_queue(c);
    rfc_out_discard(c);
    c->address[0] = '\0';
    c->socket = -1;
    c->callback = nullptr;
    c->cb_id = nullptr;
    c->read_state = 0;
    Num_conns--;
}

void rfc_drop_stale_slot(Rfc_conn *c)
{
    free_slot(c, 1);
}

int Rfc_free_conn(const char *address)
{
    int s = fetch_connection(address);
    if (s == 0)
        return 1;
    Rfc_conn *c = Rfc_connections[s - 1];
    rfc_trace("[%s] connection freed: %s on %d\n", Rfc_our_addr, c->address, c->socket);
    std::string key = c->address;
    delete_connection(key.c_str());
    rfc_trace("[%s] delete_connection completed.\n", Rfc_our_addr);
    free_slot(c, 1);
    rfc_listen_back();
    rfc_trace("[%s] Returning from free_conn.\n", Rfc_our_addr);
    return 1;
}

int rfc_close_connection(Rfc_conn *conn)
{
    rfc_trace("[%s] connection lost: %s\n", Rfc_our_addr, conn->address);
    std::string addr = conn->address;
    Rfc_callback_t cb = conn->callback;
    void *id = conn->cb_id;
    int s = fetch_connection(addr.c_str());
    if (s == 0 || Rfc_connections[s - 1] != conn)
        return 1;
    Rfc_free_conn(addr.c_str());
    return rfc_do_callback(addr.c_str(), cb, id, "lost");
}

int Rfc_shutdown(void)
{
    if (Rfc_msgsock >= 0) {
        remove_sock(Rfc_msgsock);
        shutdown(Rfc_msgsock, SHUT_RDWR);
        close(Rfc_msgsock);
        Rfc_msgsock = -1;
    }
    return 1;
}

void Rfc_free_all_conns(void)
{
    if (Rfc_list_sock >= 0) {
        remove_sock(Rfc_list_sock);
        shutdown(Rfc_list_sock, SHUT_RDWR);
        close(Rfc_list_sock);
        Rfc_list_sock = -1;
    }
    Rfc_accept_conn = 0;
    rfc_drop_awaiting();
    for (int i = 0; i < Rfc_maxconns; i++)
        if (Rfc_connections[i]->address[0]) {
            std::string a = Rfc_connections[i]->address;
            Rfc_free_conn(a.c_str());
        }
    Rfc_shutdown();
}
