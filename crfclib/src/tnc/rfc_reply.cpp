/*
 * rfc_reply - the reply store: a waiter per awaited message id, holding
 * the replies that arrive for it, newest first, until the caller takes
 * them.  Replies for ids without a waiter are dropped.
 */
#include "rfc_int.h"

#include <string.h>

struct Rfc_repl {
    char address[RFC_ADDR_SIZE];
    long id;
    char *reply;
    int length;
    struct Rfc_repl *next;
    struct Rfc_repl *older;
};

static Rfc_repl *Rfc_first_repl = nullptr;

int rfc_repl_search(long id, const char *address, Rfc_repl **waiter, Rfc_repl **previous)
{
    (void)address;   /* waiters are found by id alone */
    Rfc_repl *prev = nullptr;
    for (Rfc_repl *r = Rfc_first_repl; r != nullptr; prev = r, r = r->next)
        if (r->id == id) {
            *waiter = r;
            if (previous)
                *previous = prev;
            return 1;
        }
    return 0;
}

int rfc_allow_replies(const char *address, long id)
{
    Rfc_repl *r = (Rfc_repl *)Mtx_alloc(Rfc_mtxid, sizeof(Rfc_repl));
    if (r == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    memset(r, 0, sizeof *r);
    rfc_set_text(r->address, sizeof r->address, address ? address : "");
    r->id = id;
    r->next = Rfc_first_repl;
    Rfc_first_repl = r;
    return 1;
}

int rfc_save_reply(long id, const char *sender, const char *frame, int length)
{
    (void)sender;
    Rfc_repl *w;
    if (!rfc_repl_search(id, nullptr, &w, nullptr))
        return 1;
    if (w->reply != nullptr) {
        Rfc_repl *old = (Rfc_repl *)Mtx_alloc(Rfc_mtxid, sizeof(Rfc_repl));
        if (old == nullptr) {
            RFC_ERR(6529);
            return 0;
        }
        *old = *w;
        old->next = nullptr;
        w->older = old;
        w->reply = nullptr;
        w->length = 0;
    }
    char *copy = (char *)Mtx_alloc(Rfc_mtxid, (size_t)length + 1);
    if (copy == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    memcpy(copy, frame, length);
    copy[length] = '\0';
    w->reply = copy;
    w->length = length;
    return 1;
}

int rfc_count_replies(const char *address, long id)
{
    Rfc_repl *w;
    if (!rfc_repl_search(id, address, &w, nullptr))
        return 0;
    int n = 0;
    for (Rfc_repl *r = w; r != nullptr && r->reply != nullptr; r = r->older)
        n++;
    return n;
}

void rfc_check_replies(const char *address, long id, int *done)
{
    if (id != 0 && rfc_count_replies(address, id) > 0)
        *done = 1;
}

char *rfc_get_reply(const char *address, long id, int *length)
{
    Rfc_repl *w = nullptr, *prev = nullptr;
    rfc_repl_search(id, address, &w, &prev);
    SDL_ASSERT(!(w == nullptr));
    if (w->reply == nullptr)
        return nullptr;
    char *r = w->reply;
    if (length)
        *length = w->length;
    w->reply = nullptr;
    w->length = 0;
    if (w->older != nullptr) {
        Rfc_repl *o = w->older;
        w->reply = o->reply;
        w->length = o->length;
        w->older = o->older;
        Mtx_free(Rfc_mtxid, o);
    } else {
        if (prev)
            prev->next = w->next;
        else
            Rfc_first_repl = w->next;
        Mtx_free(Rfc_mtxid, w);
    }
    return r;
}

int rfc_delete_replies(const char *address, long id)
{
    Rfc_repl *w, *prev;
    if (!rfc_repl_search(id, address, &w, &prev))
        return 1;
    if (prev)
        prev->next = w->next;
    else
        Rfc_first_repl = w->next;
    while (w != nullptr) {
        Rfc_repl *o = w->older;
        if (w->reply)
            Mtx_free(Rfc_mtxid, w->reply);
        Mtx_free(Rfc_mtxid, w);
        w = o;
    }
    return 1;
}
