/*
 * Path.h - path names, the current directory, file tests, unique names.
 *
 * Path texts have at most PATH_MAX_TEXT (1024) characters; a backslash on
 * input is taken for "/".  Every text result lies in a process-wide buffer
 * of PATH_BUFFER_SIZE bytes owned by the returning function and overwritten
 * by its next call, also by a call another Path operation makes inside
 * (Path_Normalize is used nearly everywhere): copy a result at once.
 * A path that would exceed 1024 characters is an error (errno 7): text
 * operations then return the empty text (Path_AddName, Path_MakeAbsolute,
 * Path_Normalize ...), or null where null is their failure result.
 */
#ifndef PATH_H
#define PATH_H

#include <sys/types.h>
#include <time.h>
#include "FileSys.h"

#define PATH_MAX_TEXT 1024
#define PATH_BUFFER_SIZE 1025

/* Path types of Path_GetType / Path_GetTypeL. */
#define PATH_TYPE_NONE 0
#define PATH_TYPE_FILE 1
#define PATH_TYPE_DIR  2
#define PATH_TYPE_LINK 3

/* Canonical forms. */
const char *Path_Normalize(const char *path);
const char *Path_MakeLcd(const char *path);
const char *Path_NormalizeCase(const char *path);
const char *Path_MakeAbsolute(const char *path);
const char *Path_Expand(const char *text);

/* Joining and splitting. */
const char *Path_AddName(const char *dir, const char *name);
const char *Path_GetNameLast(const char *path);
const char *Path_RemoveNameLast(const char *path);
const char *Path_GetNameFirst(const char *path);
const char *Path_RemoveNameFirst(const char *path);
int Path_IsSubpath(const char *base, const char *path);
const char *Path_GetSubpath(const char *base, const char *path);
int Path_IsIdentical(const char *path1, const char *path2);

/* Simple tests and constants. */
int Path_IsRoot(const char *path);
int Path_IsAbsolute(const char *path);
int Path_IsUNC(const char *path);
int Path_IsSeparated(const char *path);
int Path_IsHidden(const char *path);
int Path_MakeHidden(const char *path);
int Path_MakeVisible(const char *path);
const char *Path_GetSeparator(void);
const char *Path_GetNull(void);
int Path_SetCaseMode(int mode);
int Path_GetCaseMode(void);

/* Current directory, directory stack and store, users. */
const char *Path_GetCurrent(void);
int Path_PushCurrent(void);
int Path_PopCurrent(void);
int Path_Pop(void);
unsigned Path_SaveCurrent(void);          /* (unsigned)-1 on failure */
int Path_RestoreCurrent(unsigned handle);
int Path_Free(unsigned handle);
const char *Path_GetHome(const char *user);

/* File tests (every path normalised first). */
f64_stat_t *path_GetInfo(const char *path);
int Path_IsThere(const char *path);
int Path_GetType(const char *path);
int Path_GetTypeL(const char *path);
int Path_IsFile(const char *path);
int Path_IsDir(const char *path);
int Path_IsLink(const char *path);
int Path_IsReadable(const char *path);
int Path_IsWritable(const char *path);
int Path_IsExecutable(const char *path);
time_t Path_GetTimeAccess(const char *path);
time_t Path_GetTimeModify(const char *path);
time_t Path_GetTimeCreate(const char *path);
const char *Path_GetOwner(const char *path);
const char *Path_GetAlternate(const char *path);
int Path_IsEquivalent(const char *path1, const char *path2);

/* Changes. */
int Path_SetTime(const char *path, time_t access_time, time_t modify_time);
int Path_SetTimeAccess(const char *path, time_t access_time);
int Path_SetTimeModify(const char *path, time_t modify_time);
int Path_Create(const char *path, mode_t mode);
int Path_Delete(const char *path, int force);
int Path_Destroy(const char *path);

/* Unique names.  The plain forms only invent a free name; the Create forms
 * also create the file exclusively (O_CREAT|O_EXCL, mode 0600) and hand back
 * its open descriptor in *fd, so nobody can take the name in between. */
const char *Path_GetTemp(void);
const char *Path_MakeUnique(const char *templ);
const char *Path_GetTempUniquePrefix(const char *prefix);
const char *Path_GetTempUniquePrefixLong(const char *prefix);
const char *Path_GetTempUnique(void);
const char *Path_GetTempUniqueLong(void);
const char *Path_CreateUnique(const char *templ, int *fd);
const char *Path_CreateTempUnique(const char *prefix, int *fd);

/* File-name length limits ("8.3", "NONE"). */
int Path_ValidFlimit(const char *limit);
int Path_CheckFlimit(const char *path, const char *limit);

#endif
