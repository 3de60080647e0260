/*
 * inload_int.h - what the loader's own files share and nothing else sees
 * (inload.cpp, inload_tables.cpp, inload_fields.cpp, inload_batch.cpp):
 * the loader state the main flow fills and the table loaders read, the main
 * flow's steps and the per-table loaders.  The tail of the load gets what
 * it needs as parameters (inload.h).
 */
#ifndef INLOAD_INT_H
#define INLOAD_INT_H

#include "inload.h"

/* ---- loader state (filled by the main flow, read by loaders and tail) ---- */

extern char dmpversion[INLOAD_HEADER_SIZE];         /* the dump's release version */
extern char dmpplatform[INLOAD_HEADER_SIZE];        /* its platform (defaulted) */
extern char dmp_schema_version[INLOAD_HEADER_SIZE]; /* its schema version (defaulted) */
/* The target database's release version (control row 1) as read before
 * the load: the static result buffer of Dbu_get_dbversion_d, which nothing
 * reads again before the tail prints it. */
extern const char *dbversion;
extern int bind_create_time_exists;
extern int bind_sync_time_exists;
extern int bind_wa_time_exists;
extern int Product_and_element_exist;
/* By catalogue table id (1 attrib ... 8 acckeys): 1 = insert the rows. */
extern int load_table[9];
/* The whole database name from the command line (schema "@" server). */
extern char inload_dbname[INLOAD_DBNAME_MAX + 1];
/* The installation's schema version text (prod_GetVersion kind 1),
 * read after the tables are loaded. */
extern const char *inload_vog_schema_version;

/* ---- main flow ------------------------------------------------------------ */

/* Gives the usage text at error type. */
void usage_error(void);
/* Sets load_table from the -t/-x choice; option and table are null for a
 * command line of one argument.  1 = set, 0 = reported (usage or table). */
int parse_options(const char *option, const char *table);
/* The release check and the dump header; returns only on success. */
void version_compatibility(void);

/* ---- per-table loaders (each ends the process on failure) ---------------- */

void load_attrib(const char *table);
void load_bind(void);
void load_bsite(void);
void load_compver(void);
void load_control(void);
void load_element(void);
void load_product(void);
void load_relate(void);
void load_misc(const char *table);
void load_acckeys(void);

#endif /* INLOAD_INT_H */
