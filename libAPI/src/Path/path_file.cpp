/*
 * path_file.cpp - the file-system side of the Path unit: file tests,
 * times, owners, directory chains, deletion of files and trees, file
 * equivalence, unique names and file-name length limits.
 *
 * Path_Delete works below an open directory descriptor (openat, unlinkat,
 * no symbolic link followed), so it never leaves the tree it deletes; it
 * refuses the root.  Unique names can also be taken by creating the file
 * exclusively (Path_CreateUnique).
 */
#include "Path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "path_internal.h"

using namespace path_detail;

namespace {

// Result storage of path_GetInfo, shared by its callers and overwritten by each lookup, so take
// the needed fields before the next call.
f64_stat_t status_buffer;
// Each function that returns text has its own buffer, so a result lasts until the same function
// runs again, not until any other does.
char buf_owner[256];
char buf_alternate[PATH_BUFFER_SIZE];
char buf_unique[PATH_BUFFER_SIZE];
char buf_create_unique[PATH_BUFFER_SIZE];
const char temp_dir[] = "/tmp";
// Process-wide, so that successive calls of Path_MakeUnique start from different names.
unsigned unique_counter = 0;

/* Normalised copy of a path for a platform call; false for an empty or
 * over-long path (errno 2 or 7). */
bool canonical(const char *path, std::string &out)
{
    if (path == nullptr || path[0] == '\0') {
        errno = 2;
        return false;
    }
    if (too_long(path)) {
        errno = 7;
        return false;
    }
    out = normalize(path);
    // The normalised form can be empty even if the input was not, so it is tested again.
    if (out.empty()) {
        errno = 2;
        return false;
    }
    return true;
}

int path_MakeWritable(const char *path)
{
    struct stat s;
    // A symbolic link is refused because chmod follows links and would change the target's mode.
    if (lstat(path, &s) != 0 || S_ISLNK(s.st_mode))
        return 0;
    // Adds the owner's write bit and keeps the rest: 0444 becomes 0644.
    return chmod(path, (s.st_mode & 07777) | 0200) == 0 ? 1 : 0;
}

/* Deletes every entry of the open directory dfd (which it closes). */
int delete_below(int dfd, int force)
{
    // On success the stream owns dfd and closedir closes it; on failure it must be closed by hand.
    // Callers therefore never close a descriptor they passed in.
    DIR *d = fdopendir(dfd);
    if (d == nullptr) {
        int e = errno;
        close(dfd);
        errno = e;
        return 0;
    }
    // All names are collected before anything is deleted, so that deletions can't disturb the
    // directory scan.
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        struct dirent *de = readdir(d);
        if (de == nullptr) {
            if (errno != 0) {
                int e = errno;
                closedir(d);
                errno = e;
                return 0;
            }
            break;
        }
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        names.emplace_back(de->d_name);
    }
    int fd = dirfd(d);
    for (const std::string &n : names) {
        struct stat s;
        // Looks at the entry itself, so a link to a directory is unlinked below and not descended
        // into.
        if (fstatat(fd, n.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished after the scan is already what the caller wants.
            if (errno == ENOENT)
                continue;
            int e = errno;
            closedir(d);
            errno = e;
            return 0;
        }
        if (S_ISDIR(s.st_mode)) {
            // Listing a directory and removing its entries needs owner read, write and search
            // permission: 0500 becomes 0700. A failure here isn't checked, as the calls that
            // follow report their own.
            if (force)
                fchmodat(fd, n.c_str(), (s.st_mode & 07777) | 0700, 0);
            // O_NOFOLLOW makes this fail if the name was replaced by a link after fstatat.
            int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Contents go first, since a directory must be empty to be removed. The first failure
            // ends the whole deletion, with earlier entries already gone. Each level of nesting
            // holds one descriptor open.
            if (sub < 0 || !delete_below(sub, force) || unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) {
                int e = errno;
                closedir(d);
                errno = e;
                return 0;
            }
        } else {
            // Links are left out because fchmodat without a flag would act on their target.
            if (force && !S_ISLNK(s.st_mode))
                fchmodat(fd, n.c_str(), (s.st_mode & 07777) | 0200, 0);
            if (unlinkat(fd, n.c_str(), 0) != 0) {
                int e = errno;
                closedir(d);
                errno = e;
                return 0;
            }
        }
    }
    closedir(d);
    return 1;
}

} // namespace

