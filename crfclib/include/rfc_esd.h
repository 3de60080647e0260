/*
 * rfc_esd.h - starting an engine through the engine start-up daemon.
 *
 * The client connects to the daemon (socket A), gets an id for the start,
 * opens a second socket B whose traffic a "/bin/cat" child appends to the
 * engine log, sends the start values, the password (crypt_pwx.h) and the
 * engine environment variables on A, and waits for the engine's answer and
 * peer address; A then becomes the RFC connection to the engine.
 *
 * Failures: 0 (or 1 / -1 from Rfc_connect_esd_engine, see below); the
 * daemon's own failure text is pushed as 6552, a log that cannot be opened
 * as 6553; frame failures are printed by esd_msg.
 */
#ifndef RFC_ESD_H
#define RFC_ESD_H

#include "rfc.h"

/* Reads and discards up to a newline on the socket: 1, or 0 on an error or
 * when the peer closed first. */
int read_esd_sync_message(int sock);
/* Records VOG_DEBUG, VOG_TRACE, VOG_ENG_TRACE, RFC_DUMP and ESD_DUMP, when
 * set, in the preference section "Engine environment variables". */
void set_engine_environment(void);
/* Sends that section's entries as "!ENGINE!" messages (not those that begin
 * with "VOG_HOME="), then an empty one: the result of the last send. */
int send_esd_engine_variables(int sock);

/* 0: connected to the new engine (registered with callback and id);
 * 1: the daemon was reached but the start failed; -1: no daemon. */
int Rfc_connect_esd_engine(const char *first, const char *esd_addr, const char *user,
                           const char *password, const char *database, const char *log_path,
                           Rfc_callback_t callback, void *callback_id);
/* The dialogue on socket A; engine_addr: a buffer of 512 bytes. */
int do_ui_eng_handshake(const char *esd_addr, int sock, const char *first, const char *log_path,
                        const char *database, const char *user, const char *password,
                        char *engine_addr);
/* Sends "!ENDNOW!" to the daemon: the send result, 0 without a daemon. */
int Rfc_terminate_esd(const char *esd_addr);

/* Notices of an engine started by the daemon. */
int Rfc_send_ESD_success_msg(void);
int Rfc_send_ESD_engine_failed_msg(int sock, const char *text);

#endif
