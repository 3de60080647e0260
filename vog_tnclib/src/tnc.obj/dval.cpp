/*
 * dval - the typed value record: constructors, accessors, the ring of
 * temporary records, the byte-order hooks and the dumps.
 *
 * word0 keeps the basetype byte in bits 31-24, the generic bit in bit 23
 * and the seven flag bits in bits 22-16.  The payload union is zeroed whole
 * before an int or a float goes into it.
 */
#include "dval.h"
#include "decl.h"
#include "mtx.h"
#include "sdl.h"

#include <arpa/inet.h>
#include <string.h>

namespace {

// Dval_set_gnrcbt and Dval_set_dvflags both mask around this bit, so it changes only through
// Dval_set_basetype, Dval_set_generic or a rewrite of the whole word.
const uint32_t GENERIC_BIT = 1u << 23;

DVAL dvalues[MAX_TMP_DVALS];
// Index of the next free slot in dvalues, from 0 to MAX_TMP_DVALS; at the upper end Dval_tmpcopy
// stops until Dval_tmpclear is called.
int dval_nexttmp;
DVAL cretmp_dval;

// The word_of overloads turn each accepted pointer type into a full payload word, and the
// pointer's type picks the union member. A null argument gives an all-zero word.
DVAL_WORD word_of(const int32_t *i)
{
    DVAL_WORD w;
    // An int or a float covers only four bytes of the union, so the rest must be cleared here or
    // records with equal values could differ byte for byte.
    memset(&w, 0, sizeof w);
    if (i)
        w.ival = *i;
    return w;
}

DVAL_WORD word_of(const float *f)
{
    DVAL_WORD w;
    memset(&w, 0, sizeof w);
    if (f)
        w.fval = *f;
    return w;
}

DVAL_WORD word_of(void *const *p)
{
    DVAL_WORD w;
    memset(&w, 0, sizeof w);
    w.pval = p ? *p : nullptr;
    return w;
}

DVAL_WORD word_of(const DVAL_WORD *p)
{
    DVAL_WORD w;
    memset(&w, 0, sizeof w);
    if (p)
        w = *p;
    return w;
}

// Common end of the Dval_fill, Dval_cretmp and Dval_create overloads. BT_INTEGER with DVF_INIT
// gives word0 0x01010000, and BT_GENERIC with no flags gives 0x11800000.
int fill(DVAL *dval, int bt, int flags, int utlval, DVAL_WORD w)
{
    SDL_ASSERT(dval != nullptr);
    // The setters below keep the bits they don't own, so old contents must go first; no setter
    // ever clears bits 15-0.
    dval->word0 = 0;
    Dval_set_basetype(dval, bt);
    Dval_set_dvflags(dval, flags);
    Dval_set_utlval(dval, utlval);
    dval->ptrval = w;
    return 1;
}

// Builds the record on the stack and lets Mtx_copy place it in context mtx. That context holds the
// record itself, while utlval names the owner of the payload; the two may differ.
DVAL *create(int mtx, int bt, int flags, int utlval, DVAL_WORD w)
{
    DVAL tmp;
    memset(&tmp, 0, sizeof tmp);
    fill(&tmp, bt, flags, utlval, w);
    return static_cast<DVAL *>(Mtx_copy(mtx, &tmp, (long)sizeof tmp));
}

const char *bt_name(const DVAL *dval)
{
    int bt = Dval_get_gnrcbt(dval);
    // The byte can hold up to 255 but type_names ends at BT_LAST, so larger values print as "?"
    // and a dump of a damaged record can go on, where Decl_btname would stop.
    return bt <= BT_LAST ? type_names[bt] : "?";
}

const char *generic_prefix(const DVAL *dval)
{
    return Dval_get_generic(dval) ? "generic " : "";
}

// Converts in place, and nothing in the record tells which order it is in, so each conversion must
// be paired with its opposite. Until converted back to host order, the accessors can misread the
// fields.
void swap_record(DVAL *d, bool to_host)
{
    if (to_host) {
        d->word0 = ntohl(d->word0);
        d->utlval = (int32_t)ntohl((uint32_t)d->utlval);
        // Only the 32 bits seen through ival are swapped, which suits int and float payloads alike
        // because the bits are moved without being interpreted.
        d->ptrval.ival = (int32_t)ntohl((uint32_t)d->ptrval.ival);
    } else {
        d->word0 = htonl(d->word0);
        d->utlval = (int32_t)htonl((uint32_t)d->utlval);
        d->ptrval.ival = (int32_t)htonl((uint32_t)d->ptrval.ival);
    }
}

int convert(DVAL_SEGMENT *seg, bool to_host)
{
    SDL_ASSERT(seg != nullptr);
    char *p = reinterpret_cast<char *>(seg->dvals);
    // Steps by the segment's stride in bytes, not by sizeof(DVAL), so records may be embedded in
    // larger elements. A count of zero or less converts nothing.
    for (int i = 0; i < seg->count; i++, p += seg->stride)
        swap_record(reinterpret_cast<DVAL *>(p), to_host);
    return 1;
}

void dump_line(const DVAL *d, unsigned index, FILE *stream)
{
    fprintf(stream, "    dval(0x%x): bt = %s%-8s uval = 0x%lx flags = %s", index,
            generic_prefix(d), bt_name(d), (unsigned long)(uint32_t)d->utlval, dval_flagstr(d));
    fprintf(stream, " ptrval = 0x%-8jx\n", (uintmax_t)(uintptr_t)d->ptrval.pval);
}

} // namespace

