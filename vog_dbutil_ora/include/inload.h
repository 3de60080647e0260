/*
 * inload.h - the dump loader vogdb_load_ora ("inload"): the main flow, its
 * batch size and the tail of the load.  The loader's state and its
 * per-table loaders are private to it (src/util/inload_int.h).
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

/* ---- tail of the load ----------------------------------------------------- */

/* What a load leaves for its tail: the dump's header values and the
 * releases to compare, texts the loader owns for the life of the process. */
struct InloadDump {
    const char *version;            /* the dump's release version */
    const char *platform;           /* its platform ("WINDOWS_NT" gets a note) */
    const char *schema_version;     /* its schema version */
    const char *dbversion;          /* the target's release version before the load (may be null) */
    const char *vog_schema_version; /* the installation's schema version (null: read afresh) */
};

/* From the comparison of the dump's schema number with the installation's
 * to the close of the connection of database dbname (schema "@" server).
 * Called with the connection open, the current schema set, the tables
 * loaded, the schema stamp written and the sequences moved.  Returns the
 * process's exit status. */
int inload_tail(const char *dbname, const InloadDump *dump);

#endif /* INLOAD_H */
