/*
 * htbl - string hash table with linear hashing.
 *
 * Buckets live in segments of 32 heads; a directory of 32 segment pointers
 * allows up to 1024 buckets.  The table starts with 32 buckets (one
 * segment) and splits one bucket, the one the split pointer p names, each
 * time an insertion takes the load above 5 keys per bucket.  The header,
 * segments and traversal cursors live in the table's own context; the
 * entries (each with its key copied right behind it) in an entry context
 * below it, so a clear is one context close.
 */
#include "htbl.h"
#include "mtx.h"
#include "sdl.h"

#include <string.h>

namespace {

// Maps string keys to integer values, growing one bucket at a time so that no single insertion
// rehashes the whole table. Insert, fetch and delete check the table's signature and go through
// hsearch, which hashes the key, picks the bucket and walks its chain; an insertion may then call
// expand_table. Bucket choice depends on p and maxp, so growth must update both before it relinks
// entries. Cursors from Htbl_traverse keep a pointer to the entry due next, so removing that entry
// or clearing the table during a walk leaves them dangling.
struct HENTRY {
    char *key;
    uintptr_t value;
    HENTRY *next;
};

struct HTBL_SEGMENT {
    HENTRY *heads[HTBL_SEGMENT_SIZE];
};

enum Action { FIND, ENTER, REMOVE };

} // namespace

struct HTBL {
    int own_mtx;
    int entry_mtx;
    // Buckets below p are already split in the current round. Between calls p < maxp and buckets
    // == maxp + p hold, and maxp is a power of two because bucket_of uses it as a mask.
    uint32_t p;
    uint32_t maxp;
    int keys;
    int buckets;
    uint16_t segments;
    HTBL_SEGMENT *directory[HTBL_DIRECTORY_SIZE];
    uint32_t signature;
};

// next holds the entry to hand out on the coming call, or null when the search must move on from
// cur_bucket.
struct htbl_tv {
    uint16_t cur_seg;
    uint16_t cur_bucket;
    HENTRY *next;
    HTBL *htbl;
    uint32_t signature;
};

