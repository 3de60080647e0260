/*
 * dary.h - dynamic arrays: array values (basetype 13) and their blocks.
 *
 * Every array has a template value (slot 0) fixing the type and initial
 * content of its elements.  An unset array is only its template; the first
 * extending access creates the block.  Elements that carry payloads keep
 * them in the array's own element context, attached under the block's
 * context.
 */
#ifndef DARY_H
#define DARY_H

#include "dval.h"
#include "dstr.h"

#define DARY_SIGNATURE 0x44415259u

typedef struct DARY {
    int parent_mtx;     /* context the block is allocated in */
    int elmt_mtx;       /* context of the elements' payloads, or MTXID_BAD */
    int capacity;       /* slots allocated */
    int used;           /* slots in use, the template slot included */
    int vps;            /* values per slot (1) */
    int payload;        /* 1 when the template's basetype carries a payload */
    uint32_t signature; /* DARY_SIGNATURE */
    DVAL slots[1];      /* capacity * vps records; slot 0 is the template */
} DARY;

/* New block in parmtx with capacity max(4, hint + 1), used 1; null when the
 * allocation fails. */
DARY *dary_create(int parmtx, int vps, int hint);
/* Grows the block to more than needed slots (a quarter at a time); the block
 * to use from then on, or null (the old block is still valid). */
DARY *dary_resize(DARY *dary, int needed);
/* Copies slot 0 into slots first to last. */
void dary_elmt_init(DARY *dary, int first, int last);

/* Turns an unset array into a set one (nothing when already set); 1 or 0. */
int Dary_initialize(DVAL *dval, int hint);
/* Address of element index, extending the array when extend is nonzero;
 * null after pushing 4400, 4401 or 4402. */
DVAL *Dary_index(DVAL *dval, int index, int extend);
int Dary_size(const DVAL *dval);
int Dary_free(DVAL *dval);
int Dary_basetype(const DVAL *dval);
int Dary_elmtmtxid(const DVAL *dval);

/* Array value forms; readers read up to end, depth counts the nesting. */
Dstr *Dary_dval2asc(int mtx, Dstr *dstr, const DVAL *dval);
Dstr *Dary_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval);
const char *Dary_asc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth);
const char *Dary_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth);
/* The same with the text ending at its NUL. */
const char *Dary_asc2dval(int mtx, const char *text, DVAL *dval);
const char *Dary_nonasc2dval(int mtx, const char *text, DVAL *dval);

#endif
