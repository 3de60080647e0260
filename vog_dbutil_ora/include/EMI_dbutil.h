/*
 * EMI_dbutil.h - the message table of the database-layer library: the text
 * of every message code that the library code pushes onto the error stack.
 *
 * The table `emi_db` is read-only constant data: message rows in their fixed
 * order (grouped by subject, not sorted), then one end row {0, ""}.  Texts
 * hold the placeholders "%1" and "%2" for the pushed argument texts; a line
 * break inside a text is stored as the two characters backslash and n.
 */
#ifndef EMI_DBUTIL_H
#define EMI_DBUTIL_H

#include <stdint.h>

typedef struct {
    int32_t code;       /* message code; 0 only in the end row */
    const char *text;   /* NUL-terminated text */
} Emi_msg_t;

/* Message rows before the end row. */
#define EMI_DB_ROWS 112

extern const Emi_msg_t emi_db[EMI_DB_ROWS + 1];

/* The row of code, found by scanning the rows in order; the end row (code 0,
 * empty text) when the table has no such code. */
const Emi_msg_t *Emi_lookup(int32_t code);

#endif
