/*
 * htbl.h - string hash table growing by linear hashing, one bucket at a
 * time, up to 1024 buckets.
 *
 * Keys are NUL-terminated texts compared exactly; values are pointer-wide.
 * Each table lives in a context of its own (optionally attached under a
 * caller's context) and keeps its entries in a child context, so clearing
 * is one context close.
 */
#ifndef HTBL_H
#define HTBL_H

#include <stdint.h>

#define HTBL_SIGNATURE 0x50E8DAu
#define HTBL_SEGMENT_SIZE 32
#define HTBL_DIRECTORY_SIZE 32
#define HTBL_MAX_BUCKETS 1024

typedef struct HTBL HTBL;
typedef struct htbl_tv htbl_tv;
#define HTBLID_BAD ((HTBL *)0)

/* New table (under parent unless MTXID_BAD), or 0. */
HTBL *Htbl_create(int parent);
/* 1, or 0 when the entry cannot be allocated; an existing key gets the new
 * value. */
int Htbl_insert(HTBL *table, const char *key, uintptr_t value);
/* The value, or 0 when the key is absent. */
uintptr_t Htbl_fetch(HTBL *table, const char *key);
int Htbl_delete(HTBL *table, const char *key);
/* Removes every entry; 1, or 0 when the table had to be given up. */
int Htbl_clear(HTBL *table);
int Htbl_free(HTBL *table);
/* Traversal: a cursor, then Htbl_next until it returns 0 (which frees the
 * cursor) or Htbl_end_traverse. */
htbl_tv *Htbl_traverse(HTBL *table);
int Htbl_next(htbl_tv *cursor, const char **key, uintptr_t *value);
int Htbl_end_traverse(htbl_tv *cursor);

/* The hash of a key (before the bucket mask). */
uint32_t htbl_hash(const char *key);

/* Diagnostics: key count, bucket count, split pointer, maxp, segments. */
typedef struct HTBL_STATS {
    int keys, buckets;
    uint32_t p, maxp;
    int segments;
} HTBL_STATS;
int Htbl_stats(HTBL *table, HTBL_STATS *stats);
/* The bucket a key falls in now. */
int htbl_bucket(HTBL *table, const char *key);

#endif
