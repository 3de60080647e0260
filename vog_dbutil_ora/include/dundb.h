/*
 * dundb.h - database names and database paths.
 *
 * A database name is "<schema>@<server>" (at most 127 characters); a
 * database path is a directory whose db/oracledb holds the database name as
 * its first word and whose db/DBINFO holds a word ORACLE_HOME=<directory>.
 * These functions turn a path into a name and a server, and prepare the
 * client environment (ORACLE_SID, ORACLE_HOME) for it.
 *
 * Every function that fills a caller's buffer takes its size in bytes; a
 * text that does not fit is refused with a message, never cut.  Failures
 * are type 3 messages with a null or 0 result.
 */
#ifndef DUNDB_H
#define DUNDB_H

#include <stddef.h>
#include <stdio.h>

/* Buffer size of a database name, a server name or a schema name. */
#define DUNDB_NAME_SIZE 128

/* The first word of <dbpath>/db/oracledb into out; out or null. */
char *Dundbut_database_name(const char *dbpath, char *out, size_t size);
/* The server part (after the first "@") of that name; out or null.  A name
 * without "@" is refused. */
char *Dundbut_server(const char *dbpath, char *out, size_t size);
/* "<last component of dbpath>@<server>" into out; out or 0. */
char *Dundbut_create_database_name(const char *dbpath, const char *server, char *out, int size);
/* ORACLE_HOME from <dbpath>/db/DBINFO and ORACLE_SID = server; 1 or 0. */
int Dundbut_setenv(const char *dbpath, const char *server);
/* Sets ORACLE_SID to server when one is given, then requires ORACLE_SID
 * and ORACLE_HOME to be set.  With a buffer size (size > 0) the ORACLE_SID
 * value is copied back into server.  1 or 0. */
int Dundbut_connect_init(char *server, size_t size = 0);
/* Dundbut_server, Dundbut_setenv, Dundbut_connect_init in this order. */
int Dundbut_auth(const char *dbpath);
/* The server from ORACLE_SID into server_out (server_size bytes) and this
 * host's name into host_out (host_size bytes); flag is ignored.
 * server_out or null. */
char *Dundbut_dflt_server(char *server_out, size_t server_size, int flag, char *host_out, int host_size);
/* Copies "oracle" into out (at least 7 bytes). */
void Dundbut_database_vendor(char *out);
int Dundbut_host(void);
int Dundbut_init_db_server(void);

/* The value of the word "<key>=<value>" of a DBINFO stream into out (size
 * bytes): 1 found, 0 not found, -1 the value does not fit (reported). */
int dundb_search_file(FILE *stream, const char *key, char *out, size_t size);

#endif /* DUNDB_H */
