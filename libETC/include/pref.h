/*
 * pref.h - the program's one preference set, Pref_Info (see Pref.h), and
 * short calls on it; the product name and release line that preferences
 * can override.
 *
 * pref_Init fills the set from built-in defaults, the caller's defaults,
 * the system file etc/vog.ini of the home (mode 0) and the user's file
 * (mode 1, home/.vog.ini unless pref_SetFileUser named another), later
 * sources overriding earlier ones; only the user's members (and members
 * set with write flag 1) are written back by pref_Write.  Before pref_Init
 * the getters answer as for a missing member and setters and pref_Write
 * fail with 0.  Texts returned point into the set (see Pref.h) or into
 * this unit's static buffers.
 */
#ifndef VOG_PREF_PRODUCT_H
#define VOG_PREF_PRODUCT_H

#include "Pref.h"

extern Pref_t *Pref_Info;
extern char Pref_FileUser[1025];

/* (section, name, value) triples ended by a null section. */
int pref_Init(const char *section, ...);
/* Null: the effective user's home/.vog.ini; else the absolute form of
 * path.  Exports VOG_PREF_FILE.  0 when no path could be formed. */
int pref_SetFileUser(const char *path);
int pref_Write(const char *path);
const char *pref_Get(const char *section, const char *name);
void pref_FixupDatabase(void);

int pref_IsThere(const char *section, const char *name);
int pref_GetBoolean(const char *section, const char *name);
int pref_GetBooleanDefault(const char *section, const char *name, int dflt);
int pref_GetInteger(const char *section, const char *name);
int pref_Set(const char *section, const char *name, const char *value, int mode);
int pref_SetBoolean(const char *section, const char *name, int flag, int mode);
int pref_SetInteger(const char *section, const char *name, int value, int mode);
const char *pref_GetOffset(const char *section, int index);
const char *pref_GetOffsetValue(const char *section, int index);
const char *pref_GetOffsetName(const char *section, int index);
int pref_GetType(const char *section, const char *name);
int pref_Count(const char *section);
char **pref_GetSection(const char *section);
int pref_FreeSection(char **array);

/* Branding/Product_name when set and not empty, else the display name; a
 * static 1025-byte buffer. */
const char *prod_GetProductName(void);
/* "%s Release %s.%s %s" of the product name, Branding/Product_version (else
 * the release), the build number and the empty text; built once into a
 * static 1025-byte buffer (cut to fit). */
const char *prod_GetReleaseInfoForPrint(void);

#endif
