/*
 * dutl - the value text form (asc) and raw form (nonasc): the dispatching
 * writers and readers, the numbers, floats and void written and read here,
 * freeing of payloads, the interned static values (templates of unset
 * arrays), deep copies, and the conversions between array values and plain
 * lists.
 *
 * The readers read outside data (stored attribute texts, remote-call
 * replies).  They never read past the end of the text: every count and
 * length is checked against what remains before anything is allocated,
 * numbers are read from a bounded copy, and nesting is limited.
 */
#include "dutl.h"
#include "bnry.h"
#include "dary.h"
#include "gnrc.h"
#include "mtx.h"
#include "sdl.h"
#include "tnc_form.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

/* A static value record: the key and two values. */
struct SDVAL {
    // The text forms of the values, joined; equal keys share one record.
    char *key;
    // The first is what lookups return; the second stays zeroed when the record was made from one
    // value.
    DVAL dvals[2];
};

// Owns the records, their keys and payloads, the table and the key buffer, so closing it drops
// them all together.
int unit_mtx = MTXID_BAD;
// Holds pointers to separately allocated records. Growing the table may move the table but not the
// records, so templates already handed out stay where they are.
SDVAL **sdvals;
int nsdvals;
Dstr *key_buf;

bool is_set(const DVAL *d)
{
    return (Dval_get_dvflags(d) & DVF_INIT) != 0;
}

/* Copies at most the bytes before end into a NUL-terminated buffer for the
 * standard conversions. */
void bounded_copy(const char *p, const char *end, char *buf, size_t size)
{
    size_t n = (size_t)(end - p);
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, p, n);
    buf[n] = '\0';
}

const char *skip_number_chars(const char *p, const char *end)
{
    while (p < end && (*p == '-' || (*p >= '0' && *p <= '9')))
        p++;
    return p;
}

const char *skip_digits(const char *p, const char *end)
{
    while (p < end && *p >= '0' && *p <= '9')
        p++;
    return p;
}

// Converts from the bounded copy but finds the end of the number in the original text, since the
// copy may be shorter. These values live in the record itself, hence MTXID_BAD for the context.
const char *read_scalar(const char *text, const char *end, DVAL *dval, int bt, bool set)
{
    int32_t zero = 0;
    const char *p = text + 1;
    if (!set) {
        Dval_fill(dval, bt, 0, MTXID_BAD, &zero);
        return p;
    }
    char buf[128];
    bounded_copy(p, end, buf, sizeof buf);
    // Void has no digits after its letter, so nothing beyond the letter is consumed.
    if (bt == BT_VOID) {
        Dval_fill(dval, bt, DVF_INIT, MTXID_BAD, &zero);
        return p;
    }
    if (bt == BT_FLOAT) {
        errno = 0;
        double d = strtod(buf, nullptr);
        float f;
        /* Narrowed as IEEE rounding does; beyond the float range the
         * result is an infinity, never an undefined conversion. */
        const double limit = 0x1.ffffffp127;   /* FLT_MAX + half a unit */
        // A text such as 1e39 becomes infinity, while a value just above FLT_MAX but below the
        // limit rounds down to FLT_MAX.
        if (isnan(d))
            f = (float)d;
        else if (d >= limit)
            f = HUGE_VALF;
        else if (d <= -limit)
            f = -HUGE_VALF;
        else if (d > FLT_MAX)
            f = FLT_MAX;
        else if (d < -FLT_MAX)
            f = -FLT_MAX;
        else
            f = (float)d;
        Dval_fill(dval, bt, DVF_INIT, MTXID_BAD, &f);
        /* The texts the writer gives infinities and NaNs. */
        const char *q = p;
        if (q < end && (*q == '-' || *q == '+'))
            q++;
        // The order matters: with inf tried before infinity, the reader would stop after three
        // letters and leave inity to be taken for the next value.
        static const char *const words[] = {"infinity", "inf", "nan"};
        for (const char *word : words) {
            size_t n = strlen(word);
            if ((size_t)(end - q) >= n && strncasecmp(q, word, n) == 0)
                return q + n;
        }
        p = skip_number_chars(p, end);
        if (p < end && *p == '.')
            p = skip_digits(p + 1, end);
        if (p < end && (*p == 'e' || *p == 'E')) {
            p++;
            if (p < end && (*p == '+' || *p == '-'))
                p++;
            p = skip_digits(p, end);
        }
        return p;
    }
    errno = 0;
    // Out-of-range numbers are clamped and not rejected, so 3000000000 is read as 2147483647.
    long v = strtol(buf, nullptr, 10);
    int32_t i;
    if (v > INT32_MAX)
        i = INT32_MAX;
    else if (v < INT32_MIN)
        i = INT32_MIN;
    else
        i = (int32_t)v;
    Dval_fill(dval, bt, DVF_INIT, MTXID_BAD, &i);
    return skip_number_chars(p, end);
}