f64_stat_t *path_GetInfo(const char *path)
{
    std::string p;
    if (!canonical(path, p))
        return nullptr;
    if (f64_stat(p.c_str(), &status_buffer) == 0)
        return &status_buffer;
    // stat fails on a link whose target is missing; lstat then describes the link itself, so a
    // dangling link still counts as present.
    if (f64_lstat(p.c_str(), &status_buffer) == 0)
        return &status_buffer;
    return nullptr;
}

int Path_IsThere(const char *path)
{
    if (path == nullptr)
        return 0;
    // Leading blanks are skipped. A path of blanks only becomes empty and is reported as absent.
    while (*path == ' ')
        path++;
    return path_GetInfo(path) != nullptr ? 1 : 0;
}

// Follows links, so a link to a directory is a directory here. Anything that is neither a
// directory nor a regular file, such as a socket, gives 0 with errno 2, just like a missing path.
int Path_GetType(const char *path)
{
    std::string p;
    f64_stat_t s;
    if (!canonical(path, p) || f64_stat(p.c_str(), &s) != 0) {
        errno = 2;
        return 0;
    }
    if (S_ISDIR(s.st_mode))
        return PATH_TYPE_DIR;
    if (S_ISREG(s.st_mode))
        return PATH_TYPE_FILE;
    errno = 2;
    return 0;
}

int Path_GetTypeL(const char *path)
{
    std::string p;
    if (!canonical(path, p)) {
        errno = 2;
        return 0;
    }
    f64_stat_t s;
    // The link test comes first because Path_GetType would report the target's type. A dangling
    // link is recognised as well.
    if (f64_lstat(p.c_str(), &s) == 0 && S_ISLNK(s.st_mode))
        return PATH_TYPE_LINK;
    return Path_GetType(p.c_str());
}

int Path_IsFile(const char *path)
{
    return Path_GetType(path) == PATH_TYPE_FILE ? 1 : 0;
}

int Path_IsDir(const char *path)
{
    return Path_GetType(path) == PATH_TYPE_DIR ? 1 : 0;
}

int Path_IsLink(const char *path)
{
    return Path_GetTypeL(path) == PATH_TYPE_LINK ? 1 : 0;
}

namespace {

int access_test(const char *path, int how)
{
    std::string p;
    if (!canonical(path, p))
        return 0;
    // access checks with the real user and group IDs, not the effective ones, which matters in a
    // set-user-ID program.
    return access(p.c_str(), how) == 0 ? 1 : 0;
}

} // namespace

int Path_IsReadable(const char *path)
{
    return access_test(path, R_OK);
}

int Path_IsWritable(const char *path)
{
    return access_test(path, W_OK);
}

int Path_IsExecutable(const char *path)
{
    return access_test(path, X_OK);
}

// The three time getters return -1 on failure, with whole seconds otherwise.
time_t Path_GetTimeAccess(const char *path)
{
    f64_stat_t *s = path_GetInfo(path);
    return s != nullptr ? static_cast<time_t>(s->st_atime_s) : static_cast<time_t>(-1);
}

time_t Path_GetTimeModify(const char *path)
{
    f64_stat_t *s = path_GetInfo(path);
    return s != nullptr ? static_cast<time_t>(s->st_mtime_s) : static_cast<time_t>(-1);
}

// On POSIX systems ctime is the last change of the file's status, so a chmod moves it forward.
time_t Path_GetTimeCreate(const char *path)
{
    f64_stat_t *s = path_GetInfo(path);
    return s != nullptr ? static_cast<time_t>(s->st_ctime_s) : static_cast<time_t>(-1);
}

// Returns empty text, never null, if the path can't be examined or its user ID has no account
// entry.
const char *Path_GetOwner(const char *path)
{
    buf_owner[0] = '\0';
    f64_stat_t *s = path_GetInfo(path);
    if (s == nullptr)
        return buf_owner;
    struct passwd *pw = getpwuid(s->st_uid);
    if (pw == nullptr || pw->pw_name == nullptr)
        return buf_owner;
    // Copied because getpwuid returns storage that a later lookup may overwrite.
    snprintf(buf_owner, sizeof buf_owner, "%s", pw->pw_name);
    return buf_owner;
}

