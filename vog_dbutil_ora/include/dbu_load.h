/*
 * dbu_load.h - the load driver and the legacy drivers of the second DBMS.
 *
 * Dundbut_load runs the dump loader (bin/dbutil/vogdb_load_ora) on a dump
 * through the shell, a compressed one first decompressed whole by
 * bin/util/vog_unzip into a private temporary file, and then creates every
 * index the loader leaves out.  The others serve the
 * second DBMS: an import through its tools under $DUNMARLEDIR/BIN, a
 * catalogue check, statistics statements and a password reset.
 *
 * Results: 1 success, 0 failure (every failure is a message).  The steps
 * already done stay done.  Command words that hold a blank or a shell
 * character (a dump path, a database name, a tool path) go to the shell
 * quoted as one word; other words appear as they are, joined by single
 * blanks.
 */
#ifndef DBU_LOAD_H
#define DBU_LOAD_H

/* Loads dump (a file, or "stdin": this process's standard input) into the
 * schema named by the last component of dbpath on server; compressed: the
 * dump is a gzip stream, loaded only when the decompressor verified all of
 * it (the decompressed copy takes its size in /tmp while the load runs, and
 * is removed).  The loader takes its credentials from
 * VOG_ORA_USER/VOG_ORA_PASSWD; the index step needs the registered
 * credential source (Dbu_register_user_password). */
int Dundbut_load(const char *dbpath, const char *server, const char *dump, int compressed);
/* Imports device with the second DBMS's dmimport into dbspace (null:
 * "vog"), records dbpath in the control table and switches the logging
 * mode with dmarchive.  The answers file (one newline, mode 0600) is left
 * in the temporary directory. */
int Dundbut_dmimport(const char *dbpath, const char *server, const char *device, const char *dbspace);
/* Prepares the connection for dbpath and ends at the refused connection: 0. */
int Dundbut_reset(const char *dbpath);
/* 1 when the open connection's catalogue has the five repository tables
 * (the second DBMS's catalogue query), else 0. */
int Dbu_is_cm(void);
/* mode 1: the full statistics list; any other: the low list.  1 or 0. */
int Dbu_update_statistics(int mode);

/* The statement lists, each ended by a null pointer (for the layer's own
 * tests): 37 statements, and the one of the low list. */
extern const char *const dbu_statistics_full[];
extern const char *const dbu_statistics_low[];

#endif /* DBU_LOAD_H */