// Refuses basetypes that have no reader here, before the switch in read_value would hand them to
// read_scalar.
bool readable_bt(int bt)
{
    return bt >= 1 && bt <= BT_LAST && bt != BT_TABLE && bt != BT_COMPOSITE && bt != BT_POINTER;
}

/* raw: 0 text form, 1 raw form, 2 raw element (generics accepted). */
const char *read_value(int mtx, const char *text, const char *end, DVAL *dval, int depth, int raw)
{
    if (text == nullptr || text >= end) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    if (depth > DUTL_MAX_DEPTH) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    unsigned char c = (unsigned char)*text;
    // The letter carries both facts: its low five bits are the basetype, and 0x60 or above means
    // set. L is 0x4c and l is 0x6c; both give 12, and only the second is set.
    int bt = c & 0x1f;
    bool set = c >= 0x60;
    // A generic is refused at the top of a raw form but accepted in the text form and as an array
    // element, which is why there are three modes.
    if (!readable_bt(bt) || (raw == 1 && bt == BT_GENERIC)) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    switch (bt) {
    case BT_STRING:
        // Strings have the same form in both modes.
        return Dstr_asc2dval(mtx, text, end, dval);
    case BT_BINARY:
        return raw ? Bnry_nonasc2dval(mtx, text, end, dval) : Bnry_asc2dval(mtx, text, end, dval);
    case BT_ARRAY:
        return raw ? Dary_nonasc2dval(mtx, text, end, dval, depth) : Dary_asc2dval(mtx, text, end, dval, depth);
    case BT_GENERIC:
        return raw ? Gnrc_nonasc2dval(mtx, text, end, dval, depth) : Gnrc_asc2dval(mtx, text, end, dval, depth);
    default:
        return read_scalar(text, end, dval, bt, set);
    }
}

} // namespace

/* ---- writers ---- */

Dstr *dutl_w(int mtx, Dstr *out, const DVAL *dval, bool raw, bool allow_generic)
{
    int bt = Dval_get_basetype(dval);
    bool set = is_set(dval);
    // The inverse of the decoding in read_value: basetype 12 gives 0x4c, L, and a set value adds
    // 0x20 for l.
    char letter = (char)('@' + bt + (set ? 0x20 : 0));
    if (bt >= BT_INTEGER && bt <= BT_TIME) {
        out = tnc_cat(mtx, out, &letter, 1);
        if (out && set)
            out = tnc_catl(mtx, out, (long)Dval_get_int(dval));
        return out;
    }
    switch (bt) {
    case BT_FLOAT:
        out = tnc_cat(mtx, out, &letter, 1);
        if (out && set)
            out = tnc_cats(mtx, out, Sdl_ftoa((double)Dval_get_float(dval)));
        return out;
    case BT_STRING:
        return dstr_w_asc(mtx, out, dval);
    case BT_ARRAY:
        return dary_w(mtx, out, dval, raw);
    case BT_VOID:
        return tnc_cat(mtx, out, &letter, 1);
    case BT_BINARY:
        return bnry_w(mtx, out, dval, raw);
    case BT_GENERIC:
        // Generics are let through for array elements, templates and internal copies, whose
        // callers pass true; the public writers pass false.
        SDL_ASSERT(allow_generic);   /* FALSE: generics are written by Gnrc_dval2asc */
        return gnrc_w(mtx, out, dval, raw);
    default:
        Sdl_assert_fail("FALSE", __FILE__, __LINE__);
    }
}

