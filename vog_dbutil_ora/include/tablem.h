/*
 * tablem.h - the table manager: catalogue tables created, dropped, repaired
 * (rebuilt to the catalogue's shape) and listed by name, a backup copy kept
 * under another name, and catalogue names recognised.
 *
 * A null or empty name means every table for Create_table; the destructive
 * operations (drop, repair, restore, backup) refuse it.  An unknown name
 * writes "\nERROR: '%s' is not a supported table name\n\n" to standard error
 * and gives 0.
 */
#ifndef TABLEM_H
#define TABLEM_H

int Create_table(const char *name);
int Create_table_all(void);
int Drop_table(const char *name);
int Drop_table_all(void);

/* name + "_a" in a static buffer overwritten by the next call ("" for a name
 * that does not fit). */
const char *get_table_backup(const char *name);
int backup_table(const char *name);
int restore_table(const char *name, int drop_first);

int Repair_table(const char *name);
int Repair_table_all(void);

const char *Get_table(const char *name);
char **Get_table_all(void);
/* 0 only for a name the catalogue does not know. */
int Is_table_valid(const char *name);

/* The unit's memory context, opened on first use (MTXID_BAD when it cannot be). */
int tablem_mtxid(void);

#endif /* TABLEM_H */
