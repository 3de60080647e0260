/*
 * fsi.h - guarded file streams: files opened and closed through a reserve
 * of 15 spare streams on /dev/null, so that an open that fails because the
 * process ran out of streams or descriptors is retried once after giving
 * one spare back.
 */
#ifndef FSI_H
#define FSI_H

#include <stdio.h>

#define FSI_RESERVE 15

/* The stream, or null with the errno of the failed open. */
FILE *Fsi_open(const char *path, const char *mode);
/* fclose, then refills the reserve when spares were given up. */
int Fsi_close(FILE *stream);
/* File size from stat; -1 when stat fails or the size needs over 32 bits. */
int Fsi_size(const char *path);

#endif