namespace {

void check(const HTBL *htbl)
{
    SDL_ASSERT(htbl != nullptr);
    SDL_ASSERT(htbl->signature == HTBL_SIGNATURE);   /* htbl->signature == HTBL_SIGNATURE */
}

// Buckets already split need one more hash bit. With maxp 32 and p 3, hash 37 gives 5 and stays
// there, while hash 34 gives 2, which is below p, so the wider mask sends it to 34.
uint32_t bucket_of(const HTBL *h, uint32_t hash)
{
    uint32_t b = hash & (h->maxp - 1);
    if (b < h->p)
        b = hash & (2 * h->maxp - 1);
    return b;
}

HENTRY **head_of(HTBL *h, uint32_t bucket)
{
    HTBL_SEGMENT *seg = h->directory[bucket / HTBL_SEGMENT_SIZE];
    SDL_ASSERT(seg != nullptr);   /* current_segment != NIL(HTBL_SEGMENT) */
    return &seg->heads[bucket % HTBL_SEGMENT_SIZE];
}

HTBL_SEGMENT *new_segment(int mtx)
{
    HTBL_SEGMENT *s = static_cast<HTBL_SEGMENT *>(Mtx_alloc(mtx, sizeof(HTBL_SEGMENT)));
    if (s != nullptr)
        memset(s, 0, sizeof *s);
    return s;
}

int open_entry_ctx(HTBL *h)
{
    int e = Mtx_open(__FILE__, __LINE__);
    if (e == MTXID_BAD)
        return 0;
    Mtx_attach(h->own_mtx, e);
    h->entry_mtx = e;
    return 1;
}

void expand_table(HTBL *h)
{
    // At the limit the table keeps accepting keys; the chains just get longer.
    if (h->buckets >= HTBL_MAX_BUCKETS)
        return;
    uint32_t newb = (uint32_t)h->buckets;
    if (newb % HTBL_SEGMENT_SIZE == 0) {
        HTBL_SEGMENT *s = new_segment(h->own_mtx);
        // Nothing has changed yet, so the table stays consistent, and a later insertion above the
        // load limit tries again.
        if (s == nullptr)
            return;
        h->directory[newb / HTBL_SEGMENT_SIZE] = s;
        h->segments++;
    }
    uint32_t old = h->p;
    h->p++;
    // Every bucket of this round has been split, so the mask doubles and splitting restarts at
    // bucket 0.
    if (h->p == h->maxp) {
        h->maxp *= 2;
        h->p = 0;
    }
    h->buckets++;
    HENTRY **from = head_of(h, old);
    HENTRY **to = head_of(h, newb);
    while (*to != nullptr)
        to = &(*to)->next;
    while (*from != nullptr) {
        HENTRY *e = *from;
        // Entries either stay or move to the new bucket. In the first split, of bucket 0, hash 64
        // stays while hash 96 moves to bucket 32.
        if (bucket_of(h, htbl_hash(e->key)) == newb) {
            *from = e->next;
            e->next = nullptr;
            *to = e;
            to = &e->next;
        } else {
            from = &e->next;
        }
    }
}

HENTRY *hsearch(HTBL *h, const char *key, Action action, uintptr_t value, bool *ok)
{
    *ok = true;
    // link addresses the pointer that leads to the entry, so appending and unlinking need no
    // special case for the chain head.
    HENTRY **link = head_of(h, bucket_of(h, htbl_hash(key)));
    while (*link != nullptr && strcmp((*link)->key, key) != 0)
        link = &(*link)->next;
    HENTRY *e = *link;
    switch (action) {
    case FIND:
        return e;
    case ENTER: {
        if (e != nullptr) {
            // A duplicate key only has its value replaced; the key copy and the count stay as they
            // are.
            e->value = value;
            return e;
        }
        size_t klen = strlen(key);
        e = static_cast<HENTRY *>(Mtx_alloc(h->entry_mtx, sizeof(HENTRY) + klen + 1));
        if (e == nullptr) {
            *ok = false;
            return nullptr;
        }
        e->key = reinterpret_cast<char *>(e + 1);
        memcpy(e->key, key, klen + 1);
        e->value = value;
        e->next = nullptr;
        *link = e;
        h->keys++;
        // With 32 buckets, 160 keys are exactly 5.0 and do not split; the 161st does. A failed
        // expansion does not fail the insertion.
        if ((double)h->keys / (double)h->buckets > 5.0)
            expand_table(h);
        return e;
    }
    case REMOVE:
        if (e != nullptr) {
            *link = e->next;
            Mtx_free(h->entry_mtx, e);
            h->keys--;
        }
        // After a removal this pointer refers to freed memory and may only be compared with null.
        return e;
    }
    Sdl_assert_fail("FALSE", __FILE__, __LINE__);
}

} // namespace

// Unsigned arithmetic wraps modulo 2^32 before the final reduction. For "AB": 'A' gives 33, then
// 33 * 37 = 1221, xor 34 = 1255.
uint32_t htbl_hash(const char *key)
{
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++)
        h = (h * 37u) ^ (uint32_t)(*p - 32u);
    return h % 1048583u;
}

HTBL *Htbl_create(int parent)
{
    int own = Mtx_open(__FILE__, __LINE__);
    if (own == MTXID_BAD)
        return HTBLID_BAD;
    // Closing the parent context then closes the table with it.
    if (parent != MTXID_BAD)
        Mtx_attach(parent, own);
    HTBL *h = static_cast<HTBL *>(Mtx_alloc(own, sizeof(HTBL)));
    if (h == nullptr) {
        Mtx_close(own);
        return HTBLID_BAD;
    }
    memset(h, 0, sizeof *h);
    h->own_mtx = own;
    h->p = 0;
    h->maxp = HTBL_SEGMENT_SIZE;
    h->buckets = HTBL_SEGMENT_SIZE;
    h->directory[0] = new_segment(own);
    if (h->directory[0] == nullptr || !open_entry_ctx(h)) {
        Mtx_close(own);
        return HTBLID_BAD;
    }
    h->segments = 1;
    h->signature = HTBL_SIGNATURE;
    return h;
}

int Htbl_insert(HTBL *table, const char *key, uintptr_t value)
{
    check(table);
    bool ok;
    hsearch(table, key, ENTER, value, &ok);
    return ok ? 1 : 0;
}

