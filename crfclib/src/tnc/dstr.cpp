/*
 * dstr - dynamic strings: NUL-terminated text blocks in a memory context,
 * and the text form of string values.
 *
 * A block is a header (capacity, used) followed by capacity bytes of text.
 * Growth is exact: an append that needs room resizes the block to exactly
 * the used count it will have, and returns the possibly moved block.
 */
#include "dstr.h"
#include "mtx.h"
#include "sdl.h"
#include "tnc_form.h"

#include <string.h>

namespace {

// The text starts directly behind the header, so any call that moves the block makes earlier
// results of this function stale.
inline char *text_of(const Dstr *d)
{
    return reinterpret_cast<char *>(const_cast<Dstr *>(d) + 1);
}

/* Makes room for extra more bytes; the block to use, or null. */
Dstr *reserve(int mtx, Dstr *d, long extra)
{
    // The used count already includes the closing NUL, so need covers it too. With capacity 8 and
    // used 6, two more bytes fit, while three resize the block to 9.
    long need = (long)d->used + extra;
    if (need > 0x7fffffffL - (long)sizeof(Dstr))
        return nullptr;
    if (need <= d->capacity)
        return d;
    Dstr *n = static_cast<Dstr *>(Mtx_realloc(mtx, d, sizeof(Dstr) + (size_t)need));
    if (n == nullptr)
        return nullptr;
    n->capacity = (int)need;
    return n;
}

/* Writes the escaped form of one byte; the characters written (1 or 2). */
int escape(unsigned char b, char *out)
{
    // The second character is the byte shifted into the printable range, so a newline, 0x0a,
    // becomes an apostrophe and an asterisk, 0x2a. Dstr_asc2dval subtracts 0x20 again.
    if (b < 0x20) {
        out[0] = '\'';
        out[1] = (char)(b + 0x20);
        return 2;
    }
    // The three introducers must be escaped themselves, or the reader would take them for the
    // start of an escape. This one and the double quote use the same shift by 0x20 as the control
    // characters.
    if (b == 0x27) {
        out[0] = '\'';
        out[1] = 'G';
        return 2;
    }
    if (b == 0x22) {
        out[0] = '\'';
        out[1] = 'B';
        return 2;
    }
    // The backquote goes the other way: @ is 0x40, and the reader adds 0x20 after a double quote
    // to get 0x60.
    if (b == 0x60) {
        out[0] = '"';
        out[1] = '@';
        return 2;
    }
    if (b >= 0x80 && b <= 0x9f) {
        out[0] = '"';
        out[1] = (char)(b - 0x20);
        return 2;
    }
    // The byte 0xe9 becomes a backquote and i, 0x69. With this range covered, all output stays
    // below 0x80.
    if (b >= 0xa0) {
        out[0] = '`';
        out[1] = (char)(b - 0x80);
        return 2;
    }
    out[0] = (char)b;
    return 1;
}

} // namespace

// With a text, a len of 0 or less means up to its NUL, so an empty prefix of a longer text cannot
// be asked for. Without a text, len only reserves room and the string starts empty. The capacity
// is len + 1 but at least 8.
Dstr *Dstr_create(int mtx, const char *text, int len)
{
    if (len < 0)
        len = 0;
    if (text != nullptr && len == 0)
        len = (int)strlen(text);
    long cap = (long)len + 1;
    if (cap < 8)
        cap = 8;
    Dstr *d = static_cast<Dstr *>(Mtx_alloc(mtx, sizeof(Dstr) + (size_t)cap));
    if (d == nullptr)
        return nullptr;
    d->capacity = (int)cap;
    char *t = text_of(d);
    if (text != nullptr) {
        memcpy(t, text, (size_t)len);
        t[len] = '\0';
        d->used = len + 1;
    } else {
        t[0] = '\0';
        d->used = 1;
    }
    return d;
}

