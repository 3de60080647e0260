/*
 * prodadm.cpp - the repository's administrator user.  Every table and
 * sequence the system creates is granted to it, the administrator login
 * connects as it, and the crypter runs as it when the system runs as root.
 */
#include "prodadm.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

char *admin_name_cache = nullptr;   /* nothing in this system fills it */

[[noreturn]] void fatal(const char *expr, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, "src/libETC/prodadm", line);
    fflush(stderr);
    abort();
}

int copy_admin(char *buffer, unsigned size)
{
    const unsigned need = sizeof PRODADM_ADMIN_USER;    /* 9 */
    if (buffer == nullptr || size < need)
        return static_cast<int>(need);
    memcpy(buffer, PRODADM_ADMIN_USER, need);
    return 0;
}

} // namespace

const char *prodadm_GetAdminUser(void)
{
    return PRODADM_ADMIN_USER;
}

int prodadm_GetAdminUserName(const char *name, const char **out)
{
    if (out == nullptr) {
        errno = 22;
        return 0;
    }
    *out = name != nullptr ? name : PRODADM_ADMIN_USER;
    return 1;
}

int prodadm_GetAdminUserInfo(char *buffer, unsigned size)
{
    return copy_admin(buffer, size);
}

int prodadm_GetQualifiedAdminUser(char *buffer, unsigned size)
{
    char scratch[64];
    snprintf(scratch, sizeof scratch, "%s", PRODADM_ADMIN_USER);
    unsigned need = static_cast<unsigned>(strlen(scratch) + 1);
    int r;
    if (buffer == nullptr || size < need) {
        r = static_cast<int>(need);
    } else {
        memcpy(buffer, scratch, need);
        r = 0;
    }
    explicit_bzero(scratch, sizeof scratch);
    return r;
}

int prodadm_CheckAdminUser(void)
{
    struct passwd *pw = getpwuid(getuid());
    int r = (pw != nullptr && pw->pw_name != nullptr && strcmp(pw->pw_name, PRODADM_ADMIN_USER) == 0) ? 1 : 0;
    errno = 0;
    return r;
}

void prodadm_ResetAdminUserCache(void)
{
    if (admin_name_cache != nullptr) {
        free(admin_name_cache);
        admin_name_cache = nullptr;
    }
}

int prodadm_GetAdminUserDomain(char *a, unsigned *b)
{
    if (a == nullptr || b == nullptr) {
        errno = 22;
        return 0;
    }
    fatal("0", __LINE__);
}

int prodadm_GetAdminUserPassword(char *a, unsigned *b)
{
    if (a == nullptr || b == nullptr) {
        errno = 22;
        return 0;
    }
    fatal("0", __LINE__);
}

int prodadm_SaveAdminUserInfo(void)
{
    fatal("0", __LINE__);
}

int prodadm_SaveUserDomains(void)
{
    fatal("0", __LINE__);
}

int prodadm_GetUserDomains(void)
{
    fatal("0", __LINE__);
}

int FormatAdminUserInfo(char *out, const char *domain, const char *user, const char *password)
{
    if (out == nullptr)
        return 0;
    out[0] = '\0';
    if (domain != nullptr)
        strcat(out, domain);
    strcat(out, "\\");
    strcat(out, user != nullptr ? user : PRODADM_ADMIN_USER);
    strcat(out, " ");
    if (password != nullptr)
        strcat(out, password);
    return 1;
}

int nCalcAdminInfoSize(const char *domain, const char *user, const char *password)
{
    size_t n = domain != nullptr ? strlen(domain) + 1 : 2;
    n += (user != nullptr ? strlen(user) : strlen(PRODADM_ADMIN_USER)) + 1;
    n += password != nullptr ? strlen(password) + 1 : 0;
    n += 1;
    return static_cast<int>(n);
}
