/*
 * bnry - binary buffers: byte blocks with a length in a memory context, the
 * binary value operations and the binary value forms.
 *
 * A block is a header (capacity, length) followed by capacity bytes.  A new
 * block is zero-filled over its whole capacity; growth is exact (capacity
 * becomes the new length) and the bytes it adds are not zeroed.  Appending a
 * block to itself and assigning a block to a value that shares it are safe:
 * the source is located again after a move, and nothing is freed that is
 * still in use.
 */
#include "bnry.h"
#include "mtx.h"
#include "sdl.h"
#include "tnc_form.h"

#include <string.h>

#include <vector>

namespace {

inline unsigned char *bytes_of(const Bnry *b)
{
    return reinterpret_cast<unsigned char *>(const_cast<Bnry *>(b) + 1);
}

const char HEX[] = "0123456789ABCDEF";

bool is_set_binary(const DVAL *d)
{
    return (Dval_get_dvflags(d) & DVF_INIT) && (Dval_get_dvflags(d) & DVF_ABSP) &&
           Dval_get_ptr(d) != nullptr;
}

Bnry *block_of(const DVAL *d)
{
    return static_cast<Bnry *>(Dval_get_ptr(d));
}

} // namespace

Bnry *Bnry_create(int mtx, const void *bytes, int len)
{
    if (len < 0)
        len = 0;
    int cap = len < 8 ? 8 : len;
    Bnry *b = static_cast<Bnry *>(Mtx_alloc(mtx, sizeof(Bnry) + (size_t)cap));
    if (b == nullptr)
        return nullptr;
    b->capacity = cap;
    b->length = len;
    memset(bytes_of(b), 0, (size_t)cap);
    if (bytes != nullptr && len >= 1)
        memcpy(bytes_of(b), bytes, (size_t)len);
    return b;
}

Bnry *Bnry_catptr(int mtx, Bnry *bnry, const void *bytes, int n)
{
    if (n < 1 || bytes == nullptr)
        return bnry;
    long need = (long)bnry->length + n;
    if (need > 0x7fffffffL - (long)sizeof(Bnry))
        return nullptr;
    const unsigned char *src = static_cast<const unsigned char *>(bytes);
    const unsigned char *b0 = bytes_of(bnry);
    bool inside = src >= b0 && src < b0 + bnry->capacity;
    long off = inside ? src - b0 : 0;
    Bnry *b = bnry;
    if (need > b->capacity) {
        b = static_cast<Bnry *>(Mtx_realloc(mtx, bnry, sizeof(Bnry) + (size_t)need));
        if (b == nullptr)
            return nullptr;
        b->capacity = (int)need;
        if (inside)
            src = bytes_of(b) + off;
    }
    memmove(bytes_of(b) + b->length, src, (size_t)n);
    b->length = (int)need;
    return b;
}

Bnry *Bnry_setptr(int mtx, Bnry *bnry, const void *bytes, int n)
{
    const unsigned char *src = static_cast<const unsigned char *>(bytes);
    const unsigned char *b0 = bytes_of(bnry);
    if (src != nullptr && n >= 1 && src >= b0 && src < b0 + bnry->capacity) {
        /* The bytes are the block's own: keep them before clearing. */
        std::vector<unsigned char> keep(src, src + n);
        Bnry_clear(bnry);
        return Bnry_catptr(mtx, bnry, keep.data(), n);
    }
    Bnry_clear(bnry);
    return Bnry_catptr(mtx, bnry, bytes, n);
}

Bnry *Bnry_catbnry(int mtx, Bnry *dst, const Bnry *src)
{
    return Bnry_catptr(mtx, dst, bytes_of(src), src->length);
}

Bnry *Bnry_setbnry(int mtx, Bnry *dst, const Bnry *src)
{
    if (dst == src)
        return dst;
    return Bnry_setptr(mtx, dst, bytes_of(src), src->length);
}

Bnry *Bnry_copy(int mtx, const Bnry *bnry)
{
    return Bnry_create(mtx, bytes_of(bnry), bnry->length);
}

Bnry *Bnry_slice(int mtx, const Bnry *bnry, int start, int len)
{
    SDL_ASSERT(start >= 0);
    if (start > bnry->length)
        start = bnry->length;
    int left = bnry->length - start;
    if (len < 0 || len > left)
        len = left;
    return Bnry_create(mtx, bytes_of(bnry) + start, len);
}