// Appends in place and returns the block to use from now on, as growth may move it. A null dstr
// starts a new string, and a len of 0 or less means the whole text. Null means that no room could
// be had.
Dstr *Dstr_catstr(int mtx, Dstr *dstr, const char *text, int len)
{
    if (dstr == nullptr)
        return Dstr_create(mtx, text, len);
    if (text == nullptr)
        return dstr;
    if (len <= 0)
        len = (int)strlen(text);
    if (len == 0)
        return dstr;
    /* The text may lie inside the block itself. */
    const char *t0 = text_of(dstr);
    bool inside = text >= t0 && text < t0 + dstr->capacity;
    // The offset is taken before reserve, because a resize may move the block and leave text
    // pointing into the old one.
    long off = inside ? text - t0 : 0;
    Dstr *d = reserve(mtx, dstr, len);
    if (d == nullptr)
        return nullptr;
    if (inside)
        text = text_of(d) + off;
    char *t = text_of(d);
    // The first new byte replaces the old NUL: adding de to abc writes at index 3, and used goes
    // from 4 to 6.
    memmove(t + d->used - 1, text, (size_t)len);
    d->used += len;
    t[d->used - 1] = '\0';
    return d;
}

// A c of 0 is stored and counted like any other character, so Dstr_length can then exceed what
// strlen finds.
Dstr *Dstr_catchr(int mtx, Dstr *dstr, int c)
{
    if (dstr == nullptr) {
        dstr = Dstr_create(mtx, nullptr, 0);
        if (dstr == nullptr)
            return nullptr;
    }
    Dstr *d = reserve(mtx, dstr, 1);
    if (d == nullptr)
        return nullptr;
    char *t = text_of(d);
    t[d->used - 1] = (char)c;
    d->used++;
    t[d->used - 1] = '\0';
    return d;
}

Dstr *Dstr_copy(int mtx, const Dstr *dstr)
{
    SDL_ASSERT(dstr != nullptr);
    Dstr *d = Dstr_create(mtx, nullptr, dstr->used - 1);
    if (d == nullptr)
        return nullptr;
    // Copies by the used count and not by strlen, so zero bytes inside the text survive. Spare
    // capacity of the source is not carried over.
    memcpy(text_of(d), text_of(dstr), (size_t)dstr->used);
    d->used = dstr->used;
    return d;
}

// The capacity stays, so a buffer can be refilled without a new allocation, as the static value
// lookup does with its key.
int Dstr_clear(Dstr *dstr)
{
    dstr->used = 1;
    text_of(dstr)[0] = '\0';
    return 1;
}

int Dstr_free(int mtx, Dstr *dstr)
{
    return Mtx_free(mtx, dstr);
}

// The pointer leads into the block and holds until the string is grown or freed.
char *Dstr_getstr(const Dstr *dstr)
{
    return dstr ? text_of(dstr) : nullptr;
}

int Dstr_length(const Dstr *dstr)
{
    return dstr->used - 1;
}

int Dstr_capacity(const Dstr *dstr)
{
    return dstr->capacity;
}

// Null means there is no text block; it does not test DVF_INIT, so callers that care whether the
// value is set check that themselves.
char *Dstr_dval2str(const DVAL *dval)
{
    SDL_ASSERT(Dval_get_basetype(dval) == BT_STRING);   /* dval_get_basetype(dval) == BT_STRING */
    if (!(Dval_get_dvflags(dval) & DVF_ABSP))
        return nullptr;
    const Dstr *d = static_cast<const Dstr *>(Dval_get_ptr(dval));
    return d ? text_of(d) : nullptr;
}

Dstr *tnc_cat(int mtx, Dstr *out, const char *bytes, int len)
{
    return Dstr_catstr(mtx, out, bytes, len);
}

Dstr *tnc_cats(int mtx, Dstr *out, const char *text)
{
    return Dstr_catstr(mtx, out, text, (int)strlen(text));
}

Dstr *tnc_catl(int mtx, Dstr *out, long n)
{
    return tnc_cats(mtx, out, Sdl_ltoa(n));
}

// The form is built in a block of its own and joined to dstr only when complete, so a writer that
// fails halfway leaves dstr as it was. Without a dstr that block becomes the result and the caller
// owns it.
Dstr *tnc_write(int mtx, Dstr *dstr, const DVAL *dval, bool raw,
                Dstr *(*inner)(int, Dstr *, const DVAL *, bool))
{
    Dstr *scratch = Dstr_create(mtx, nullptr, 0);
    if (scratch == nullptr)
        return nullptr;
    Dstr *form = inner(mtx, scratch, dval, raw);
    if (form == nullptr)
        return nullptr;        /* the scratch stays in mtx until it is cleared */
    if (dstr == nullptr)
        return form;
    Dstr *res = Dstr_catstr(mtx, dstr, text_of(form), Dstr_length(form));
    Mtx_free(mtx, form);
    return res;
}

