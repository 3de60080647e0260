/*
 * crypt.h - the crypter: a Java program of the installation (classes in
 * lib/vogjava.jar, run by the home's jre/bin/java) started as a child and
 * spoken to through pipes in length frames; the process's key pair with its
 * key files; per-host passwords kept by the crypter.
 *
 * Pipe frame: five ASCII decimal digits "%05d" with the body length (0 to
 * CRYPT_FRAME_MAX), then the body.  A header that is not five digits is the
 * start of an error text the crypter wrote instead of a frame.
 *
 * Key file: "%05u%05u" of the public and private key lengths, the public
 * key, the private key; every byte combined by exclusive-or with one mask
 * byte.  ".vogpks" in the effective user's home directory, "etc/vogpks" of
 * the installation home as the default.
 *
 * Results: 1 success, 0 failure (launch_crypt: the child's process id or
 * -1); failures are printed on standard error, never pushed.  Traces go to
 * standard error while the trace level (set_Crypt_dump) is not 0.
 */
#ifndef CRYPT_H
#define CRYPT_H

#define CRYPT_FRAME_MAX 99999     /* longest frame body */
#define CRYPT_KEY_MAX 1024        /* longest key frame */
#define CRYPT_PASSWORD_MAX 39     /* longest stored password (buffer of 40) */
#define CRYPT_MAX_ARGS 94         /* caller's arguments of launch_crypt */

#define CRYPT_CLASS_TNNP "com.marvolent.cm.util.TNNP"
#define CRYPT_CLASS_VOGRC "com.marvolent.cm.util.VogRCFile"
#define CRYPT_CLASS_MAC "com.marvolent.cm.util.MacUtilities"

/* Trace level and its decimal text (the crypter's first argument). */
extern int Crypt_dump;
extern char Crypt_dump_opt[50];
void set_Crypt_dump(int level);

/* The process's key pair: heap blocks (null when absent) and lengths. */
extern unsigned char *public_key;
extern unsigned char *private_key;
extern int public_key_length;
extern int private_key_length;

/* Reaps every finished child of the process without waiting. */
void sigchld_handler(int signal);
/* In the crypter child before exec: the switch to the administrator user
 * when running as root. */
void fixup_uid(void);

/* pipe[0] read end, pipe[1] write end; both close-on-exec. */
int create_pipe(int pipe[2]);
/* Starts class with arguments (null-terminated, at most CRYPT_MAX_ARGS);
 * the child reads the input pipe and writes the output pipe (either may be
 * null).  The parent keeps the input's write end and the output's read end
 * and closes the others.  The child's process id, or -1. */
int launch_crypt(const char *class_name, const char *const *arguments, int *input_pipe, int *output_pipe);

/* One write or read, repeated while interrupted. */
long write_no_intr(int fd, const void *data, unsigned long n);
long read_no_intr(int fd, void *buffer, unsigned long n);

/* One frame.  A write to a crypter that has ended fails with errno EPIPE.
 * read_from_pipe: *size is the capacity on entry, the body length after. */
int write_to_pipe(int fd, const void *data, int length);
int read_from_pipe(int fd, void *buffer, int *size);
/* One frame of at most CRYPT_KEY_MAX bytes from pipe[0] into a new heap
 * block that replaces (zeroed, freed) *key. */
int read_key(int pipe[2], unsigned char **key, int *length);

int is_key_generated(void);
int init_public_key(void);
int crypt_generate_public_key(void);
int crypt_save_public_key(const char *path);
int crypt_read_public_key(const char *path);

int vogrc_write_password(const char *host, const char *password);
/* buffer of at least CRYPT_PASSWORD_MAX + 1 bytes. */
int vogrc_read_password(const char *host, char *buffer);

#endif