int Bnry_truncate(Bnry *bnry, int n)
{
    if (n < 0)
        n = 0;
    if (n < bnry->length) {
        bnry->length = n;
        return 1;
    }
    return 0;
}

int Bnry_set_used_size(Bnry *bnry, int n)
{
    if (n < 0)
        n = 0;
    if (n <= bnry->capacity) {
        bnry->length = n;
        return 1;
    }
    return 0;
}

int Bnry_clear(Bnry *bnry)
{
    memset(bytes_of(bnry), 0, (size_t)bnry->capacity);
    bnry->length = 0;
    return 1;
}

int Bnry_free(int mtx, Bnry *bnry)
{
    return Mtx_free(mtx, bnry);
}

unsigned char *Bnry_getptr(const Bnry *bnry)
{
    return bytes_of(bnry);
}

int Bnry_length(const Bnry *bnry)
{
    return bnry->length;
}

int Bnry_capacity(const Bnry *bnry)
{
    return bnry->capacity;
}

unsigned char *Bnry_dval2ptr(const DVAL *dval)
{
    SDL_ASSERT(Dval_get_basetype(dval) == BT_BINARY);   /* dval_get_basetype(dval) == BT_BINARY */
    SDL_ASSERT((Dval_get_dvflags(dval) & DVF_ABSP) && Dval_get_ptr(dval) != nullptr);   /* FALSE */
    return bytes_of(block_of(dval));
}

int Bnry_assign(DVAL *dst, DVAL *src, int copy)
{
    if (!is_set_binary(src))
        return 0;
    int dmtx = Dval_get_utlval(dst);
    int smtx = Dval_get_utlval(src);
    if (!Mtx_is_open(dmtx) || !Mtx_is_open(smtx))
        return 0;
    Bnry *sb = block_of(src);
    Bnry *db = is_set_binary(dst) ? block_of(dst) : nullptr;
    int flags = DVF_INIT | DVF_ABSP;
    if (dst == src || db == sb) {
        /* The same block already: nothing to move, nothing to free. */
        Dval_set_dvflags(dst, flags);
        return 1;
    }
    if (copy) {
        Bnry *nb;
        if (db != nullptr)
            nb = Bnry_setbnry(dmtx, db, sb);
        else
            nb = Bnry_copy(dmtx, sb);
        if (nb == nullptr)
            return 0;
        Dval_set_ptr(dst, nb);
        Dval_set_dvflags(dst, flags);
        return 1;
    }
    /* Move first, free after. */
    if (dmtx != smtx && !Mtx_move(dmtx, smtx, sb))
        return 0;
    if (db != nullptr)
        Bnry_free(dmtx, db);
    Dval_set_ptr(dst, sb);
    Dval_set_dvflags(dst, flags);
    Dval_set_ptr(src, nullptr);
    return 1;
}

int Bnry_concatenate(DVAL *dst, const DVAL *src)
{
    int dmtx = Dval_get_utlval(dst);
    if (!is_set_binary(dst)) {
        if (!Mtx_is_open(dmtx))
            return 0;
        Bnry *nb = Bnry_create(dmtx, nullptr, 0);
        if (nb == nullptr)
            return 0;
        void *pv = nb;
        Dval_fill(dst, BT_BINARY, DVF_INIT | DVF_ABSP, dmtx, &pv);
    }
    if (!is_set_binary(src))
        return 1;
    Bnry *r = Bnry_catbnry(dmtx, block_of(dst), block_of(src));
    if (r == nullptr)
        return 0;
    Dval_set_ptr(dst, r);
    return 1;
}

int Bnry_dump(const DVAL *dval, int level, FILE *stream)
{
    if (is_set_binary(dval))
        fprintf(stream, "%*s len = %d\n", 2 * level, "", block_of(dval)->length);
    return 1;
}

int bnry_size(const DVAL *dval)
{
    if (is_set_binary(dval))
        return block_of(dval)->capacity + (int)sizeof(Bnry) + (int)sizeof(DVAL);
    return (int)sizeof(DVAL);
}

const char *bnry_hex_to_bin(const char *hex, unsigned char *out, int n)
{
    for (int i = 0; i < n; i++) {
        int v[2];
        for (int k = 0; k < 2; k++) {
            int c = (unsigned char)*hex++;
            if (c <= '9')
                v[k] = c - '0';
            else if (c < 'a')
                v[k] = c - 55;
            else
                v[k] = c - 87;
        }
        out[i] = (unsigned char)((v[0] << 4) + v[1]);
    }
    return hex;
}

