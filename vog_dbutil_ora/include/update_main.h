/*
 * update_main.h - the schema-update program vogdb_update_ora.
 *
 *   vogdb_update_ora <database_name|database_path> [-a]
 *
 * Upgrades the named repository schema in place to the installation's
 * schema version, or, given an option beginning with "-", refreshes its
 * objects' owner and modify time from their attributes.  An argument that
 * holds a "/" or a backslash is a database path, whose db/oracledb file
 * names the database.  Information goes to standard output, warnings and
 * errors to standard error.
 */
#ifndef UPDATE_MAIN_H
#define UPDATE_MAIN_H

/* Longest database name the program takes (schema "@" server). */
#define UPDATE_DBNAME_MAX 127

/* The program's whole run; returns the exit status (0 or 1). */
int update_main(int argc, char **argv);

#endif /* UPDATE_MAIN_H */
