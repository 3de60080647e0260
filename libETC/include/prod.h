/*
 * prod.h - the product environment: the installation home and the
 * directories under it, the installation's release, schema version, build
 * number, patches, default DBMS and DBMS authentication mode, and the
 * version of the second DBMS from its status command.
 *
 * Every answer is computed once per process and kept; texts are pointers
 * into buffers or heap texts that the unit owns and never frees.
 */
#ifndef PROD_H
#define PROD_H

/* Kinds of prod_GetVersion. */
#define PROD_VERSION_RELEASE 0   /* etc/release, default "5.0.1" */
#define PROD_VERSION_SCHEMA  1   /* etc/dbschema.ver, else etc/release */
#define PROD_VERSION_DUNMARLE 2  /* the second DBMS's status command */
#define PROD_VERSION_PATCHES 3   /* etc/patches.txt */
#define PROD_VERSION_DBMS    4   /* "Oracle Database" or the second DBMS's version */

#define PROD_DEFAULT_HOME    "/usr/local/vog"
#define PROD_DEFAULT_VERSION "5.0.1"
#define DBMS_AUTHENT         "external"   /* default authentication mode */

extern const char szProd_Release[];     /* "Qor Palimund Tessary Release" */
extern int Prod_ModeTty;

const char *prod_GetHome(void);
const char *prod_GetBindir(void);
const char *prod_GetDbBindir(void);
const char *prod_GetUtilBindir(void);
const char *prod_GetDundir(void);
const char *prod_GetDunBindir(void);

/* Heap text of home/dir/name without trailing white space, or null. */
char *prod_GetFileContents(const char *dir, const char *name);
/* Always null: the current directory is never consulted. */
char *prod_GetCurrDirFileContents(const char *name);

const char *prod_GetVersion(int kind);
const char *prod_GetBuildnum(int kind);
/* Fills buffer with "<release prefix> <release> " and returns it; the
 * buffer must hold at least 1025 bytes. */
char *prod_GetReleaseInfo(char *buffer);
const char *prod_GetDefaultDBMS(void);
const char *prod_GetDBMSAuthent(void);
int prod_SetDBMSAuthent(int mode);     /* 1 "database", 0 "external" */

int prod_GetModeTty(void);
void prod_SetModeTty(int flag);
int prod_Init(void);

/* Not supported: each stops the process. */
const char *prod_GetMainDbServer(void);
int prod_GetServerPort(void);

/* Legal notice: the built-in lines (a list ended by an empty line), the
 * same lines joined with "\n" after each into buffer (emptied first, at
 * most size bytes written), the restricted-rights notice, and the text of
 * the installation's legal notice file etc/legal_notice (null when none). */
const char *const *prod_GetLegalNotice(void);
char *prod_GetLegalNoticeText(char *buffer, unsigned size);
const char *prod_GetRestrictedRights(void);
const char *prod_GetLegalFileContents(void);

/* Display name "Qor Palimund Tessary" (preferences may override it: the
 * product name and the release line for print are in pref.h). */
#define PROD_DISPLAY_NAME "Qor Palimund Tessary"

#endif
