/*
 * dbi_acckey_rebuild.h - rebuilding one acceleration-key column.
 *
 * Dbu_rebuilt_acc_key(attr, N) recomputes compver.acc_key_N for every
 * object from the objects' values of attribute attr: the column is cleared
 * in id chunks of 1000, then for every distinct value the key of
 * (attr, value) is found in acckeys or drawn from ACCKEYS_SEQ and written to
 * the objects that hold the value, committing every 100 objects.  No
 * transaction may be open at the call.  1 on success; 0 after a reported
 * failure, leaving the pieces committed before it.
 *
 * A round of rebuilds (Dbu_acc_key_round_begin, the calls, then
 * Dbu_acc_key_round_end) writes compver once for all its columns: each
 * call skips the clearing, walks the values as above and holds its keys
 * (compver's ids are read once for the round); the round's end (or a
 * failing call, or many keys held) reads the columns' values and writes
 * every object whose keys change, in committed arrays of up to 2000
 * objects by ascending id.  The columns end as
 * the calls one by one leave them, and a failing call leaves what its
 * commit points and the calls before it left.  A rerun redoes the round
 * from its first call.  Dbu_acc_key_round_end returns 0 after a reported
 * failure of the writes and is a no-op outside a round.  A round holds
 * about 2M keys (16 MB) before it writes what it has;
 * Dbu_set_acc_key_round_budget(entries) sets that bound and returns the
 * bound before.
 *
 * Dbu_set_custom_acc_attrs(list) replaces the custom acceleration
 * attributes by a comma-separated list (at most 2000 characters) and
 * rebuilds the key of each.
 *
 * The objects of a strval of exactly 72 characters are walked once, and
 * grouped by their textval for the further textval rows of that strval.
 * Dbu_set_acc_key_text_budget(bytes) sets how many bytes those texts may
 * take (64 MB unless set; 0 walks the objects again for every row, as
 * without grouping) and returns the budget before.
 */
#ifndef DBI_ACCKEY_REBUILD_H
#define DBI_ACCKEY_REBUILD_H

#include <stddef.h>

#define DBU_ACC_VALUE_MAX 700    /* characters of acckeys.attr_value */
#define DBU_STRVAL_MAX 72        /* characters of attrib.strval */

int Dbu_rebuilt_acc_key(const char *attr, int key);
int Dbu_set_custom_acc_attrs(const char *list);
void Dbu_acc_key_round_begin(void);
int Dbu_acc_key_round_end(void);
size_t Dbu_set_acc_key_round_budget(size_t entries);
size_t Dbu_set_acc_key_text_budget(size_t bytes);

#endif /* DBI_ACCKEY_REBUILD_H */