const char *Path_GetAlternate(const char *path)
{
    if (!Path_IsThere(path))
        return nullptr;
    if (!put(buf_alternate, make_absolute(path)))
        return nullptr;
    return buf_alternate;
}

int Path_IsEquivalent(const char *path1, const char *path2)
{
    if (path1 == nullptr || path2 == nullptr || too_long(path1) || too_long(path2))
        return 0;
    std::string a = make_absolute(path1), b = make_absolute(path2);
    if (a == b)
        return 1;
    struct stat sa, sb;
    // If either path can't be examined, equal last names are stripped from both and the parents
    // are compared. With /b a link to /a, the missing files /a/new and /b/new share the name
    // "new", and the parents are then the same directory, so the result is 1.
    for (;;) {
        bool oka = stat(a.c_str(), &sa) == 0;
        bool okb = stat(b.c_str(), &sb) == 0;
        if (oka && okb)
            break;
        // The root has no name left to strip, so the comparison can't continue.
        if (a == "/" || b == "/")
            return 0;
        size_t ia = a.rfind('/'), ib = b.rfind('/');
        std::string la = ia == std::string::npos ? a : a.substr(ia + 1);
        std::string lb = ib == std::string::npos ? b : b.substr(ib + 1);
        if (la != lb)
            return 0;
        a = remove_name_last(a);
        b = remove_name_last(b);
        if (a == b)
            return 1;
    }
    /* Device numbers compared whole, as the platform gives them. */
    return (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) ? 1 : 0;
}

int Path_SetTime(const char *path, time_t access_time, time_t modify_time)
{
    std::string p;
    if (!canonical(path, p))
        return 0;
    struct utimbuf t;
    t.actime = access_time;
    t.modtime = modify_time;
    return utime(p.c_str(), &t) == 0 ? 1 : 0;
}

// utime sets both times at once, so the modification time is read first and written back
// unchanged.
int Path_SetTimeAccess(const char *path, time_t access_time)
{
    f64_stat_t *s = path_GetInfo(path);
    if (s == nullptr)
        return 0;
    return Path_SetTime(path, access_time, s->st_mtime_s);
}

int Path_SetTimeModify(const char *path, time_t modify_time)
{
    f64_stat_t *s = path_GetInfo(path);
    if (s == nullptr)
        return 0;
    return Path_SetTime(path, s->st_atime_s, modify_time);
}

