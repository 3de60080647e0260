/*
 * estack.h - the error stack interface.
 *
 * Library code pushes (severity, source position, message code, argument
 * texts) for every failure it reports.  Nothing is shown to users; the last
 * ESTK_RING_SIZE pushes are kept in a small ring that tests and diagnostics
 * can read.
 */
#ifndef ESTACK_H
#define ESTACK_H

/* Severities. */
#define ESTK_FATAL  0
#define ESTK_SEVERE 1
#define ESTK_ERROR  2
#define ESTK_NOTICE 4

#define ESTK_RING_SIZE 16
#define ESTK_MAX_ARGS 2
#define ESTK_ARG_SIZE 80

/* Pushes an entry; the argument texts end with a null pointer. */
void estk_push(int severity, const char *file, int line, int reserved, int code, ...);
/* Drop the newest kept entry / keep going after a severe failure; 0. */
int estk_pop(int n);
int estk_flush(int n);

/* A kept push. */
typedef struct ESTK_ENTRY {
    int severity;
    int code;
    int line;
    int nargs;
    char args[ESTK_MAX_ARGS][ESTK_ARG_SIZE];   /* cut to ESTK_ARG_SIZE - 1 */
} ESTK_ENTRY;

/* Entries kept (at most ESTK_RING_SIZE). */
int estk_ring_count(void);
/* The entry `back` pushes ago (0: the newest); 1, or 0 when not kept. */
int estk_ring_get(int back, ESTK_ENTRY *entry);
/* Code of the newest kept push, 0 when none. */
int estk_last_code(void);
/* Forget every kept entry. */
void estk_ring_clear(void);

#endif
