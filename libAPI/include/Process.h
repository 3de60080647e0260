/*
 * Process.h - running commands and building command lines.
 *
 * Process_exec_cmd runs a shell command and returns its whole standard
 * output as one text in a process-wide capture buffer, valid until the next
 * capture.  Children inherit no descriptor above 2 except those meant for
 * them (the capture pipe, as standard output).  Failures: errno 1 (child not
 * created), 3 (command line too long).
 */
#ifndef PROCESS_H
#define PROCESS_H

#include <stddef.h>

/* "/bin/sh" "-c" command; its output, or null with errno 1. */
const char *Process_exec_cmd(const char *command);
/* Reads fd to its end into the capture buffer, closes it. */
char *Process_get_text_from_fd(int fd);
/* Runs argv[0] (no PATH search) and waits: the raw wait status, or -1 with
 * errno 1. */
int Process_exec_argv(char *const argv[]);
/* dir/program, then each argument after one blank, up to a null argument,
 * into buffer of size bytes: buffer with errno 0, or 0 with errno 3. */
char *Process_create_command(char *buffer, unsigned size, const char *dir,
                             const char *program, ...);
/* Closes descriptors 3 to 19. */
void Process_close_all_fds(void);

/* Quotes one word for /bin/sh: the word in single quotes, each single quote
 * written as '\'' , into buffer of size bytes.  Returns buffer, or 0 with
 * errno 3 when the quoted word does not fit (buffer then holds "").  Every
 * word of a shell command that comes from outside goes through it. */
char *Process_quote_word(char *buffer, unsigned size, const char *word);

/* Not provided on this platform: each stops the process. */
int Process_exec_system(const char *command);
int Process_exec_system_redirect(const char *command, const char *output);
int Process_exec_pipe(const char *command, const char *mode);

#endif
