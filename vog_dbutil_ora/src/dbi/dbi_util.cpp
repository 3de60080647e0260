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

/* Longest encoding of one character on the client character sets the
 * runtime accepts: a CLOB of n characters takes at most this many times n
 * bytes in the caller's buffer. */
static const uint32_t MAX_CHAR_BYTES = 4;

static char *handle_lob(struct OraLob *lob, char *buffer, int mtxid, const char *fname, bool clob)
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
     * client needs.  A CLOB's length and READ's amount wanted count
     * characters, the amount read counts bytes: on a client character set of
     * several bytes per character the value takes more bytes than its length
     * says, so a CLOB is read whole into room for the longest encoding. */
    size_t room = clob ? (size_t)length * MAX_CHAR_BYTES : (size_t)length;
    char *transfer = (char *)malloc(room + 1);
    if (transfer == nullptr) {
        Message_out(MESSAGE_ERROR, "Cannot allocate more memory!\n");
        return nullptr;
    }
    size_t done = 0;
    if (clob) {
        if (length) {
            uint32_t amount = length;
            if (ora_lob_read(lob, 1, transfer, (uint32_t)room, &amount) < 0) {
                Dbu_sqlerr(fname);
                free(transfer);
                return nullptr;
            }
            done = amount <= room ? amount : 0;
        }
    } else {
        while (done < length) {
            uint32_t amount = (uint32_t)(length - done);
            if (ora_lob_read(lob, (uint32_t)done + 1, transfer + done, (uint32_t)(length - done), &amount) < 0) {
                Dbu_sqlerr(fname);
                free(transfer);
                return nullptr;
            }
            if (amount == 0 || amount > length - done)
                break;
            done += amount;
        }
    }
    /* every character takes at least one byte */
    if (clob ? done < length : done != length) {
        Message_out(MESSAGE_ERROR, "LOB read %u of %u bytes.\n", (unsigned)done, length);
        free(transfer);
        return nullptr;
    }

    size_t size = (done + 1) / 1024 * 1024 + 1024;
    char *out = buffer ? (char *)Mtx_realloc(mtxid, buffer, size) : (char *)Mtx_alloc(mtxid, size);
    if (out == nullptr) {
        Message_out(MESSAGE_ERROR, "Cannot allocate more memory!\n");
        free(transfer);
        return nullptr;
    }
    if (done)
        memcpy(out, transfer, done);
    out[done] = '\0';
    free(transfer);
    last_length = (uint32_t)done;
    return out;
}

char *Dbi_handle_clob(struct OraLob *locator, char *buffer, int mtxid)
{
    return handle_lob(locator, buffer, mtxid, "dbi_handle_clob", true);
}

char *Dbi_handle_blob(struct OraLob *locator, char *buffer, int mtxid)
{
    return handle_lob(locator, buffer, mtxid, "dbi_handle_blob", false);
}
