/*
 * Env.h - the environment cache: the system's only way of reading and
 * writing environment variables, with colon-separated path lists, the kind
 * and version of the operating system, the real user's name, and the
 * expansion of environment references in a text.
 *
 * A value returned by Env_Get stays valid until the same name is set or
 * unset again through this unit.  Other text results lie in static buffers
 * of ENV_BUFFER_SIZE bytes, each overwritten by the next call of its own
 * function.  Failures: null or 0 with errno 2 (not set, not found, end),
 * 7 (too long, or out of memory in Env_Set), 12 (no memory for the cache).
 */
#ifndef ENV_H
#define ENV_H

#define ENV_BUFFER_SIZE 4097

/* Operating-system codes of Env_GetOsSpecific; families of Env_GetOs. */
#define ENV_OS_WINDOWS       101
#define ENV_OS_WINDOWSNT     102
#define ENV_OS_WINDOWS95     103
#define ENV_OS_HPUX          201
#define ENV_OS_SUNOS         202
#define ENV_OS_AIX           203
#define ENV_OS_IRIX          204
#define ENV_OS_OSF1          205
#define ENV_OS_SINIX_N       206
#define ENV_OS_SINIX_Y       207
#define ENV_OS_IRIX64        208
#define ENV_OS_LINUX         209
#define ENV_OS_RELIANTUNIX_N 210
#define ENV_OS_RELIANTUNIX_Y 211
#define ENV_OS_FAMILY_WINDOWS 100
#define ENV_OS_FAMILY_UNIX    200

const char *Env_Get(const char *name);
int Env_Set(const char *name, const char *value);
int Env_SetTraditional(const char *assignment);
const char *Env_GetTraditional(const char *name);
int Env_Unset(const char *name);
const char *Env_GetFirst(void);
const char *Env_GetNext(void);

char *Env_PrependPath(const char *list, const char *element);
char *Env_PostpendPath(const char *list, const char *element);
const char *Env_GetPathFirst(const char *list);
const char *Env_GetPathNext(void);

int Env_GetOsSpecific(void);
int Env_GetOs(void);
int Env_GetOsVersionMajor(void);
int Env_GetOsVersionMinor(void);

const char *Env_GetUser(void);

/* %NAME% references, then $NAME and ${NAME}; null with errno 2 (missing
 * "}") or 7 (result too long). */
const char *Env_Expand(const char *text);

#endif