int Path_Create(const char *path, mode_t mode)
{
    if (path == nullptr || path[0] == '\0') {
        errno = 2;
        return 0;
    }
    if (too_long(path)) {
        errno = 7;
        return 0;
    }
    std::string abs = make_absolute(path);
    if (abs.size() > PATH_MAX_TEXT) {
        errno = 7;
        return 0;
    }
    // With a zero mask, new directories get exactly the given mode. The mask belongs to the whole
    // process, so errors in the loop leave it by break, not return, to reach the restoring call.
    mode_t old = umask(0);
    // Starting at 1 skips the leading slash; "/a/b/c" then yields "/a", "/a/b" and "/a/b/c" in
    // turn.
    size_t pos = 1;
    int result = 1;
    int err = 0;
    for (;;) {
        size_t slash = abs.find('/', pos);
        std::string part = abs.substr(0, slash);
        struct stat s;
        if (!part.empty() && part != "/" && stat(part.c_str(), &s) != 0) {
            // EEXIST is accepted when a directory is there now: another process may have made it
            // between the stat and this call.
            if (mkdir(part.c_str(), mode) != 0 &&
                !(errno == EEXIST && stat(part.c_str(), &s) == 0 && S_ISDIR(s.st_mode))) {
                err = errno;
                result = 0;
                break;
            }
        }
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    umask(old);
    if (!result)
        errno = err;
    return result;
}

int Path_Delete(const char *path, int force)
{
    std::string p;
    if (!canonical(path, p))
        return 0;
    std::string abs = make_absolute(p);
    if (abs == "/" || abs.empty()) {
        errno = 22;
        return 0;
    }
    // The link-aware test is needed so that a link to a directory is removed itself and its target
    // tree is kept.
    int type = Path_GetTypeL(p.c_str());
    if (type == PATH_TYPE_DIR) {
        std::string cur = current_directory();
        if (!cur.empty() && Path_IsSubpath(abs.c_str(), make_absolute(cur).c_str())) {
            std::string parent = remove_name_last(abs);
            // The process leaves the tree before it is deleted and remains in the parent
            // afterwards. If it can't move there, nothing is deleted.
            if (chdir(parent.c_str()) != 0)
                return 0;
        }
        /* The current directory may have changed: work on the absolute
         * form from here on. */
        if (force)
            path_MakeWritable(abs.c_str());
        int fd = open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return 0;
        // Closes fd in every case. rmdir comes last because it accepts only an empty directory.
        if (!delete_below(fd, force))
            return 0;
        return rmdir(abs.c_str()) == 0 ? 1 : 0;
    }
    if (type == PATH_TYPE_LINK)
        return unlink(p.c_str()) == 0 ? 1 : 0;
    // Paths of type 0 also arrive here, such as sockets or missing files; unlink decides and sets
    // errno.
    if (force)
        path_MakeWritable(p.c_str());
    return unlink(p.c_str()) == 0 ? 1 : 0;
}

int Path_Destroy(const char *path)
{
    return Path_Delete(path, 1);
}

const char *Path_GetTemp(void)
{
    return temp_dir;
}

const char *Path_MakeUnique(const char *templ)
{
    if (templ == nullptr || too_long(templ)) {
        errno = templ == nullptr ? 22 : 7;
        return nullptr;
    }
    std::string name = make_absolute(templ);
    if (name.size() > PATH_MAX_TEXT) {
        errno = 7;
        return nullptr;
    }
    std::vector<size_t> stars;
    for (size_t i = 0; i < name.size(); i++)
        if (name[i] == '*') {
            name[i] = 'A';
            stars.push_back(i);
        }
    std::vector<size_t> var = stars;
    // With six or more stars, the last four carry the low 16 bits of the process ID, four bits to
    // a letter from A to P, so that processes tend to get different names. ID 4660 is 0x1234 and
    // reads "BCDE". Six stars thus leave two to vary, which is 676 names.
    if (stars.size() > 5) {
        unsigned pid = static_cast<unsigned>(getpid());
        for (int k = 0; k < 4; k++) {
            name[stars[stars.size() - 1 - k]] = static_cast<char>('A' + ((pid >> (4 * k)) & 0xF));
        }
        var.resize(stars.size() - 4);
    }
    unsigned c = unique_counter;
    // Writes the counter in base 26 with the first star as the lowest digit: 28 gives C in the
    // first star and B in the second.
    for (size_t pos : var) {
        name[pos] = static_cast<char>('A' + c % 26);
        c /= 26;
    }
    unique_counter++;
    unsigned long long tries = 1;
    // The bound prevents overflow: growth stops at 26 to the power 9, the first power above 2 to
    // the power 40. Without stars tries stays 1, so the plain name is tested once.
    for (size_t i = 0; i < var.size() && tries < (1ull << 40); i++)
        tries *= 26;

    std::string dir = remove_name_last(name);
    // No name can be in use in a directory that doesn't exist, so the first candidate is returned
    // untested once the directory is made. Failure to make it gives empty text, not null, and
    // callers must check for both.
    if (!dir.empty() && !Path_IsDir(dir.c_str())) {
        /* A directory made for unique names is not world-writable. */
        if (!Path_Create(dir.c_str(), 0755)) {
            buf_unique[0] = '\0';
            return buf_unique;
        }
        put(buf_unique, name);
        return buf_unique;
    }
    for (unsigned long long t = 0; t < tries; t++) {
        // The name is only free at this moment; nothing reserves it.
        if (!Path_IsThere(name.c_str())) {
            put(buf_unique, name);
            return buf_unique;
        }
        bool wrapped = true;
        // Counts up like an odometer: Z returns to A and carries into the next star, so "ZA" is
        // followed by "AB".
        for (size_t pos : var) {
            if (name[pos] == 'Z') {
                name[pos] = 'A';
            } else {
                name[pos]++;
                wrapped = false;
                break;
            }
        }
        // The shared counter advances with each rejected name, so a later call doesn't start again
        // on names just found taken.
        if (!wrapped)
            unique_counter++;
    }
    errno = 17;
    return nullptr;
}

namespace {

std::string temp_template(const char *prefix, bool longer)
{
    std::string n = longer ? "T_********.TMP" : "T_******.TMP";
    if (prefix != nullptr && prefix[0] != '\0') {
        // The prefix replaces up to two leading characters: "ab" gives "ab******.TMP" and "a"
        // gives "a_******.TMP". Further characters are ignored.
        n[0] = prefix[0];
        if (prefix[1] != '\0')
            n[1] = prefix[1];
    }
    return add_name(temp_dir, n);
}

} // namespace

const char *Path_GetTempUniquePrefix(const char *prefix)
{
    // The temporary string lives until the call returns, and the result points into buf_unique,
    // not into it.
    return Path_MakeUnique(temp_template(prefix, false).c_str());
}

const char *Path_GetTempUniquePrefixLong(const char *prefix)
{
    return Path_MakeUnique(temp_template(prefix, true).c_str());
}

const char *Path_GetTempUnique(void)
{
    return Path_GetTempUniquePrefix(nullptr);
}

const char *Path_GetTempUniqueLong(void)
{
    return Path_GetTempUniquePrefixLong(nullptr);
}

const char *Path_CreateUnique(const char *templ, int *fd)
{
    if (fd == nullptr) {
        errno = 22;
        return nullptr;
    }
    *fd = -1;
    // Another process can take the name between the check and the open. O_EXCL then fails with
    // EEXIST and a new name is tried; any other error ends the search at once.
    for (int attempt = 0; attempt < 1000; attempt++) {
        const char *n = Path_MakeUnique(templ);
        if (n == nullptr)
            return nullptr;
        if (n[0] == '\0')
            return nullptr;
        int f = open(n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f >= 0) {
            // Kept in a separate buffer so that later Path_MakeUnique calls don't change it. The
            // caller owns the descriptor and must close it.
            put(buf_create_unique, n);
            *fd = f;
            return buf_create_unique;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    errno = 17;
    return nullptr;
}

const char *Path_CreateTempUnique(const char *prefix, int *fd)
{
    return Path_CreateUnique(temp_template(prefix, false).c_str(), fd);
}

// Accepts null, "NONE" in any case, or digits, a dot and digits: "8.3" passes, while "8", ".3" and
// "8.3x" do not.
int Path_ValidFlimit(const char *limit)
{
    if (limit == nullptr || strcasecmp(limit, "NONE") == 0)
        return 1;
    const char *p = limit;
    if (!(*p >= '0' && *p <= '9'))
        return 0;
    while (*p >= '0' && *p <= '9')
        p++;
    if (*p != '.')
        return 0;
    p++;
    if (!(*p >= '0' && *p <= '9'))
        return 0;
    while (*p >= '0' && *p <= '9')
        p++;
    return *p == '\0' ? 1 : 0;
}

int Path_CheckFlimit(const char *path, const char *limit)
{
    if (limit == nullptr || strcasecmp(limit, "NONE") == 0)
        return 1;
    int base = 0, ext = 0;
    // Less strict than Path_ValidFlimit, as sscanf ignores text after the second number.
    if (sscanf(limit, "%d.%d", &base, &ext) != 2) {
        errno = 22;
        return 0;
    }
    if (path == nullptr || too_long(path))
        return 0;
    std::string c = normalize(path);
    size_t start = 0;
    while (start <= c.size()) {
        size_t slash = c.find('/', start);
        std::string n = c.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Empty components, such as the one before a leading slash, are skipped.
        if (!n.empty()) {
            size_t dot = n.find('.');
            if (dot != std::string::npos) {
                // A name may have one dot, and not in front: ".profile" and "a.tar.gz" fail under
                // any numeric limit.
                if (dot == 0 || n.find('.', dot + 1) != std::string::npos)
                    return 0;
                // The casts keep the comparison signed. Under "8.3", "readme.txt" passes with 6
                // and 3, but "index.html" fails with an extension of 4.
                if (static_cast<long>(dot) > base || static_cast<long>(n.size() - dot - 1) > ext)
                    return 0;
            } else if (static_cast<long>(n.size()) > base) {
                return 0;
            }
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return 1;
}