DVAL *Dval_create(int mtx, int bt, int flags, int utlval, const DVAL_WORD *p) { return create(mtx, bt, flags, utlval, word_of(p)); }
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, const int32_t *p) { return create(mtx, bt, flags, utlval, word_of(p)); }
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, const float *p) { return create(mtx, bt, flags, utlval, word_of(p)); }
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, void *const *p) { return create(mtx, bt, flags, utlval, word_of(p)); }

int Dval_fill(DVAL *d, int bt, int flags, int utlval, const DVAL_WORD *p) { return fill(d, bt, flags, utlval, word_of(p)); }
int Dval_fill(DVAL *d, int bt, int flags, int utlval, const int32_t *p) { return fill(d, bt, flags, utlval, word_of(p)); }
int Dval_fill(DVAL *d, int bt, int flags, int utlval, const float *p) { return fill(d, bt, flags, utlval, word_of(p)); }
int Dval_fill(DVAL *d, int bt, int flags, int utlval, void *const *p) { return fill(d, bt, flags, utlval, word_of(p)); }

DVAL *Dval_cretmp(int bt, int flags, int utlval, const DVAL_WORD *p) { fill(&cretmp_dval, bt, flags, utlval, word_of(p)); return &cretmp_dval; }
DVAL *Dval_cretmp(int bt, int flags, int utlval, const int32_t *p) { fill(&cretmp_dval, bt, flags, utlval, word_of(p)); return &cretmp_dval; }
DVAL *Dval_cretmp(int bt, int flags, int utlval, const float *p) { fill(&cretmp_dval, bt, flags, utlval, word_of(p)); return &cretmp_dval; }
DVAL *Dval_cretmp(int bt, int flags, int utlval, void *const *p) { fill(&cretmp_dval, bt, flags, utlval, word_of(p)); return &cretmp_dval; }

DVAL *Dval_tmpcopy(const DVAL *dval)
{
    // Checked before the slot is taken: ten copies fill slots 0 to 9, and the eleventh without a
    // Dval_tmpclear fails here.
    SDL_ASSERT(dval_nexttmp < MAX_TMP_DVALS);
    DVAL *d = &dvalues[dval_nexttmp++];
    *d = *dval;
    return d;
}

// Only the index is reset. Pointers handed out earlier still point into dvalues, but later
// Dval_tmpcopy calls overwrite what they show, starting with slot 0.
void Dval_tmpclear(void)
{
    dval_nexttmp = 0;
}

int Dval_copy(const DVAL *dval1, DVAL *dval2)
{
    SDL_ASSERT(dval1 != nullptr && dval2 != nullptr);   /* !nil(dval1) && !nil(dval2) */
    *dval2 = *dval1;
    return 1;
}

int Dval_copymult(const DVAL *dval1, DVAL *dval2, int n)
{
    SDL_ASSERT(dval1 != nullptr && dval2 != nullptr);
    // The test keeps a negative n from becoming a huge size_t; memmove lets source and target
    // overlap, as when records shift within one array.
    if (n > 0)
        memmove(dval2, dval1, (size_t)n * sizeof(DVAL));
    return 1;
}

// The generic bit hides the basetype byte. An integer record given Dval_set_generic(d, 1) reads as
// 15 here but still as 1 from Dval_get_gnrcbt.
int Dval_get_basetype(const DVAL *dval)
{
    if (dval->word0 & GENERIC_BIT)
        return BT_GENERIC;
    return (int)(dval->word0 >> 24);
}

int Dval_get_gnrcbt(const DVAL *dval) { return (int)(dval->word0 >> 24); }
int Dval_get_generic(const DVAL *dval) { return (dval->word0 & GENERIC_BIT) ? 1 : 0; }
int Dval_get_dvflags(const DVAL *dval) { return (int)((dval->word0 >> 16) & 0x7f); }
int Dval_get_utlval(const DVAL *dval) { return dval->utlval; }
DVAL_WORD Dval_get_ptrval(const DVAL *dval) { return dval->ptrval; }
int32_t Dval_get_int(const DVAL *dval) { return dval->ptrval.ival; }
float Dval_get_float(const DVAL *dval) { return dval->ptrval.fval; }
void *Dval_get_ptr(const DVAL *dval) { return dval->ptrval.pval; }

int Dval_set_basetype(DVAL *dval, int bt)
{
    if (bt == BT_GENERIC) {
        // A generic record carries void in its byte, so Dval_get_gnrcbt returns 17 for it and the
        // dumps print "generic void".
        Dval_set_gnrcbt(dval, BT_VOID);
        dval->word0 |= GENERIC_BIT;
    } else {
        Dval_set_gnrcbt(dval, bt);
        // Needed when a record is retyped: a generic bit left set would make Dval_get_basetype go
        // on returning 15.
        dval->word0 &= ~GENERIC_BIT;
    }
    return 1;
}

