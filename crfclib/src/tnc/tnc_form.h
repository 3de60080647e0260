/*
 * tnc_form.h - helpers shared by the value-form writers and readers of the
 * tnc units: bounded decimal counts, the error pushes and the inner writers.
 * Private to crfclib.
 *
 * Inner writers append to a block that is never null and return the block
 * to use from then on, or null.  The public writers run them on a scratch
 * block and append the finished form to the caller's block in one step, so
 * that a failure leaves the caller's block valid and unchanged.
 */
#ifndef TNC_FORM_H
#define TNC_FORM_H

#include "dstr.h"
#include "dval.h"
#include "estack.h"

/* Message codes of the value forms. */
#define TNC_ERR_ARRAY  4404   /* illegal ASCII representation of Ternic data */
#define TNC_ERR_FORM   5300   /* illegal string representation of Ternic data */
#define TNC_ERR_STRING 5400   /* illegal format for ASCII-encoded Ternic string */

/* Largest count a reader accepts; anything above is saturated to this and
 * then fails the check against the text that remains. */
#define TNC_COUNT_MAX 0x7fffffffL

#define TNC_PUSH(code) estk_push(ESTK_ERROR, __FILE__, __LINE__, 0, (code), (const char *)nullptr)

/* Reads the decimal digits at p (at least one, else false) without passing
 * end; the value saturates at TNC_COUNT_MAX.  p moves past the digits. */
inline bool tnc_read_count(const char *&p, const char *end, long *out)
{
    if (p >= end || *p < '0' || *p > '9')
        return false;
    long v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (v <= TNC_COUNT_MAX)
            v = v * 10 + (*p - '0');
        p++;
    }
    *out = v > TNC_COUNT_MAX ? TNC_COUNT_MAX : v;
    return true;
}

/* Inner writers (out is never null). */
Dstr *dstr_w_asc(int mtx, Dstr *out, const DVAL *dval);
Dstr *bnry_w(int mtx, Dstr *out, const DVAL *dval, bool raw);
Dstr *dary_w(int mtx, Dstr *out, const DVAL *dval, bool raw);
Dstr *gnrc_w(int mtx, Dstr *out, const DVAL *dval, bool raw);
/* Any value; generics only when allow_generic (else the fatal assertion). */
Dstr *dutl_w(int mtx, Dstr *out, const DVAL *dval, bool raw, bool allow_generic);

/* Runs an inner writer for the public writers: dstr null writes into a new
 * block; else the form is built in a scratch block and appended. */
Dstr *tnc_write(int mtx, Dstr *dstr, const DVAL *dval, bool raw,
                Dstr *(*inner)(int, Dstr *, const DVAL *, bool));

/* Appends len bytes (len >= 1) / a NUL-terminated text / one number. */
Dstr *tnc_cat(int mtx, Dstr *out, const char *bytes, int len);
Dstr *tnc_cats(int mtx, Dstr *out, const char *text);
Dstr *tnc_catl(int mtx, Dstr *out, long n);

#endif
