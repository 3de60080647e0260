/*
 * esd_msg.h - the daemon message frame: an 8-character tag, the body length
 * as "%08d", then the body, on a TCP socket.  Writers and readers block;
 * failures are printed on standard error with the process id and reported
 * as 0.
 */
#ifndef ESD_MSG_H
#define ESD_MSG_H

#define ESD_TAG_STDOUT "!STDOUT!"
#define ESD_TAG_ENGINE "!ENGINE!"
#define ESD_TAG_WEBUIE "!WEBUIE!"
#define ESD_TAG_FAILED "!FAILED!"
#define ESD_TAG_ENDNOW "!ENDNOW!"
#define ESD_HEADER_LEN 16

extern int Esd_dump;

int send_esd_message(int fd, const char *tag, const char *text);
int send_esd_message_bin(int fd, const char *tag, const void *data, int length);
int send_all(int fd, const void *data, int length, int flags);
/* header holds at least 17 bytes: the tag comes back NUL-terminated; body
 * receives the body and a NUL, so capacity must exceed the length. */
int read_esd_message_with_header(int fd, char *header, char *body, int capacity, int *length, const char *what);
int read_esd_message(int fd, char *body, int capacity, int *length, const char *what);

#endif
