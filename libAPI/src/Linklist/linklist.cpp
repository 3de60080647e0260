/*
 * linklist.cpp - the named, doubly linked list with one cursor.
 *
 * Heads handed out by Linklist_Create are recorded in a registry of live
 * lists; a handle is valid only while it is recorded and its first word
 * holds the magic number, so a destroyed list's handle (or a stray pointer)
 * is refused with errno 17 without reading through it.
 */
#include "Linklist.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_set>

namespace {

// Guards the registry pointer and its set only. Nothing here locks a list's nodes or cursor, so
// threads that share one list must serialise their calls themselves.
std::mutex registry_mutex;
// Stays null until the first registry_add, which is why lookup and removal test it first.
std::unordered_set<const void *> *registry;   /* live heads */

bool registry_has(const void *p)
{
    std::lock_guard<std::mutex> g(registry_mutex);
    return registry != nullptr && registry->count(p) != 0;
}

// An allocation failure is turned into false here, so that no exception passes through
// Linklist_Create to its caller.
bool registry_add(const void *p)
{
    std::lock_guard<std::mutex> g(registry_mutex);
    try {
        if (registry == nullptr)
            registry = new std::unordered_set<const void *>;
        registry->insert(p);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void registry_remove(const void *p)
{
    std::lock_guard<std::mutex> g(registry_mutex);
    if (registry != nullptr)
        registry->erase(p);
}

// The order of the tests matters: the magic number is read last because reading it first would
// dereference a handle that may already be freed.
bool valid(const Linklist_t *list)
{
    return list != nullptr && registry_has(list) && list->magic == LINKLIST_MAGIC;
}

/* Appends a fresh node after the last one; an empty list's new node
 * becomes current. */
int append_node(Linklist_t *list, void *data, uint32_t owned, uint32_t size)
{
    // calloc leaves next null, so the node is already a proper tail before it is linked.
    Linklist_node_t *n = static_cast<Linklist_node_t *>(calloc(1, sizeof *n));
    if (n == nullptr) {
        errno = 12;
        return 0;
    }
    n->data = data;
    n->owned = owned;
    n->size = size;
    n->prev = list->last;
    if (list->last != nullptr)
        list->last->next = n;
    else
        list->first = n;
    list->last = n;
    // first equals n only if the list was empty. A null cursor in a non-empty list, as left by
    // removing the last element, therefore stays null.
    if (list->cursor == nullptr && list->first == n)
        list->cursor = n;
    return 1;
}

/* Inserts before the cursor.  Without a cursor in a non-empty list the node
 * goes after the last one and the cursor stays null. */
int insert_node(Linklist_t *list, void *data, uint32_t owned, uint32_t size)
{
    if (list->first == nullptr || list->cursor == nullptr) {
        // Must be read before append_node, which sets first.
        bool was_empty = list->first == nullptr;
        if (!append_node(list, data, owned, size))
            return 0;
        if (!was_empty)
            list->cursor = nullptr;
        return 1;
    }
    Linklist_node_t *n = static_cast<Linklist_node_t *>(calloc(1, sizeof *n));
    if (n == nullptr) {
        errno = 12;
        return 0;
    }
    // The cursor stays on its element, so repeated inserts keep their order: with the cursor on B
    // in A B, inserting X and then Y gives A X Y B.
    Linklist_node_t *at = list->cursor;
    n->data = data;
    n->owned = owned;
    n->size = size;
    n->next = at;
    n->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = n;
    else
        list->first = n;
    at->prev = n;
    return 1;
}

// Allocates at least one byte, so a null result means failure even for size 0. Null data with a
// non-zero size gives a zero-filled block.
void *make_copy(const void *data, unsigned size)
{
    void *c = calloc(1, size ? size : 1);
    if (c == nullptr)
        return nullptr;
    if (size && data != nullptr)
        memcpy(c, data, size);
    return c;
}

// Gives equality only, no ordering; that is enough because Linklist_Search tests just for 0.
int linklist_ComparePointer(const void *data, const void *key)
{
    return data == key ? 0 : 1;
}

// Both arguments must point to terminated text, so a list searched this way must not hold null
// elements.
int compare_string(const void *data, const void *key)
{
    return strcmp(static_cast<const char *>(data), static_cast<const char *>(key));
}

// A comparison function receives a single key pointer, so text and length travel together in this
// struct.
struct StringN {
    const char *text;
    unsigned n;
};

int compare_string_n(const void *data, const void *key)
{
    const StringN *k = static_cast<const StringN *>(key);
    // strncmp with length 0 returns 0 and would match every element; returning 1 makes an empty
    // prefix match none. With text "abc" and n 2, the element "abX" matches.
    if (k->n == 0)
        return 1;
    return strncmp(static_cast<const char *>(data), k->text, k->n);
}

// The default callback of Linklist_Dump; the asterisk marks the node under the cursor.
void linklist_Dump(int index, void *data, int owned, int current)
{
    printf("    Node: %03d (Data: %p Copy? %s)", index, data, owned ? " TRUE" : "FALSE");
    if (current)
        printf(" *");
    printf("\n");
}

} // namespace

int Linklist_IsCreated(const Linklist_t *list)
{
    return valid(list) ? 1 : 0;
}

int Linklist_Create(Linklist_t **list, const char *name)
{
    if (list == nullptr) {
        errno = 22;
        return 0;
    }
    // The old value of *list is examined, so the caller must initialise the handle, normally to
    // null. A live handle is refused, since overwriting it would lose that list.
    if (valid(*list)) {
        errno = 17;
        return 0;
    }
    Linklist_t *l = static_cast<Linklist_t *>(calloc(1, sizeof *l));
    if (l == nullptr) {
        errno = 12;
        return 0;
    }
    l->magic = LINKLIST_MAGIC;
    // The limit of 33 includes the terminator, so at most 32 characters of the name are kept.
    if (name != nullptr)
        snprintf(l->name, 33, "%s", name);
    // *list is assigned only after this succeeds, so a failed call leaves the caller's handle as
    // it was.
    if (!registry_add(l)) {
        free(l);
        errno = 12;
        return 0;
    }
    *list = l;
    return 1;
}

int Linklist_Destroy(Linklist_t **list)
{
    if (list == nullptr || !valid(*list)) {
        errno = 17;
        return 0;
    }
    Linklist_t *l = *list;
    Linklist_node_t *n = l->first;
    while (n != nullptr) {
        // Read before the node is freed, because n->next is gone afterwards.
        Linklist_node_t *next = n->next;
        if (n->owned)
            free(n->data);
        free(n);
        n = next;
    }
    // Must come before free: once the address is released, another thread's Linklist_Create could
    // receive and record it, and a late removal would strike out that new list.
    registry_remove(l);
    l->magic = 0;
    free(l);
    *list = nullptr;
    return 1;
}

// Succeeds on an empty list too, leaving the cursor null; the missing element is reported by the
// next call that needs one.
int Linklist_GoFirst(Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    list->cursor = list->first;
    return 1;
}

int Linklist_GoLast(Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    list->cursor = list->last;
    return 1;
}

// At the last element this fails with errno 2 and the cursor stays there, so a loop can end on the
// return value without losing its place.
int Linklist_GoNext(Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    if (list->cursor == nullptr || list->cursor->next == nullptr) {
        errno = 2;
        return 0;
    }
    list->cursor = list->cursor->next;
    return 1;
}

int Linklist_GoPrevious(Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    if (list->cursor == nullptr || list->cursor->prev == nullptr) {
        errno = 2;
        return 0;
    }
    list->cursor = list->cursor->prev;
    return 1;
}

// Counts from the first element, not from the cursor. In A B C, offset 2 selects C, while 3 fails
// with errno 2 and leaves the cursor alone.
int Linklist_GoOffset(Linklist_t *list, int offset)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    if (offset < 0) {
        errno = 2;
        return 0;
    }
    Linklist_node_t *n = list->first;
    for (int i = 0; n != nullptr && i < offset; i++)
        n = n->next;
    if (n == nullptr) {
        errno = 2;
        return 0;
    }
    list->cursor = n;
    return 1;
}

// Walks the whole list on each call. A bad handle gives -1, so it can't be mistaken for an empty
// list.
int Linklist_Count(const Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return -1;
    }
    int c = 0;
    for (Linklist_node_t *n = list->first; n != nullptr; n = n->next)
        c++;
    return c;
}

