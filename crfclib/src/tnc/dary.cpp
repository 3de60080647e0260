/*
 * dary - dynamic arrays: array values, their blocks and the array forms.
 *
 * A block holds a header and capacity slots of one value record each.
 * Slot 0 is the template; element i is slot i + 1; the slots from used to
 * capacity - 1 hold copies of the template.  When the template's basetype
 * carries a payload (string, array, table, generic, binary) the elements'
 * payloads live in an element context of the array's own, attached under
 * the context of the block, so that freeing the array (or closing that
 * context) frees them all.
 */
#include "dary.h"
#include "dutl.h"
#include "mtx.h"
#include "sdl.h"
#include "tnc_form.h"

#include <stddef.h>
#include <string.h>

namespace {

// Counts in single records, not in elements, so callers multiply a slot number by vps first.
// Starting from offsetof(DARY, slots) keeps the address arithmetic in step with block_size.
inline DVAL *slot(DARY *d, long i)
{
    return reinterpret_cast<DVAL *>(reinterpret_cast<char *>(d) + offsetof(DARY, slots)) + i;
}

inline const DVAL *slot(const DARY *d, long i)
{
    return slot(const_cast<DARY *>(d), i);
}

// The product is formed in size_t, so a large capacity does not overflow int on the way to the
// allocator.
size_t block_size(long capacity, long vps)
{
    return offsetof(DARY, slots) + (size_t)capacity * (size_t)vps * sizeof(DVAL);
}

bool carries_payload(int bt)
{
    return bt == BT_STRING || bt == BT_ARRAY || bt == BT_TABLE || bt == BT_GENERIC || bt == BT_BINARY;
}

// A range test on basetype numbers, so renumbering the basetypes changes its answer. Values that
// pass get the element context as their utlval, which is where their later payloads are allocated
// and freed.
bool uses_elmt_ctx(int bt)
{
    return (bt >= BT_STRING && bt <= BT_COMPOSITE) || bt == BT_BINARY;
}

bool is_set(const DVAL *d)
{
    return (Dval_get_dvflags(d) & DVF_INIT) != 0;
}

// Valid for a set array alone: before DVF_INIT is set, the same pointer field leads to the
// template and not to a block.
DARY *block_of(const DVAL *d)
{
    DARY *b = static_cast<DARY *>(Dval_get_ptr(d));
    SDL_ASSERT(b != nullptr && b->signature == DARY_SIGNATURE);   /* darray->signature == DARY_SIGNATURE */
    return b;
}

// The counterpart of block_of for an unset array. Once Dary_initialize has stored the block in the
// pointer field, the template is found in slot 0 instead.
const DVAL *template_of(const DVAL *d)
{
    return static_cast<const DVAL *>(Dval_get_ptr(d));
}

} // namespace

// opt_size counts elements; one more slot is added for the template, and the minimum is 4, so 10
// gives 11 slots and 0 gives 4. Slot 0 is left zeroed: the caller must fill it and then copy it
// over the spare slots. Returns null when no block can be had.
DARY *dary_create(int parmtxid, int elmt_size, int opt_size)
{
    SDL_ASSERT(parmtxid != MTXID_BAD);
    SDL_ASSERT(elmt_size > 0);
    SDL_ASSERT(opt_size >= 0);
    long cap = (long)opt_size + 1;
    if (cap < 4)
        cap = 4;
    // The capacity field is an int; the sum is made in long so that the largest opt_size is
    // refused here rather than wrapping.
    if (cap > 0x7fffffffL)
        return nullptr;
    size_t size = block_size(cap, elmt_size);
    DARY *d = static_cast<DARY *>(Mtx_alloc(parmtxid, size));
    if (d == nullptr)
        return nullptr;
    memset(d, 0, size);
    d->parent_mtx = parmtxid;
    d->elmt_mtx = MTXID_BAD;
    d->capacity = (int)cap;
    // The template counts as used, so an empty array has used 1 and the element count is used - 1.
    d->used = 1;
    d->vps = elmt_size;
    d->payload = 0;
    d->signature = DARY_SIGNATURE;
    return d;
}

// Both ends are inclusive slot numbers, and a first beyond last copies nothing. The records are
// copied as they are, so slot 0 must be final before this runs.
void dary_elmt_init(DARY *dary, int first, int last)
{
    for (int i = first; i <= last; i++)
        Dval_copymult(slot(dary, 0), slot(dary, (long)i * dary->vps), dary->vps);
}