Bnry *Bnry_from_dstr(int mtx, const Dstr *dstr)
{
    int n = Dstr_length(dstr) / 2;
    Bnry *b = Bnry_create(mtx, nullptr, n);
    if (b == nullptr)
        return nullptr;
    bnry_hex_to_bin(Dstr_getstr(dstr), bytes_of(b), n);
    return b;
}

static Dstr *to_dstr(int mtx, Dstr *dstr, const DVAL *dval, bool raw)
{
    if (dstr == nullptr) {
        dstr = Dstr_create(mtx, nullptr, 100);
        if (dstr == nullptr)
            return nullptr;
    }
    if (!is_set_binary(dval) || block_of(dval)->length == 0)
        return dstr;
    const Bnry *b = block_of(dval);
    if (raw)
        return Dstr_catstr(mtx, dstr, reinterpret_cast<const char *>(bytes_of(b)), b->length);
    std::vector<char> hex((size_t)b->length * 2);
    const unsigned char *p = bytes_of(b);
    for (int i = 0; i < b->length; i++) {
        hex[2 * (size_t)i] = HEX[p[i] >> 4];
        hex[2 * (size_t)i + 1] = HEX[p[i] & 15];
    }
    return Dstr_catstr(mtx, dstr, hex.data(), (int)hex.size());
}

Dstr *Bnry_to_dstr(int mtx, Dstr *dstr, const DVAL *dval)
{
    return to_dstr(mtx, dstr, dval, false);
}

Dstr *Bnry_to_nondstr(int mtx, Dstr *dstr, const DVAL *dval)
{
    return to_dstr(mtx, dstr, dval, true);
}

Dstr *bnry_w(int mtx, Dstr *out, const DVAL *dval, bool raw)
{
    if (!(Dval_get_dvflags(dval) & DVF_INIT))
        return tnc_cat(mtx, out, "S", 1);
    int len = is_set_binary(dval) ? block_of(dval)->length : 0;
    out = tnc_cat(mtx, out, "s", 1);
    if (out)
        out = tnc_catl(mtx, out, len);
    if (out)
        out = tnc_cat(mtx, out, ",", 1);
    if (out)
        out = to_dstr(mtx, out, dval, raw);
    return out;
}

Dstr *Bnry_dval2asc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, false, bnry_w);
}

Dstr *Bnry_dval2nonasc(int mtx, Dstr *dstr, const DVAL *dval)
{
    return tnc_write(mtx, dstr, dval, true, bnry_w);
}

static const char *read_binary(int mtx, const char *text, const char *end, DVAL *dval, bool raw)
{
    if (text == nullptr || end == nullptr || text >= end) {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    int32_t zero = 0;
    if ((unsigned char)*text < 0x60) {   /* unset */
        Dval_fill(dval, BT_BINARY, 0, mtx, &zero);
        return text + 1;
    }
    const char *p = text + 1;
    long len;
    if (!tnc_read_count(p, end, &len) || p >= end || *p != ',') {
        TNC_PUSH(TNC_ERR_STRING);
        return nullptr;
    }
    p++;
    long chars = raw ? len : 2 * len;
    if (chars > end - p) {
        TNC_PUSH(TNC_ERR_STRING);
        return nullptr;
    }
    Bnry *b = Bnry_create(mtx, nullptr, (int)len);
    if (b == nullptr)
        return nullptr;
    if (raw)
        memcpy(bytes_of(b), p, (size_t)len);
    else
        bnry_hex_to_bin(p, bytes_of(b), (int)len);
    void *pv = b;
    Dval_fill(dval, BT_BINARY, DVF_INIT | DVF_ABSP, mtx, &pv);
    return p + chars;
}

const char *Bnry_asc2dval(int mtx, const char *text, const char *end, DVAL *dval)
{
    return read_binary(mtx, text, end, dval, false);
}

const char *Bnry_nonasc2dval(int mtx, const char *text, const char *end, DVAL *dval)
{
    return read_binary(mtx, text, end, dval, true);
}

const char *Bnry_asc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_binary(mtx, text, text + strlen(text), dval, false);
}

const char *Bnry_nonasc2dval(int mtx, const char *text, DVAL *dval)
{
    if (text == nullptr || *text == '\0') {
        TNC_PUSH(TNC_ERR_FORM);
        return nullptr;
    }
    return read_binary(mtx, text, text + strlen(text), dval, true);
}