// Hands out the stored pointer itself; for an owned copy it is good only until that node is
// removed. A stored null is a success, so test the return value and not *data.
int Linklist_Get(Linklist_t *list, void **data)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    if (list->cursor == nullptr) {
        errno = 2;
        return 0;
    }
    if (data != nullptr)
        *data = list->cursor->data;
    return 1;
}

/* Copies size bytes of the current element; an owned copy is read only up
 * to its own size and the rest of the caller's buffer is zero-filled. */
int Linklist_GetCopy(Linklist_t *list, void *buffer, unsigned size)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    if (list->cursor == nullptr) {
        errno = 2;
        return 0;
    }
    // With a current element present, a null buffer or size 0 is a success. Linklist_PopCopy can
    // thus drop an element without copying it.
    if (buffer == nullptr || size == 0)
        return 1;
    Linklist_node_t *n = list->cursor;
    unsigned take = size;
    // For an owned copy of 4 bytes and a buffer of 10, take becomes 4 and 6 bytes are zeroed.
    // Borrowed data has no recorded length, so the caller must know that size bytes are readable
    // there.
    if (n->owned && n->size < take)
        take = n->size;
    if (take && n->data != nullptr)
        memcpy(buffer, n->data, take);
    else
        take = 0;
    if (take < size)
        memset(static_cast<char *>(buffer) + take, 0, size - take);
    return 1;
}