int Dval_set_gnrcbt(DVAL *dval, int bt)
{
    dval->word0 = (dval->word0 & 0x00ffffffu) | ((uint32_t)(bt & 0xff) << 24);
    return 1;
}

// Looks at bit 0 of flag only, so 2 clears the generic bit. The basetype byte stays as it was,
// unlike with Dval_set_basetype.
int Dval_set_generic(DVAL *dval, int flag)
{
    if (flag & 1)
        dval->word0 |= GENERIC_BIT;
    else
        dval->word0 &= ~GENERIC_BIT;
    return 1;
}

int Dval_set_dvflags(DVAL *dval, int flags)
{
    // Replaces all seven flags rather than adding to them; to add one, combine it with
    // Dval_get_dvflags first.
    dval->word0 = (dval->word0 & ~(0x7fu << 16)) | ((uint32_t)(flags & 0x7f) << 16);
    return 1;
}

int Dval_set_utlval(DVAL *dval, int mtx)
{
    SDL_ASSERT(mtx >= 0);   /* (utlval - (utlval & LONG_MAX)) == 0 */
    dval->utlval = mtx;
    return 1;
}

int Dval_set_ptrval(DVAL *d, const DVAL_WORD *p) { d->ptrval = word_of(p); return 1; }
int Dval_set_ptrval(DVAL *d, const int32_t *p) { d->ptrval = word_of(p); return 1; }
int Dval_set_ptrval(DVAL *d, const float *p) { d->ptrval = word_of(p); return 1; }
int Dval_set_ptrval(DVAL *d, void *const *p) { d->ptrval = word_of(p); return 1; }
int Dval_set_int(DVAL *d, int32_t v) { d->ptrval = word_of(&v); return 1; }
int Dval_set_float(DVAL *d, float v) { d->ptrval = word_of(&v); return 1; }
// The address of v has type void **, which selects the pointer overload of word_of, so the pointer
// itself is stored and not what it points to.
int Dval_set_ptr(DVAL *d, void *v) { d->ptrval = word_of(&v); return 1; }

// Steps by sizeof(DVAL) and checks no bounds; records in a segment with another stride need the
// byte arithmetic used in Dval_dumpone.
DVAL *Dval_reldval(DVAL *base, int i)
{
    return base + i;
}

int Dval_sizeof(void)
{
    return (int)sizeof(DVAL);
}

int Dval_ntoh(DVAL_SEGMENT *segment)
{
    return convert(segment, true);
}

int Dval_hton(DVAL_SEGMENT *segment)
{
    return convert(segment, false);
}

int Dval_dump(const DVAL_SEGMENT *segment, FILE *stream)
{
    fprintf(stream, "  Dump of DVAL segment (%d):\n", segment->id);
    const char *p = reinterpret_cast<const char *>(segment->dvals);
    for (int i = 0; i < segment->count; i++, p += segment->stride)
        dump_line(reinterpret_cast<const DVAL *>(p), (unsigned)i, stream);
    return 1;
}

int Dval_dumpone(const DVAL_SEGMENT *segment, unsigned reladdr, FILE *stream)
{
    // Only the low 16 bits of reladdr select the record: 0x20003 means index 3. An index at or
    // past count prints nothing and returns 0.
    unsigned index = reladdr & 0xffffu;
    if ((int)index >= segment->count)
        return 0;
    const char *p = reinterpret_cast<const char *>(segment->dvals) + (size_t)index * (size_t)segment->stride;
    dump_line(reinterpret_cast<const DVAL *>(p), index, stream);
    return 1;
}

int Dval_dumpaddr(const DVAL *dval, int level, FILE *stream)
{
    int mtx = dval->utlval;
    // The parent is looked up only for an open context; otherwise MTXID_BAD is printed in its
    // place.
    int parent = Mtx_is_open(mtx) ? Mtx_parent(mtx) : MTXID_BAD;
    fprintf(stream, "%*s dval(%p): bt = %s%-8s mtx = %ld (%ld) flags = %s", 2 * level, "",
            (const void *)dval, generic_prefix(dval), bt_name(dval), (long)mtx, (long)parent,
            dval_flagstr(dval));
    fprintf(stream, " ptrval = 0x%jx\n", (uintmax_t)(uintptr_t)dval->ptrval.pval);
    return 1;
}

const char *dval_flagstr(const DVAL *dval)
{
    // All four names take 20 characters plus the terminator, so 32 bytes suffice; a further flag
    // name must still fit. Each name leaves a trailing blank.
    static char buf[32];
    int f = Dval_get_dvflags(dval);
    buf[0] = '\0';
    if (f & DVF_INIT) strcat(buf, "INIT ");
    if (f & DVF_ABSP) strcat(buf, "ABSP ");
    if (f & DVF_RELP) strcat(buf, "RELP ");
    if (f & DVF_SINX) strcat(buf, "SINX ");
    if (buf[0] == '\0')
        strcpy(buf, "(none)");
    return buf;
}
