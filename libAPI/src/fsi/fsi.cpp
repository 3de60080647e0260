/*
 * fsi.cpp - guarded file streams.  A reserve of 15 spare streams on
 * /dev/null is opened at the first Fsi_open; an open that fails is retried
 * once after one spare has been given back, and the next successful close
 * fills the reserve again.
 */
#include "fsi.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include "FileSys.h"

namespace {

FILE *reserve[FSI_RESERVE];
bool reserve_filled = false;

FILE *spare()
{
    return fopen("/dev/null", "re");
}

} // namespace

FILE *Fsi_open(const char *path, const char *mode)
{
    if (!reserve_filled) {
        for (FILE *&slot : reserve)
            slot = spare();
        reserve_filled = true;
    }
    FILE *f = f64_fopen(path, mode);
    if (f != nullptr)
        return f;
    int err = errno;
    for (FILE *&slot : reserve) {
        if (slot == nullptr)
            continue;
        fclose(slot);
        slot = nullptr;
        f = f64_fopen(path, mode);
        if (f == nullptr) {
            err = errno;
            slot = spare();
        }
        break;
    }
    if (f == nullptr)
        errno = err;
    return f;
}

int Fsi_close(FILE *stream)
{
    if (stream == nullptr) {
        errno = 22;
        return EOF;
    }
    int r = fclose(stream);
    if (r == 0 && reserve_filled && reserve[0] == nullptr) {
        int saved = errno;
        for (int i = FSI_RESERVE - 1; i >= 0; i--)
            if (reserve[i] == nullptr)
                reserve[i] = spare();
        errno = saved;
    }
    return r;
}

int Fsi_size(const char *path)
{
    if (path == nullptr) {
        errno = 22;
        return -1;
    }
    struct stat s;
    if (stat(path, &s) != 0)
        return -1;
    if (s.st_size > INT_MAX) {
        errno = 27;     /* EFBIG */
        return -1;
    }
    return static_cast<int>(s.st_size);
}
