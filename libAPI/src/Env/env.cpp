/*
 * env.cpp - the environment cache.
 *
 * Every variable read or set through this unit is kept as a heap string
 * NAME=VALUE that was also given to putenv, so its value stays at a stable
 * address and is seen by child processes and the client libraries alike.
 * The cache list borrows these strings; the unit frees a string itself when
 * it replaces it.  Variables are removed with unsetenv; a name that is
 * empty or holds "=" is refused (errno 22).
 */
#include "Env.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "Linklist.h"

extern char **environ;

namespace {

Linklist_t *Env_List = nullptr;

/* Path-list walk. */
char walk_list[ENV_BUFFER_SIZE];
size_t walk_pos;
bool walk_done = true;
char walk_element[ENV_BUFFER_SIZE];

/* Environment walk. */
size_t env_walk_index;

char prepend_buffer[ENV_BUFFER_SIZE];
char postpend_buffer[ENV_BUFFER_SIZE];

char *user_buffer;
size_t user_capacity = 10;

const size_t NAME_MAX_LEN = 4095;   /* longer names are never cached */

int env_Init(void)
{
    if (Linklist_IsCreated(Env_List))
        return 1;
    if (!Linklist_Create(&Env_List, "Environment")) {
        errno = 12;
        return 0;
    }
    return 1;
}

bool name_ok(const char *name)
{
    return name != nullptr && name[0] != '\0' && strchr(name, '=') == nullptr;
}

/* Entry comparison of the cache: the entry begins with the name and the
 * next character is "=". */
int env_FindEnv(const void *data, const void *key)
{
    const char *entry = static_cast<const char *>(data);
    const char *name = static_cast<const char *>(key);
    size_t n = strlen(name);
    return (strncmp(entry, name, n) == 0 && entry[n] == '=') ? 0 : 1;
}

/* The cached entry of name (cursor left on it), or null. */
char *env_Find(const char *name)
{
    if (!env_Init())
        return nullptr;
    if (Linklist_Count(Env_List) <= 0)
        return nullptr;
    if (!Linklist_GoFirstSearch(Env_List, env_FindEnv, name))
        return nullptr;
    void *d = nullptr;
    Linklist_Get(Env_List, &d);
    return static_cast<char *>(d);
}

/* Value part of the cached entry, or null. */
const char *env_Get(const char *name)
{
    char *e = env_Find(name);
    if (e == nullptr)
        return nullptr;
    return e + strlen(name) + 1;
}

struct OsName {
    const char *name;
    int code;
};

const OsName os_names[] = {
    {"Windows", 101},       {"WindowsNT", 102},     {"Windows95", 103},
    {"HP-UX", 201},         {"SunOS", 202},         {"AIX", 203},
    {"IRIX", 204},          {"OSF1", 205},          {"SINIX-N", 206},
    {"SINIX-Y", 207},       {"IRIX64", 208},        {"Linux", 209},
    {"ReliantUNIX-N", 210}, {"ReliantUNIX-Y", 211},
};

int os_code(const char *sysname)
{
    for (const OsName &o : os_names)
        if (strcmp(o.name, sysname) == 0)
            return o.code;
    return 0;
}

void env_GetOsVersion(int *major, int *minor)
{
    *major = 0;
    *minor = 0;
    struct utsname u;
    if (uname(&u) != 0)
        return;
    int code = os_code(u.sysname);
    if (code == 0)
        return;
    if (code == 203) {
        *major = atoi(u.version);
        *minor = atoi(u.release);
        return;
    }
    char rel[64];
    size_t rl = strnlen(u.release, sizeof rel - 1);
    memcpy(rel, u.release, rl);
    rel[rl] = '\0';
    const char *p = rel;
    if (!(*p >= '0' && *p <= '9')) {
        p = strchr(p, '.');
        if (p == nullptr)
            return;
        p++;
    }
    *major = atoi(p);
    const char *dot = strchr(p, '.');
    *minor = dot != nullptr ? atoi(dot + 1) : 0;
}

} // namespace

const char *Env_Get(const char *name)
{
    if (!name_ok(name)) {
        errno = 2;
        return nullptr;
    }
    if (strlen(name) <= NAME_MAX_LEN) {
        const char *v = env_Get(name);
        if (v != nullptr)
            return v;
    }
    const char *g = getenv(name);
    if (g == nullptr) {
        errno = 2;
        return nullptr;
    }
    if (strlen(name) > NAME_MAX_LEN)
        return g;
    /* getenv's pointer may be freed by Env_Set replacing the very entry,
     * so take a copy of the value first. */
    char *copy = strdup(g);
    if (copy == nullptr)
        return g;
    int ok = Env_Set(name, copy);
    free(copy);
    if (!ok)
        return getenv(name);
    const char *v = env_Get(name);
    return v != nullptr ? v : getenv(name);
}

int Env_Set(const char *name, const char *value)
{
    if (!name_ok(name)) {
        errno = 22;
        return 0;
    }
    if (value == nullptr)
        value = "";
    size_t nl = strlen(name), vl = strlen(value);
    if (nl + 1 + vl > 4096) {
        errno = 7;
        return 0;
    }
    if (!env_Init())
        return 0;
    char *entry = static_cast<char *>(malloc(nl + 1 + vl + 1));
    if (entry == nullptr) {
        errno = 7;
        return 0;
    }
    memcpy(entry, name, nl);
    entry[nl] = '=';
    memcpy(entry + nl + 1, value, vl + 1);

    char *old = env_Find(name);
    if (old != nullptr)
        Linklist_Remove(Env_List);          /* cursor was on it */
    if (!Linklist_Add(Env_List, entry)) {
        int e = errno;
        free(entry);
        if (old != nullptr)
            Linklist_Add(Env_List, old);    /* keep the old one cached */
        errno = e;
        return 0;
    }
    if (putenv(entry) != 0)
        return 0;
    free(old);
    return 1;
}