// Fits dutl_w to the four-argument callback that tnc_write expects, with generics refused.
static Dstr *w_plain(int mtx, Dstr *out, const DVAL *dval, bool raw)
{
    return dutl_w(mtx, out, dval, raw, false);
}

// The same fit with generics allowed, for copies and keys of static values.
static Dstr *w_any(int mtx, Dstr *out, const DVAL *dval, bool raw)
{
    return dutl_w(mtx, out, dval, raw, true);
}

Dstr *Dutl_dval2asc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, false, w_plain);
}

Dstr *Dutl_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, true, w_plain);
}

/* ---- readers ---- */

const char *Dutl_asc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_value(mtx, text, text + strlen(text), dval, 0, 0);
}

const char *Dutl_nonasc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_value(mtx, text, text + strlen(text), dval, 0, 1);
}

// Takes the length from the caller, so a raw form with zero bytes inside is read in full, which
// the NUL-terminated variant cannot do.
const char *Dutl_nonasc2dval_n(int mtx, const char *text, size_t len, DVAL *dval)
{
    if (text == nullptr || len == 0) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_value(mtx, text, text + len, dval, 0, 1);
}

const char *dutl_asc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_value(mtx, text, end, dval, depth, 0);
}

const char *dutl_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_value(mtx, text, end, dval, depth, 1);
}

const char *dutl_nonasc2elmt(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_value(mtx, text, end, dval, depth, 2);
}

/* ---- freeing ---- */

int Dutl_free(DVAL *dval)
{
    if (!is_set(dval))
        return 1;
    int bt = Dval_get_basetype(dval);
    int mtx = Dval_get_utlval(dval);
    void *p = Dval_get_ptr(dval);
    int32_t zero = 0;
    switch (bt) {
    case BT_STRING:
    case BT_BINARY:
        if ((Dval_get_dvflags(dval) & DVF_ABSP) && p != nullptr) {
            // A payload whose context is closed is not handed to the free functions; the value
            // stays as it was and 0 is returned.
            if (!Mtx_is_open(mtx))
                return 0;
            if (bt == BT_STRING)
                Dstr_free(mtx, static_cast<Dstr *>(p));
            else
                Bnry_free(mtx, static_cast<Bnry *>(p));
        }
        Dval_set_dvflags(dval, 0);
        Dval_set_ptrval(dval, &zero);
        return 1;
    case BT_ARRAY:
        Dary_free(dval);
        Dval_set_dvflags(dval, 0);
        Dval_set_ptrval(dval, &zero);
        return 1;
    case BT_GENERIC:
        return Gnrc_free(dval);
    default:
        return 1;
    }
}

/* ---- deep copies ---- */

int dutl_dup(int mtx, const DVAL *src, DVAL *dst)
{
    *dst = *src;
    // For a generic, the basetype it currently holds decides whether there is a payload.
    int bt = Dval_get_generic(src) ? Dval_get_gnrcbt(src) : Dval_get_basetype(src);
    bool carries = bt == BT_STRING || bt == BT_ARRAY || bt == BT_BINARY;
    if (!carries)
        return 1;
    bool with_block = is_set(src) && (Dval_get_dvflags(src) & DVF_ABSP) && Dval_get_ptr(src) != nullptr;
    if (!with_block) {
        // With no payload to copy, the value is just pointed at the new context. An unset array
        // keeps both its template pointer and its context.
        if (bt != BT_ARRAY)
            Dval_set_utlval(dst, mtx);
        return 1;
    }
    Dstr *form = tnc_write(mtx, nullptr, src, false, w_any);
    if (form == nullptr)
        return 0;
    const char *t = Dstr_getstr(form);
    const char *r = read_value(mtx, t, t + Dstr_length(form), dst, 0, 0);
    Dstr_free(mtx, form);
    return r != nullptr;
}

