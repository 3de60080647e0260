/*
 * bnry.h - binary buffers: growable byte blocks with a length, allocated in
 * a memory context, and the binary value forms.
 *
 * An operation that may grow a block returns the block to use from then on;
 * null means the allocation failed and the old block is unchanged.
 */
#ifndef BNRY_H
#define BNRY_H

#include "dval.h"
#include "dstr.h"

/* Block header; capacity bytes follow it. */
typedef struct Bnry {
    int capacity;   /* at least 8 */
    int length;     /* bytes in use */
} Bnry;

Bnry *Bnry_create(int mtx, const void *bytes, int len);
Bnry *Bnry_catptr(int mtx, Bnry *bnry, const void *bytes, int n);
Bnry *Bnry_setptr(int mtx, Bnry *bnry, const void *bytes, int n);
Bnry *Bnry_catbnry(int mtx, Bnry *dst, const Bnry *src);
Bnry *Bnry_setbnry(int mtx, Bnry *dst, const Bnry *src);
Bnry *Bnry_copy(int mtx, const Bnry *bnry);
Bnry *Bnry_slice(int mtx, const Bnry *bnry, int start, int len);
int Bnry_truncate(Bnry *bnry, int n);
int Bnry_set_used_size(Bnry *bnry, int n);
int Bnry_clear(Bnry *bnry);
int Bnry_free(int mtx, Bnry *bnry);
unsigned char *Bnry_getptr(const Bnry *bnry);
int Bnry_length(const Bnry *bnry);
int Bnry_capacity(const Bnry *bnry);
/* Bytes of a set binary value. */
unsigned char *Bnry_dval2ptr(const DVAL *dval);

/* Gives dst the bytes of the set binary src: copy nonzero copies, 0 hands
 * src's block over (src's payload becomes null).  1 or 0. */
int Bnry_assign(DVAL *dst, DVAL *src, int copy);
/* Appends src's bytes to dst (an unset dst becomes an empty set binary
 * first).  1 or 0. */
int Bnry_concatenate(DVAL *dst, const DVAL *src);
int Bnry_dump(const DVAL *dval, int level, FILE *stream);
int bnry_size(const DVAL *dval);

/* Decodes n bytes from 2n hexadecimal characters; the position after them. */
const char *bnry_hex_to_bin(const char *hex, unsigned char *out, int n);
/* A new block decoded from the hexadecimal text of a string block. */
Bnry *Bnry_from_dstr(int mtx, const Dstr *dstr);
/* Append the bytes of a set binary value as hexadecimal digits / as they
 * are (a null dstr: a new block with room for 100 characters). */
Dstr *Bnry_to_dstr(int mtx, Dstr *dstr, const DVAL *dval);
Dstr *Bnry_to_nondstr(int mtx, Dstr *dstr, const DVAL *dval);

/* Binary value forms (text and raw); readers read up to end. */
Dstr *Bnry_dval2asc(int mtx, Dstr *dstr, const DVAL *dval);
Dstr *Bnry_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval);
const char *Bnry_asc2dval(int mtx, const char *text, const char *end, DVAL *dval);
const char *Bnry_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval);
/* The same with the text ending at its NUL. */
const char *Bnry_asc2dval(int mtx, const char *text, DVAL *dval);
const char *Bnry_nonasc2dval(int mtx, const char *text, DVAL *dval);

#endif
