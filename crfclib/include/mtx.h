/*
 * mtx.h - numbered memory contexts.
 *
 * A memory context is a numbered owner of heap blocks.  A module opens a
 * context, allocates into it and releases everything at once by clearing
 * or closing it.  Contexts form trees: closing a context closes every
 * context attached below it.  One process-wide out-of-memory handler may be
 * registered; a failed allocation then calls it and retries for as long as
 * it returns nonzero.
 *
 * Every id passed must name an open context (MTXID_BAD only where said), and
 * a block passed to Mtx_realloc, Mtx_free or Mtx_move must be owned by the
 * context named; anything else stops the process through the fatal
 * assertion "Assertion failed: file %s, line %d\n".
 *
 * Single-threaded: all context operations of a process come from one thread
 * at a time.
 */
#ifndef MTX_H
#define MTX_H

#include <stddef.h>
#include <stdio.h>

/* The id that names no context. */
#define MTXID_BAD 0x7fffffff

/* Opens a context recording the caller's source position. */
#define MTX_OPEN() Mtx_open(__FILE__, __LINE__)

/* New top-level context, or MTXID_BAD when the table cannot grow. */
int Mtx_open(const char *file, int line);

/* New block of size bytes (0 gives 1 byte) owned by the context, or null. */
void *Mtx_alloc(int id, size_t size);

/* The block resized (0 gives 1 byte), or null; on failure the context keeps
 * the old block. */
void *Mtx_realloc(int id, void *block, size_t size);

/* New block holding a copy of size bytes of src; size must be above 0. */
void *Mtx_copy(int id, const void *src, long size);

/* Frees one block owned by the context; 1. */
int Mtx_free(int id, void *block);

/* Hands a block of context src to context dst: 1, or 0 when dst cannot take
 * another block (the block then stays with src). */
int Mtx_move(int dst, int src, void *block);

/* Makes child a child of parent (detaching it from an earlier parent); 1.
 * Attaching a context below itself or below one of its own descendants
 * stops the process. */
int Mtx_attach(int parent, int child);

/* The parent id; MTXID_BAD for a top-level context and for MTXID_BAD. */
int Mtx_parent(int id);

/* Frees every block of the context and closes its descendants; the id stays
 * open and keeps its parent.  1. */
int Mtx_clear(int id);

/* Detaches the context, frees its blocks, closes it and its descendants. 1. */
int Mtx_close(int id);

/* Registers (replaces) the out-of-memory handler; null removes it.  The
 * handler returns nonzero to have the allocation tried again. */
void Mtx_reg_hndlr(int (*handler)(void));

/* 1 while the allocation being retried has not been retried yet, else 0. */
int Mtx_first_try(void);

/* Does nothing; 1. */
int Mtx_dump(int id, FILE *stream);

/* ---- diagnostics and test support ---- */

/* 1 when id names an open context. */
int Mtx_is_open(int id);

/* Blocks the context holds, or -1 when it is not open. */
int Mtx_block_count(int id);

/* Slots of the context's block array, or -1 when it is not open. */
int Mtx_block_capacity(int id);

/* Entries of the context table (32, 48, 72, ...), 0 before the first open. */
int Mtx_table_size(void);

/* Allocator hook: the nth allocation attempt from now (1 = the next one)
 * fails, and so do the count-1 attempts after it (count < 0: every attempt
 * from the nth on).  nth 0 switches the hook off.  Every malloc or realloc
 * the contexts make counts: blocks, block arrays and the context table. */
void Mtx_fail_nth(long nth, long count);

/* Allocation attempts made since the process started. */
long Mtx_alloc_attempts(void);

#endif
