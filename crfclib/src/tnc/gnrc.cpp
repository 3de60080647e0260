/*
 * gnrc - generic values: the forms of a value that carries the generic bit,
 * and freeing its content.  The content has the basetype of the basetype
 * byte; an unassigned generic is byte 17 (void) with the generic bit.
 */
#include "gnrc.h"
#include "mtx.h"
#include "dutl.h"
#include "sdl.h"
#include "tnc_form.h"

#include <string.h>

Dstr *gnrc_w(int mtx, Dstr *out, const DVAL *dval, bool raw)
{
    if (!(Dval_get_dvflags(dval) & DVF_INIT))
        return tnc_cat(mtx, out, "O", 1);
    out = tnc_cat(mtx, out, "o", 1);
    if (out == nullptr)
        return nullptr;
    /* The content is written with the generic bit cleared (on a copy). */
    DVAL content = *dval;
    Dval_set_generic(&content, 0);
    return dutl_w(mtx, out, &content, raw, false);
}

Dstr *Gnrc_dval2asc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, false, gnrc_w);
}

Dstr *Gnrc_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, true, gnrc_w);
}

static const char *read_generic(int mtx, const char *text, const char *end, DVAL *dval, int depth, bool raw)
{
    if (text == nullptr || end == nullptr || text >= end) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    if ((unsigned char)*text < 0x60) {   /* unset */
        int32_t zero = 0;
        Dval_fill(dval, BT_GENERIC, 0, mtx, &zero);
        return text + 1;
    }
    if (depth > DUTL_MAX_DEPTH || text + 1 >= end) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    const char *p = raw ? dutl_nonasc2dval(mtx, text + 1, end, dval, depth + 1)
                        : dutl_asc2dval(mtx, text + 1, end, dval, depth + 1);
    if (p == nullptr)
        return nullptr;
    Dval_set_generic(dval, 1);
    return p;
}

const char *Gnrc_asc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_generic(mtx, text, end, dval, depth, false);
}

const char *Gnrc_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_generic(mtx, text, end, dval, depth, true);
}

const char *Gnrc_asc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_generic(mtx, text, text + strlen(text), dval, 0, false);
}

const char *Gnrc_nonasc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_generic(mtx, text, text + strlen(text), dval, 0, true);
}

int Gnrc_free(DVAL *dval)
{
    int res = 1;
    if (Dval_get_dvflags(dval) & DVF_INIT) {
        DVAL content = *dval;
        Dval_set_generic(&content, 0);
        if (Dval_get_basetype(&content) != BT_GENERIC)
            res = Dutl_free(&content);
    }
    int mtx = Dval_get_utlval(dval);
    int32_t zero = 0;
    Dval_fill(dval, BT_GENERIC, 0, mtx < 0 ? MTXID_BAD : mtx, &zero);
    return res;
}
