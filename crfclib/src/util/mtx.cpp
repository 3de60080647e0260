/*
 * mtx - numbered memory contexts.
 *
 * The context table is one growable array of entries indexed by context id.
 * Two lists thread through the entries by their next/prev links: the open
 * contexts (newest first) and the entries of closed contexts (last closed
 * first, so the id closed last is reused first).  Each entry owns an array
 * of the block pointers it holds, in no particular order; freeing fills the
 * hole with the last slot.  Parent, first-child and sibling links make the
 * trees that clearing and closing walk.
 *
 * Every malloc and realloc of a block, a block array or the table goes
 * through the out-of-memory retry protocol (mtx_try_alloc) and through the
 * test hook that can make the n-th attempt fail.
 *
 * Broken calls (an id that is not open, a block the context does not own,
 * attaching a context below itself) stop the process: "Assertion failed:
 * file %s, line %d\n" on standard error, then abort, in every build.
 */
#include "mtx.h"
#include "estack.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct MtxEntry {
    void **blocks;      /* block pointers owned; null until the first allocation */
    int capacity;       /* slots in blocks */
    int count;          /* blocks held */
    int next;           /* link in the open list or the free list */
    int prev;
    int parent;
    int child;          /* most recently attached child */
    int sibling;        /* next child of the same parent */
    const char *file;   /* opener's source file */
    int line;           /* opener's line */
    bool open;
};

MtxEntry *mtx_arr;       /* the context table */
int num_mtx;             /* entries allocated */
int high_inx;            /* entries ever handed out */
int mtx_alist = MTXID_BAD;
int mtx_flist = MTXID_BAD;

int (*err_hndlr)(void);
int first_try;

int *close_list;
int list_size;

/* Allocator test hook. */
long attempts;
long fail_from;          /* 0: off */
long fail_until;         /* first attempt that succeeds again; -1: never */

const int KEEP_SLOTS = 41;  /* block arrays up to this size survive a clear */

[[noreturn]] void mtx_fail(int line)
{
    fprintf(stderr, "Assertion failed: file %s, line %d\n", __FILE__, line);
    fflush(stderr);
    abort();
}

#define MTX_CHECK(e) ((e) ? (void)0 : mtx_fail(__LINE__))

bool hook_fails()
{
    ++attempts;
    if (fail_from == 0 || attempts < fail_from)
        return false;
    return fail_until < 0 || attempts < fail_until;
}

void *attempt(void *old, size_t size)
{
    if (hook_fails())
        return nullptr;
    return old ? realloc(old, size) : malloc(size);
}

/* malloc (old null) or realloc through the retry protocol. */
void *mtx_try_alloc(void *old, size_t size)
{
    if (size == 0)
        size = 1;
    void *p = attempt(old, size);
    if (p)
        return p;
    first_try = 1;
    for (;;) {
        if (err_hndlr == nullptr) {
            fputs("Out of memory\n", stderr);
            estk_push(ESTK_SEVERE, __FILE__, __LINE__, 0, 101, (const char *)nullptr);
            estk_flush(0);
            return nullptr;
        }
        if (err_hndlr() == 0)
            return nullptr;
        first_try = 0;
        p = attempt(old, size);
        if (p)
            return p;
    }
}

MtxEntry *entry(int id)
{
    MTX_CHECK(id >= 0 && id < high_inx && mtx_arr[id].open);
    return &mtx_arr[id];
}

/* Makes room for one more block pointer; false when it cannot.  The entry
 * is looked up again after each allocation: an out-of-memory handler may
 * open contexts and so move the table. */
bool grow_blocks(int id)
{
    if (mtx_arr[id].blocks == nullptr) {
        void *b = mtx_try_alloc(nullptr, 4 * sizeof(void *));
        if (b == nullptr)
            return false;
        MtxEntry *e = &mtx_arr[id];
        e->blocks = static_cast<void **>(b);
        e->capacity = 4;
        e->count = 0;
        return true;
    }
    if (mtx_arr[id].count < mtx_arr[id].capacity)
        return true;
    int ncap = mtx_arr[id].capacity + mtx_arr[id].capacity / 2;
    void *b = mtx_try_alloc(mtx_arr[id].blocks, (size_t)ncap * sizeof(void *));
    if (b == nullptr) {
        estk_push(ESTK_SEVERE, __FILE__, __LINE__, 0, 101, (const char *)nullptr);
        estk_flush(0);
        return false;
    }
    MtxEntry *e = &mtx_arr[id];
    e->blocks = static_cast<void **>(b);
    e->capacity = ncap;
    return true;
}

