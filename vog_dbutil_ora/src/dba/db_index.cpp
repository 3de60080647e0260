/*
 * db_index.cpp - the repository indexes of the static schema catalogue and
 * the statements generated from them: CREATE INDEX (optionally parallel),
 * turning logging back on, DROP INDEX and the existence check against the
 * schema's index list.
 */
#include "db_index.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Env.h"
#include "db_table.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "sdl.h"

// Functions here pass index ids around: the identify functions turn a name or table into ids,
// ending a list with 0, and the other functions accept one id and fetch its entry through
// checked_entry. Creation prepares the statement texts first, hands them over together, then
// brings each outcome back into sqlca for after_create. That order matters because after_create
// reads sqlca before running a statement of its own. The id lists are static buffers, so a caller
// must finish with one before asking the same function for another.
static const char *const SRC = "src/dba/db_index";

/* Broken invariants stop the process, naming this unit's source. */
#define dbinx_assert_fail(expr, line) Sdl_assert_fail(expr, SRC, line)

// The id comes first here so that the catalogue reads in order, although it is the last member of
// the entry. It must equal the entry's position in the array, because checked_entry stops the
// process when the two differ.
#define I(id, name, table, cols, uniq) {name, table, cols, uniq, id}
// Key n gets id 23 + n, so AK(0) is 23 and AK(19) is 42, which is why control_id follows with 43.
#define AK(n) I(23 + n, "cv_acc_key_" #n, "compver", "acc_key_" #n, 0)

/* clang-format off */
const Dbinx_entry_t indexes[] = {
    {"", "", "", 0, 0},
    I(1, "attrib_id", "attrib", "id", 1),
    I(2, "attrib_is_attr_of", "attrib", "is_attr_of, name", 1),
    I(3, "attrib_strval", "attrib", "name, strval", 0),
    I(4, "attrib_intval", "attrib", "intval", 0),
    I(5, "attrib_has_attype", "attrib", "has_attype", 0),
    I(6, "bind_bsasm", "bind", "has_bound_bs, has_asm", 0),
    I(7, "bind_childasm", "bind", "has_child, has_asm", 0),
    I(8, "bind_asmpar", "bind", "has_asm, has_parent", 0),
    I(9, "bsite_id", "bsite", "id", 1),
    I(10, "bsite_is_bsite_of", "bsite", "is_bsite_of", 0),
    I(11, "bsite_has_next_bs", "bsite", "has_next_bs", 0),
    I(12, "bsite_has_bstype", "bsite", "has_bstype", 0),
    I(13, "cv_id", "compver", "id", 1),
    I(14, "cv_name", "compver", "name, cvtype, subsystem, version", 1),
    I(15, "cv_cvtype", "compver", "cvtype", 0),
    I(16, "cv_super_type", "compver", "has_super_type", 0),
    I(17, "cv_has_model", "compver", "has_model", 0),
    I(18, "cv_owner", "compver", "owner, status, cvtype", 0),
    I(19, "cv_status", "compver", "status", 0),
    I(20, "cv_release", "compver", "release, is_product", 0),
    I(21, "cv_id_is_asm", "compver", "id, is_asm", 0),
    I(22, "cv_id_has_cvtype", "compver", "id, has_cvtype", 0),
    AK(0), AK(1), AK(2), AK(3), AK(4), AK(5), AK(6), AK(7), AK(8), AK(9),
    AK(10), AK(11), AK(12), AK(13), AK(14), AK(15), AK(16), AK(17), AK(18), AK(19),
    I(43, "control_id", "control", "id", 1),
    I(44, "relate_from_to_name", "relate", "from_cv, to_cv, name", 1),
    I(45, "relate_from_name", "relate", "from_cv, name, create_time", 0),
    I(46, "relate_to_name", "relate", "to_cv, name, create_time", 0),
    I(47, "release_from_id", "release", "id", 1),
    I(48, "release_from_name", "release", "name", 1),
    I(49, "acckeys_from_id", "acckeys", "acc_key", 1),
    I(50, "acckeys_name_value", "acckeys", "attr_name, attr_value", 1),
    {nullptr, nullptr, nullptr, 0, 51},
};
/* clang-format on */

#define NUM_INDEXES (MAX_NUM_INDEXES - 1)