// The && skips the read when the move fails, so errno comes from the move and *data is untouched.
// An empty list passes the move and fails in Linklist_Get with errno 2.
int Linklist_GoFirstGet(Linklist_t *list, void **data)
{
    return Linklist_GoFirst(list) && Linklist_Get(list, data);
}

int Linklist_GoLastGet(Linklist_t *list, void **data)
{
    return Linklist_GoLast(list) && Linklist_Get(list, data);
}

// After Linklist_GoFirstGet, repeating this call until it returns 0 visits the remaining elements.
int Linklist_GoNextGet(Linklist_t *list, void **data)
{
    return Linklist_GoNext(list) && Linklist_Get(list, data);
}

int Linklist_GoPreviousGet(Linklist_t *list, void **data)
{
    return Linklist_GoPrevious(list) && Linklist_Get(list, data);
}

int Linklist_GoOffsetGet(Linklist_t *list, int offset, void **data)
{
    return Linklist_GoOffset(list, offset) && Linklist_Get(list, data);
}

// A 0 means either borrowed data or an error. *size tells them apart only if the caller presets
// it, since it is written just when there is a current element.
int Linklist_IsCopy(Linklist_t *list, unsigned *size)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    if (list->cursor == nullptr) {
        errno = 2;
        return 0;
    }
    if (list->cursor->owned) {
        if (size != nullptr)
            *size = list->cursor->size;
        return 1;
    }
    if (size != nullptr)
        *size = 0;
    return 0;
}

// The list borrows the pointer and won't free it, so the data must outlive its use through the
// list.
int Linklist_Add(Linklist_t *list, void *data)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    return append_node(list, data, 0, 0);
}

int Linklist_AddCopy(Linklist_t *list, const void *data, unsigned size)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    // The copy is made before the list is touched, so either allocation can fail without changing
    // the list.
    void *c = make_copy(data, size);
    if (c == nullptr) {
        errno = 12;
        return 0;
    }
    if (!append_node(list, c, 1, size)) {
        // free may change errno on some platforms, so append_node's code is kept across it.
        int e = errno;
        free(c);
        errno = e;
        return 0;
    }
    return 1;
}

int Linklist_Insert(Linklist_t *list, void *data)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    return insert_node(list, data, 0, 0);
}

