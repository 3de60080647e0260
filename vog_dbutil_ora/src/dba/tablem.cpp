/*
 * tablem.cpp - the table manager: a name-based face on the catalogue
 * tables.  Creates, drops, repairs and lists tables, keeps a backup copy of
 * a table under its backup name, and tells catalogue names from others.
 *
 * A repair rebuilds a table in the catalogue's current shape: acckeys is
 * made anew and refilled from the attributes (every acceleration key is
 * rebuilt); every other table is copied through "new" + name, naming the
 * catalogue's columns on both sides of the copy.  A copy table that an
 * interrupted repair left is dealt with first (Dbtbl_recover_copy), so a
 * repair can always be run again.
 *
 * Error lines go straight to standard error, the repair line to standard
 * output while the verbose flag is set.
 */
#include "tablem.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "db_table.h"
#include "dbi_acckey_rebuild.h"
#include "dbi_acckeys.h"
#include "dbu_util.h"
#include "indexm.h"
#include "mtx.h"

#define NAME_SIZE 33
#define BACKUP_SIZE 64
#define COPY_NAME_SIZE 100

static int tablem_mtx = MTXID_BAD;

int tablem_mtxid(void)
{
    if (tablem_mtx == MTXID_BAD)
        tablem_mtx = Mtx_open("src/dba/tablem", __LINE__);
    return tablem_mtx;
}

static void err(const char *fmt, const char *a = "", const char *b = "")
{
    fprintf(stderr, fmt, a, b);
    fflush(stderr);
}

static int is_empty(const char *s)
{
    return s == nullptr || *s == '\0';
}

/* Table id of a name for an operation: 0 (error line) for a null, empty or
 * unknown name. */
static int known_table(const char *name)
{
    if (is_empty(name)) {
        err("\nERROR: no table name given\n\n");
        return 0;
    }
    int id = Dbtbl_identify(name);
    if (id < 0) {
        err("\nERROR: '%s' is not a supported table name\n\n", name);
        return 0;
    }
    return id;
}

static int walk_tables(int (*op)(int))
{
    int ids[DBTBL_NUM_TABLES + 1];
    const int *all = Dbtbl_identify_all();
    int n = 0;
    while (all[n] && n < DBTBL_NUM_TABLES) {
        ids[n] = all[n];
        n++;
    }
    int ok = 1;
    for (int i = 0; i < n; i++)
        if (!op(ids[i]))
            ok = 0;
    return ok;
}

/* ---- create and drop ------------------------------------------------------- */

int Create_table_all(void)
{
    return walk_tables(Dbtbl_create);
}

int Create_table(const char *name)
{
    if (is_empty(name))
        return Create_table_all();
    int id = Dbtbl_identify(name);
    if (id < 0) {
        err("\nERROR: '%s' is not a supported table name\n\n", name);
        return 0;
    }
    if (!Dbtbl_create(id)) {
        err("ERROR: unable to define table %s\n", name);
        return 0;
    }
    return Create_index_by_table(name);
}

int Drop_table_all(void)
{
    return walk_tables(Dbtbl_drop);
}

int Drop_table(const char *name)
{
    int id = known_table(name);
    return id ? Dbtbl_drop(id) : 0;
}

/* ---- backup and restore ------------------------------------------------------- */

const char *get_table_backup(const char *name)
{
    static char backup[BACKUP_SIZE];
    int n = snprintf(backup, sizeof backup, "%s_a", name ? name : "");
    if (n < 0 || n >= (int)sizeof backup)
        backup[0] = '\0';
    return backup;
}

int backup_table(const char *name)
{
    if (is_empty(name)) {
        err("\nERROR: no table name given\n\n");
        return 0;
    }
    std::string backup = get_table_backup(name);
    return Dbtbl_rename(name, backup.c_str());
}

int restore_table(const char *name, int drop_first)
{
    if (is_empty(name)) {
        err("\nERROR: no table name given\n\n");
        return 0;
    }
    std::string backup = get_table_backup(name);
    if (drop_first) {
        int id = Dbtbl_identify(name);
        if (id <= 0 || !Dbtbl_drop(id)) {
            err("ERROR: unable to drop the %s table\n", name);
            return 0;
        }
    }
    return Dbtbl_rename(backup.c_str(), name);
}

/* ---- repair ------------------------------------------------------------------ */

/* Drops the copy table after a failed step, with the clean-up lines when that
 * fails too. */
static void drop_copy(const char *copy)
{
    if (!Dbtbl_drop_by_name(copy)) {
        err("ERROR: unable to drop the temp table %s\n", copy);
        err("ERROR: please manually drop the table for clean up\n");
    }
}