// Gives 0 for a null or empty name and -1 for an unknown one, so callers can tell "no name" from
// "wrong name". The search starts at 1 because slot 0 holds the empty placeholder.
int Dbinx_identify(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    for (int i = 1; i <= NUM_INDEXES; i++)
        if (strcmp(indexes[i].name, name) == 0)
            return i;
    return -1;
}

const int *Dbinx_identify_all(void)
{
    static int ids[MAX_NUM_INDEXES];
    for (int i = 1; i <= NUM_INDEXES; i++)
        ids[i - 1] = i;
    // Slot NUM_INDEXES is the last one of the array and holds the 0 that ends the list.
    ids[NUM_INDEXES] = 0;
    return ids;
}

const int *Dbinx_identify_by_table(const char *table)
{
    // Without a table the result is the other function's buffer, not the one below. A table that
    // has no indexes gives a list holding just the ending 0.
    if (table == nullptr || *table == '\0')
        return Dbinx_identify_all();
    static int ids[MAX_NUM_INDEXES];
    int n = 0;
    for (int i = 1; i <= NUM_INDEXES; i++)
        if (strcmp(indexes[i].table, table) == 0)
            ids[n++] = i;
    ids[n] = 0;
    return ids;
}

const char *Dbinx_name(int index_id)
{
    // Both special results of Dbinx_identify map to the empty text, so its result can be passed
    // here unchecked; other ids out of range stop the process.
    if (index_id == -1 || index_id == 0)
        return "";
    if (index_id < 0 || index_id > NUM_INDEXES)
        dbinx_assert_fail("index_id >= -1 && index_id < MAX_NUM_INDEXES", __LINE__);
    return indexes[index_id].name;
}

static const Dbinx_entry_t *checked_entry(int index_id)
{
    // The upper bound is tested before the array is read below. Id 0 passes both tests, since slot
    // 0 carries id 0, so callers must still handle an entry with an empty name.
    if (!(index_id < MAX_NUM_INDEXES))
        dbinx_assert_fail("index_id < MAX_NUM_INDEXES", __LINE__);
    if (!(index_id >= 0 && indexes[index_id].index_id == index_id))
        dbinx_assert_fail("indexes[index_id].index_id == index_id", __LINE__);
    return &indexes[index_id];
}

/* Leading digits of a text as a number (0 when there are none). */
static int leading_number(const char *s)
{
    long n = 0;
    // The limit keeps n from overflowing: digits are taken until n reaches 100000, so "1234567"
    // gives 123456.
    while (isdigit((unsigned char)*s) && n < 100000)
        n = n * 10 + (*s++ - '0');
    return (int)n;
}

/* The CREATE INDEX statement of an entry, announced as the build starts. */
static std::string create_statement(const Dbinx_entry_t *x)
{
    if (Dbu_get_verbosity())
        Message_out(MESSAGE_INFO, "Creating index %s ...\n", x->name);

    // For id 1 this gives "create unique index attrib_id on attrib (id)", and " nologging" is
    // added at the end.
    std::string stmt = std::string("create ") + (x->unique > 0 ? "unique" : "") + " index " +
                       x->name + " on " + x->table + " (" + x->columns + ")";
    const char *parallel = Env_Get("VOG_ORA_PARALLEL");
    if (parallel) {
        int n = leading_number(parallel);
        Message_out(MESSAGE_DEBUG, "parallel processes is set to %d to scan the table\n", n);
        stmt += " parallel " + std::to_string(n);
    }
    // The build skips most redo logging to run faster; after_create restores logging once it is
    // done.
    stmt += " nologging";
    return stmt;
}

/* After the build (sqlca holding its outcome): its failure reported, then
 * logging turned on again. */
static int after_create(const Dbinx_entry_t *x, const std::string &stmt)
{
    // A failed build is reported but does not end the function. The result comes from the alter
    // statement below, which fails in turn when the index does not exist.
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_exec");
        Message_out(MESSAGE_ERROR, "Failed to create index - %s: %s\n", x->name, stmt.c_str());
    }
    std::string logging = std::string("alter index ") + x->name + " logging";
    if (!Dbu_exec(logging.c_str())) {
        Message_out(MESSAGE_ERROR, "Failed to turn on logging for index - %s: %s\n", x->name,
                    logging.c_str());
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "successfully turn on logging for index - %s\n", x->name);
    return 1;
}

