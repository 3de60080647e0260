/*
 * rfc_connect - opening a TCP connection to an RFC address: the host
 * name's address first, then each IP of the address, and registering the
 * finished connection after sending this process's peer address.
 */
#include "rfc_int.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

int rfc_create_connection(const char *address)
{
    if (Num_conns >= Rfc_maxconns && !rfc_alloc_conn()) {
        RFC_ERR(6530, Sdl_itoa(Rfc_maxconns));
        return -1;
    }
    if (address == nullptr || *address == '\0' || Rfc_addrs_equal(address, Rfc_our_addr))
        return -1;
    if (strlen(address) >= RFC_ADDR_SIZE) {
        RFC_ERR(6502, address);
        return -1;
    }
    struct sockaddr_in sa;
    int sfd, tcp;
    if (!rfc_rfcad2sockad(address, &sa, &sfd, &tcp))
        return -1;
    if (tcp) {
        RFC_PUSH(ESTK_ERROR, 6503, address);
        return -1;
    }
    int fd = rfc_newsocket(SOCK_STREAM, 0);
    rfc_trace("[%s] trying to connect to %s on %d\n", Rfc_our_addr, address, fd);
    if (fd < 0)
        return -1;
    char copy[RFC_ADDR_SIZE];
    strcpy(copy, address);
    char *ips[RFC_MAX_IPS + 1];
    char *host = nullptr;
    int port = 0;
    if (!parse_rfc_address(copy, ips, &port, &host)) {
        close(fd);
        return -1;
    }
    int connected = 0;
    int err = 0;
    if (host != nullptr) {
        const char *hip = Rfc_hostaddr_from_name_quiet(host);
        if (hip != nullptr && *hip) {
            std::string h = hip;
            connected = do_connect(fd, h.c_str(), port, &Rfc_proxy);
            if (!connected) {
                err = errno;
                close(fd);
                if ((fd = rfc_newsocket(SOCK_STREAM, 0)) < 0)
                    return -1;
            }
        }
    }
    for (int i = 0; !connected && ips[i] != nullptr; i++) {
        connected = do_connect(fd, ips[i], port, &Rfc_proxy);
        if (!connected) {
            err = errno;
            close(fd);
            if ((fd = rfc_newsocket(SOCK_STREAM, 0)) < 0)
                return -1;
        }
    }
    if (connected && fd >= RFC_FD_LIMIT) {
        /* cannot be polled */
        close(fd);
        RFC_ERR(6530, Sdl_itoa(Rfc_maxconns));
        return -1;
    }
    if (connected) {
        rfc_set_tcp_nodelay(fd);
        return fd;
    }
    close(fd);
    RFC_PUSH(ESTK_NOTICE, 6512, Sdl_itoa(err));
    return -1;
}

int Rfc_connect(const char *address, Rfc_callback_t callback, void *id)
{
    rfc_trace("[%s] Rfc_connect received maddr %s\n", Rfc_our_addr, address ? address : "");
    int fd = rfc_create_connection(address);
    if (fd < 0)
        return 0;
    if (!rfc_new_conn(address, fd, callback, id)) {
        close(fd);
        return 0;
    }
    if (!rfc_write_our_addr(fd)) {
        Rfc_free_conn(address);
        return 0;
    }
    return 1;
}
