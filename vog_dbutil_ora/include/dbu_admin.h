/*
 * dbu_admin.h - the repository administrator login: the process's one
 * connection opened as the administrator user vog_root for a named
 * database, its password, whether a repository is in use, the lock of the
 * repository tables, and the keyless encoding of a text.
 *
 * Under the DBMS authentication mode "database" (etc/DBMS_AUTHENT) the
 * connection uses the administrator's password kept in the router's
 * message store (prodadm_GetUnixAdminUserInfo); otherwise it connects as
 * "/" (operating-system authentication).  The connect text is at most 32
 * characters, so a password of vog_root is at most 23 characters.  The
 * schema part of the database name (before "@", the whole name when it has
 * none) becomes the current schema; it must be a plain Oracle identifier.
 */
#ifndef DBU_ADMIN_H
#define DBU_ADMIN_H

/* Longest connect text ("vog_root/<password>" or "/"). */
#define DBU_CONNECT_TEXT_MAX 32

/* Opens the connection as the administrator for name ("<schema>@<server>");
 * mode 0 or 1 (both connect the same way).  1 or 0.  The quiet form reports
 * neither a failed CONNECT, nor a failed current-schema statement, nor an
 * unknown mode. */
int Dbu_open(const char *name, int mode);
int Dbu_open_quietly(const char *name, int mode);
int dbu_open_imp(const char *name, int mode, int quiet);

/* Prompts for a new password of the administrator user, stores it and
 * gives the user that password (ALTER USER on the open connection).  The
 * password is refused before anything changes when it is empty, holds a
 * double quote or makes the connect text longer than 32 characters; when
 * the ALTER USER fails the previous record is stored back.  1 or 0. */
int Dbu_set_admin_password(void);

/* 1 in use by other connections, 2 not in use, 3 failure.  An open
 * connection gives 1 at once; otherwise the database is opened and closed
 * again. */
int Dbu_active(const char *name);

/* Opens name and locks its six tables in share mode inside one counted
 * transaction level: the level, or -1.  Dbu_unlock rolls that level back
 * (ending the locks): 1 or 0. */
int Dbu_lock(const char *name);
int Dbu_unlock(int level);
int Dundbut_lock(const char *name);
int Dundbut_unlock(int level);
int Dundbut_lock_message(int value);

/* The keyless encoding of text with its NUL into out (size bytes, NUL
 * included): needs size >= 2 x (strlen(text) + 1) + 1.  1 or 0. */
int Dbu_encrypt_info(char *out, int size, const char *text);

#endif /* DBU_ADMIN_H */
