/*
 * crypt_pwx.h - the password exchange with the engine start-up daemon and
 * the signed messages, both done through the crypter (crypt.h).
 *
 * The exchange: the client sends its public key, the server answers with a
 * 4-byte nonce and its public key, the client's crypter encrypts the nonce
 * and the password for the server, the server's crypter decrypts them and
 * the server checks the nonce.  All three messages are daemon messages with
 * the tag "!WEBUIE!" (esd_msg.h).  The key exchange is not authenticated
 * against a known server key: a man in the middle of the daemon socket can
 * offer its own key (see the library README).
 *
 * Signed messages: texts authenticated by the "-m" (create) and "-r" (read)
 * crypters, kept running between calls in a process-wide pipe table.
 *
 * Single-threaded: exchanges must not overlap, and the pipe table is not
 * locked.
 */
#ifndef CRYPT_PWX_H
#define CRYPT_PWX_H

/* Bytes of the nonce in front of the password. */
#define PWX_NONCE_SIZE 4
/* The longest password the frames carry: the encrypted text (nonce and
 * password, 12 bytes of initialisation vector and 16 of authentication tag
 * around them) must fit a daemon message read with a 1024-byte buffer,
 * which holds 1023 bytes and the terminator. */
#define PWX_MAX_PASSWORD 991

/* Compares two 4-byte nonces: 0 when equal. */
int nonce_compare(const unsigned char *a, const unsigned char *b);

/* Client side, on a socket connected to the daemon: 1 or 0. */
int encrypt_exchange_password_with_esd(int sock, const char *password);

/* Server side: 1 with the client's password NUL-terminated in buffer, or 0
 * with the buffer empty.  Uses the key pair in memory as it is. */
int exchange_decrypt_password_from_client(int sock, char *buffer, int capacity);

/* The signed and scrambled text of `text`, in buffer (capacity + 1 bytes). */
int create_signed_message(const char *key, const char *text, char *buffer, int capacity);

/* The text of a signed (and scrambled) text, when its signature holds under
 * key and the text is at most max bytes long; buffer of capacity + 1 bytes. */
int read_signed_message(const char *key, const char *signed_text, char *buffer, int capacity,
                        unsigned long max);

/* The scramble applied to every created signed text (in place). */
void signed_message_scramble(char *text, int n);

/* Installs handle_sigpipe for SIGPIPE, keeping the action it replaces
 * until restore_pipe_handler; handle_sigpipe only notes the signal, so a
 * write to a crypter that has ended fails with EPIPE. */
void set_pipe_handler(void);
void restore_pipe_handler(void);
void handle_sigpipe(int sig);

#endif