// The length written counts the bytes before escaping. The three bytes a, newline, b give l3,a'*b,
// with a count of 3 followed by four characters.
Dstr *dstr_w_asc(int mtx, Dstr *out, const DVAL *dval)
{
    const Dstr *s = static_cast<const Dstr *>(Dval_get_ptr(dval));
    if (!(Dval_get_dvflags(dval) & DVF_INIT) || !(Dval_get_dvflags(dval) & DVF_ABSP) || s == nullptr)
        return tnc_cat(mtx, out, "L", 1);
    int len = Dstr_length(s);
    out = tnc_cat(mtx, out, "l", 1);
    if (out)
        out = tnc_catl(mtx, out, len);
    if (out)
        out = tnc_cat(mtx, out, ",", 1);
    if (out == nullptr || len == 0)
        return out;
    /* Room for every byte escaped, then the escapes straight into the block. */
    Dstr *d = reserve(mtx, out, 2L * len);
    if (d == nullptr)
        return nullptr;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(text_of(s));
    if (s == d)
        return nullptr;        /* a block is never its own payload */
    // Points at the NUL, which the first escape overwrites; a new one is set after the loop.
    char *t = text_of(d) + d->used - 1;
    int n = 0;
    for (int i = 0; i < len; i++)
        n += escape(src[i], t + n);
    d->used += n;
    text_of(d)[d->used - 1] = '\0';
    return d;
}

static Dstr *dstr_w_inner(int mtx, Dstr *out, const DVAL *dval, bool raw)
{
    (void)raw;
    return dstr_w_asc(mtx, out, dval);
}

Dstr *Dstr_dval2asc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, false, dstr_w_inner);
}

// Looks just at whether the letter is below 0x60; the basetype was settled by whoever chose this
// reader. Returns the position after the last character used, or null with an error pushed.
const char *Dstr_asc2dval(int mtx, const char *text, const char *end, DVAL *dval)
{
    if (text == nullptr || end == nullptr || text >= end) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    int32_t zero = 0;
    if ((unsigned char)*text < 0x60) {   /* unset */
        Dval_fill(dval, BT_STRING, 0, mtx, &zero);
        return text + 1;
    }
    const char *p = text + 1;
    long len;
    if (!tnc_read_count(p, end, &len)) {
        TNC_PUSH(TNC_ERR_STRING);
        return nullptr;
    }
    if (p >= end || *p != ',') {
        TNC_PUSH(TNC_ERR_STRING);
        return nullptr;
    }
    p++;
    /* Each byte takes at least one character. */
    if (len > end - p) {
        TNC_PUSH(TNC_ERR_STRING);
        return nullptr;
    }
    Dstr *d = Dstr_create(mtx, nullptr, (int)len);
    if (d == nullptr)
        return nullptr;
    char *t = text_of(d);
    long kept = 0;
    bool ended = false;
    // Counts decoded bytes, while p advances by one or two characters for each.
    for (long i = 0; i < len; i++) {
        if (p >= end) {
            Dstr_free(mtx, d);
            TNC_PUSH(TNC_ERR_STRING);
            return nullptr;
        }
        unsigned char c = (unsigned char)*p++;
        if (c == '\'' || c == '"' || c == '`') {
            if (p >= end) {     /* an escape introducer at the very end */
                Dstr_free(mtx, d);
                TNC_PUSH(TNC_ERR_STRING);
                return nullptr;
            }
            unsigned char n = (unsigned char)*p++;
            if (c == '\'')
                c = (unsigned char)(n - 0x20);
            else if (c == '"')
                c = (unsigned char)(n + 0x20);
            else
                c = (unsigned char)(n + 0x80);
        }
        // The value ends at its first zero byte, but the rest is still consumed so that p lands on
        // the next value. For l3,a' b the decoded bytes are a, 0 and b: the string kept is a, and
        // p stands after the b.
        if (c == 0)
            ended = true;
        if (!ended)
            t[kept++] = (char)c;
    }
    t[kept] = '\0';
    d->used = (int)kept + 1;
    void *pv = d;
    Dval_fill(dval, BT_STRING, DVF_INIT | DVF_ABSP, mtx, &pv);
    return p;
}

const char *Dstr_asc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return Dstr_asc2dval(mtx, text, text + strlen(text), dval);
}
