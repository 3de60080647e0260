/*
 * FileSys.h - large-file status (unit f64): file status through the
 * platform's large-file interfaces, so that sizes and inode numbers of any
 * width are read correctly.
 */
#ifndef FILESYS_H
#define FILESYS_H

#include <stdint.h>
#include <stdio.h>

typedef struct f64_stat_s {
    uint32_t st_dev;        /* device */
    uint64_t st_ino;        /* inode number */
    uint32_t st_mode;       /* type and permission bits */
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint32_t st_rdev;       /* device number of a special file */
    int64_t st_size;
    int32_t st_atime_s;     /* access time, seconds */
    int32_t st_mtime_s;     /* modification time */
    int32_t st_ctime_s;     /* status-change time */
    int64_t st_blksize;
    int64_t st_blocks;
    uint64_t st_dev_full;   /* the platform's whole device number */
} f64_stat_t;

/* stat / lstat of path; record filled when not null.  0, or -1 with errno. */
int f64_stat(const char *path, f64_stat_t *record);
int f64_lstat(const char *path, f64_stat_t *record);
/* Size in bytes, -1 when the path cannot be examined. */
int64_t f64_size(const char *path);
/* fopen of path with the stdio mode, close-on-exec; the stream or null. */
FILE *f64_fopen(const char *path, const char *mode);

#endif
