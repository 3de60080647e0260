/*
 * dutl.h - value text form (asc) and raw form (nonasc), freeing of value
 * payloads, interned static values, and conversions between array values
 * and plain lists.
 *
 * A writer appends one value's form to a string block (null: a new block in
 * mtx) and returns the block to use from then on, or null when an append
 * failed.  A reader decodes one value from the start of a text and returns
 * the position right after it, or null after pushing a message code (5300,
 * 5400, 4404) on the error stack; payload blocks go to mtx, and whatever a
 * failed read allocated stays in mtx until mtx is cleared.
 *
 * The readers take outside data: every count and length is checked against
 * the text that remains before anything is allocated, nesting is limited to
 * DUTL_MAX_DEPTH, and no input stops the process or reads past the text.
 */
#ifndef DUTL_H
#define DUTL_H

#include <stddef.h>
#include <stdint.h>
#include "dval.h"
#include "dstr.h"

/* Deepest nesting of arrays and generics a reader accepts. */
#define DUTL_MAX_DEPTH 64

/* ---- writers ---- */
Dstr *Dutl_dval2asc(int mtx, Dstr *dstr, const DVAL *dval);
Dstr *Dutl_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval);

/* ---- readers ---- */
/* Text form; the text ends at its NUL. */
const char *Dutl_asc2dval(int mtx, const char *text, DVAL *dval);
/* Raw form; the text ends at its NUL (a raw binary holding NUL bytes needs
 * Dutl_nonasc2dval_n). */
const char *Dutl_nonasc2dval(int mtx, const char *text, DVAL *dval);
/* Raw form of len bytes. */
const char *Dutl_nonasc2dval_n(int mtx, const char *text, size_t len, DVAL *dval);
/* Building blocks: one value from text up to end at nesting depth. */
const char *dutl_asc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth);
const char *dutl_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth);

/* Raw element of an array: as dutl_nonasc2dval, generics accepted. */
const char *dutl_nonasc2elmt(int mtx, const char *text, const char *end, DVAL *dval, int depth);
/* dst becomes a deep copy of src whose payload lives in mtx; 1 or 0. */
int dutl_dup(int mtx, const DVAL *src, DVAL *dst);

/* Frees a set value's payload by basetype; 1, or 0 when it could not. */
int Dutl_free(DVAL *dval);

/* ---- static values (interned templates of unset arrays) ---- */
/* The unit's own context, opened on first use and never closed. */
int dutl_mtxid(void);
/* The interned record keyed by the text forms of dval1 (and dval2); added
 * when new; null when it cannot be allocated. */
DVAL *Dutl_get_staticdvals(const DVAL *dval1, const DVAL *dval2);
DVAL *dutl_find_staticdvals(const char *key);
DVAL *dutl_add_staticdvals(const char *key, const DVAL *dval1, const DVAL *dval2);
void dutl_sdv_copy(const DVAL *src, DVAL *dst);
/* Interned records kept. */
int dutl_staticdvals_count(void);
/* Forgets every interned record and closes the unit context.  Every unset
 * array that refers to an interned template is invalid afterwards: for
 * test harnesses that treat each input as a new process. */
void dutl_staticdvals_reset(void);

/* ---- plain-array conversions ---- */
/* dval becomes a set string array holding copies of the texts (a list ended
 * by a null pointer); 1 or 0. */
int Dutl_arrstr2dval(int mtx, const char *const *texts, DVAL *dval);
/* dval becomes a set array of a scalar basetype (15: unassigned generics)
 * holding the words before the terminating all-zero word; 1 or 0. */
int Dutl_array2dval(int mtx, const uint32_t *words, int bt, DVAL *dval);
/* From array values: results in mtx; count (when given) gets the size.
 * A value of the wrong shape (not an array, another element type, an
 * element that cannot be fetched) gives null. */
char **Dutl_dval2arrstr(int mtx, const DVAL *dval, int *count);
void **Dutl_dval2arrbny(int mtx, const DVAL *dval, int *count);
float *Dutl_dval2arrflt(int mtx, const DVAL *dval, int *count);
int32_t *Dutl_dval2arrint(int mtx, const DVAL *dval, int *count);

#endif
