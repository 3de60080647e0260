/*
 * rfc_init - initialising the RFC layer: the switches from the
 * environment, single-thread or thread mode, the RFC memory context and
 * its tables, the host identity, the proxy settings, the TCP listen socket
 * and the UDP socket on one port, the own address, and the SIGUSR2 handler
 * that toggles the dump flag.
 */
#include "rfc_int.h"

#include "Env.h"
#include "crypt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef FALSE
#define FALSE 0
#endif

int sock2port(int fd)
{
    struct sockaddr_in sa;
    socklen_t l = sizeof sa;
    if (getsockname(fd, (struct sockaddr *)&sa, &l) != 0)
        return -1;
    return ntohs(sa.sin_port);
}

/* Formats a small decimal without the library (async-signal-safe). */
static size_t put_num(char *buf, long v)
{
    char tmp[24];
    size_t n = 0, k = 0;
    int neg = v < 0;
    unsigned long u = neg ? (unsigned long)(-v) : (unsigned long)v;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg)
        buf[k++] = '-';
    while (n)
        buf[k++] = tmp[--n];
    return k;
}

void rfc_signal_handler(int sig)
{
    if (sig != SIGUSR2)
        return;
    int saved = errno;
    Rfc_dump = !Rfc_dump;
    char line[96];
    size_t k = 0;
    const char *a = "RFC dump is now ";
    const char *state = Rfc_dump ? "on\n" : "off\n";
    memcpy(line + k, a, strlen(a));
    k += strlen(a);
    memcpy(line + k, state, strlen(state));
    k += strlen(state);
    ssize_t w = write(2, line, k);
    k = 0;
    const char *b = "There are currently ";
    memcpy(line + k, b, strlen(b));
    k += strlen(b);
    k += put_num(line + k, Num_conns);
    const char *c = " connections\n";
    memcpy(line + k, c, strlen(c));
    k += strlen(c);
    w = write(2, line, k);
    (void)w;
    errno = saved;
}

int rfc_init_common(int maxconns)
{
    if (Env_Get("RFC_DUMP") != nullptr) {
        Rfc_dump = 1;
        if (Env_Get("FORCE_RFC_DUMP") != nullptr)
            Force_dump = 1;
    }
    if (Env_Get("ESD_DUMP") != nullptr)
        set_Crypt_dump(1);
    if (Env_Get("RFC_MAX_CONNS") != nullptr) {
        if (Env_Get("RFC_NO_MULTI_RECV_THR") != nullptr)
            Env_Unset("RFC_MULTI_RECV_THR");
        else
            Env_Set("RFC_MULTI_RECV_THR", "1");
        fputs("RFC is set to handle large number of connections.\n", stdout);
        fflush(stdout);
    }
    int thr = Env_Get("RFC_MULTI_RECV_THR") != nullptr;
    if (thr && Env_Get("RFC_THREAD_PERF_DUMP") != nullptr)
        thread_perf_dump = 1;
    int per_thread = 0;
    if (thr) {
        const char *spt = Env_Get("RFC_SOCKET_PER_THREAD");
        if (spt != nullptr)
            per_thread = atoi(spt);
    }
    if (Env_Get("VOG_DEBUG") != nullptr)
        Debug_on = 1;
    if (thr && listeners == nullptr) {
        rfc_log(0, "RFC uses multiple receiving threads.\n");
        if (per_thread > 0)
            rfc_log(0, "%d connections per thread!\n", per_thread);
        rfc_alloc_listeners(per_thread);
        int rc = pthread_mutex_init(&Rfc_get_log_mutex, nullptr);
        if (rc == 0)
            rc = pthread_mutex_init(&Rfc_accmask_mutex, nullptr);
        if (rc != 0) {
            errno = rc;
            perror("Init mutex");
        }
        use_thr_poll = 1;
    }
    Rfc_our_addr[0] = Rfc_master_addr[0] = Rfc_caller_addr[0] = '\0';
    Rfc_user[0] = Rfc_role[0] = '\0';
    rfc_trace("[%s] allocating memory for rfc handling\n", Rfc_our_addr);
    Rfc_mtxid = MTX_OPEN();
    if (Rfc_mtxid == MTXID_BAD) {
        RFC_ERR(6529);
        return 0;
    }
    Rfc_accept_conn = 0;
    if (!rfc_new_msgbuf())
        return 0;
    Rfc_conntbl = Htbl_create(Rfc_mtxid);
    SDL_ASSERT(Rfc_conntbl != HTBLID_BAD);
    Rfc_addrtbl = Htbl_create(MTXID_BAD);
    SDL_ASSERT(Rfc_addrtbl != HTBLID_BAD);
    Rfc_porttbl = Htbl_create(MTXID_BAD);
    SDL_ASSERT(Rfc_porttbl != HTBLID_BAD);
    if (!rfc_init_hostinfo())
        return 0;
    if (!rfc_init_firewall())
        return 0;
    if (maxconns <= 0)
        return 0;
    rfc_trace("[%s] allocating connection table for %i connections\n", Rfc_our_addr, maxconns);
    if (!rfc_alloc_table(maxconns)) {
        RFC_ERR(6529);
        return 0;
    }
    Idle_cb_func = nullptr;
    Idle_cb_id = nullptr;
    Idle_timeout = 0;
    return 1;
}

