/*
 * estack - the error stack.  Library code pushes a coded entry for every
 * failure it reports; users are shown nothing.  The last ESTK_RING_SIZE
 * pushes are kept in a ring so that tests and diagnostics can see which
 * message code a failure pushed.
 */
#include "estack.h"

#include <stdarg.h>
#include <string.h>

static ESTK_ENTRY ring[ESTK_RING_SIZE];
static int ring_next;    /* slot of the next push */
static int ring_count;   /* entries kept */

void estk_push(int severity, const char *file, int line, int reserved, int code, ...)
{
    (void)file;
    (void)reserved;
    ESTK_ENTRY *e = &ring[ring_next];
    memset(e, 0, sizeof *e);
    e->severity = severity;
    e->code = code;
    e->line = line;
    va_list ap;
    va_start(ap, code);
    for (;;) {
        const char *arg = va_arg(ap, const char *);
        if (arg == nullptr)
            break;
        if (e->nargs < ESTK_MAX_ARGS) {
            strncpy(e->args[e->nargs], arg, ESTK_ARG_SIZE - 1);
            e->nargs++;
        } else {
            break;
        }
    }
    va_end(ap);
    ring_next = (ring_next + 1) % ESTK_RING_SIZE;
    if (ring_count < ESTK_RING_SIZE)
        ring_count++;
}

int estk_pop(int n)
{
    (void)n;
    if (ring_count > 0) {
        ring_next = (ring_next + ESTK_RING_SIZE - 1) % ESTK_RING_SIZE;
        ring_count--;
    }
    return 0;
}

int estk_flush(int n)
{
    (void)n;
    return 0;
}

int estk_ring_count(void)
{
    return ring_count;
}

int estk_ring_get(int back, ESTK_ENTRY *entry)
{
    if (back < 0 || back >= ring_count || entry == nullptr)
        return 0;
    int slot = (ring_next + ESTK_RING_SIZE - 1 - back) % ESTK_RING_SIZE;
    *entry = ring[slot];
    return 1;
}

int estk_last_code(void)
{
    if (ring_count == 0)
        return 0;
    return ring[(ring_next + ESTK_RING_SIZE - 1) % ESTK_RING_SIZE].code;
}

void estk_ring_clear(void)
{
    ring_next = 0;
    ring_count = 0;
}