int Linklist_InsertCopy(Linklist_t *list, const void *data, unsigned size)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    void *c = make_copy(data, size);
    if (c == nullptr) {
        errno = 12;
        return 0;
    }
    if (!insert_node(list, c, 1, size)) {
        int e = errno;
        free(c);
        errno = e;
        return 0;
    }
    return 1;
}

// Together with Linklist_Pop, which takes from the same end, this makes the list a stack.
int Linklist_Push(Linklist_t *list, void *data)
{
    return Linklist_Add(list, data);
}

int Linklist_PushCopy(Linklist_t *list, const void *data, unsigned size)
{
    return Linklist_AddCopy(list, data, size);
}

int Linklist_Remove(Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    Linklist_node_t *n = list->cursor;
    if (n == nullptr) {
        errno = 2;
        return 0;
    }
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        list->first = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        list->last = n->prev;
    // The cursor moves on to the following element. Removing C from A B C leaves it null although
    // A and B remain, so the caller must reposition it before the next read.
    list->cursor = n->next;
    if (n->owned)
        free(n->data);
    free(n);
    return 1;
}

int Linklist_RemoveAll(Linklist_t *list)
{
    if (!valid(list)) {
        errno = 17;
        return 0;
    }
    list->cursor = list->first;
    // An already empty list still returns 1; errno 2 is the only sign that there was nothing to
    // remove.
    if (list->first == nullptr)
        errno = 2;
    while (list->first != nullptr) {
        list->cursor = list->first;
        Linklist_Remove(list);
    }
    list->cursor = nullptr;
    return 1;
}

/* Pops the last element.  Borrowed data is handed out; an owned copy is
 * freed with its node, so the caller receives null instead of a pointer to
 * freed memory (lists of owned copies are popped with Linklist_PopCopy). */
int Linklist_Pop(Linklist_t *list, void **data)
{
    void *d = nullptr;
    if (!Linklist_GoLastGet(list, &d))
        return 0;
    // Read now because Linklist_Remove frees the node. As the last node is the one removed, the
    // cursor is null after a successful pop.
    bool owned = list->cursor->owned != 0;
    if (!Linklist_Remove(list))
        return 0;
    if (data != nullptr)
        *data = owned ? nullptr : d;
    return 1;
}

int Linklist_PopCopy(Linklist_t *list, void *buffer, unsigned size)
{
    if (!Linklist_GoLast(list))
        return 0;
    // The copy must precede the removal, which frees owned data. If it fails, the element stays in
    // the list.
    if (!Linklist_GetCopy(list, buffer, size))
        return 0;
    return Linklist_Remove(list);
}

// Starts with the current element itself and leaves the cursor on the match, or on the last
// element when nothing matches. To find a further match, call Linklist_GoNext first, or the same
// element is found again. A bad handle gives errno 2 here, not 17.
int Linklist_Search(Linklist_t *list, Linklist_compare_t compare, const void *key)
{
    if (!valid(list) || compare == nullptr || list->cursor == nullptr) {
        errno = 2;
        return 0;
    }
    for (;;) {
        if (compare(list->cursor->data, key) == 0)
            return 1;
        if (list->cursor->next == nullptr)
            break;
        list->cursor = list->cursor->next;
    }
    errno = 2;
    return 0;
}

int Linklist_SearchString(Linklist_t *list, const char *text)
{
    if (text == nullptr) {
        errno = 2;
        return 0;
    }
    return Linklist_Search(list, compare_string, text);
}

int Linklist_SearchStringN(Linklist_t *list, const char *text, unsigned n)
{
    if (text == nullptr || n == 0) {
        errno = 2;
        return 0;
    }
    // May live on the stack because Linklist_Search uses the key only during the call.
    StringN k{text, n};
    return Linklist_Search(list, compare_string_n, &k);
}

// Compares addresses, not contents: an element added as a copy is found by the address of the
// copy, not by that of the original.
int Linklist_SearchPointer(Linklist_t *list, const void *pointer)
{
    return Linklist_Search(list, linklist_ComparePointer, pointer);
}

int Linklist_GoFirstSearch(Linklist_t *list, Linklist_compare_t compare, const void *key)
{
    return Linklist_GoFirst(list) && Linklist_Search(list, compare, key);
}