static int repair_acckeys(int id, const char *name, const char *copy)
{
    if (!Dbtbl_drop(id))
        err("WARNING: unable to drop table %s\n", name);
    if (!Dbtbl_create_as(id, copy)) {
        err("ERROR: unable to create tmp table %s\n", copy);
        return 0;
    }
    if (!Dbtbl_rename(copy, name)) {
        err("ERROR: unable to rename table from %s to %s\n", copy, name);
        err("ERROR: please manually rename it\n");
        return 0;
    }
    if (!Dbu_reset_builtin_acc_attrs()) {
        err("ERROR: unable to reset default acc keys.\n");
        return 0;
    }
    /* one round: compver is written once for all the keys */
    Dbu_acc_key_round_begin();
    for (int n = 0; n <= Dbu_get_max_acckeys(); n++) {
        std::string attr = Dbu_get_acc_key_name(n);
        if (!Dbu_rebuilt_acc_key(attr.c_str(), n)) {
            err("ERROR: unable to create acc key for %s attribute.\n", attr.c_str());
            return 0;
        }
    }
    if (!Dbu_acc_key_round_end())
        return 0;
    (void)Dbtbl_set_next_id(id, -1);
    if (!Create_index_by_table(name)) {
        err("ERROR: unable to create indexes for the %s table\n", name);
        return 0;
    }
    return 1;
}

static int repair_by_copy(int id, const char *name, const char *copy)
{
    if (Dbu_get_verbosity()) {
        printf("\nRepairing table %s ...\n", name);
        fflush(stdout);
    }
    if (!Dbtbl_create_as(id, copy)) {
        err("ERROR: unable to create tmp table %s\n", copy);
        return 0;
    }
    /* Name the catalogue's columns on both sides, so that a table whose
     * columns stand in another order still lands column by column. */
    const Dbtbl_entry_t *t = &tables[id - 1];
    std::vector<const char *> map;
    for (int i = 0; i < DBTBL_MAX_COLUMNS && t->columns[i].name; i++)
        map.push_back(t->columns[i].name);
    map.push_back(nullptr);
    if (!Dbtbl_partial_copy(name, copy, map.data())) {
        err("ERROR: unable to copy from %s to %s table\n", name, copy);
        drop_copy(copy);
        return 0;
    }
    if (!Drop_table(name)) {
        err("ERROR: unable to drop table %s\n", name);
        drop_copy(copy);
        return 0;
    }
    if (!Dbtbl_rename(copy, name)) {
        err("ERROR: unable to rename table from %s to %s\n", copy, name);
        err("ERROR: please manually rename it\n");
        return 0;
    }
    if (!Create_index_by_table(name)) {
        err("ERROR: unable to create indexes for the %s table\n", name);
        return 0;
    }
    return 1;
}

int Repair_table(const char *name)
{
    int id = known_table(name);
    if (!id)
        return 0;
    /* Work on a copy: the caller's text may be one of our static lists. */
    std::string tname = name;
    char copy[COPY_NAME_SIZE];
    snprintf(copy, sizeof copy, "new%s", tname.c_str());
    /* A copy that a repair stopped half way left behind: renamed back when
     * it holds the rows, dropped when the table still stands. */
    if (!Dbtbl_recover_copy(id)) {
        err("ERROR: unable to clear away the %s table left by an earlier repair\n", copy);
        return 0;
    }
    if (tname == "acckeys")
        return repair_acckeys(id, tname.c_str(), copy);
    return repair_by_copy(id, tname.c_str(), copy);
}

static int repair_by_id(int id)
{
    return Repair_table(Dbtbl_name(id));
}

int Repair_table_all(void)
{
    return walk_tables(repair_by_id);
}

/* ---- names -------------------------------------------------------------------- */

const char *Get_table(const char *name)
{
    if (is_empty(name))
        return "";
    if (Dbtbl_identify(name) < 0) {
        err("\nERROR: '%s' is not a supported table name\n\n", name);
        return "";
    }
    return name;
}

char **Get_table_all(void)
{
    static char **list = nullptr;
    if (list == nullptr) {
        int mtx = tablem_mtxid();
        if (mtx == MTXID_BAD) {
            err("ERROR: unable to open mtx for memory allocation\n");
            err("ERROR: out of memory\n");
            return nullptr;
        }
        char **l = (char **)Mtx_alloc(mtx, (DBTBL_NUM_TABLES + 2) * sizeof(char *));
        if (l == nullptr) {
            err("ERROR: out of memory\n");
            return nullptr;
        }
        for (int i = 0; i < DBTBL_NUM_TABLES + 2; i++)
            l[i] = nullptr;
        for (int i = 0; i <= DBTBL_NUM_TABLES; i++) {
            l[i] = (char *)Mtx_alloc(mtx, NAME_SIZE);
            if (l[i] == nullptr) {
                for (int j = 0; j < i; j++)
                    Mtx_free(mtx, l[j]);
                Mtx_free(mtx, l);
                err("ERROR: out of memory\n");
                return nullptr;
            }
            l[i][0] = '\0';
        }
        list = l;
    }
    const int *ids = Dbtbl_identify_all();
    int n = 0;
    for (; ids[n] && n < DBTBL_NUM_TABLES; n++) {
        strncpy(list[n], Dbtbl_name(ids[n]), NAME_SIZE - 1);
        list[n][NAME_SIZE - 1] = '\0';
    }
    list[n][0] = '\0';
    return list;
}

int Is_table_valid(const char *name)
{
    return Dbtbl_identify(name) >= 0;
}