/* ---- static values ---- */

int dutl_mtxid(void)
{
    if (unit_mtx == MTXID_BAD)
        unit_mtx = Mtx_open(__FILE__, __LINE__);
    return unit_mtx;
}

// Copies the record alone, so dst shares any payload with src until dutl_dup replaces it.
void dutl_sdv_copy(const DVAL *src, DVAL *dst)
{
    SDL_ASSERT(Dval_get_basetype(src) != BT_COMPOSITE);   /* FALSE */
    *dst = *src;
}

int dutl_staticdvals_count(void)
{
    return nsdvals;
}

// Closing the context takes the records with it, so unset arrays that still point at an interned
// template must not be used afterwards. The pointers are cleared together so that the next lookup
// starts afresh.
void dutl_staticdvals_reset(void)
{
    if (unit_mtx != MTXID_BAD)
        Mtx_close(unit_mtx);
    unit_mtx = MTXID_BAD;
    sdvals = nullptr;
    nsdvals = 0;
    key_buf = nullptr;
}

DVAL *dutl_find_staticdvals(const char *key)
{
    for (int i = 0; i < nsdvals; i++)
        if (strcmp(sdvals[i]->key, key) == 0)
            return &sdvals[i]->dvals[0];
    return nullptr;
}

DVAL *dutl_add_staticdvals(const char *key, const DVAL *dval1, const DVAL *dval2)
{
    int um = dutl_mtxid();
    if (um == MTXID_BAD)
        return nullptr;
    SDVAL *rec = static_cast<SDVAL *>(Mtx_alloc(um, sizeof(SDVAL)));
    if (rec == nullptr)
        return nullptr;
    memset(rec, 0, sizeof *rec);
    // The key is copied before the values, as the caller passes the text of key_buf and copying a
    // payload can write to that buffer again.
    rec->key = static_cast<char *>(Mtx_copy(um, key, (long)strlen(key) + 1));
    /* The static value keeps its own copy of any payload (copying may
     * intern further templates, so the table grows only afterwards). */
    DVAL tmp;
    bool ok = rec->key != nullptr;
    if (ok) {
        dutl_sdv_copy(dval1, &tmp);
        ok = dutl_dup(um, &tmp, &rec->dvals[0]);
    }
    if (ok && dval2 != nullptr) {
        dutl_sdv_copy(dval2, &tmp);
        ok = dutl_dup(um, &tmp, &rec->dvals[1]);
    }
    // Computed after the copies, because interning a nested template may have raised nsdvals in
    // the meantime.
    size_t nsize = (size_t)(nsdvals + 1) * sizeof(SDVAL *);
    SDVAL **ns = nullptr;
    if (ok)
        ns = static_cast<SDVAL **>(sdvals ? Mtx_realloc(um, sdvals, nsize) : Mtx_alloc(um, nsize));
    if (ns == nullptr) {
        /* Payload copies already made stay in the unit context. */
        if (rec->key != nullptr)
            Mtx_free(um, rec->key);
        Mtx_free(um, rec);
        return nullptr;
    }
    sdvals = ns;
    sdvals[nsdvals++] = rec;
    return &rec->dvals[0];
}

