/*
 * dump_walk.h - reads one whole repository dump from standard input the way
 * the loader does, taking each field's kind from the input itself, so that
 * every reader operation is reached: the headers, the two acceleration-key
 * sections when the input holds a section start, then tables by name in a
 * fixed order with their records and fields.  Shared by the fuzz harness
 * and the unit tests.
 */
#ifndef DUMP_WALK_H
#define DUMP_WALK_H

#include "dbu_dump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace dumpwalk {

/* Table names in reading order; the walk cycles through them. */
static const char *const table_names[] = {"attrib", "bind", "bsite", "compver"};

/* Buffers sized like the loader's (process-wide, so that a process ended by
 * the reader still holds them). */
static char item_buf[500];
static char scalar_buf[256];
static char short_buf[33];
static char binary_buf[4 + 4096];
static char *text_buf = nullptr;
static int text_capacity = 0;

/* What one walk saw, for the tests. */
struct Summary {
    int headers = 0;      /* header values read */
    int items = 0;        /* section items read */
    int tables = 0;
    int records = 0;
    int fields = 0;
    unsigned long sum = 0; /* a checksum over every value byte read */
};

static inline void add_bytes(Summary &s, const char *p, int n)
{
    for (int i = 0; i < n; i++)
        s.sum = s.sum * 131 + (unsigned char)p[i];
}

static inline int peek(void)
{
    int c = nextchr();
    unnextchr(c);
    return c;
}

/* Reads a dump holding `ntables` tables; with ntables < 0, tables until the
 * end of input.  text_capacity_start > 0 resets the text buffer to that
 * capacity first. */
static inline Summary walk(int ntables, int text_capacity_start = 16)
{
    Summary s;
    if (text_capacity_start > 0) {
        free(text_buf);
        text_buf = (char *)malloc((size_t)text_capacity_start + 1);
        text_capacity = text_capacity_start;
    }

    const char *h;
    if ((h = getversion()) != nullptr) { s.headers++; add_bytes(s, h, (int)strlen(h)); }
    if ((h = getplatform()) != nullptr) { s.headers++; add_bytes(s, h, (int)strlen(h)); }
    if ((h = getschemaversion()) != nullptr) { s.headers++; add_bytes(s, h, (int)strlen(h)); }

    if (peek() == 'S') {
        static const char *const sections[] = {"DEFAULT ACC_KEYS", "CUSTOM ACC_KEYS"};
        for (const char *name : sections) {
            get_section_start(name);
            while (get_next_section_item(item_buf, 500, (int)sizeof item_buf) == 1) {
                s.items++;
                add_bytes(s, item_buf, (int)strlen(item_buf));
            }
        }
    }

    for (int t = 0; ntables < 0 ? peek() != EOF : t < ntables; t++) {
        gettable(table_names[t % 4]);
        s.tables++;
        while (getrecord()) {
            s.records++;
            for (int f = 0;; f++) {
                int c = peek();
                int r, n;
                if (c == 'i') {
                    r = getinteger(scalar_buf, (int)sizeof scalar_buf);
                    n = r ? (int)strlen(scalar_buf) : 0;
                    add_bytes(s, scalar_buf, n);
                } else if (c == 'f') {
                    r = getfloat(scalar_buf, (int)sizeof scalar_buf);
                    n = r ? (int)strlen(scalar_buf) : 0;
                    add_bytes(s, scalar_buf, n);
                } else if (c == 's' && f % 2 == 0) {
                    r = getstr(scalar_buf, (int)sizeof scalar_buf);
                    n = r ? (int)strlen(scalar_buf) : 0;
                    add_bytes(s, scalar_buf, n);
                } else if (c == 's') {
                    r = getstr_ex(short_buf, 33, (int)sizeof short_buf);
                    n = r ? (int)strlen(short_buf) : 0;
                    add_bytes(s, short_buf, n);
                } else if (c == 't') {
                    n = gettext(&text_buf, &text_capacity);
                    add_bytes(s, text_buf, n);
                } else if (c == 'b') {
                    n = getbinary(binary_buf, (int)sizeof binary_buf);
                    add_bytes(s, binary_buf, 4 + n);
                } else {
                    break;
                }
                s.fields++;
            }
            getrecend();
        }
        gettblend();
    }
    return s;
}

} // namespace dumpwalk

#endif