/* Slot of block in the context, searched from the newest; stops the process
 * when the context does not own it. */
int find_slot(MtxEntry *e, const void *block)
{
    for (int i = e->count - 1; i >= 0; i--)
        if (e->blocks[i] == block)
            return i;
    mtx_fail(__LINE__);
}

void remove_slot(MtxEntry *e, int slot)
{
    e->count--;
    e->blocks[slot] = e->blocks[e->count];
}

void list_unlink(int *head, int id)
{
    MtxEntry *e = &mtx_arr[id];
    if (e->prev != MTXID_BAD)
        mtx_arr[e->prev].next = e->next;
    else
        *head = e->next;
    if (e->next != MTXID_BAD)
        mtx_arr[e->next].prev = e->prev;
    e->next = e->prev = MTXID_BAD;
}

void list_push(int *head, int id)
{
    MtxEntry *e = &mtx_arr[id];
    e->prev = MTXID_BAD;
    e->next = *head;
    if (*head != MTXID_BAD)
        mtx_arr[*head].prev = id;
    *head = id;
}

void detach(int id)
{
    MtxEntry *e = &mtx_arr[id];
    if (e->parent == MTXID_BAD)
        return;
    MtxEntry *p = entry(e->parent);
    if (p->child == id) {
        p->child = e->sibling;
    } else {
        int c = p->child;
        while (c != MTXID_BAD && mtx_arr[c].sibling != id)
            c = mtx_arr[c].sibling;
        MTX_CHECK(c != MTXID_BAD);   /* FALSE: the parent does not list it */
        mtx_arr[c].sibling = e->sibling;
    }
    e->parent = MTXID_BAD;
    e->sibling = MTXID_BAD;
}

void close_list_put(int n, int id)
{
    if (close_list == nullptr || list_size - n < 2) {
        int nsize = close_list == nullptr ? 128 : list_size * 2;
        int *nl = static_cast<int *>(realloc(close_list, (size_t)nsize * sizeof(int)));
        MTX_CHECK(nl != nullptr);    /* !nil(close_list) */
        close_list = nl;
        list_size = nsize;
    }
    close_list[n] = id;
}

int clear_or_close(int id, bool close_mode)
{
    MtxEntry *root = entry(id);
    if (close_mode)
        detach(id);

    /* The subtree in pre-order; the root's siblings are not part of it. */
    int n = 0;
    int cur = id;
    for (;;) {
        close_list_put(n++, cur);
        if (mtx_arr[cur].child != MTXID_BAD) {
            cur = mtx_arr[cur].child;
            continue;
        }
        while (cur != id && mtx_arr[cur].sibling == MTXID_BAD)
            cur = mtx_arr[cur].parent;
        if (cur == id)
            break;
        cur = mtx_arr[cur].sibling;
    }
    close_list_put(n, MTXID_BAD);

    for (int i = 0; i < n; i++) {
        int c = close_list[i];
        MtxEntry *e = &mtx_arr[c];
        for (int s = 0; s < e->count; s++)
            free(e->blocks[s]);
        e->count = 0;
        if (e->capacity > KEEP_SLOTS) {
            free(e->blocks);
            e->blocks = nullptr;
            e->capacity = 0;
        }
        if (c == id && !close_mode)
            continue;
        list_unlink(&mtx_alist, c);
        list_push(&mtx_flist, c);
        e->open = false;
    }
    if (!close_mode)
        root->child = MTXID_BAD;
    return 1;
}

} // namespace

int Mtx_open(const char *file, int line)
{
    if (mtx_arr == nullptr) {
        void *t = mtx_try_alloc(nullptr, 32 * sizeof(MtxEntry));
        if (t == nullptr)
            return MTXID_BAD;
        mtx_arr = static_cast<MtxEntry *>(t);
        num_mtx = 32;
    }
    int id;
    if (mtx_flist != MTXID_BAD) {
        id = mtx_flist;
        list_unlink(&mtx_flist, id);
    } else {
        if (high_inx >= num_mtx) {
            long n = (long)num_mtx + num_mtx / 2;
            if (n > 0x7fffffff)
                n = 0x7fffffff;
            void *t = mtx_try_alloc(mtx_arr, (size_t)n * sizeof(MtxEntry));
            if (t == nullptr)
                return MTXID_BAD;
            mtx_arr = static_cast<MtxEntry *>(t);
            num_mtx = (int)n;
        }
        id = high_inx++;
        mtx_arr[id].blocks = nullptr;
        mtx_arr[id].capacity = 0;
        if (high_inx == 0x7fffffff) {
            estk_push(ESTK_FATAL, __FILE__, __LINE__, 0, 100, (const char *)nullptr);
            estk_flush(0);
            mtx_fail(__LINE__);      /* FALSE */
        }
    }
    MtxEntry *e = &mtx_arr[id];
    e->count = 0;
    e->file = file;
    e->line = line;
    e->parent = e->child = e->sibling = MTXID_BAD;
    e->next = e->prev = MTXID_BAD;
    e->open = true;
    list_push(&mtx_alist, id);
    return id;
}