// Values with the same text form get the same record: reading ML twice looks up the key L both
// times and yields one template. The result belongs to the unit context and is shared, so callers
// must neither free nor change it.
DVAL *Dutl_get_staticdvals(const DVAL *dval1, const DVAL *dval2)
{
    int um = dutl_mtxid();
    if (um == MTXID_BAD)
        return nullptr;
    if (key_buf == nullptr) {
        key_buf = Dstr_create(um, nullptr, 0);
        if (key_buf == nullptr)
            return nullptr;
    }
    Dstr *k = tnc_write(um, key_buf, dval1, false, w_any);
    if (k != nullptr) {
        // Stored at once, since appending may have moved the buffer.
        key_buf = k;
        if (dval2 != nullptr) {
            k = tnc_write(um, key_buf, dval2, false, w_any);
            if (k != nullptr)
                key_buf = k;
        }
    }
    DVAL *res = nullptr;
    if (k != nullptr) {
        res = dutl_find_staticdvals(Dstr_getstr(key_buf));
        if (res == nullptr)
            res = dutl_add_staticdvals(Dstr_getstr(key_buf), dval1, dval2);
    }
    // Without this the next key would be appended to the current one; it runs on failure too.
    Dstr_clear(key_buf);
    return res;
}

/* ---- plain-array conversions ---- */

namespace {

// One unset value per basetype, made on first use. It lives in static storage, so
// dutl_staticdvals_reset does not affect it. The basetype must lie between 0 and BT_LAST.
const DVAL *unset_template(int bt)
{
    static DVAL templates[BT_LAST + 1];
    static bool made[BT_LAST + 1];
    if (!made[bt]) {
        int32_t zero = 0;
        Dval_fill(&templates[bt], bt, 0, MTXID_BAD, &zero);
        made[bt] = true;
    }
    return &templates[bt];
}

void start_array(int mtx, int bt, DVAL *dval)
{
    // The cast does not lead to a write: Dary_initialize copies the template into slot 0 and
    // changes that copy.
    void *pv = const_cast<DVAL *>(unset_template(bt));
    Dval_fill(dval, BT_ARRAY, DVF_ABSP, mtx, &pv);
}

bool is_array(const DVAL *dval)
{
    return dval != nullptr && Dval_get_basetype(dval) == BT_ARRAY;
}

void set_count(int *count, int n)
{
    if (count != nullptr)
        *count = n;
}

} // namespace

// The list ends at a null pointer, and a null list gives an empty array. The texts are copied.
// When an append fails, dval is already a set array holding the elements made so far, and the
// caller has to free it.
int Dutl_arrstr2dval(int mtx, const char *const *texts, DVAL *dval)
{
    int n = 0;
    while (texts != nullptr && texts[n] != nullptr)
        n++;
    start_array(mtx, BT_STRING, dval);
    // Passing n as the hint reserves all slots at once, so the loop below does not move the block.
    if (!Dary_initialize(dval, n))
        return 0;
    int elmt = Dary_elmtmtxid(dval);
    for (int i = 0; i < n; i++) {
        DVAL *e = Dary_index(dval, i, 1);
        if (e == nullptr)
            return 0;
        // Allocated in the element context, so that Dary_free releases it with the array; the
        // length 0 means up to the NUL.
        Dstr *s = Dstr_create(elmt, texts[i], 0);
        if (s == nullptr)
            return 0;
        void *pv = s;
        Dval_fill(e, BT_STRING, DVF_INIT | DVF_ABSP, elmt, &pv);
    }
    return 1;
}

// A zero word ends the list, so zero cannot be an element: 5, 0, 7 gives an array of one.
int Dutl_array2dval(int mtx, const uint32_t *words, int bt, DVAL *dval)
{
    if (!((bt >= BT_INTEGER && bt <= BT_FLOAT) || bt == BT_GENERIC))
        return 0;
    int n = 0;
    while (words != nullptr && words[n] != 0)
        n++;
    start_array(mtx, bt, dval);
    if (!Dary_initialize(dval, n))
        return 0;
    for (int i = 0; i < n; i++) {
        DVAL *e = Dary_index(dval, i, 1);
        if (e == nullptr)
            return 0;
        DVAL_WORD w;
        memset(&w, 0, sizeof w);
        // The bits are taken as they are, without conversion, so for BT_FLOAT each word must hold
        // the bit pattern of a float.
        memcpy(&w.ival, &words[i], sizeof(uint32_t));
        Dval_set_dvflags(e, Dval_get_dvflags(e) | DVF_INIT);
        Dval_set_utlval(e, MTXID_BAD);
        Dval_set_ptrval(e, &w);
    }
    return 1;
}

