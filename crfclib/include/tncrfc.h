/*
 * tncrfc.h - the router client and the message store.
 *
 * The router is a server process with which processes register under a
 * set of attributes, through which they find one another, and which keeps
 * a store of named texts (the message store).  Every operation is a
 * synchronous remote call (crfc.h) to module "router" at the router's
 * address, waiting without limit for the reply.  The router's address is
 * the first word of $VOG_HOME/etc/.router.adr.
 *
 * Results 1 or 0 (null for pointer results) unless said; a failed remote
 * call counts as a refusal.  Notices go to standard output.
 *
 * Memory: texts and arrays handed back live in the remote-call client's
 * per-call memory context and stay valid until the next remote call; the
 * pair records of Tncrfc_query and Tncrfc_query_all are static areas,
 * overwritten by the next query of the same kind.  The kept router address
 * is a static 256-byte text.
 */
#ifndef TNCRFC_H
#define TNCRFC_H

typedef struct rfcattr_pair {
    const char *name;
    const char *value;
} rfcattr_pair;

typedef struct rfcattr {
    const char *process;        /* registration needs it */
    const char *user;
    const char *pid;
    rfcattr_pair **extra;       /* null-terminated, or null */
} rfcattr;

/* The flat list holds at most this many texts (511 name/value pairs) and a
 * null pointer. */
#define TNCRFC_FLAT_SLOTS 1024
#define TNCRFC_QUERY_PAIRS 512
#define TNCRFC_QUERY_ALL_PAIRS 51200
#define TNCRFC_QUERY_ALL_LISTS 512

extern char Router_addr[256];
extern const char trusted_client_token_prefix[];
extern const int trusted_client_token_prefix_len;

const char *read_router_addr(void);
const char *Tncrfc_get_router_addr(void);
int Tncrfc_init(rfcattr *attrs);
int Tncrfc_init2(rfcattr *attrs, int noptions, const int (*options)[2]);
int Tncrfc_router_connected(void);
int Tncrfc_disconnect_router(void);
int Tncrfc_reconnect_to_router(rfcattr *attrs);
int Tncrfc_reregister_with_router(rfcattr *attrs);
int Tncrfc_add_new_attrs(rfcattr *attrs);
int Tncrfc_delete_attrs(char **names);
char **Tncrfc_locate(rfcattr *attrs);
rfcattr_pair **Tncrfc_query(const char *address);
rfcattr_pair ***Tncrfc_query_all(rfcattr *attrs);
int Tncrfc_check_router(int timeout);
int Tncrfc_verify_trusted_client_token(const char *first, const char *second, const char *token);
int Tncrfc_allow_connect(void);

/* The flat list name, value, ... of attrs into flat (TNCRFC_FLAT_SLOTS
 * slots): the number of texts, or -1 when they do not fit (511 pairs). */
int c2tn_rfcattr(rfcattr *attrs, char **flat);
/* Fills the records that pairs[0], pairs[1], ... point at from a flat
 * list (until a null name) and nulls the slot after the last: the number
 * of pairs.  A name without a value ends the list (nothing after it is
 * read).  The array must have a slot for every pair and the null one: the
 * queries check a reply against their areas before they call it. */
int tn2c_rfcattr(char **flat, rfcattr_pair **pairs);

/* The message store: n is passed to the router as given. */
int Post_message(const char *name, const char *text, int n);
/* size: the buffer's capacity on entry; the text's length + 1 afterwards
 * (also when it did not fit: 0 then, nothing copied). */
int Get_message(const char *name, char *buffer, int *size, int n);
int Del_message(const char *name, int n);

#endif /* TNCRFC_H */