/* Index builds of one table each scan the table: they go side by side. */
#define CREATE_SESSIONS 6

int Dbinx_create(int index_id)
{
    return Dbinx_create_many(&index_id, 1);
}

// An entry with an empty name makes the result 0 but does not stop the remaining builds. entries
// and stmts grow together, so position i in both belongs to the same index.
int Dbinx_create_many(const int *ids, int n)
{
    std::vector<const Dbinx_entry_t *> entries;
    std::vector<std::string> stmts;
    int ok = 1;
    for (int i = 0; i < n; i++) {
        const Dbinx_entry_t *x = checked_entry(ids[i]);
        if (x->name == nullptr || x->name[0] == '\0') {
            ok = 0;
            continue;
        }
        entries.push_back(x);
        stmts.push_back(create_statement(x));
    }
    // The pointers are collected only after stmts is complete, because growing that vector could
    // move its strings and leave earlier pointers dangling.
    std::vector<const char *> texts;
    for (const std::string &t : stmts)
        texts.push_back(t.c_str());
    ora_exec_immediate_parallel(texts.data(), (int)texts.size(), CREATE_SESSIONS);
    for (size_t i = 0; i < entries.size(); i++) {
        // Loads the outcome of build i into sqlca; it must come right before after_create, whose
        // alter statement overwrites sqlca.
        ora_parallel_outcome((int)i);
        if (!after_create(entries[i], stmts[i]))
            ok = 0;
    }
    return ok;
}

int Dbinx_drop(int index_id)
{
    const Dbinx_entry_t *x = checked_entry(index_id);
    if (x->name == nullptr || x->name[0] == '\0')
        return 0;
    if (Dbu_get_verbosity())
        Message_out(MESSAGE_INFO, "Dropping index %s ...\n", x->name);
    std::string stmt = std::string("drop index ") + x->name;
    return Dbu_exec(stmt.c_str());
}

// The result tells whether the check worked, and *count tells what it found: a missing index gives
// 1 with a count of 0, while more than one match gives 0 with the count kept.
int Dbinx_check_existence(int index_id, int *count)
{
    const Dbinx_entry_t *x = checked_entry(index_id);
    if (count == nullptr || x->name == nullptr || x->name[0] == '\0')
        return 0;
    if (Dbu_get_verbosity())
        Message_out(MESSAGE_INFO, "Checking index %s ...\n", x->name);
    const char *dbname = Env_Get("VOG_DBNAME");
    if (dbname == nullptr) {
        Message_out(MESSAGE_WARNING, "VOG_DBNAME was not set.\n");
        *count = DBINX_COUNT_UNKNOWN;
        return 1;
    }
    std::string name, owner;
    // Oracle stores unquoted identifiers in upper case, so both literals must be upper case to
    // match the dictionary view.
    for (const char *p = x->name; *p; p++)
        name += (char)toupper((unsigned char)*p);
    for (const char *p = dbname; *p; p++) {
        char c = (char)toupper((unsigned char)*p);
        owner += c;
        // The owner comes from the environment, so a quote in it is doubled to stay inside the
        // literal: o'x becomes O''X. The index name comes from the catalogue and needs no such
        // step.
        if (c == '\'')
            owner += '\'';
    }
    std::string stmt = "select count(*) from ALL_INDEXES where INDEX_NAME='" + name +
                       "' and OWNER='" + owner + "'";
    // A text of exactly DBTBL_STMT_SIZE characters is refused too, as one byte is reserved for the
    // terminator.
    if (stmt.size() >= DBTBL_STMT_SIZE) {
        Message_out(MESSAGE_ERROR, "Statement does not fit in %d characters.\n",
                    DBTBL_STMT_SIZE - 1);
        *count = -1;
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "%s\n", stmt.c_str());
    long n = Dbu_fetch_long_val(stmt.c_str());
    *count = (int)n;
    if (n < 0)
        return 0;
    if (n == 0) {
        Message_out(MESSAGE_WARNING, "Index %s does NOT exist!\n", x->name);
        return 1;
    }
    if (n == 1)
        return 1;
    Message_out(MESSAGE_ERROR, "Index %s corrupted!\n", x->name);
    return 0;
}
