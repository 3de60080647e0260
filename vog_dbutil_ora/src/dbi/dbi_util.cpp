/*
 * dbi_util.cpp - whole-LOB readers: a CLOB or BLOB behind a locator read
 * into one NUL-terminated buffer of the caller's memory context.
 *
 * The value is read into a heap transfer buffer first and only then copied
 * into the context's buffer, so a failed read leaves the caller's buffer
 * where and as it was.
 */
#include "dbi_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbu_util.h"
#include "message.h"
#include "mtx.h"
#include "oraclient.h"

static const char *const SRC = "src/dbi/dbi_util";

static uint32_t last_length = 0;

uint32_t Dbi_last_lob_length(void)
{
    return last_length;
}

static char *handle_lob(struct OraLob *lob, char *buffer, int mtxid, const char *fname)
{
    if (!(mtxid != MTXID_BAD && lob)) {
        fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", "mtxid != MTXID_BAD && blobp",
                SRC, __LINE__);
        fflush(stderr);
        abort();
    }
    last_length = 0;
    uint32_t length = 0;
    if (ora_lob_length(lob, &length) < 0) {
        Dbu_sqlerr(fname);
        return nullptr;
    }

    /* Read the whole value into the transfer buffer, in as many reads as the
     * client needs. */
    char *transfer = (char *)malloc((size_t)length + 1);
    if (transfer == nullptr) {
        Message_out(MESSAGE_ERROR, "Cannot allocate more memory!\n");
        return nullptr;
    }
    uint32_t done = 0;
    while (done < length) {
        uint32_t amount = length - done;
        if (ora_lob_read(lob, done + 1, transfer + done, length - done, &amount) < 0) {
            Dbu_sqlerr(fname);
            free(transfer);
            return nullptr;
        }
        if (amount == 0 || amount > length - done)
            break;
        done += amount;
    }
    if (done != length) {
        Message_out(MESSAGE_ERROR, "LOB read %u of %u bytes.\n", done, length);
        free(transfer);
        return nullptr;
    }

    size_t size = ((size_t)length + 1) / 1024 * 1024 + 1024;
    char *out = buffer ? (char *)Mtx_realloc(mtxid, buffer, size) : (char *)Mtx_alloc(mtxid, size);
    if (out == nullptr) {
        Message_out(MESSAGE_ERROR, "Cannot allocate more memory!\n");
        free(transfer);
        return nullptr;
    }
    if (length)
        memcpy(out, transfer, length);
    out[length] = '\0';
    free(transfer);
    last_length = length;
    return out;
}

char *Dbi_handle_clob(struct OraLob *locator, char *buffer, int mtxid)
{
    return handle_lob(locator, buffer, mtxid, "dbi_handle_clob");
}

char *Dbi_handle_blob(struct OraLob *locator, char *buffer, int mtxid)
{
    return handle_lob(locator, buffer, mtxid, "dbi_handle_blob");
}