// Grows by a quarter at a time, at least by 1, until the capacity exceeds needed: from 4 slots
// with 6 needed it goes 5, 6, 7. The block may move, so the caller must store the returned pointer
// in its value. The used count is left alone.
DARY *dary_resize(DARY *dary, int needed)
{
    SDL_ASSERT(dary->signature == DARY_SIGNATURE);
    if (needed <= dary->capacity)
        return dary;
    long cap = dary->capacity;
    while (cap <= needed)
        cap += cap / 4 > 0 ? cap / 4 : 1;
    if (cap > 0x7fffffffL)
        return nullptr;
    int old = dary->capacity;
    DARY *d = static_cast<DARY *>(Mtx_realloc(dary->parent_mtx, dary, block_size(cap, dary->vps)));
    if (d == nullptr)
        return nullptr;
    d->capacity = (int)cap;
    // Slots gained by growth must hold template copies, because Dary_index hands them out without
    // filling them.
    dary_elmt_init(d, old, (int)cap - 1);
    return d;
}

// Turns an unset array, whose pointer field holds the template, into a set one, whose pointer
// field holds a block. A set array is left as it is and gives 1. The value is changed only in the
// last steps, so after a failure it is still unset and keeps its template.
int Dary_initialize(DVAL *dval, int hint)
{
    SDL_ASSERT(Dval_get_basetype(dval) == BT_ARRAY);   /* dval_get_basetype(dval) == BT_ARRAY */
    if (is_set(dval))
        return 1;
    const DVAL *tmpl = template_of(dval);
    SDL_ASSERT(tmpl != nullptr);
    int tbt = Dval_get_basetype(tmpl);
    SDL_ASSERT(tbt != BT_COMPOSITE);   /* FALSE */
    if (hint < 0)
        hint = 0;
    // The utlval of an array value names the context its block is allocated in.
    int parent = Dval_get_utlval(dval);
    DARY *d = dary_create(parent, 1, hint);
    if (d == nullptr)
        return 0;
    Dval_copy(tmpl, slot(d, 0));
    if (carries_payload(tbt)) {
        int elmt = Mtx_open(__FILE__, __LINE__);
        if (elmt == MTXID_BAD) {
            Mtx_free(parent, d);
            return 0;
        }
        // Attached before any payload is made, so closing the parent context also releases the
        // element context.
        Mtx_attach(parent, elmt);
        d->elmt_mtx = elmt;
        d->payload = 1;
    }
    if (uses_elmt_ctx(tbt) && d->elmt_mtx != MTXID_BAD) {
        DVAL *t = slot(d, 0);
        // An unset template has no payload to copy; for an unset array template the pointer is
        // that of its own template and may stay shared.
        if (is_set(t) && (Dval_get_dvflags(t) & DVF_ABSP) && Dval_get_ptr(t) != nullptr) {
            /* A set template's payload is copied into the element context. */
            DVAL copy;
            if (!dutl_dup(d->elmt_mtx, tmpl, &copy)) {
                Mtx_close(d->elmt_mtx);
                Mtx_free(parent, d);
                return 0;
            }
            *t = copy;
        }
        // Must come before the spare slots are filled, so that each copy inherits the context. For
        // an array of arrays, a later Dary_initialize on an element then takes this context as its
        // parent.
        Dval_set_utlval(t, d->elmt_mtx);
    }
    dary_elmt_init(d, 1, d->capacity - 1);
    void *pv = d;
    Dval_set_ptrval(dval, &pv);
    Dval_set_dvflags(dval, DVF_INIT | DVF_ABSP);
    return 1;
}