int Linklist_GoFirstSearchString(Linklist_t *list, const char *text)
{
    return Linklist_GoFirst(list) && Linklist_SearchString(list, text);
}

int Linklist_GoFirstSearchStringN(Linklist_t *list, const char *text, unsigned n)
{
    return Linklist_GoFirst(list) && Linklist_SearchStringN(list, text, n);
}

int Linklist_GoFirstSearchPointer(Linklist_t *list, const void *pointer)
{
    return Linklist_GoFirst(list) && Linklist_SearchPointer(list, pointer);
}

int Linklist_Copy(Linklist_t *source, Linklist_t *target)
{
    if (!valid(source) || !valid(target)) {
        errno = 17;
        return 0;
    }
    Linklist_node_t *n = source->cursor;
    if (n == nullptr) {
        errno = 2;
        return 0;
    }
    // An owned element is duplicated for the target, while a borrowed one is shared by both lists.
    // Either way it goes after the target's last element.
    if (n->owned)
        return Linklist_AddCopy(target, n->data, n->size);
    return Linklist_Add(target, n->data);
}

// The source element is removed only once the target has it, so a failed copy loses nothing. An
// owned element gets a new address in the target, and pointers to the old one become invalid.
int Linklist_Move(Linklist_t *source, Linklist_t *target)
{
    return Linklist_Copy(source, target) && Linklist_Remove(source);
}

int Linklist_CopyAll(Linklist_t *source, Linklist_t *target)
{
    if (!Linklist_GoFirst(source))
        return 0;
    if (!valid(target)) {
        errno = 17;
        return 0;
    }
    if (source->cursor == nullptr) {
        errno = 2;
        return 0;
    }
    for (;;) {
        // A failure partway leaves the elements copied so far in the target, and the source cursor
        // on the one that failed.
        if (!Linklist_Copy(source, target))
            return 0;
        if (source->cursor->next == nullptr)
            break;
        source->cursor = source->cursor->next;
    }
    return 1;
}

// The source is emptied only after every element was copied; otherwise it keeps all of them.
int Linklist_MoveAll(Linklist_t *source, Linklist_t *target)
{
    return Linklist_CopyAll(source, target) && Linklist_RemoveAll(source);
}

// Returns how many calls gave 0, or -1 if no call could be made. The cursor is not moved. The
// callback must not remove the element it is given, because the loop reads n->next afterwards.
int Linklist_Call(Linklist_t *list, Linklist_call_t function)
{
    if (!valid(list) || list->first == nullptr || function == nullptr)
        return -1;
    int zeros = 0;
    for (Linklist_node_t *n = list->first; n != nullptr; n = n->next)
        if (function(n->data) == 0)
            zeros++;
    return zeros;
}

int Linklist_CallArgs(Linklist_t *list, Linklist_callargs_t function, ...)
{
    if (!valid(list) || list->first == nullptr || function == nullptr)
        return -1;
    int zeros = 0;
    for (Linklist_node_t *n = list->first; n != nullptr; n = n->next) {
        va_list ap;
        // Restarted for each element: the callback consumes arguments through the pointer, and
        // without this the second element would read past those used by the first.
        va_start(ap, function);
        if (function(n->data, &ap) == 0)
            zeros++;
        va_end(ap);
    }
    return zeros;
}

int Linklist_Dump(Linklist_t *list, Linklist_dump_t function)
{
    if (!valid(list)) {
        printf("*** Dump failed, bad Linklist_t!\n");
        errno = 17;
        return 0;
    }
    if (function == nullptr)
        function = linklist_Dump;
    printf("*** Dump for Linklist_t \"%s\"\n", list->name);
    int i = 0;
    // The index starts at 0 and is the offset that Linklist_GoOffset accepts for the same element.
    for (Linklist_node_t *n = list->first; n != nullptr; n = n->next, i++)
        function(i, n->data, n->owned ? 1 : 0, n == list->cursor ? 1 : 0);
    printf("*** Dump for Linklist_t \"%s\" done\n", list->name);
    return 1;
}
