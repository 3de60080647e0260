/*
 * dstr.h - dynamic strings: growable NUL-terminated text blocks allocated in
 * a memory context.
 *
 * An operation that may grow a block can move it: it returns the block to
 * use from then on and the caller replaces its pointer.  A null result of an
 * append means the allocation failed and the old block is still valid and
 * unchanged.
 */
#ifndef DSTR_H
#define DSTR_H

#include "dval.h"

/* Block header; capacity bytes of text follow it. */
typedef struct Dstr {
    int capacity;   /* bytes for text and NUL, at least 8 */
    int used;       /* text length + 1 */
} Dstr;

/* New block with capacity max(8, len + 1) holding the first len bytes of
 * text (len 0: strlen(text)); a null text gives an empty block. */
Dstr *Dstr_create(int mtx, const char *text, int len);
/* Appends len bytes of text (len 0: strlen(text)). */
Dstr *Dstr_catstr(int mtx, Dstr *dstr, const char *text, int len);
/* Appends one character (a NUL too). */
Dstr *Dstr_catchr(int mtx, Dstr *dstr, int c);
Dstr *Dstr_copy(int mtx, const Dstr *dstr);
int Dstr_clear(Dstr *dstr);
int Dstr_free(int mtx, Dstr *dstr);
/* The text inside the block (not a copy). */
char *Dstr_getstr(const Dstr *dstr);
int Dstr_length(const Dstr *dstr);
int Dstr_capacity(const Dstr *dstr);
/* Text of a set string value, null for an unset one; another basetype
 * stops the process. */
char *Dstr_dval2str(const DVAL *dval);

/* Text form of a string value appended to dstr (null: a new block). */
Dstr *Dstr_dval2asc(int mtx, Dstr *dstr, const DVAL *dval);
/* Reads a string form from text (ending at end); returns the position after
 * it, or null after pushing 5400. */
const char *Dstr_asc2dval(int mtx, const char *text, const char *end, DVAL *dval);
const char *Dstr_asc2dval(int mtx, const char *text, DVAL *dval);   /* text ends at its NUL */

#endif
