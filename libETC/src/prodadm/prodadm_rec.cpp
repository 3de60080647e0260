/*
 * prodadm_rec.cpp - the administrator records the prodadm unit keeps in
 * the router's message store: the change-user record ("change_user_info2":
 * user name, a blank, password) and the administrator's database password
 * ("unix_admin_user_info").  Both are stored in the keyless encoding of
 * Crypt (an encoding, not protection) together with the text's NUL, so a
 * record of n characters is 2 x (n + 1) capital letters.
 *
 * A record that does not decode, or whose decoded bytes do not end with
 * the NUL it was stored with, is refused with errno 22.  Every buffer that
 * held a password is wiped before it goes.
 */
#include "prodadm.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Crypt.h"
#include "tncrfc.h"

namespace {

const char CHANGE_USER_RECORD[] = "change_user_info2";
const char ADMIN_RECORD[] = "unix_admin_user_info";

void wipe(void *p, size_t n)
{
    volatile unsigned char *q = static_cast<volatile unsigned char *>(p);
    while (n--) *q++ = 0;
}

/* Encodes text with its NUL into a fresh heap buffer of capacity bytes
 * (at least 2 x (length + 1) + 1) and posts it under name; the buffer is
 * wiped and freed.  1 or 0 (errno 12 without memory). */
int post_encoded(const char *name, const char *text, size_t capacity)
{
    int n = (int)strlen(text) + 1;
    char *buf = static_cast<char *>(calloc(capacity, 1));
    Crypt_conf_t *conf = buf ? Crypt_get_conf(1) : nullptr;
    if (!buf || !conf) {
        free(buf);
        errno = 12;
        return 0;
    }
    memcpy(buf, text, (size_t)n);
    int ok = Crypt_encrypt(conf, buf, &n, (int)capacity - 1);
    Crypt_free_conf(conf);
    if (ok) {
        buf[n] = '\0';
        ok = Post_message(name, buf, 3);
    }
    wipe(buf, capacity);
    free(buf);
    return ok;
}

/* Reads record name into buffer (size bytes) and decodes it in place into
 * its NUL-terminated text: 1, or 0 with errno 2 (missing, empty or too
 * large for the buffer) or the decoding's errno. */
int read_decoded(const char *name, char *buffer, unsigned size)
{
    int sz = (int)size;
    if (size == 0 || !Get_message(name, buffer, &sz, 1) || buffer[0] == '\0') {
        if (size > 0) buffer[0] = '\0';
        errno = 2;
        return 0;
    }
    int len = (int)strlen(buffer);
    Crypt_conf_t *conf = Crypt_get_conf(1);
    if (!conf) {
        wipe(buffer, size);
        return 0;
    }
    int ok = Crypt_decrypt(conf, buffer, &len, (int)size);
    Crypt_free_conf(conf);
    if (ok && (len == 0 || buffer[len - 1] != '\0')) {
        errno = 22;      /* not a record this unit wrote */
        ok = 0;
    }
    if (!ok) wipe(buffer, size);
    return ok;
}

} // namespace

int FormatChangeUserInfo(char *out, const char *user, const char *password)
{
    if (!out) return 0;
    sprintf(out, "%s %s", user ? user : "", password ? password : "");
    return 1;
}

int prodadm_SaveChangeUserInfo(const char *user, const char *password)
{
    size_t n = strlen(user ? user : "") + 1 + strlen(password ? password : "") + 1;
    char *text = static_cast<char *>(malloc(n));
    if (!text) {
        errno = 12;
        return 0;
    }
    FormatChangeUserInfo(text, user, password);
    int ok = post_encoded(CHANGE_USER_RECORD, text, 2 * n + 1);
    wipe(text, n);
    free(text);
    return ok;
}

int prodadm_GetChangeUserInfo(char *user_buf, unsigned *user_size, char *password_buf, unsigned *password_size)
{
    char record[512];
    if (!read_decoded(CHANGE_USER_RECORD, record, sizeof record)) return 0;
    int ok = 0;
    char *blank = strchr(record, ' ');
    if (blank) {
        *blank = '\0';
        unsigned ul = (unsigned)strlen(record) + 1, pl = (unsigned)strlen(blank + 1) + 1;
        bool fits = user_buf && password_buf && user_size && password_size && ul <= *user_size &&
                    pl <= *password_size;
        if (user_size) *user_size = ul;
        if (password_size) *password_size = pl;
        if (fits) {
            memcpy(user_buf, record, ul);
            memcpy(password_buf, blank + 1, pl);
            ok = 1;
        }
    }
    wipe(record, sizeof record);
    return ok;
}

const char *prodadm_GetChangeUserName(void)
{
    static char name[128];
    char password[128];
    unsigned ns = sizeof name, ps = sizeof password;
    int ok = prodadm_GetChangeUserInfo(name, &ns, password, &ps);
    wipe(password, sizeof password);
    return ok ? name : nullptr;
}

int prodadm_ClearChangeUserInfo(void)
{
    return Del_message(CHANGE_USER_RECORD, 1);
}

int prodadm_SaveUnixAdminUserInfo(const char *password)
{
    size_t n = strlen(password ? password : "") + 1;
    return post_encoded(ADMIN_RECORD, password ? password : "", 3 * n);
}

int prodadm_GetUnixAdminUserInfo(char *buffer, unsigned size)
{
    if (!buffer) {
        errno = 22;
        return -1;
    }
    return read_decoded(ADMIN_RECORD, buffer, size) ? 0 : -1;
}

int prodadm_ClearUnixAdminUserInfo(void)
{
    return Del_message(ADMIN_RECORD, 1);
}
