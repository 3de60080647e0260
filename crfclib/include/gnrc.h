/*
 * gnrc.h - generic values: a value with the generic bit whose content has
 * the basetype of its basetype byte.
 */
#ifndef GNRC_H
#define GNRC_H

#include "dval.h"
#include "dstr.h"

/* "O", or "o" followed by the content's text / raw form. */
Dstr *Gnrc_dval2asc(int mtx, Dstr *dstr, const DVAL *dval);
Dstr *Gnrc_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval);
/* Readers of the generic forms (text up to end; depth counts the nesting). */
const char *Gnrc_asc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth);
const char *Gnrc_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth);
/* The same with the text ending at its NUL. */
const char *Gnrc_asc2dval(int mtx, const char *text, DVAL *dval);
const char *Gnrc_nonasc2dval(int mtx, const char *text, DVAL *dval);
/* Frees the content and leaves an unassigned generic; 1 or 0. */
int Gnrc_free(DVAL *dval);

#endif
