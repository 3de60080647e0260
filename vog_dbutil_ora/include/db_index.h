/*
 * db_index.h - the static catalogue of the repository indexes.
 *
 * Fifty indexes over the catalogue tables.  Row 0 of `indexes` is a
 * placeholder (empty texts, id 0), rows 1-50 are the indexes (index_id equal
 * to the row), row 51 ends the catalogue (null name, id 51).  Index ids are
 * named like table ids: 0 null or empty name, -1 a name the catalogue lacks;
 * id lists end with 0.
 */
#ifndef DB_INDEX_H
#define DB_INDEX_H

#define MAX_NUM_INDEXES 51

/* The three unique identifier indexes that exist while a dump is loaded. */
#define DBINX_ATTRIB_ID 1
#define DBINX_BSITE_ID  9
#define DBINX_CV_ID     13

typedef struct {
    const char *name;      /* null in the end row */
    const char *table;     /* table name */
    const char *columns;   /* column list, put between parentheses unchanged */
    int unique;            /* above 0: unique index */
    int index_id;          /* equal to the row's position */
} Dbinx_entry_t;

/* Rows 0-51 as described above. */
extern const Dbinx_entry_t indexes[];

/* Index id of a name (rows 1-50): 0 null or empty, -1 unknown. */
int Dbinx_identify(const char *name);
/* Ids of a table's indexes in catalogue order, then 0 (a null or empty table
 * gives Dbinx_identify_all()); static buffer overwritten by the next call. */
const int *Dbinx_identify_by_table(const char *table);
/* 1 ... 50, 0; static buffer overwritten by the next call. */
const int *Dbinx_identify_all(void);
/* Name of an index id 0-50; 0 and -1 give the empty text.  Any other id stops
 * the process. */
const char *Dbinx_name(int index_id);

/* CREATE [UNIQUE] INDEX ... then ALTER INDEX ... LOGGING; the result is that
 * of the logging statement. */
int Dbinx_create(int index_id);
/* The n indexes built side by side (each as Dbinx_create builds it, its
 * line announced first, failures reported afterwards in list order); 0
 * when any failed. */
int Dbinx_create_many(const int *ids, int n);
/* DROP INDEX. */
int Dbinx_drop(int index_id);
/* Number of indexes of that name owned by the schema VOG_DBNAME names, into
 * *count: 1 and a count of 0, 1 or more on success, 0 on a failed query or
 * more than one index.  With VOG_DBNAME unset: a warning, result 1 and a
 * count of -2 (no count known). */
int Dbinx_check_existence(int index_id, int *count);

/* Count handed back by Dbinx_check_existence when the owner is unknown. */
#define DBINX_COUNT_UNKNOWN (-2)

#endif /* DB_INDEX_H */
