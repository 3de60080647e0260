/*
 * indexm.cpp - the index manager: a name-based face on the catalogue
 * indexes.  Creates, drops, checks, repairs and lists indexes by index name,
 * by table name or all of them, and builds either the three unique id
 * indexes or all the others (the index regime of a load).
 *
 * Error lines go straight to standard error, repair progress lines to
 * standard output while the verbose flag is set; the statements and their
 * own reports belong to the catalogue.
 */
#include "indexm.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "db_index.h"
#include "db_table.h"
#include "dbu_util.h"
#include "mtx.h"

#define NAME_SIZE 33

static int indexm_mtx = MTXID_BAD;

int indexm_mtxid(void)
{
    if (indexm_mtx == MTXID_BAD)
        indexm_mtx = Mtx_open("src/dba/indexm", __LINE__);
    return indexm_mtx;
}

static void unknown_index(const char *name)
{
    fprintf(stderr, "\nERROR: '%s' is not a supported index name\n\n", name);
    fflush(stderr);
}

static void unknown_table(const char *name)
{
    fprintf(stderr, "\nERROR: '%s' is not a supported table name\n\n", name);
    fflush(stderr);
}

static void no_name(const char *what)
{
    fprintf(stderr, "\nERROR: no %s name given\n\n", what);
    fflush(stderr);
}

static int is_empty(const char *s)
{
    return s == nullptr || *s == '\0';
}

/* Calls op for every id of the list; 1 when every call succeeded. */
template <class Op> static int walk(const int *ids, Op op)
{
    /* The list is a static buffer that a member may overwrite: copy it. */
    int copy[MAX_NUM_INDEXES];
    int n = 0;
    while (ids[n] && n < MAX_NUM_INDEXES - 1) {
        copy[n] = ids[n];
        n++;
    }
    int ok = 1;
    for (int i = 0; i < n; i++)
        if (!op(copy[i]))
            ok = 0;
    return ok;
}

/* Builds the indexes of the list for which keep(id) holds, side by side;
 * 1 when every one was built. */
template <class Keep> static int build(const int *ids, Keep keep)
{
    std::vector<int> chosen;
    walk(ids, [&](int id) {
        if (keep(id))
            chosen.push_back(id);
        return 1;
    });
    return chosen.empty() ? 1 : Dbinx_create_many(chosen.data(), (int)chosen.size());
}

/* Index ids of a table name, or null (error line written) when the catalogue
 * lacks the table. */
static const int *table_indexes(const char *table)
{
    if (Dbtbl_identify(table) < 0) {
        unknown_table(table);
        return nullptr;
    }
    return Dbinx_identify_by_table(table);
}

/* ---- creating ------------------------------------------------------------ */

int Create_index_all(void)
{
    return build(Dbinx_identify_all(), [](int) { return true; });
}

int Create_index(const char *name)
{
    if (is_empty(name))
        return Create_index_all();
    int id = Dbinx_identify(name);
    if (id < 0) {
        unknown_index(name);
        return 0;
    }
    return Dbinx_create(id);
}

int Create_index_by_table(const char *table)
{
    if (is_empty(table))
        return Create_index_all();
    const int *ids = table_indexes(table);
    return ids ? build(ids, [](int) { return true; }) : 0;
}

static int is_id_index(int id)
{
    return id == DBINX_ATTRIB_ID || id == DBINX_BSITE_ID || id == DBINX_CV_ID;
}

int Create_oracle_index_all(int flag)
{
    return build(Dbinx_identify_all(), [flag](int id) { return (flag == 0) != is_id_index(id); });
}

/* ---- dropping ------------------------------------------------------------ */

int Drop_index_all(void)
{
    return walk(Dbinx_identify_all(), Dbinx_drop);
}

int Drop_index(const char *name)
{
    if (is_empty(name)) {
        no_name("index");
        return 0;
    }
    int id = Dbinx_identify(name);
    if (id < 0) {
        unknown_index(name);
        return 0;
    }
    return Dbinx_drop(id);
}

int Drop_index_by_table(const char *table)
{
    if (is_empty(table)) {
        no_name("table");
        return 0;
    }
    const int *ids = table_indexes(table);
    return ids ? walk(ids, Dbinx_drop) : 0;
}

/* ---- checking ------------------------------------------------------------ */

static int check_one(int id, int *problems, int *missing)
{
    int count = DBINX_COUNT_UNKNOWN;
    int rc = Dbinx_check_existence(id, &count);
    if (count == DBINX_COUNT_UNKNOWN)
        return rc;
    if (count == 0) {
        if (missing)
            (*missing)++;
    } else if (count != 1) {
        if (problems)
            (*problems)++;
    }
    return rc;
}