int initialize_ips(const char *address, int *port)
{
    if (address == nullptr)
        return 1;
    if (strlen(address) >= RFC_ADDR_SIZE) {
        RFC_ERR(6502, address);
        return 0;
    }
    char copy[RFC_ADDR_SIZE];
    strcpy(copy, address);
    char *ips[RFC_MAX_IPS + 1];
    char *host = nullptr;
    if (!parse_rfc_address(copy, ips, port, &host))
        return 0;
    int added = 0;
    for (int i = 0; ips[i] != nullptr; i++)
        if (rfc_is_local_ip_address(ips[i])) {
            if (!add_local_ip(ips[i]))
                return 0;
            added++;
        }
    if (added == 0) {
        RFC_ERR(6524, address);
        return -1;
    }
    return 1;
}

static void install_usr2(void)
{
    struct sigaction cur;
    if (sigaction(SIGUSR2, nullptr, &cur) != 0)
        return;
    if ((cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL)
        return;   /* the program's own handler stays */
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = rfc_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (sigaction(SIGUSR2, &sa, nullptr) != 0) {
        perror("sigaction USR2");
        return;
    }
    rfc_trace("RFC dump may be toggled with 'kill -USR2 %d'\n", (int)getpid());
}

int rfc_init_internal(const char *address, int port, int noblock, int maxconns)
{
    Debug_on = Env_Get("VOG_DEBUG") != nullptr;
    if (!rfc_init_common(maxconns))
        return 0;
    rfc_trace("[%s] Initializing RFC with port %i and max connections %i\n", Rfc_our_addr, port, maxconns);
    Rfc_noblock = noblock;
    int rc = initialize_ips(address, &port);
    if (rc != 1)
        return rc;
    snprintf(Rfc_our_addr, sizeof Rfc_our_addr, "%s:", Rfc_get_hostaddr());
    if (port != 0) {
        rfc_trace("[%s] using specified port (%i)\n", Rfc_our_addr, port);
        Rfc_list_sock = rfc_newsocket(SOCK_STREAM, port);
        if (Rfc_list_sock < 0)
            return 0;
        rfc_trace("[%s] found listen sock = %d\n", Rfc_our_addr, Rfc_list_sock);
        int list_port = sock2port(Rfc_list_sock);
        SDL_ASSERT(list_port == port);
        Rfc_msgsock = rfc_newsocket(SOCK_DGRAM, port);
        if (Rfc_msgsock < 0) {
            close(Rfc_list_sock);
            Rfc_list_sock = -1;
            return 0;
        }
        rfc_trace("[%s] found udp sock = %d\n", Rfc_our_addr, Rfc_msgsock);
        install_usr2();
    } else {
        rfc_trace("[%s] looking for free port\n", Rfc_our_addr);
        std::vector<int> aside;
        for (int tries = 0; tries < 100; tries++) {
            int ls = rfc_newsocket(SOCK_STREAM, 0);
            rfc_trace("[%s] Rfc_daemon_sock = %d, Rfc_list_sock = %d, pid = %d\n", Rfc_our_addr, Rfc_daemon_sock, ls,
                      (int)getpid());
            if (ls < 0)
                break;
            rfc_trace("[%s] found listen sock = %d\n", Rfc_our_addr, ls);
            int p = sock2port(ls);
            int us = rfc_newsocket(SOCK_DGRAM, p);
            if (us >= 0) {
                rfc_trace("[%s] found udp sock = %d\n", Rfc_our_addr, us);
                Rfc_list_sock = ls;
                Rfc_msgsock = us;
                port = p;
                break;
            }
            rfc_trace("[%s] cannot create udp socket with port=%d, discarding\n", Rfc_our_addr, p);
            aside.push_back(ls);
            if (aside.size() < 100)
                estk_pop(0);
        }
        for (int fd : aside)
            close(fd);
        if (Rfc_list_sock < 0 || Rfc_msgsock < 0) {
            RFC_PUSH(ESTK_SEVERE, 6533);
            return 0;
        }
    }
    char *own = create_rfc_address(Rfc_our_IP_addrs, port, Rfc_our_host);
    if (own == nullptr)
        return 0;
    if (strlen(own) >= RFC_ADDR_SIZE) {
        free(own);
        return 0;
    }
    strcpy(Rfc_our_addr, own);
    free(own);
    rfc_trace("[%s] found full address\n", Rfc_our_addr);
    add_sock(Rfc_msgsock);
    rfc_trace("[%s] rfc enabled, listen sock = %d, udp sock = %d\n", Rfc_our_addr, Rfc_list_sock, Rfc_msgsock);
    return 1;
}

int Rfc_init(int port, int noblock, int maxconns)
{
    int rc = rfc_init_internal(nullptr, port, noblock, maxconns);
    return rc == -1 ? 0 : rc;
}

int Rfc_init1(const char *address, int noblock, int maxconns)
{
    return rfc_init_internal(address, 0, noblock, maxconns);
}

int Rfc_init2(int n, const int (*options)[2])
{
    int port = 0, noblock = 0, maxconns = 200;
    for (int i = 0; i < n; i++) {
        int opt = options[i][0], val = options[i][1];
        switch (opt) {
        case 0:
            port = val;
            break;
        case 1:
            noblock = 1;
            break;
        case 2:
        case 4:
            break;
        case 3:
            maxconns = val;
            break;
        default:
            fprintf(stderr, "Unknown RFC_OPTION: %d\n", opt);
            fflush(stderr);
            SDL_ASSERT(FALSE);
        }
    }
    return rfc_init_internal(nullptr, port, noblock, maxconns);
}
