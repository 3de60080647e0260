/*
 * dval.h - the typed value record DVAL and its basetypes.
 *
 * One fixed-size record holds a value's basetype, its state flags, the
 * memory context that owns its payload and the payload word.  Strings,
 * arrays and binaries keep their data in blocks (dstr.h, dary.h, bnry.h)
 * that the payload word points to; integers, floats and void are held in
 * the record itself.
 *
 * Layout (16 bytes on a 64-bit host):
 *   word0   bits 31-24 basetype byte (gnrcbt), bit 23 generic bit,
 *           bits 22-16 flags (DVF_*), bits 15-0 zero;
 *   utlval  the context owning the payload, MTXID_BAD for scalars and void;
 *   ptrval  the payload: a 32-bit int, a float or a pointer.  The union is
 *           zeroed whole before an int or a float is stored, so two records
 *           holding the same int compare equal byte for byte.
 *
 * The payload word is passed by typed pointer (int32_t, float, a pointer or
 * a whole DVAL_WORD), never through an int pointer that might be read as
 * eight bytes.
 */
#ifndef DVAL_H
#define DVAL_H

#include <stdint.h>
#include <stdio.h>

/* Basetypes. */
#define BT_BAD        0
#define BT_INTEGER    1
#define BT_BOOLEAN    2
#define BT_ENUM       3
#define BT_BINDSITE   4
#define BT_COLLECTOR  5
#define BT_CONNECTOR  6
#define BT_COMPVER    7
#define BT_PROCESSOR  8
#define BT_PRODUCT    9
#define BT_TIME      10
#define BT_FLOAT     11
#define BT_STRING    12
#define BT_ARRAY     13
#define BT_TABLE     14
#define BT_GENERIC   15
#define BT_COMPOSITE 16
#define BT_VOID      17
#define BT_POINTER   18
#define BT_BINARY    19
#define BT_LAST      19

/* Basetypes below 12 are scalar (1-10 integer kinds, 11 float). */
#define is_scalar(bt) ((bt) < BT_STRING)

/* Flags (7 bits). */
#define DVF_INIT 0x01   /* the value is set */
#define DVF_ABSP 0x02   /* the payload word is a pointer */
#define DVF_RELP 0x04
#define DVF_SINX 0x08

/* The payload word. */
typedef union DVAL_WORD {
    int32_t ival;
    float fval;
    void *pval;
} DVAL_WORD;

typedef struct DVAL {
    uint32_t word0;
    int32_t utlval;
    DVAL_WORD ptrval;
} DVAL;

/* A run of records as the byte-order hooks and segment dumps see it. */
typedef struct DVAL_SEGMENT {
    int id;          /* segment id */
    int stride;      /* bytes from one record to the next */
    int count;       /* records */
    DVAL *dvals;     /* the first record */
} DVAL_SEGMENT;

/* Ring of temporary records. */
#define MAX_TMP_DVALS 10

/* ---- constructors and copies ---- */

/* A new record in context mtx filled as Dval_fill does; null on failure. */
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, const DVAL_WORD *ptrval);
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, const int32_t *ival);
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, const float *fval);
DVAL *Dval_create(int mtx, int bt, int flags, int utlval, void *const *pval);

/* Fills a record: basetype as Dval_set_basetype, flags & 0x7f, utlval and
 * the payload word.  1. */
int Dval_fill(DVAL *dval, int bt, int flags, int utlval, const DVAL_WORD *ptrval);
int Dval_fill(DVAL *dval, int bt, int flags, int utlval, const int32_t *ival);
int Dval_fill(DVAL *dval, int bt, int flags, int utlval, const float *fval);
int Dval_fill(DVAL *dval, int bt, int flags, int utlval, void *const *pval);

/* Fills the one static record and returns it (overwritten by the next call). */
DVAL *Dval_cretmp(int bt, int flags, int utlval, const DVAL_WORD *ptrval);
DVAL *Dval_cretmp(int bt, int flags, int utlval, const int32_t *ival);
DVAL *Dval_cretmp(int bt, int flags, int utlval, const float *fval);
DVAL *Dval_cretmp(int bt, int flags, int utlval, void *const *pval);

/* Copies the record into the next slot of the ring of MAX_TMP_DVALS records;
 * a full ring stops the process.  Dval_tmpclear makes all slots free. */
DVAL *Dval_tmpcopy(const DVAL *dval);
void Dval_tmpclear(void);

/* Shallow copies (the payload block is shared); 1. */
int Dval_copy(const DVAL *src, DVAL *dst);
int Dval_copymult(const DVAL *src, DVAL *dst, int n);

/* ---- accessors ---- */

int Dval_get_basetype(const DVAL *dval);   /* 15 when the generic bit is set */
int Dval_get_gnrcbt(const DVAL *dval);     /* the basetype byte */
int Dval_get_generic(const DVAL *dval);    /* the generic bit */
int Dval_get_dvflags(const DVAL *dval);
int Dval_get_utlval(const DVAL *dval);
DVAL_WORD Dval_get_ptrval(const DVAL *dval);
int32_t Dval_get_int(const DVAL *dval);
float Dval_get_float(const DVAL *dval);
void *Dval_get_ptr(const DVAL *dval);

int Dval_set_basetype(DVAL *dval, int bt); /* 15 stores byte 17 + generic bit */
int Dval_set_gnrcbt(DVAL *dval, int bt);
int Dval_set_generic(DVAL *dval, int flag);
int Dval_set_dvflags(DVAL *dval, int flags);
int Dval_set_utlval(DVAL *dval, int mtx);  /* negative: fatal */
int Dval_set_ptrval(DVAL *dval, const DVAL_WORD *word);
int Dval_set_ptrval(DVAL *dval, const int32_t *ival);
int Dval_set_ptrval(DVAL *dval, const float *fval);
int Dval_set_ptrval(DVAL *dval, void *const *pval);
int Dval_set_int(DVAL *dval, int32_t ival);
int Dval_set_float(DVAL *dval, float fval);
int Dval_set_ptr(DVAL *dval, void *pval);

/* Address of the i-th record of an array of records. */
DVAL *Dval_reldval(DVAL *base, int i);
/* Size of a record in bytes (16 on a 64-bit host). */
int Dval_sizeof(void);

/* ---- byte order and dumps ---- */

/* Convert word0, utlval and the 32-bit payload of every record of the
 * segment between network and host order; 1. */
int Dval_ntoh(DVAL_SEGMENT *segment);
int Dval_hton(DVAL_SEGMENT *segment);

int Dval_dump(const DVAL_SEGMENT *segment, FILE *stream);
int Dval_dumpone(const DVAL_SEGMENT *segment, unsigned reladdr, FILE *stream);
int Dval_dumpaddr(const DVAL *dval, int level, FILE *stream);
/* "INIT ABSP ..." or "(none)", in a static buffer. */
const char *dval_flagstr(const DVAL *dval);

#endif