int Check_index_existence_all(int *problems, int *missing)
{
    return walk(Dbinx_identify_all(), [=](int id) { return check_one(id, problems, missing); });
}

int Check_index_existence(const char *name, int *problems, int *missing)
{
    if (is_empty(name))
        return Check_index_existence_all(problems, missing);
    int id = Dbinx_identify(name);
    if (id < 0) {
        unknown_index(name);
        return 0;
    }
    return check_one(id, problems, missing);
}

int Check_index_existence_by_table(const char *table, int *problems, int *missing)
{
    if (is_empty(table))
        return Check_index_existence_all(problems, missing);
    const int *ids = table_indexes(table);
    return ids ? walk(ids, [=](int id) { return check_one(id, problems, missing); }) : 0;
}

/* ---- repairing ----------------------------------------------------------- */

static int repair_one(int id)
{
    (void)Dbinx_drop(id);
    return Dbinx_create(id);
}

static void progress(const char *fmt, const char *arg)
{
    if (!Dbu_get_verbosity())
        return;
    printf(fmt, arg);
    fflush(stdout);
}

int Repair_index_all(void)
{
    progress("\nRepairing all indexes ...\n%s", "");
    return walk(Dbinx_identify_all(), repair_one);
}

int Repair_index(const char *name)
{
    if (is_empty(name)) {
        no_name("index");
        return 0;
    }
    progress("\nRepairing index %s ...\n", name);
    int id = Dbinx_identify(name);
    if (id < 0) {
        /* Both steps report the name, as the drop and the create would. */
        unknown_index(name);
        unknown_index(name);
        return 0;
    }
    return repair_one(id);
}

int Repair_index_by_table(const char *table)
{
    if (is_empty(table)) {
        no_name("table");
        return 0;
    }
    progress("\nRepairing indexes for the %s table ...\n", table);
    if (Dbtbl_identify(table) < 0) {
        unknown_table(table);
        unknown_table(table);
        return 0;
    }
    return walk(Dbinx_identify_by_table(table), repair_one);
}

/* ---- listing ------------------------------------------------------------- */

/* One list of 51 name buffers in an array of 52 pointers, allocated whole at
 * the first call that succeeds. */
static char **alloc_list(void)
{
    int mtx = indexm_mtxid();
    if (mtx == MTXID_BAD) {
        fprintf(stderr, "ERROR: unable to open mtx for memory allocation\n");
        fprintf(stderr, "ERROR: out of memory\n");
        fflush(stderr);
        return nullptr;
    }
    char **list = (char **)Mtx_alloc(mtx, (MAX_NUM_INDEXES + 1) * sizeof(char *));
    if (list == nullptr) {
        fprintf(stderr, "ERROR: out of memory\n");
        fflush(stderr);
        return nullptr;
    }
    for (int i = 0; i <= MAX_NUM_INDEXES; i++)
        list[i] = nullptr;
    for (int i = 0; i < MAX_NUM_INDEXES; i++) {
        list[i] = (char *)Mtx_alloc(mtx, NAME_SIZE);
        if (list[i] == nullptr) {
            for (int j = 0; j < i; j++)
                Mtx_free(mtx, list[j]);
            Mtx_free(mtx, list);
            fprintf(stderr, "ERROR: out of memory\n");
            fflush(stderr);
            return nullptr;
        }
        list[i][0] = '\0';
    }
    return list;
}

static void fill_list(char **list, const int *ids)
{
    int n = 0;
    for (; ids[n] && n < MAX_NUM_INDEXES - 1; n++) {
        strncpy(list[n], Dbinx_name(ids[n]), NAME_SIZE - 1);
        list[n][NAME_SIZE - 1] = '\0';
    }
    list[n][0] = '\0';
}

const char *Get_index(const char *name)
{
    if (is_empty(name))
        return "";
    if (Dbinx_identify(name) < 0) {
        unknown_index(name);
        return "";
    }
    return name;
}

char **Get_index_all(void)
{
    static char **list = nullptr;
    if (list == nullptr)
        list = alloc_list();
    if (list == nullptr)
        return nullptr;
    fill_list(list, Dbinx_identify_all());
    return list;
}

char **Get_index_by_table(const char *table)
{
    if (is_empty(table))
        return Get_index_all();
    if (Dbtbl_identify(table) < 0) {
        unknown_table(table);
        return nullptr;
    }
    static char **list = nullptr;
    if (list == nullptr)
        list = alloc_list();
    if (list == nullptr)
        return nullptr;
    fill_list(list, Dbinx_identify_by_table(table));
    return list;
}
