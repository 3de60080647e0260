/*
 * crfc.h - the typed remote-call client: calls a named function of a named
 * module in another RFC process synchronously, with typed arguments in a
 * variable argument list and a typed result.
 *
 *   Crfc_call_by_name(address, result type, [element type,] [&result,]
 *                     module, function, {type, value}..., 17, timeout)
 *
 * Types are the basetypes of dval.h: 1 integer, 2 boolean, 10 time (int),
 * 11 float (passed and returned as a double), 12 string (text), 13 array
 * (an element type, then for an argument a null-terminated array of
 * texts: only string arrays are sent), 17 void (results only).  Timeout in
 * seconds: below 0 no reply is awaited, 0 waits without limit, above 0 at
 * most that long.
 *
 * Memory: each call owns one memory context from its start to the start of
 * the next call; every text and array handed back lives in it, so results
 * stay valid exactly until the next Crfc_call_by_name.  Calls must not
 * overlap (single-threaded).  This client serves no incoming calls.
 *
 * A reply of another type than asked for, an array whose elements are not
 * of the asked element type, or a reply that does not decode fails the
 * call (0) and leaves the result location alone; nothing a peer sends
 * stops the process.  Wrong type codes from the caller are programming
 * errors: fatal assertions.
 */
#ifndef CRFC_H
#define CRFC_H

#include "dval.h"
#include "rfc.h"

/* An argument cell; for type 13 the array fields are used. */
typedef struct cxdr {
    int type;
    union {
        int i;
        double f;
        const char *s;
    } value;
    int count;               /* array: number of elements */
    struct cxdr *proto;      /* array: prototype cell (its type is the element type) */
    struct cxdr *first;      /* array: first and last element cells */
    struct cxdr *last;
    struct cxdr *next;       /* the following cell of a list or array */
} cxdr;
typedef cxdr cxdrarr;

typedef struct cxdrarg {
    int count;
    cxdr *first;
    cxdr *last;
} cxdrarg;

int Crfc_init(void);
int Crfc_init2(int noptions, const int (*options)[2]);
const char *Crfc_local_addr(void);
/* This host's IPv4 address in dotted form (static buffer), or "". */
const char *Crfc_host_addr(void);
int Crfc_connect(const char *address, Rfc_callback_t callback, void *id);
int Crfc_connected(const char *address);
int Crfc_close(const char *address);
int Crfc_close_all(void);
int Crfc_poll(int timeout);
int crfc_get_Rfc_dump(void);
void crfc_set_Rfc_dump(int flag);

int Crfc_call_by_name(const char *address, int result_type, ...);

/* Cells in memory context mtx (null when memory runs out). */
cxdr *crfc_int2cxdr(int mtx, int value);
cxdr *crfc_bool2cxdr(int mtx, int value);
cxdr *crfc_time2cxdr(int mtx, int value);
cxdr *crfc_float2cxdr(int mtx, double value);
cxdr *crfc_str2cxdr(int mtx, const char *text);
cxdrarr *crfc_create_cxdrarr(int mtx, cxdr *proto);
cxdrarr *crfc_add2cxdrarr(int mtx, cxdrarr *array, cxdr *cell);
cxdrarg *crfc_add2cxdrarg(int mtx, cxdrarg *list, cxdr *cell);

/* The call body of module.function with the arguments (list or null) and
 * the result cell (null: void) into *body and *length, in mtx: 1 or 0. */
int crfc_c2rfc(int mtx, char **body, int *length, const char *module, const char *function, cxdrarg *args,
               cxdr *result);
/* The decoded reply value into *location by result type (and element type
 * for arrays), copies in mtx: 1 or 0. */
int crfc_dval2rv(int mtx, const DVAL *value, int result_type, int element_type, void *location);

int crfc_mem_retry(void);
int crfc_do_callbacks(void);
int crfc_recv_rfcall(int mtxid, char *body, int length, char **result, int *result_length);

#endif /* CRFC_H */
