/*
 * f64.cpp - large-file status: stat and lstat through the platform's
 * 64-bit interfaces, copied into the portable f64_stat_t record.
 */
#include "FileSys.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

namespace {

void fill(f64_stat_t *r, const struct stat &s)
{
    r->st_dev = static_cast<uint32_t>(s.st_dev);
    r->st_dev_full = static_cast<uint64_t>(s.st_dev);
    r->st_ino = static_cast<uint64_t>(s.st_ino);
    r->st_mode = static_cast<uint32_t>(s.st_mode);
    r->st_nlink = static_cast<uint32_t>(s.st_nlink);
    r->st_uid = static_cast<uint32_t>(s.st_uid);
    r->st_gid = static_cast<uint32_t>(s.st_gid);
    r->st_rdev = static_cast<uint32_t>(s.st_rdev);
    r->st_size = static_cast<int64_t>(s.st_size);
    r->st_atime_s = static_cast<int32_t>(s.st_atime);
    r->st_mtime_s = static_cast<int32_t>(s.st_mtime);
    r->st_ctime_s = static_cast<int32_t>(s.st_ctime);
    r->st_blksize = static_cast<int64_t>(s.st_blksize);
    r->st_blocks = static_cast<int64_t>(s.st_blocks);
}

} // namespace

int f64_stat(const char *path, f64_stat_t *record)
{
    if (path == nullptr) {
        errno = 22;
        return -1;
    }
    struct stat s;
    if (stat(path, &s) != 0)
        return -1;
    if (record != nullptr)
        fill(record, s);
    return 0;
}

int f64_lstat(const char *path, f64_stat_t *record)
{
    if (path == nullptr) {
        errno = 22;
        return -1;
    }
    struct stat s;
    if (lstat(path, &s) != 0)
        return -1;
    if (record != nullptr)
        fill(record, s);
    return 0;
}

int64_t f64_size(const char *path)
{
    f64_stat_t r;
    if (f64_stat(path, &r) != 0)
        return -1;
    return r.st_size;
}

FILE *f64_fopen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = 22;
        return nullptr;
    }
    /* close-on-exec ("e"): no command the process runs holds the stream */
    std::string m = mode;
    m += 'e';
    return fopen(path, m.c_str());
}
