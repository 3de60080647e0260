/*
 * dbu_util.h - the repository database layer's SQL execution, counted
 * transactions, control rows and message writer; the privileged connection
 * with its credential source, lock mode and isolation level.
 *
 * All functions work on the process's one connection (the client runtime,
 * oraclient.h).  Results: int 1 success, 0 failure (reported as a message),
 * unless said otherwise.  Text results of the control-row getters live in
 * static buffers of 256 bytes, overwritten by the next call of the same
 * getter (the release cache of Dbu_get_dbversion lives for the process).
 */
#ifndef DBU_UTIL_H
#define DBU_UTIL_H

/* ---- SQL execution ------------------------------------------------------ */

/* Runs one statement text by EXECUTE IMMEDIATE; 1 when sqlcode >= 0 (1403
 * included), else reports the error under "dbu_exec" and gives 0.  Never
 * commits. */
int Dbu_exec(const char *text);
/* The same without a report: on error stores sqlcode in *code and
 * sqlerrd[1] in *detail and gives 0; on success both are left alone. */
int Dbu_exec_quiet(const char *text, int *code, int *detail);
/* One 32-bit integer from a query (PREPARE, DECLARE, OPEN, FETCH, CLOSE);
 * -1 on failure, for a NULL value and for a query without rows. */
long Dbu_fetch_long_val(const char *query);
/* Reports the last error text of sqlca as "%s\nFunction: %s\n" (type 3). */
void Dbu_sqlerr(const char *function_name);
/* Reports a failed statement as "<label> failed (<code>)\n" (an error
 * message), code being its SQL status; always 0, so that a caller can
 * return it. */
int Dbu_failed(const char *label, int code);
/* 1 when name is a plain Oracle identifier: an ASCII letter, then ASCII
 * letters, digits, "_", "$" or "#", at most 30 characters.  Bytes above 127
 * never count as letters, whatever the locale's classes say: only such a
 * name is ever put into a statement's text. */
int Dbu_is_identifier(const char *name);
/* Makes schema the session's current schema ("alter session set
 * current_schema=<schema>").  A name that is not a plain identifier gives 0
 * without a statement (and *code 0).  code NULL: a failed statement is
 * reported as Dbu_exec reports it; else nothing is reported and its SQL
 * status goes to *code. */
int Dbu_set_current_schema(const char *schema, int *code);

/* ---- counted transactions --------------------------------------------------- */

/* A new level (1 at the outermost), or 0: a cancel is pending, or at level 0
 * the last statement on the connection failed. */
int Dbu_start(void);
/* Closes the level txlevel (exactly the value Dbu_start gave); the real
 * COMMIT WORK runs when the level returns to 0.  0 while a cancel is
 * pending.  Unbalanced levels stop the process. */
int Dbu_commit(int txlevel);
/* Cancels the level txlevel and every inner one; the real ROLLBACK WORK
 * runs at level 0.  A failed outermost COMMIT followed by Dbu_cancel(1)
 * rolls back. */
int Dbu_cancel(int txlevel);
/* 1 when a counted transaction is open. */
int Dbu_intransac(void);

/* The transaction state (process-wide; Dbu_close resets it). */
extern int dbu_tx_level;
extern int dbu_tx_cancel;
extern int dbu_in_commit;

/* ---- control rows -------------------------------------------------------------- */

/* Release version (control row 1): cached after its first non-empty read. */
const char *Dbu_get_dbversion(void);
/* Release version read afresh. */
const char *Dbu_get_dbversion_d(void);
int Dbu_set_dbversion(const char *text);
/* Database path (row 2) and schema version (row 3). */
const char *Dbu_get_dbpath(void);
int Dbu_set_dbpath(const char *text);
const char *Dbu_get_schema_version(void);
int Dbu_set_schema_version(const char *text);

/* Internal row operations, shared with the layer's own tests. */
int dbu_get_control(int id, char *buffer, int size);
int dbu_set_control(int id, const char *text);
int dbu_delete_control(int id);

/* ---- verbosity and the message writer ---------------------------------------------- */

void Dbu_set_verbosity(int flag);
int Dbu_get_verbosity(void);
/* Output function for Message_register_out: every type to standard error,
 * debug only when VOG_DEBUG was set at its first call. */
void Dbu_message_out(const char *text, int type);

/* ---- privileged connection and credentials ----------------------------------------- */

/* A credential source: fills user and password (1025 bytes each); the
 * third argument is the credential purpose (Dbu_dbaopen passes 8). */
typedef void (*Dbu_user_password_func_t)(char *user_out, char *password_out, int purpose);
extern Dbu_user_password_func_t Dbu_user_password_func;

/* First call: fills the credential store from VOG_ORA_USER/VOG_ORA_PASSWD
 * or from standard input after the prompt of `purpose`, and exports both;
 * writes nothing to the arguments (which may be null).  Later calls copy
 * the stored user and password into them (1025 bytes each). */
void Dbu_get_user_password(char *user_out, char *password_out, int purpose);
void Dbu_register_user_password(Dbu_user_password_func_t func);

/* One password line of standard input, echo switched off on a terminal,
 * "\n" written at type 1 afterwards, white space trimmed at both ends, into
 * out (size bytes, at most 1024): 1, or 2 when the line is longer than
 * 1023 characters (out is then empty).  The scratch copies are wiped. */
int Dbu_read_password(char *out, int size);
/* The session language and the database character set queries of opening:
 * the character set into dbcs (size bytes); 1, or 0 after a message. */
int Dbu_query_charset(char *dbcs, int size);

/* Opens the connection with the registered credentials. */
int Dbu_dbaopen(void);
/* Ends the connection (rolling back an open counted transaction). */
int Dbu_close(void);
/* The open flag. */
int Dbu_is_open(void);
extern int dbu_is_db_open;

int Dbu_get_lock_mode(void);
int Dbu_set_lock_mode(int mode);
int Dbu_get_iso_level(void);
int Dbu_set_iso_level(int level);

/* Legacy entry: four arguments, always 0. */
int Dbu_auth(const char *a, const char *b, const char *c, const char *d);

/* The client character set taken from the NLS_LANG word (the text after its
 * last dot; the word itself when it has no dot), into out (size bytes). */
void Dbu_nls_charset(const char *nls_lang, char *out, int size);
/* The character-set step of opening: sets NLS_LANG from the installation's
 * etc/vog_nls_lang (or the default) and gives the client character set in
 * charset (size bytes) and the NLS_LANG word in nls (size bytes). */
void Dbu_setup_nls(char *charset, char *nls, int size);

/* Start-up check of the programs: one warning naming the installation home
 * and the first of its files that the programs read (etc/dbschema.ver,
 * etc/release, etc/vog_nls_lang) that gives nothing, or the home itself
 * when it does not exist; nothing when all is there.  Nothing changes what
 * the programs do afterwards. */
void Dbu_check_home(void);

#endif /* DBU_UTIL_H */