// The texts are copies in mtx and outlive the array. The list has a closing null pointer that
// count leaves out, and an unset string array gives a list with just that. On failure the count is
// 0, and what was allocated stays in mtx.
char **Dutl_dval2arrstr(int mtx, const DVAL *dval, int *count)
{
    set_count(count, 0);
    if (!is_array(dval) || Dary_basetype(dval) != BT_STRING)
        return nullptr;
    // Dary_index takes a non-const value, but with extend 0 it does not change the array.
    DVAL *dv = const_cast<DVAL *>(dval);
    int n = Dary_size(dval);
    char **list = static_cast<char **>(Mtx_alloc(mtx, ((size_t)n + 1) * sizeof(char *)));
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        const DVAL *e = Dary_index(dv, i, 0);
        if (e == nullptr || Dval_get_basetype(e) != BT_STRING)
            return nullptr;
        const char *t = Dstr_dval2str(e);
        if (!is_set(e) || t == nullptr)
            t = "";     /* an unset string element gives the empty text */
        list[i] = static_cast<char *>(Mtx_copy(mtx, t, (long)strlen(t) + 1));
        if (list[i] == nullptr)
            return nullptr;
    }
    list[n] = nullptr;
    set_count(count, n);
    return list;
}

// The entries are the elements' own payload pointers and not copies, so they last no longer than
// the array. An element without a payload can look like the closing null, so callers should go by
// count. The element basetype is not checked.
void **Dutl_dval2arrbny(int mtx, const DVAL *dval, int *count)
{
    set_count(count, 0);
    if (!is_array(dval))
        return nullptr;
    DVAL *dv = const_cast<DVAL *>(dval);
    int n = Dary_size(dval);
    void **list = static_cast<void **>(Mtx_alloc(mtx, ((size_t)n + 1) * sizeof(void *)));
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        const DVAL *e = Dary_index(dv, i, 0);
        if (e == nullptr)
            return nullptr;
        list[i] = Dval_get_ptr(e);
    }
    list[n] = nullptr;
    set_count(count, n);
    return list;
}

// Unlike the other lists, this one has no closing entry, so count is the only way to know its
// length.
float *Dutl_dval2arrflt(int mtx, const DVAL *dval, int *count)
{
    set_count(count, 0);
    if (!is_array(dval) || Dary_basetype(dval) != BT_FLOAT)
        return nullptr;
    DVAL *dv = const_cast<DVAL *>(dval);
    int n = Dary_size(dval);
    float *list = static_cast<float *>(Mtx_alloc(mtx, (size_t)n * sizeof(float)));
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        const DVAL *e = Dary_index(dv, i, 0);
        if (e == nullptr || Dval_get_basetype(e) != BT_FLOAT)
            return nullptr;
        list[i] = Dval_get_float(e);
    }
    set_count(count, n);
    return list;
}

int32_t *Dutl_dval2arrint(int mtx, const DVAL *dval, int *count)
{
    set_count(count, 0);
    if (!is_array(dval) || !is_scalar(Dary_basetype(dval)))
        return nullptr;
    DVAL *dv = const_cast<DVAL *>(dval);
    int n = Dary_size(dval);
    int32_t *list = static_cast<int32_t *>(Mtx_alloc(mtx, ((size_t)n + 1) * sizeof(int32_t)));
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        const DVAL *e = Dary_index(dv, i, 0);
        if (e == nullptr || !is_scalar(Dval_get_basetype(e)))
            return nullptr;
        list[i] = Dval_get_int(e);
    }
    // The closing 0 is not counted and looks the same as an element of value 0; count tells them
    // apart.
    list[n] = 0;
    set_count(count, n);
    return list;
}
