/*
 * path_name.cpp - path names and the current directory: the canonical
 * form of a path text, joining and splitting names, absolute forms with
 * "." and ".." resolved textually, the logical current directory, and the
 * stack and store of remembered current directories.
 *
 * Work is done on std::string; a result longer than 1024 characters is an
 * error (errno 7, the empty text), never a truncated path.
 */
#include "Path.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Env.h"
#include "Linklist.h"
#include "path_internal.h"

namespace {

char buf_normalize[PATH_BUFFER_SIZE];
char buf_lcd[PATH_BUFFER_SIZE];
char buf_normalize_case[PATH_BUFFER_SIZE];
char buf_absolute[PATH_BUFFER_SIZE];
char buf_add_name[PATH_BUFFER_SIZE];
char buf_remove_last[PATH_BUFFER_SIZE];
char buf_remove_first[PATH_BUFFER_SIZE];
char buf_name_last[PATH_BUFFER_SIZE];
char buf_name_first[PATH_BUFFER_SIZE];
char buf_subpath[PATH_BUFFER_SIZE];
char buf_current[PATH_BUFFER_SIZE];
char buf_currents[PATH_BUFFER_SIZE];
const char separator[2] = "/";

int path_case_mode = 1;

Linklist_t *Path_LinklistStack = nullptr;
Linklist_t *Path_LinklistStore = nullptr;
unsigned store_serial = 0;

/* Element of the directory store: its handle and the directory text. */
struct StoreEntry {
    unsigned handle;
    char path[PATH_BUFFER_SIZE];
};

int store_compare(const void *data, const void *key)
{
    const StoreEntry *e = static_cast<const StoreEntry *>(data);
    return e->handle == *static_cast<const unsigned *>(key) ? 0 : 1;
}

int path_InitLinklistStack()
{
    if (Linklist_IsCreated(Path_LinklistStack))
        return 1;
    return Linklist_Create(&Path_LinklistStack, "Path API stack");
}

int path_InitLinklistStore()
{
    if (Linklist_IsCreated(Path_LinklistStore))
        return 1;
    return Linklist_Create(&Path_LinklistStore, "Path API storage");
}

void separators(std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    s.swap(out);
}

void remove_trailing(std::string &s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
}

/* The text of a copy of the current directory for the stack and store. */
const char *path_GetCurrents()
{
    std::string c = path_detail::current_directory();
    if (!path_detail::put(buf_currents, c))
        return nullptr;
    return buf_currents;
}

int path_SetCurrents(const char *dir)
{
    return chdir(dir) == 0 ? 1 : 0;
}

} // namespace

