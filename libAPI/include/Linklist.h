/*
 * Linklist.h - the library's one container: a named, doubly linked list of
 * untyped data pointers with one cursor (the current node).
 *
 * A node either borrows its data (the caller keeps ownership) or owns a
 * private copy made by the operations whose names end in Copy; the list
 * frees such a copy when the node is removed.  Results: 1 success, 0 failure
 * with errno 17 (not a list), 2 (no current node, end reached, nothing
 * matched) or 12 (out of memory).
 */
#ifndef LINKLIST_H
#define LINKLIST_H

#include <stdarg.h>
#include <stdint.h>

#define LINKLIST_MAGIC 12345u

typedef struct Linklist_node_s {
    void *data;
    uint32_t owned;                 /* 1: the node owns a copy of data */
    uint32_t size;                  /* byte size of the owned copy */
    struct Linklist_node_s *next;
    struct Linklist_node_s *prev;
} Linklist_node_t;

typedef struct Linklist_s {
    uint32_t magic;                 /* LINKLIST_MAGIC while a list */
    char name[36];                  /* at most 32 characters */
    Linklist_node_t *cursor;
    Linklist_node_t *first;
    Linklist_node_t *last;
} Linklist_t;

typedef int (*Linklist_compare_t)(const void *data, const void *key);
typedef int (*Linklist_call_t)(void *data);
typedef int (*Linklist_callargs_t)(void *data, va_list *args);
typedef void (*Linklist_dump_t)(int index, void *data, int owned, int current);

/* Life and cursor.  A variable meant to receive a list must start as null. */
int Linklist_Create(Linklist_t **list, const char *name);
int Linklist_Destroy(Linklist_t **list);
int Linklist_IsCreated(const Linklist_t *list);
int Linklist_GoFirst(Linklist_t *list);
int Linklist_GoLast(Linklist_t *list);
int Linklist_GoNext(Linklist_t *list);
int Linklist_GoPrevious(Linklist_t *list);
int Linklist_GoOffset(Linklist_t *list, int offset);
int Linklist_Count(const Linklist_t *list);

/* Reading. */
int Linklist_Get(Linklist_t *list, void **data);
int Linklist_GetCopy(Linklist_t *list, void *buffer, unsigned size);
int Linklist_GoFirstGet(Linklist_t *list, void **data);
int Linklist_GoLastGet(Linklist_t *list, void **data);
int Linklist_GoNextGet(Linklist_t *list, void **data);
int Linklist_GoPreviousGet(Linklist_t *list, void **data);
int Linklist_GoOffsetGet(Linklist_t *list, int offset, void **data);
int Linklist_IsCopy(Linklist_t *list, unsigned *size);

/* Adding and removing. */
int Linklist_Add(Linklist_t *list, void *data);
int Linklist_AddCopy(Linklist_t *list, const void *data, unsigned size);
int Linklist_Insert(Linklist_t *list, void *data);
int Linklist_InsertCopy(Linklist_t *list, const void *data, unsigned size);
int Linklist_Push(Linklist_t *list, void *data);
int Linklist_PushCopy(Linklist_t *list, const void *data, unsigned size);
int Linklist_Remove(Linklist_t *list);
int Linklist_RemoveAll(Linklist_t *list);
int Linklist_Pop(Linklist_t *list, void **data);
int Linklist_PopCopy(Linklist_t *list, void *buffer, unsigned size);

/* Searching, from the current node towards the end (GoFirst forms: from
 * the first node).  On a match the cursor rests on the node. */
int Linklist_Search(Linklist_t *list, Linklist_compare_t compare, const void *key);
int Linklist_SearchString(Linklist_t *list, const char *text);
int Linklist_SearchStringN(Linklist_t *list, const char *text, unsigned n);
int Linklist_SearchPointer(Linklist_t *list, const void *pointer);
int Linklist_GoFirstSearch(Linklist_t *list, Linklist_compare_t compare, const void *key);
int Linklist_GoFirstSearchString(Linklist_t *list, const char *text);
int Linklist_GoFirstSearchStringN(Linklist_t *list, const char *text, unsigned n);
int Linklist_GoFirstSearchPointer(Linklist_t *list, const void *pointer);

/* Between lists. */
int Linklist_Copy(Linklist_t *source, Linklist_t *target);
int Linklist_Move(Linklist_t *source, Linklist_t *target);
int Linklist_CopyAll(Linklist_t *source, Linklist_t *target);
int Linklist_MoveAll(Linklist_t *source, Linklist_t *target);

/* Calling and dumping.  Call forms return how many calls returned 0, or -1
 * for an empty list or a bad handle. */
int Linklist_Call(Linklist_t *list, Linklist_call_t function);
int Linklist_CallArgs(Linklist_t *list, Linklist_callargs_t function, ...);
int Linklist_Dump(Linklist_t *list, Linklist_dump_t function);

#endif