// With extend set, the array is created or grown to reach index; otherwise index must name an
// existing element. The returned pointer leads into the block, so a later call that grows the
// array can leave it dangling. Errors pushed here are 4400 for an unset array, 4401 for an index
// past the end and 4402 for a negative one.
DVAL *Dary_index(DVAL *dval, int index, int extend)
{
    if (!is_set(dval)) {
        if (!extend) {
            estk_push(ESTK_ERROR, __FILE__, __LINE__, 0, 4400, (const char *)nullptr);
            return nullptr;
        }
        if (index < 0) {
            estk_push(ESTK_SEVERE, __FILE__, __LINE__, 0, 4402, (const char *)nullptr);
            return nullptr;
        }
        if (!Dary_initialize(dval, index))
            return nullptr;
    }
    DARY *d = block_of(dval);
    if (index < 0) {
        estk_push(ESTK_SEVERE, __FILE__, __LINE__, 0, 4402, (const char *)nullptr);
        return nullptr;
    }
    if (extend) {
        // Keeps index + 2 below from overflowing int.
        if (index > 0x7fffffff - 3)
            return nullptr;
        // Elements 0 to index plus the template take index + 2 slots. Index 5 on a block of 4
        // slots asks for 7, gets 8 and sets used to 7, and the skipped elements read as template
        // copies.
        DARY *n = dary_resize(d, index + 2);
        if (n == nullptr)
            return nullptr;
        if (n != d) {
            void *pv = n;
            Dval_set_ptrval(dval, &pv);
            d = n;
        }
        if (d->used < index + 2)
            d->used = index + 2;
    } else if (index >= d->used - 1) {
        estk_push(ESTK_ERROR, __FILE__, __LINE__, 0, 4401, (const char *)nullptr);
        return nullptr;
    }
    return slot(d, (long)(index + 1) * d->vps);
}

// An unset array counts as empty, so callers can loop over it without a separate test.
int Dary_size(const DVAL *dval)
{
    if (!is_set(dval))
        return 0;
    return block_of(dval)->used - 1;
}

// Closing the element context releases the payloads in one step, without a walk over the elements.
// The value itself keeps its flags and pointer; Dutl_free resets them right after this call.
int Dary_free(DVAL *dval)
{
    if (!is_set(dval))
        return 1;
    DARY *d = block_of(dval);
    if (d->elmt_mtx != MTXID_BAD)
        Mtx_close(d->elmt_mtx);
    d->signature = 0;
    Mtx_free(d->parent_mtx, d);
    return 1;
}

// Works for unset arrays as well, where the answer comes from the template; without a template it
// is BT_BAD.
int Dary_basetype(const DVAL *dval)
{
    if (is_set(dval))
        return Dval_get_basetype(slot(block_of(dval), 0));
    const DVAL *t = template_of(dval);
    return t ? Dval_get_basetype(t) : BT_BAD;
}

// MTXID_BAD has two meanings here: the array is unset, or its elements carry no payload.
int Dary_elmtmtxid(const DVAL *dval)
{
    if (!is_set(dval))
        return MTXID_BAD;
    return block_of(dval)->elmt_mtx;
}

/* ---- forms ---- */

Dstr *dary_w(int mtx, Dstr *out, const DVAL *dval, bool raw)
{
    if (!is_set(dval)) {
        out = tnc_cat(mtx, out, "M", 1);
        const DVAL *t = template_of(dval);
        if (out == nullptr || t == nullptr)
            return out;
        return dutl_w(mtx, out, t, raw, true);
    }
    const DARY *d = block_of(dval);
    out = tnc_cat(mtx, out, "m", 1);
    if (out)
        out = tnc_catl(mtx, out, d->used);
    if (out)
        out = tnc_cat(mtx, out, ",", 1);
    if (out)
        out = tnc_catl(mtx, out, d->vps);
    for (int i = 0; out != nullptr && i < d->used; i++)
        out = dutl_w(mtx, out, slot(d, (long)i * d->vps), raw, true);
    return out;
}

Dstr *Dary_dval2asc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, false, dary_w);
}

Dstr *Dary_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, true, dary_w);
}

