/*
 * inload.h - the dump loader vogdb_load_ora ("inload"): its loader state,
 * the main flow, the per-table loaders and the tail of the load.
 *
 * The main flow (inload_main) checks the command line, connects, switches
 * to the repository's schema, refuses the oldest database releases, reads
 * the dump header and the acceleration-key sections, runs the per-table
 * loaders in the dump's fixed order, stamps the dump's schema version and
 * moves the identifier sequences.  It then hands over to inload_tail,
 * which compares the schema numbers, upgrades after the load when they
 * differ, closes the connection and gives the exit status.
 *
 * Every loader reads its table from standard input with the dump reader
 * and ends the process with exit status 1 on any failure; rows committed
 * before stay in the database.
 */
#ifndef INLOAD_H
#define INLOAD_H

/* Size of the loader's text buffers for header values (256 characters). */
#define INLOAD_HEADER_SIZE 257
/* The whole database name: at most 32 characters. */
#define INLOAD_DBNAME_MAX 32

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

/* Rows a table loader writes per array execution at most (fewer where the
 * table commits more often, where its row records are large, and fewer for
 * long values); tests set 1 to compare with a row-at-a-time load. */
#define INLOAD_BATCH_ROWS 20000
extern int inload_batch_rows;

/* ---- main flow ------------------------------------------------------------ */

/* The schema number of a schema version text: the decimal value of its
 * leading digits when it begins with "0" ("0112" gives 112), else -1. */
int inload_schema_number(const char *text);

/* The loader's whole run from the command line to the exit status. */
int inload_main(int argc, char **argv);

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

/* ---- tail of the load ----------------------------------------------------- */

/* From the comparison of the dump's schema number with the installation's
 * to the close of the connection.  Called with the connection open, the
 * current schema set, the tables loaded, the schema stamp written and the
 * sequences moved.  Returns the process's exit status. */
int inload_tail(void);

#endif /* INLOAD_H */
