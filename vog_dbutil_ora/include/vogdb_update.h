/*
 * vogdb_update.h - the schema upgrade engine and the object attribute
 * refresh.
 *
 * The engine moves a repository from the schema version stored in its
 * control rows (row 3) to the installation's schema version, step by step,
 * each step guarded by the database's schema number, then runs the
 * acceleration-key pass and writes the installation's release and schema
 * versions (control rows 1 and 3) last.  It runs in place (db_update, the
 * schema-update program: tables still have the old shape and are rebuilt)
 * or after a load (db_update_after_load, the loader: tables have the
 * current shape and carry only the three identifier indexes).
 *
 * Every function works on the process's one connection, which the caller
 * has opened with its current schema set, and must be called with no
 * counted transaction open.  Results are 1 for success and 0 for failure
 * (already reported through the message channel).  Nothing is rolled back
 * on failure: each step commits its own work, the stamps stay old, and a
 * rerun repeats every step from the stored schema version.  The stamps are
 * written without a commit of their own; the caller's Dbu_close commits
 * them.
 */
#ifndef VOGDB_UPDATE_H
#define VOGDB_UPDATE_H

/* In place: db_update_internal(dbname, 0). */
int db_update(const char *dbname);
/* After a load: db_update_internal(dbname, 1). */
int db_update_after_load(const char *dbname);
/* The whole upgrade; dbname (schema "@" server) is used in messages only. */
int db_update_internal(const char *dbname, int after_load);

/* The schema number of a schema version text: the decimal value of its
 * leading digits when it begins with "0" ("0112" gives 112), else -1. */
int db_update_schema_number(const char *text);

/* Version steps of the engine (after_load as given to the engine). */
int update_to_schema_0107(int after_load);
int update_to_schema_0106_from_0105(int after_load);
int update_to_schema_0107_from_0106(int after_load);
int update_to_schema_0108(int after_load);
int update_to_schema_0111(int after_load);
int update_to_schema_0112(int after_load);
int update_to_schema_0114(int after_load);

/* The final acceleration-key pass: the nine default built-in attributes
 * get the key numbers 0-8 and every custom key after them is rebuilt
 * under its new number. */
int update_acc_keys(void);

/* The object attribute refresh: each object's owner from its "resolver"
 * attribute, then each object's modify_time raised to the newest
 * modify_time of its attributes.  1 when both passes completed. */
int update_attr(void);

#endif /* VOGDB_UPDATE_H */
