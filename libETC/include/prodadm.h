/*
 * prodadm.h - the repository's administrator user "vog_root", and the
 * records the same unit keeps in the router's message store.
 */
#ifndef PRODADM_H
#define PRODADM_H

#define PRODADM_ADMIN_USER "vog_root"

const char *prodadm_GetAdminUser(void);
int prodadm_GetAdminUserName(const char *name, const char **out);
int prodadm_GetAdminUserInfo(char *buffer, unsigned size);
int prodadm_GetQualifiedAdminUser(char *buffer, unsigned size);
int prodadm_CheckAdminUser(void);
void prodadm_ResetAdminUserCache(void);
int prodadm_GetAdminUserDomain(char *a, unsigned *b);
int prodadm_GetAdminUserPassword(char *a, unsigned *b);
int prodadm_SaveAdminUserInfo(void);
int prodadm_SaveUserDomains(void);
int prodadm_GetUserDomains(void);

int FormatAdminUserInfo(char *out, const char *domain, const char *user, const char *password);
int nCalcAdminInfoSize(const char *domain, const char *user, const char *password);

/* Records in the router's message store (built with the message store). */
int prodadm_SaveChangeUserInfo(const char *user, const char *password);
int prodadm_GetChangeUserInfo(char *user_buf, unsigned *user_size,
                              char *password_buf, unsigned *password_size);
const char *prodadm_GetChangeUserName(void);
int prodadm_ClearChangeUserInfo(void);
int prodadm_SaveUnixAdminUserInfo(const char *password);
int prodadm_GetUnixAdminUserInfo(char *buffer, unsigned size);
/* Removes "unix_admin_user_info" (a password setting that the database
 * refused, when there was no record before it). */
int prodadm_ClearUnixAdminUserInfo(void);
int FormatChangeUserInfo(char *out, const char *user, const char *password);

#endif
