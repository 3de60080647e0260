/*
 * esd_msg - the frame of the messages exchanged with the engine start-up
 * daemon: tag, zero-padded body length, body.
 */
#include "esd_msg.h"
#include "rfc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int Esd_dump = 0;

int send_all(int fd, const void *data, int length, int flags)
{
    const char *p = (const char *)data;
    int rest = length;
    while (rest > 0) {
        ssize_t n = send(fd, p, rest, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        p += n;
        rest -= (int)n;
    }
    return 1;
}

int send_esd_message_bin(int fd, const char *tag, const void *data, int length)
{
    if (Esd_dump)
        fprintf(stderr, "[%d] ESD sending message of length %d   %s\n", (int)getpid(), length, tag);
    char header[64];
    snprintf(header, sizeof header, "%s%08d", tag, length);
    if (!send_all(fd, header, (int)strlen(header), 0)) {
        fprintf(stderr, "[%d] failed to send header '%s', (%d)\n", (int)getpid(), header, errno);
        return 0;
    }
    if (length != 0 && !send_all(fd, data, length, 0)) {
        fprintf(stderr, "[%d] Failed to send message of length %d, (%d)\n", (int)getpid(), length, errno);
        return 0;
    }
    return 1;
}

int send_esd_message(int fd, const char *tag, const char *text)
{
    return send_esd_message_bin(fd, tag, text, (int)strlen(text));
}

int read_esd_message_with_header(int fd, char *header, char *body, int capacity, int *length, const char *what)
{
    errno = 0;
    int rc = Rfc_read(fd, header, ESD_HEADER_LEN, 1);
    if (rc != ESD_HEADER_LEN) {
        fprintf(stderr, "[%d] vog_esd %s, get message length bytes failed (%d), rc = %d\n", (int)getpid(), what,
                errno, rc);
        return 0;
    }
    header[ESD_HEADER_LEN] = '\0';
    /* the length field: eight characters, decimal */
    char digits[9];
    memcpy(digits, header + 8, 8);
    digits[8] = '\0';
    long n = strtol(digits, nullptr, 10);
    if (n < 0 || n + 1 > capacity) {
        fprintf(stderr, "[%d] vog_esd %s, message length %d too long\n", (int)getpid(), what, (int)n);
        return 0;
    }
    header[8] = '\0';
    if (n != 0) {
        errno = 0;
        rc = Rfc_read(fd, body, (int)n, 1);
        if (rc <= 0) {
            fprintf(stderr, "[%d] vog_esd %s (%d), rc = %d\n", (int)getpid(), what, errno, rc);
            return 0;
        }
    }
    *length = (int)n;
    body[n] = '\0';
    return 1;
}

int read_esd_message(int fd, char *body, int capacity, int *length, const char *what)
{
    char header[ESD_HEADER_LEN + 1];
    return read_esd_message_with_header(fd, header, body, capacity, length, what);
}
