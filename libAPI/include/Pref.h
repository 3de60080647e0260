/*
 * Pref.h - preference sets: named sections of named text members, read
 * from and written to preference files ("[section]" headers, "name = value"
 * entries, comment lines), with typed getters and setters.
 *
 * Every member carries a write flag; Pref_List_Write writes only members
 * whose flag is 1, so a set can merge defaults, a system file and a user's
 * file and write back only the user's part.  Set modes of the setters:
 * 0 flag 0; 1 flag 1; 2 flag 1 when an existing member's value changed,
 * else unchanged; 3 or more unchanged (a new member has flag 0).
 *
 * Names of sections and members compare without regard to case and keep
 * the spelling they were created with (at most 1024 characters).  The set
 * owns its sections, members and values; getters return pointers into the
 * set, valid until the member is set again.  Results: 1/0 or null, errno
 * 12 when memory runs out, else that of the failed file or list operation.
 */
#ifndef VOG_PREF_H
#define VOG_PREF_H

#include <stdint.h>

#include "Linklist.h"

#define PREF_NAME_SIZE 1025     /* name buffers: 1024 characters kept */
#define PREF_LINE_SIZE 4097     /* lines are read in pieces of 4096 */
#define PREF_COMMENT "#Comment" /* name of the members holding comment lines */

/* Member types of Pref_Member_GetType. */
#define PREF_TYPE_NONE    0
#define PREF_TYPE_TEXT    1
#define PREF_TYPE_BOOLEAN 2
#define PREF_TYPE_INTEGER 3
#define PREF_TYPE_FLOAT   4

typedef struct Pref_Section_s {
    char name[PREF_NAME_SIZE];
    Linklist_t *members;          /* of Pref_Member_t, in insertion order */
} Pref_Section_t;

typedef struct Pref_Member_s {
    char name[PREF_NAME_SIZE];
    char *value;                  /* heap text owned by the member */
    uint32_t write;               /* 1: written by Pref_List_Write */
} Pref_Member_t;

typedef struct Pref_s {
    Linklist_t *sections;         /* "Pref": of Pref_Section_t, in creation order */
} Pref_t;

/* Creation and files.  Pref_Create takes (section, name, value) triples
 * ended by a null section, all set with mode 0. */
int Pref_Create(Pref_t **pref, ...);
int Pref_List_Read(Pref_t *pref, const char *path, const char *default_section, int mode);
/* Written to a temporary file beside path and renamed over it (an existing
 * file keeps its mode and, where the caller may give it, its owner); 0 with
 * errno when any write, the close or the rename fails, and the old file is
 * then left as it was. */
int Pref_List_Write(Pref_t *pref, const char *path);
int Pref_List_Add(Pref_t *pref, Pref_t *other);

/* Members and sections. */
int Pref_Member_Set(Pref_t *pref, const char *section, const char *name, const char *value, int mode);
int Pref_Member_SetInteger(Pref_t *pref, const char *section, const char *name, int value, int mode);
int Pref_Member_SetFloat(Pref_t *pref, const char *section, const char *name, double value, int mode);
int Pref_Member_SetBoolean(Pref_t *pref, const char *section, const char *name, int flag, int mode);
const char *Pref_Member_Get(Pref_t *pref, const char *section, const char *name);
const char *Pref_Member_GetDefault(Pref_t *pref, const char *section, const char *name, const char *dflt);
int Pref_Member_GetInteger(Pref_t *pref, const char *section, const char *name);
int Pref_Member_GetIntegerDefault(Pref_t *pref, const char *section, const char *name, int dflt);
float Pref_Member_GetFloat(Pref_t *pref, const char *section, const char *name);
float Pref_Member_GetFloatDefault(Pref_t *pref, const char *section, const char *name, double dflt);
int Pref_Member_GetBoolean(Pref_t *pref, const char *section, const char *name);
int Pref_Member_GetBooleanDefault(Pref_t *pref, const char *section, const char *name, int dflt);
int Pref_Member_GetType(Pref_t *pref, const char *section, const char *name);
int Pref_Section_IsThere(Pref_t *pref, const char *section);
int Pref_Member_IsThere(Pref_t *pref, const char *section, const char *name);
int Pref_Member_Count(Pref_t *pref, const char *section);
const char *Pref_Member_GetOffsetName(Pref_t *pref, const char *section, int index);
const char *Pref_Member_GetOffsetValue(Pref_t *pref, const char *section, int index);
/* "name=value" in one process-wide 4097-byte buffer, overwritten by the
 * next call. */
const char *Pref_Member_GetOffset(Pref_t *pref, const char *section, int index);
/* Heap array of heap "name=value" texts ended by a null entry; free it
 * with Pref_Member_FreeSection. */
char **Pref_Member_GetSection(Pref_t *pref, const char *section);
int Pref_Member_FreeSection(char **array);

/* The unit's inner steps. */
Pref_Section_t *pref_Section_Get(Pref_t *pref, const char *section);
Pref_Section_t *pref_Section_Create(Pref_t *pref, const char *section);
int pref_Section_Compare(const void *data, const void *key);
Pref_Member_t *pref_Member_Get(Pref_Section_t *section, const char *name);
int pref_Member_Compare(const void *data, const void *key);
int pref_Member_Set(Pref_Section_t *section, const char *name, const char *value, int mode);
int pref_Member_Destroy(Pref_Section_t *section, const char *name);

#endif
