/*
 * db_table.h - the static catalogue of the repository tables.
 *
 * The repository schema is compiled in: eight tables with their columns and
 * SQL types, the identifier column and identifier sequence of each.  Every
 * CREATE TABLE, grant, copy, rename and sequence move is generated from the
 * rows below.  Tables are named by number between the modules (table id
 * 1-8); 0 stands for a null or empty name, -1 for a name the catalogue
 * lacks; id lists end with 0.
 */
#ifndef DB_TABLE_H
#define DB_TABLE_H

/* Table ids, in catalogue order. */
#define DBTBL_ATTRIB   1
#define DBTBL_BIND     2
#define DBTBL_BSITE    3
#define DBTBL_COMPVER  4
#define DBTBL_CONTROL  5
#define DBTBL_RELATE   6
#define DBTBL_RELEASE  7
#define DBTBL_ACCKEYS  8
#define DBTBL_NUM_TABLES 8

/* Columns per table: up to 40, ended by a null name (41 slots). */
#define DBTBL_MAX_COLUMNS 40

/* Statement texts are built in buffers of this size; a copy's two column
 * lists are limited to the same size each.  A statement that would not fit
 * is refused, never cut. */
#define DBTBL_STMT_SIZE 2048

typedef struct {
    const char *name;   /* column name; null ends the list */
    const char *type;   /* SQL type text, used exactly as written */
} Dbtbl_column_t;

typedef struct {
    const char *name;                               /* null in the end row */
    int table_id;                                   /* 9 in the end row */
    Dbtbl_column_t columns[DBTBL_MAX_COLUMNS + 1];
    const char *id_column;                          /* or null */
    const char *sequence;                           /* or null */
} Dbtbl_entry_t;

/* The catalogue: rows 0-7 are tables 1-8, row 8 is the end row. */
extern const Dbtbl_entry_t tables[];

/* Catalogue name of a table id; an id the catalogue lacks stops the process. */
const char *Dbtbl_name(int table_id);
/* Table id of a name: 0 null or empty, -1 unknown. */
int Dbtbl_identify(const char *name);
/* 1, 2, ..., 8, 0 in a static buffer overwritten by the next call. */
const int *Dbtbl_identify_all(void);
/* Number of columns of a table id (the end row and unknown ids stop the process). */
int Dbtbl_column_count(int table_id);

/* CREATE TABLE, grant, and for the catalogue name the sequence and its grant. */
int Dbtbl_create(int table_id);
int Dbtbl_create_as(int table_id, const char *name);
/* DROP TABLE (the sequence stays). */
int Dbtbl_drop(int table_id);
int Dbtbl_drop_by_name(const char *name);
/* ALTER TABLE old RENAME TO new. */
int Dbtbl_rename(const char *oldname, const char *newname);
/* Whether a table of that name is there: 1, 0 when it is missing, -1 (reported)
 * when the name is not plain or the probe fails otherwise.  A missing table
 * leaves no failed status on the connection. */
int Dbtbl_exists(const char *name);
/* Finishes or undoes what an interrupted rebuild of the table through its copy
 * "new" + name left: a copy beside the table is stale and dropped; a copy
 * without the table holds the rows and is renamed back (the table then has
 * the catalogue's shape and none of its indexes).  Nothing to do is success. */
int Dbtbl_recover_copy(int table_id);
/* INSERT ... SELECT between two tables; map: null-terminated "dst=src" or
 * "col" entries, null or empty for every column as it stands. */
int Dbtbl_copy(const char *from, const char *to);
int Dbtbl_partial_copy(const char *from, const char *to, const char *const *map);

/* Next value of the table's sequence (one value is drawn); -1 when the table
 * has no id column or on error. */
int Dbtbl_get_next_id(int table_id);
/* Moves the sequence so that the next value is wanted (-1: one more than the
 * table's largest id). */
int Dbtbl_set_next_id(int table_id, int wanted);
int Dbtbl_set_next_id_all(void);

/* Row count, largest and smallest rowid of a table through a one-value query;
 * -1 on error (also for a name that is not a plain identifier). */
long Dbtbl_row_count(const char *name);
long Dbtbl_max_rowid(const char *name);
long Dbtbl_min_rowid(const char *name);

/* 1 when name is a plain Oracle identifier: the database layer's one rule,
 * Dbu_is_identifier (ASCII only). */
int Dbtbl_is_identifier(const char *name);

#endif /* DB_TABLE_H */