// Reads what dary_w writes and returns the position after the last character used, so that an
// enclosing reader can go on from there. Nested values are read at depth + 1, which bounds the
// recursion. On failure it returns null and releases what it had allocated.
static const char *read_array(int mtx, const char *text, const char *end, DVAL *dval, int depth, bool raw)
{
    if (text == nullptr || end == nullptr || text >= end) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    if (depth > DUTL_MAX_DEPTH) {
        TNC_PUSH(TNC_ERR_ARRAY);
        return nullptr;
    }
    const char *p = text + 1;
    if ((unsigned char)*text < 0x60) {
        /* unset */
        /* An unset array: its template is read and interned. */
        if (p >= end) {
            TNC_PUSH(TNC_ERR_ARRAY);
            return nullptr;
        }
        DVAL scratch;
        p = raw ? dutl_nonasc2elmt(mtx, p, end, &scratch, depth + 1)
                : dutl_asc2dval(mtx, p, end, &scratch, depth + 1);
        if (p == nullptr)
            return nullptr;
        if (Dval_get_basetype(&scratch) == BT_COMPOSITE) {
            TNC_PUSH(TNC_ERR_ARRAY);
            return nullptr;
        }
        // The scratch value is temporary, so the array points at the interned copy, which unset
        // arrays with an equal template share.
        DVAL *tmpl = Dutl_get_staticdvals(&scratch, nullptr);
        Dutl_free(&scratch);
        if (tmpl == nullptr)
            return nullptr;
        void *pv = tmpl;
        // DVF_ABSP without DVF_INIT marks the pointer as a template and not a block.
        Dval_fill(dval, BT_ARRAY, DVF_ABSP, mtx, &pv);
        return p;
    }
    long count, vps;
    // The count includes the template and so cannot be below 1.
    if (!tnc_read_count(p, end, &count) || count < 1 || p >= end || *p != ',') {
        TNC_PUSH(TNC_ERR_ARRAY);
        return nullptr;
    }
    p++;
    if (!tnc_read_count(p, end, &vps) || vps != 1) {
        TNC_PUSH(TNC_ERR_ARRAY);
        return nullptr;
    }
    /* Every value takes at least one character. */
    if (count > end - p) {
        TNC_PUSH(TNC_ERR_ARRAY);
        return nullptr;
    }
    DARY *d = dary_create(mtx, (int)vps, (int)count);
    if (d == nullptr)
        return nullptr;
    // Opened whatever the basetype turns out to be, since that is known only after reading. Until
    // the end a single close drops all payloads read so far.
    int elmt = Mtx_open(__FILE__, __LINE__);
    if (elmt == MTXID_BAD) {
        Mtx_free(mtx, d);
        return nullptr;
    }
    for (long i = 0; i < count; i++) {
        DVAL *s = slot(d, i);
        p = raw ? dutl_nonasc2elmt(elmt, p, end, s, depth + 1)
                : dutl_asc2dval(elmt, p, end, s, depth + 1);
        bool bad = false;
        if (p != nullptr && i > 0 && Dval_get_basetype(s) != Dval_get_basetype(slot(d, 0))) {
            /* Elements must have the template's basetype. */
            TNC_PUSH(TNC_ERR_ARRAY);
            bad = true;
        }
        if (p == nullptr || bad) {
            Mtx_close(elmt);
            Mtx_free(mtx, d);
            return nullptr;
        }
        if (p >= end && i + 1 < count) {
            Mtx_close(elmt);
            Mtx_free(mtx, d);
            TNC_PUSH(TNC_ERR_ARRAY);
            return nullptr;
        }
    }
    int tbt = Dval_get_basetype(slot(d, 0));
    if (carries_payload(tbt)) {
        d->elmt_mtx = elmt;
        d->payload = 1;
        // Attached only once every value has been read; up to this point the error paths close it
        // themselves.
        Mtx_attach(mtx, elmt);
        for (long i = 0; i < count; i++)
            if (uses_elmt_ctx(Dval_get_basetype(slot(d, i))))
                Dval_set_utlval(slot(d, i), elmt);
    } else {
        // These elements hold their values in the record itself, so nothing in the slots refers to
        // the closed context.
        Mtx_close(elmt);
    }
    d->used = (int)count;
    // Fills the spare slots from the template just read, as Dary_index expects when it extends the
    // array.
    dary_elmt_init(d, (int)count, d->capacity - 1);
    void *pv = d;
    Dval_fill(dval, BT_ARRAY, DVF_INIT | DVF_ABSP, mtx, &pv);
    return p;
}

const char *Dary_asc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_array(mtx, text, end, dval, depth, false);
}

const char *Dary_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval, int depth)
{
    return read_array(mtx, text, end, dval, depth, true);
}

const char *Dary_asc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_array(mtx, text, text + strlen(text), dval, 0, false);
}

// The length comes from strlen, so a raw form is read only up to its first zero byte.
const char *Dary_nonasc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_array(mtx, text, text + strlen(text), dval, 0, true);
}