// A missing key and a stored value of 0 both return 0.
uintptr_t Htbl_fetch(HTBL *table, const char *key)
{
    check(table);
    bool ok;
    HENTRY *e = hsearch(table, key, FIND, 0, &ok);
    return e ? e->value : 0;
}

int Htbl_delete(HTBL *table, const char *key)
{
    check(table);
    bool ok;
    return hsearch(table, key, REMOVE, 0, &ok) != nullptr ? 1 : 0;
}

// The bucket count, p and maxp survive a clear, so a grown table stays grown. On a 0 result the
// table itself is gone and the handle must not be used again.
int Htbl_clear(HTBL *table)
{
    check(table);
    Mtx_close(table->entry_mtx);
    table->entry_mtx = MTXID_BAD;
    // The heads still point at entries freed with the entry context.
    for (int s = 0; s < HTBL_DIRECTORY_SIZE; s++)
        if (table->directory[s] != nullptr)
            memset(table->directory[s]->heads, 0, sizeof table->directory[s]->heads);
    table->keys = 0;
    if (!open_entry_ctx(table)) {
        table->signature = 0;
        Mtx_close(table->own_mtx);
        return 0;
    }
    return 1;
}

// The entry context is a child of own_mtx, so one close releases entries, segments, open cursors
// and the header.
int Htbl_free(HTBL *table)
{
    check(table);
    table->signature = 0;
    Mtx_close(table->own_mtx);
    return 1;
}

htbl_tv *Htbl_traverse(HTBL *table)
{
    check(table);
    htbl_tv *tv = static_cast<htbl_tv *>(Mtx_alloc(table->own_mtx, sizeof(htbl_tv)));
    if (tv == nullptr)
        return nullptr;
    tv->cur_seg = 0;
    tv->cur_bucket = 0;
    tv->next = table->directory[0]->heads[0];
    tv->htbl = table;
    tv->signature = HTBL_SIGNATURE;
    return tv;
}

// Returning 0 also frees the cursor, so neither this function nor Htbl_end_traverse may be called
// on it afterwards. The key handed out points into the entry and lasts only as long as the entry
// does.
int Htbl_next(htbl_tv *tv, const char **key, uintptr_t *value)
{
    SDL_ASSERT(tv != nullptr && tv->signature == HTBL_SIGNATURE);   /* htbl_tv->signature == HTBL_SIGNATURE */
    HTBL *h = tv->htbl;
    SDL_ASSERT(h->signature == HTBL_SIGNATURE);   /* htbl_tv->htbl->signature == HTBL_SIGNATURE */
    while (tv->next == nullptr) {
        tv->cur_bucket++;
        if (tv->cur_bucket >= HTBL_SEGMENT_SIZE) {
            tv->cur_bucket = 0;
            tv->cur_seg++;
            if (tv->cur_seg >= h->segments) {
                tv->signature = 0;
                Mtx_free(h->own_mtx, tv);
                return 0;
            }
            SDL_ASSERT(h->directory[tv->cur_seg] != nullptr);
        }
        tv->next = h->directory[tv->cur_seg]->heads[tv->cur_bucket];
    }
    HENTRY *e = tv->next;
    if (key)
        *key = e->key;
    if (value)
        *value = e->value;
    // Stepping ahead now lets the caller delete the entry just returned without breaking the walk.
    tv->next = e->next;
    return 1;
}

// Meant for leaving a walk early, before Htbl_next has returned 0.
int Htbl_end_traverse(htbl_tv *tv)
{
    SDL_ASSERT(tv != nullptr && tv->signature == HTBL_SIGNATURE);
    SDL_ASSERT(tv->htbl->signature == HTBL_SIGNATURE);
    tv->signature = 0;
    Mtx_free(tv->htbl->own_mtx, tv);
    return 1;
}

int Htbl_stats(HTBL *table, HTBL_STATS *stats)
{
    check(table);
    stats->keys = table->keys;
    stats->buckets = table->buckets;
    stats->p = table->p;
    stats->maxp = table->maxp;
    stats->segments = table->segments;
    return 1;
}

int htbl_bucket(HTBL *table, const char *key)
{
    check(table);
    return (int)bucket_of(table, htbl_hash(key));
}
