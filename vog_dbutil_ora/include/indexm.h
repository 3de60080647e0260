/*
 * indexm.h - the index manager: catalogue indexes created, dropped, checked,
 * repaired and listed by index name, by table name or all of them.
 *
 * A null or empty name means every index, except for the destructive
 * operations (drop, repair), which refuse it; an unknown name writes
 * "\nERROR: '%s' is not a supported index name\n\n" (by-table operations:
 * "... table name") to standard error and gives 0.  Group operations walk
 * their indexes in catalogue order and go on after a failed member; their
 * result is 1 only when every member succeeded.
 *
 * Name lists are arrays of 33-byte name buffers ended by an entry holding the
 * empty text; each list function owns one list, overwritten by its next call.
 */
#ifndef INDEXM_H
#define INDEXM_H

int Create_index(const char *name);
int Create_index_by_table(const char *table);
int Create_index_all(void);
/* flag 0: every index except attrib_id, bsite_id and cv_id; otherwise only those three. */
int Create_oracle_index_all(int flag);

int Drop_index(const char *name);
int Drop_index_by_table(const char *table);
int Drop_index_all(void);

/* problems: indexes found more than once or whose check failed; missing:
 * indexes not found.  Only ever incremented. */
int Check_index_existence(const char *name, int *problems, int *missing);
int Check_index_existence_by_table(const char *table, int *problems, int *missing);
int Check_index_existence_all(int *problems, int *missing);

int Repair_index(const char *name);
int Repair_index_by_table(const char *table);
int Repair_index_all(void);

/* The name itself when it is a catalogue index; else the empty text. */
const char *Get_index(const char *name);
char **Get_index_by_table(const char *table);
char **Get_index_all(void);

/* The unit's memory context, opened on first use (MTXID_BAD when it cannot be). */
int indexm_mtxid(void);

#endif /* INDEXM_H */
