/*
 * dbi_acckeys.h - the acceleration-key configuration: which attribute owns
 * which acceleration key number (the column acc_key_N of compver).
 *
 * Two ordered lists: the built-in attributes (control rows 10-49, key
 * numbers 0 up) and the custom attributes (control rows 50-99, key numbers
 * following the last built-in one).  The lists are loaded from the control
 * rows once per process at the first call of any operation below; the
 * operations change rows and memory together.  The repository has
 * DBU_NUM_ACC_KEY_COLUMNS key columns, so no attribute gets a key number
 * beyond the last column.
 */
#ifndef DBI_ACCKEYS_H
#define DBI_ACCKEYS_H

#define DBU_MAX_BUILTIN_ACC_ATTRS 40     /* control rows 10-49 */
#define DBU_MAX_CUSTOM_ACC_ATTRS  50     /* control rows 50-99 */
#define DBU_NUM_ACC_KEY_COLUMNS   20     /* acc_key_0 .. acc_key_19 */
#define DBU_BUILTIN_ACC_ROW       10
#define DBU_CUSTOM_ACC_ROW        50

/* The nine default built-in attributes, null-terminated; static, not to be freed. */
const char *const *Dbu_get_dflt_builtin_acc_attrs(void);

int Dbu_remove_builtin_acc_attrs(void);
int Dbu_reset_builtin_acc_attrs(void);
int Dbu_set_builtin_acc_attr(int index, const char *name);
int Dbu_add_custom_acc_attr(const char *name);
int Dbu_remove_all_custom_acc_attrs(void);

/* Key number of an attribute, -1 when it has none. */
int Dbu_get_acc_key_field(const char *name);
/* Index of the last built-in attribute (-1 when none). */
int Dbu_get_max_builtin_acckeys(void);
/* Highest key number in use (built-in maximum + number of custom ones). */
int Dbu_get_max_acckeys(void);
/* Attribute owning key number key (owned by this module); a key above the
 * highest in use or below 0 stops the process. */
const char *Dbu_get_acc_key_name(int key);
/* "BUILT-IN: a,b USER DEFINED: c" into buffer; 0 when it does not fit. */
int Dbu_get_acc_attrs(char *buffer, int size);

/* Forgets the loaded lists, so that the next call loads them again from the
 * control rows (for a process that switches to another repository). */
void Dbu_reset_acc_attrs_cache(void);

#endif /* DBI_ACCKEYS_H */