int Env_SetTraditional(const char *assignment)
{
    if (assignment == nullptr || strlen(assignment) >= 4096) {
        errno = 7;
        return 0;
    }
    const char *eq = strchr(assignment, '=');
    if (eq == nullptr) {
        errno = 7;
        return 0;
    }
    char name[4096];
    size_t n = static_cast<size_t>(eq - assignment);
    memcpy(name, assignment, n);
    name[n] = '\0';
    return Env_Set(name, eq + 1);
}

const char *Env_GetTraditional(const char *name)
{
    if (Env_Get(name) == nullptr)
        return nullptr;
    char *e = env_Find(name);
    if (e == nullptr) {
        errno = 2;
        return nullptr;
    }
    return e;
}

int Env_Unset(const char *name)
{
    if (name != nullptr && strlen(name) > NAME_MAX_LEN) {
        errno = 7;
        return 0;
    }
    if (!name_ok(name)) {
        errno = 22;
        return 0;
    }
    if (!env_Init())
        return 0;
    /* Dropped from the cache; the string stays allocated because earlier
     * results of Env_Get may still point into it. */
    if (env_Find(name) != nullptr && !Linklist_Remove(Env_List))
        return 0;
    if (getenv(name) == nullptr)
        return 0;
    if (unsetenv(name) != 0)
        return 0;
    return 1;
}

const char *Env_GetFirst(void)
{
    env_walk_index = 0;
    return Env_GetNext();
}

const char *Env_GetNext(void)
{
    if (environ == nullptr) {
        errno = 2;
        return nullptr;
    }
    /* Stay within the array even when it shrank since the last call. */
    for (size_t i = 0; i < env_walk_index; i++)
        if (environ[i] == nullptr) {
            errno = 2;
            return nullptr;
        }
    const char *e = environ[env_walk_index];
    if (e == nullptr) {
        errno = 2;
        return nullptr;
    }
    env_walk_index++;
    return e;
}

namespace {

char *join_path(char *buffer, const char *first, const char *second)
{
    if (first == nullptr)
        first = "";
    if (second == nullptr)
        second = "";
    size_t a = strlen(first), b = strlen(second);
    size_t sep = (a > 0 && b > 0) ? 1 : 0;
    if (a + sep + b > 4096) {
        errno = 7;
        return nullptr;
    }
    memcpy(buffer, first, a);
    if (sep)
        buffer[a] = ':';
    memcpy(buffer + a + sep, second, b);
    buffer[a + sep + b] = '\0';
    return buffer;
}

} // namespace

char *Env_PrependPath(const char *list, const char *element)
{
    return join_path(prepend_buffer, element, list);
}

char *Env_PostpendPath(const char *list, const char *element)
{
    return join_path(postpend_buffer, list, element);
}

const char *Env_GetPathFirst(const char *list)
{
    if (list == nullptr)
        list = "";
    if (strlen(list) > 4096) {
        walk_done = true;
        errno = 7;
        return nullptr;
    }
    strcpy(walk_list, list);
    walk_pos = 0;
    walk_done = false;
    return Env_GetPathNext();
}

const char *Env_GetPathNext(void)
{
    if (walk_done) {
        errno = 2;
        return nullptr;
    }
    const char *start = walk_list + walk_pos;
    const char *colon = strchr(start, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - start) : strlen(start);
    if (n == 0) {
        walk_done = true;
        errno = 2;
        return nullptr;
    }
    memcpy(walk_element, start, n);
    walk_element[n] = '\0';
    if (colon != nullptr)
        walk_pos += n + 1;
    else
        walk_done = true;
    return walk_element;
}

int Env_GetOsSpecific(void)
{
    struct utsname u;
    if (uname(&u) != 0) {
        errno = 2;
        return 0;
    }
    int code = os_code(u.sysname);
    if (code == 0)
        errno = 2;
    return code;
}

int Env_GetOs(void)
{
    int c = Env_GetOsSpecific();
    if (c >= 101 && c <= 103)
        return 100;
    if (c >= 201 && c <= 211)
        return 200;
    return 0;
}

int Env_GetOsVersionMajor(void)
{
    int major, minor;
    env_GetOsVersion(&major, &minor);
    return major;
}

int Env_GetOsVersionMinor(void)
{
    int major, minor;
    env_GetOsVersion(&major, &minor);
    return minor;
}

/* The real user's login name; the empty text when there is no password
 * entry, its name is empty, or no memory can be had for the buffer. */
const char *Env_GetUser(void)
{
    struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr || pw->pw_name[0] == '\0')
        return "";
    size_t len = strlen(pw->pw_name);
    if (user_buffer == nullptr || len + 1 >= user_capacity) {
        size_t cap = user_capacity;
        if (len + 1 >= cap)
            cap = len + 2;
        char *nb = static_cast<char *>(realloc(user_buffer, cap));
        if (nb == nullptr)
            return "";
        user_buffer = nb;
        user_capacity = cap;
    }
    memcpy(user_buffer, pw->pw_name, len + 1);
    return user_buffer;
}