void *Mtx_alloc(int id, size_t size)
{
    entry(id);
    if (!grow_blocks(id))
        return nullptr;
    void *b = mtx_try_alloc(nullptr, size);
    if (b == nullptr)
        return nullptr;
    MtxEntry *e = entry(id);
    if (!grow_blocks(id)) {     /* a handler may have filled the array */
        free(b);
        return nullptr;
    }
    e = &mtx_arr[id];
    e->blocks[e->count++] = b;
    return b;
}

void *Mtx_realloc(int id, void *block, size_t size)
{
    MtxEntry *e = entry(id);
    find_slot(e, block);
    void *b = mtx_try_alloc(block, size);
    if (b == nullptr) {
        estk_push(ESTK_SEVERE, __FILE__, __LINE__, 0, 101, (const char *)nullptr);
        estk_flush(0);
        return nullptr;
    }
    e = entry(id);
    e->blocks[find_slot(e, block)] = b;   /* the old address names the slot */
    return b;
}

void *Mtx_copy(int id, const void *src, long size)
{
    MTX_CHECK(size > 0);
    void *b = Mtx_alloc(id, (size_t)size);
    if (b != nullptr)
        memcpy(b, src, (size_t)size);
    return b;
}

int Mtx_free(int id, void *block)
{
    MtxEntry *e = entry(id);
    int slot = find_slot(e, block);
    free(block);
    remove_slot(e, slot);
    return 1;
}

int Mtx_move(int dst, int src, void *block)
{
    MtxEntry *s = entry(src);
    entry(dst);
    find_slot(s, block);
    if (dst == src)
        return 1;
    if (!grow_blocks(dst))
        return 0;
    MtxEntry *d = &mtx_arr[dst];
    s = &mtx_arr[src];
    d->blocks[d->count++] = block;
    remove_slot(s, find_slot(s, block));
    return 1;
}

int Mtx_attach(int parent, int child)
{
    MtxEntry *p = entry(parent);
    MtxEntry *c = entry(child);
    if (parent == child)
        return 1;
    /* The parent must not lie in the child's own subtree. */
    for (int a = p->parent; a != MTXID_BAD; a = mtx_arr[a].parent)
        MTX_CHECK(a != child);
    detach(child);
    c->parent = parent;
    c->sibling = p->child;
    p->child = child;
    return 1;
}

int Mtx_parent(int id)
{
    if (id == MTXID_BAD)
        return MTXID_BAD;
    return entry(id)->parent;
}

int Mtx_clear(int id)
{
    return clear_or_close(id, false);
}

int Mtx_close(int id)
{
    return clear_or_close(id, true);
}

void Mtx_reg_hndlr(int (*handler)(void))
{
    err_hndlr = handler;
}

int Mtx_first_try(void)
{
    return first_try;
}

int Mtx_dump(int id, FILE *stream)
{
    (void)id;
    (void)stream;
    return 1;
}

int Mtx_is_open(int id)
{
    return id >= 0 && id < high_inx && mtx_arr[id].open;
}

int Mtx_block_count(int id)
{
    if (!Mtx_is_open(id))
        return -1;
    return mtx_arr[id].count;
}

int Mtx_block_capacity(int id)
{
    if (!Mtx_is_open(id))
        return -1;
    return mtx_arr[id].capacity;
}

int Mtx_table_size(void)
{
    return num_mtx;
}

void Mtx_fail_nth(long nth, long count)
{
    if (nth <= 0) {
        fail_from = 0;
        return;
    }
    fail_from = attempts + nth;
    if (count == 0)
        count = 1;
    fail_until = count < 0 ? -1 : fail_from + count;
}

long Mtx_alloc_attempts(void)
{
    return attempts;
}
