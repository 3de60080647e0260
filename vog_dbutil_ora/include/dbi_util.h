/*
 * dbi_util.h - whole-LOB readers.
 *
 * A caller that has fetched a CLOB or BLOB locator reads the whole value
 * into one NUL-terminated buffer of a memory context.  The buffer holds
 * ((length + 1) / 1024 + 1) * 1024 bytes: the value's bytes, then a NUL.
 * Values of any length are read whole.
 *
 * The returned buffer replaces the one passed in (which may have moved); it
 * stays valid until the context is cleared or the buffer is passed in again.
 * On failure (no memory, or the client reports an error while describing or
 * reading) the result is null and the buffer passed in is left as it was,
 * still owned by the context.  A null locator or MTXID_BAD stops the process.
 */
#ifndef DBI_UTIL_H
#define DBI_UTIL_H

#include <stdint.h>

struct OraLob;

char *Dbi_handle_clob(struct OraLob *locator, char *buffer, int mtxid);
char *Dbi_handle_blob(struct OraLob *locator, char *buffer, int mtxid);

/* Length in bytes of the value last read by either reader (a BLOB may hold
 * zero bytes, so its length is not that of the text). */
uint32_t Dbi_last_lob_length(void);

#endif /* DBI_UTIL_H */