namespace path_detail {

bool put(char *buf, const std::string &s)
{
    if (s.size() > PATH_MAX_TEXT) {
        buf[0] = '\0';
        errno = 7;
        return false;
    }
    memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

bool too_long(const char *text)
{
    return text != nullptr && strnlen(text, PATH_MAX_TEXT + 1) > PATH_MAX_TEXT;
}

std::string normalize(const std::string &path)
{
    std::string s = path;
    separators(s);
    if (!s.empty() && s[0] == '~') {
        size_t slash = s.find('/');
        std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? std::string() : s.substr(slash + 1);
        const char *home = Path_GetHome(user.c_str());
        /* An unknown ~user is left as written. */
        if (home != nullptr) {
            std::string h = home;
            s = add_name(h, rest);
            separators(s);
        }
    }
    remove_trailing(s);
    return s;
}

std::string add_name(const std::string &dir, const std::string &name)
{
    std::string s = dir;
    if (!s.empty() && s.back() != '/')
        s.push_back('/');
    if (!name.empty() && name[0] == '/') {
        fprintf(stderr, "Warning: Cannot add absolute path %s to %s !!!\n", name.c_str(), dir.c_str());
        s += name.substr(1);
    } else {
        size_t i = 0;
        while (i < name.size() && name[i] == '/')
            i++;
        s += name.substr(i);
    }
    remove_trailing(s);
    return s;
}

std::string remove_name_last(const std::string &c)
{
    if (c == "/")
        return c;
    size_t slash = c.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return c.substr(0, slash);
}

std::string current_directory()
{
    const char *pwd = Env_Get("VOG_PWD");
    if (pwd != nullptr && pwd[0] == '/' && !too_long(pwd)) {
        struct stat a, b;
        if (stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            return pwd;
    }
    char buf[PATH_BUFFER_SIZE];
    if (getcwd(buf, sizeof buf) == nullptr)
        return std::string();
    return buf;
}

std::string make_absolute(const std::string &path)
{
    std::string s = normalize(path);
    if (s.empty() || s[0] != '/')
        s = normalize(add_name(current_directory(), s));
    s.push_back('/');
    size_t p;
    while ((p = s.find("/./")) != std::string::npos)
        s.replace(p, 3, "/");
    while ((p = s.find("/../")) != std::string::npos) {
        std::string before = s.substr(0, p + 1);        /* with its "/" */
        if (before == "/")
            break;
        std::string head = remove_name_last(normalize(before));
        std::string tail = s.substr(p + 3);             /* from the "/" after ".." */
        if (head.empty()) {
            s = tail.substr(1);
            if (s.empty())
                s = "/";
        } else if (head.back() == '/') {
            s = head + tail.substr(1);
        } else {
            s = head + tail;
        }
    }
    remove_trailing(s);
    return s;
}

} // namespace path_detail

using namespace path_detail;

const char *Path_Normalize(const char *path)
{
    if (path == nullptr || too_long(path)) {
        buf_normalize[0] = '\0';
        if (path != nullptr)
            errno = 7;
        return buf_normalize;
    }
    put(buf_normalize, normalize(path));
    return buf_normalize;
}

const char *Path_MakeLcd(const char *path)
{
    if (path == nullptr || too_long(path)) {
        buf_lcd[0] = '\0';
        if (path != nullptr)
            errno = 7;
        return buf_lcd;
    }
    put(buf_lcd, normalize(path));
    return buf_lcd;
}

const char *Path_NormalizeCase(const char *path)
{
    buf_normalize_case[0] = '\0';
    if (path != nullptr)
        put(buf_normalize_case, path);
    return buf_normalize_case;
}

const char *Path_MakeAbsolute(const char *path)
{
    buf_absolute[0] = '\0';
    if (path == nullptr)
        return buf_absolute;
    if (too_long(path)) {
        errno = 7;
        return buf_absolute;
    }
    put(buf_absolute, make_absolute(path));
    return buf_absolute;
}

const char *Path_Expand(const char *text)
{
    const char *e = Env_Expand(text);
    if (e == nullptr)
        return nullptr;
    return Path_Normalize(e);
}

const char *Path_AddName(const char *dir, const char *name)
{
    buf_add_name[0] = '\0';
    if (too_long(dir) || too_long(name)) {
        errno = 7;
        return buf_add_name;
    }
    std::string s = add_name(dir != nullptr ? dir : "", name != nullptr ? name : "");
    put(buf_add_name, normalize(s));
    return buf_add_name;
}

const char *Path_GetNameLast(const char *path)
{
    buf_name_last[0] = '\0';
    if (path == nullptr || too_long(path))
        return buf_name_last;
    std::string c = normalize(path);
    if (c == "/")
        return buf_name_last;
    size_t slash = c.rfind('/');
    put(buf_name_last, slash == std::string::npos ? c : c.substr(slash + 1));
    return buf_name_last;
}

const char *Path_RemoveNameLast(const char *path)
{
    buf_remove_last[0] = '\0';
    if (path == nullptr || too_long(path))
        return buf_remove_last;
    put(buf_remove_last, remove_name_last(normalize(path)));
    return buf_remove_last;
}

const char *Path_GetNameFirst(const char *path)
{
    buf_name_first[0] = '\0';
    if (path == nullptr || too_long(path))
        return buf_name_first;
    std::string c = normalize(path);
    size_t i = 0;
    while (i < c.size() && c[i] == '/')
        i++;
    size_t slash = c.find('/', i);
    put(buf_name_first, c.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
    return buf_name_first;
}

const char *Path_RemoveNameFirst(const char *path)
{
    buf_remove_first[0] = '\0';
    if (path == nullptr || too_long(path)) {
        errno = path == nullptr ? 2 : 7;
        return buf_remove_first;
    }
    std::string c = normalize(path);
    size_t i = 0;
    while (i < c.size() && c[i] == '/')
        i++;
    size_t slash = c.find('/', i);
    if (slash == std::string::npos) {
        errno = 2;
        return buf_remove_first;
    }
    put(buf_remove_first, c.substr(slash + 1));
    return buf_remove_first;
}

int Path_IsSubpath(const char *base, const char *path)
{
    if (base == nullptr || path == nullptr || too_long(base) || too_long(path))
        return 0;
    std::string b = normalize(base), p = normalize(path);
    if (b.empty())
        return 1;
    if (b == "/")
        return (!p.empty() && p[0] == '/') ? 1 : 0;
    if (p == b)
        return 1;
    return (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/') ? 1 : 0;
}

const char *Path_GetSubpath(const char *base, const char *path)
{
    buf_subpath[0] = '\0';
    if (!Path_IsSubpath(base, path))
        return buf_subpath;
    std::string b = normalize(base), p = normalize(path);
    if (b.empty()) {
        put(buf_subpath, p);
        return buf_subpath;
    }
    std::string rest = p.substr(b.size());
    size_t i = 0;
    while (i < rest.size() && rest[i] == '/')
        i++;
    put(buf_subpath, rest.substr(i));
    return buf_subpath;
}

int Path_IsIdentical(const char *path1, const char *path2)
{
    if (path1 == nullptr || path2 == nullptr || too_long(path1) || too_long(path2))
        return 0;
    return normalize(path1) == normalize(path2) ? 1 : 0;
}

int Path_IsRoot(const char *path)
{
    return (path != nullptr && strcmp(path, "/") == 0) ? 1 : 0;
}

int Path_IsAbsolute(const char *path)
{
    return (path != nullptr && path[0] == '/') ? 1 : 0;
}

int Path_IsUNC(const char *)
{
    return 0;
}

int Path_IsSeparated(const char *path)
{
    if (path == nullptr || too_long(path))
        return 0;
    return normalize(path).find('/') != std::string::npos ? 1 : 0;
}

int Path_IsHidden(const char *path)
{
    const char *last = Path_GetNameLast(path);
    return last[0] == '.' ? 1 : 0;
}

int Path_MakeHidden(const char *)
{
    return 1;
}

int Path_MakeVisible(const char *)
{
    return 1;
}

const char *Path_GetSeparator(void)
{
    return separator;
}

const char *Path_GetNull(void)
{
    return "/dev/null";
}

int Path_SetCaseMode(int mode)
{
    if (mode < 1 || mode > 3)
        return 0;
    path_case_mode = mode;
    return 1;
}

int Path_GetCaseMode(void)
{
    return path_case_mode;
}

const char *Path_GetCurrent(void)
{
    put(buf_current, current_directory());
    return buf_current;
}

int Path_PushCurrent(void)
{
    if (!path_InitLinklistStack())
        return 0;
    const char *c = path_GetCurrents();
    if (c == nullptr || c[0] == '\0') {
        if (c != nullptr)
            errno = 2;
        return 0;
    }
    return Linklist_PushCopy(Path_LinklistStack, c, static_cast<unsigned>(strlen(c) + 1));
}

int Path_PopCurrent(void)
{
    if (!path_InitLinklistStack())
        return 0;
    void *d = nullptr;
    if (!Linklist_GoLastGet(Path_LinklistStack, &d)) {
        errno = 2;
        return 0;
    }
    if (!path_SetCurrents(static_cast<const char *>(d)))
        return 0;
    return Linklist_Remove(Path_LinklistStack);
}

int Path_Pop(void)
{
    if (!path_InitLinklistStack())
        return 0;
    if (!Linklist_GoLast(Path_LinklistStack) || Linklist_Count(Path_LinklistStack) <= 0) {
        errno = 2;
        return 0;
    }
    return Linklist_Remove(Path_LinklistStack);
}

unsigned Path_SaveCurrent(void)
{
    if (!path_InitLinklistStore())
        return static_cast<unsigned>(-1);
    const char *c = path_GetCurrents();
    if (c == nullptr || c[0] == '\0') {
        if (c != nullptr)
            errno = 2;
        return static_cast<unsigned>(-1);
    }
    StoreEntry e;
    memset(&e, 0, sizeof e);
    if (++store_serial == static_cast<unsigned>(-1))
        store_serial = 1;
    e.handle = store_serial;
    snprintf(e.path, sizeof e.path, "%s", c);
    if (!Linklist_AddCopy(Path_LinklistStore, &e, sizeof e))
        return static_cast<unsigned>(-1);
    return e.handle;
}

int Path_RestoreCurrent(unsigned handle)
{
    if (!path_InitLinklistStore())
        return 0;
    if (Linklist_Count(Path_LinklistStore) <= 0 ||
        !Linklist_GoFirstSearch(Path_LinklistStore, store_compare, &handle)) {
        errno = 2;
        return 0;
    }
    void *d = nullptr;
    Linklist_Get(Path_LinklistStore, &d);
    return path_SetCurrents(static_cast<StoreEntry *>(d)->path);
}

int Path_Free(unsigned handle)
{
    if (!path_InitLinklistStore())
        return 0;
    if (Linklist_Count(Path_LinklistStore) <= 0 ||
        !Linklist_GoFirstSearch(Path_LinklistStore, store_compare, &handle)) {
        errno = 2;
        return 0;
    }
    return Linklist_Remove(Path_LinklistStore);
}

const char *Path_GetHome(const char *user)
{
    struct passwd *pw;
    if (user == nullptr || user[0] == '\0')
        pw = getpwuid(geteuid());
    else
        pw = getpwnam(user);
    if (pw == nullptr || pw->pw_dir == nullptr) {
        errno = 2;
        return nullptr;
    }
    return pw->pw_dir;
}
