/*
 * db_table.cpp - the repository tables of the static schema catalogue and
 * the statements generated from them: CREATE TABLE with its grants and
 * identifier sequence, DROP, RENAME, row copies, and reading and moving the
 * identifier sequences.
 *
 * Every name that goes into a statement text here is checked to be a plain
 * Oracle identifier first; statement texts that would not fit their
 * 2048-character buffer are refused, never cut.
 */
#include "db_table.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "Env.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "prod.h"
#include "prodadm.h"
#include "sdl.h"

// Table ids from the catalogue are resolved by entry_of, and the statements built from the entries
// are formatted by stmt_format and mostly run through Dbu_exec. A table can also be created under
// another name, filled by a column-mapped copy and renamed, and Dbtbl_recover_copy settles what an
// interrupted rebuild left behind. Most of the statements are DDL, which Oracle commits
// implicitly, so completed steps stay in place when a later one fails. Sequence handling shares
// one prepared cursor, whose text is remembered in next_id_text.
static const char *const SRC = "src/dba/db_table";

/* Broken invariants stop the process, naming this unit's source. */
#define dbtbl_assert_fail(expr, line) Sdl_assert_fail(expr, SRC, line)
#define DBTBL_ASSERT(e) ((e) ? (void)0 : dbtbl_assert_fail(#e, __LINE__))

#define N10 "number(10)"

/* clang-format off */
const Dbtbl_entry_t tables[] = {
    {"attrib", 1,
     {{"id", N10}, {"name", "varchar2(32)"}, {"modify_time", N10}, {"textval", "clob"},
      {"binval", "blob"}, {"strval", "varchar2(72)"}, {"intval", N10},
      {"floatval", "float(126)"}, {"is_attr_of", N10}, {"has_attype", N10}, {nullptr, nullptr}},
     "id", "ATTRIB_SEQ"},
    {"bind", 2,
     {{"has_asm", N10}, {"has_bound_bs", N10}, {"has_child", N10}, {"has_parent", N10},
      {"create_time", N10}, {"sync_time", N10}, {"wa_time", N10}, {nullptr, nullptr}},
     nullptr, nullptr},
    {"bsite", 3,
     {{"id", N10}, {"tag", "varchar2(32)"}, {"info", "varchar2(255)"}, {"ui_info", "clob"},
      {"is_bsite_of", N10}, {"has_bstype", N10}, {"has_next_bs", N10}, {nullptr, nullptr}},
     "id", "BSITE_SEQ"},
    {"compver", 4,
     {{"id", N10}, {"status", "varchar2(16)"}, {"create_time", N10}, {"modify_time", N10},
      {"owner", "varchar2(32)"}, {"is_asm", N10}, {"is_model", N10},
      {"subsystem", "varchar2(48)"}, {"cvtype", "varchar2(16)"}, {"name", "varchar2(180)"},
      {"version", "varchar2(96)"}, {"is_product", N10}, {"ui_info", "clob"},
      {"release", N10}, {"has_cvtype", N10}, {"has_model", N10}, {"has_super_type", N10},
      {"acc_key_0", N10}, {"acc_key_1", N10}, {"acc_key_2", N10}, {"acc_key_3", N10},
      {"acc_key_4", N10}, {"acc_key_5", N10}, {"acc_key_6", N10}, {"acc_key_7", N10},
      {"acc_key_8", N10}, {"acc_key_9", N10}, {"acc_key_10", N10}, {"acc_key_11", N10},
      {"acc_key_12", N10}, {"acc_key_13", N10}, {"acc_key_14", N10}, {"acc_key_15", N10},
      {"acc_key_16", N10}, {"acc_key_17", N10}, {"acc_key_18", N10}, {"acc_key_19", N10},
      {nullptr, nullptr}},
     "id", "COMPVER_SEQ"},
    {"control", 5,
     {{"id", N10}, {"nextid", N10}, {"info", "varchar2(255)"}, {nullptr, nullptr}},
     "id", "CONTROL_SEQ"},
    {"relate", 6,
     {{"name", "varchar2(32)"}, {"from_cv", N10}, {"to_cv", N10}, {"create_time", N10},
      {nullptr, nullptr}},
     nullptr, nullptr},
    {"release", 7,
     {{"id", N10}, {"name", "varchar2(250)"}, {nullptr, nullptr}},
     "id", "RELEASE_SEQ"},
    {"acckeys", 8,
     {{"acc_key", N10}, {"attr_name", "varchar(32)"}, {"attr_value", "varchar(700)"},
      {nullptr, nullptr}},
     "acc_key", "ACCKEYS_SEQ"},
    {nullptr, 9, {{nullptr, nullptr}}, nullptr, nullptr},
};
/* clang-format on */

/* ---- helpers ------------------------------------------------------------- */

int Dbtbl_is_identifier(const char *name)
{
    return Dbu_is_identifier(name);
}

/* A plain identifier, or refused with a message naming what it was for. */
static int check_name(const char *name, const char *what)
{
    if (Dbtbl_is_identifier(name))
        return 1;
    Message_out(MESSAGE_ERROR, "Illegal %s name '%s'.\n", what, name ? name : "");
    return 0;
}

/* Formats into buf (DBTBL_STMT_SIZE bytes); refuses a text that would not fit. */
__attribute__((format(printf, 2, 3))) static int stmt_format(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the whole text needs, so 2047 characters fit a 2048-byte buffer
    // and 2048 do not. On refusal the buffer is emptied so that no cut statement remains in it.
    int n = vsnprintf(buf, DBTBL_STMT_SIZE, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= DBTBL_STMT_SIZE) {
        buf[0] = '\0';
        Message_out(MESSAGE_ERROR, "Statement does not fit in %d characters.\n",
                    DBTBL_STMT_SIZE - 1);
        return 0;
    }
    return 1;
}

// The loop ends at the null name, so the closing entry's id 9 is never matched and gives null, as
// any unknown id does. Callers treat null as a broken invariant and stop the process.
static const Dbtbl_entry_t *entry_of(int table_id)
{
    for (const Dbtbl_entry_t *t = tables; t->name; t++)
        if (t->table_id == table_id)
            return t;
    return nullptr;
}

/* ---- names and ids --------------------------------------------------------- */

const char *Dbtbl_name(int table_id)
{
    const Dbtbl_entry_t *t = entry_of(table_id);
    if (t == nullptr)
        dbtbl_assert_fail("FALSE", __LINE__);
    return t->name;
}

// Gives the positive table id, 0 for a null or empty name and -1 for an unknown one. The
// comparison is case-sensitive, and catalogue names are in lower case.
int Dbtbl_identify(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    for (const Dbtbl_entry_t *t = tables; t->name; t++)
        if (strcmp(t->name, name) == 0)
            return t->table_id;
    return -1;
}

const int *Dbtbl_identify_all(void)
{
    // DBTBL_NUM_TABLES must keep up with the catalogue: the loop writes one id per entry without a
    // bound, and the extra slot holds the ending 0.
    static int ids[DBTBL_NUM_TABLES + 1];
    int n = 0;
    for (const Dbtbl_entry_t *t = tables; t->name; t++)
        ids[n++] = t->table_id;
    ids[n] = 0;
    return ids;
}

int Dbtbl_column_count(int table_id)
{
    const Dbtbl_entry_t *t = entry_of(table_id);
    if (t == nullptr)
        dbtbl_assert_fail("FALSE", __LINE__);
    int n = 0;
    // The bound is tested first, so an entry that used every column slot would not be read past
    // its end. For bind this gives 7.
    while (n < DBTBL_MAX_COLUMNS && t->columns[n].name)
        n++;
    return n;
}

/* ---- creating tables --------------------------------------------------------- */

/* The grantee of every table and sequence: the administrator user, under
 * operating-system authentication with the database's os_authent_prefix in
 * front.  Empty on failure (reported). */
static std::string grantee_of(int *os_mode)
{
    const char *admin = prodadm_GetAdminUser();
    // Only the word "database", in any case, selects database authentication; a null mode counts
    // as operating-system authentication.
    const char *mode = prod_GetDBMSAuthent();
    *os_mode = !(mode && strcasecmp(mode, "database") == 0);
    std::string who = admin;
    if (*os_mode) {
        char prefix[4000];
        short ind = 0;
        prefix[0] = '\0';
        OraHv hv[1] = {ora_str(prefix, sizeof prefix, &ind)};
        // The second host variable is the null indicator of the first. With the prefix "ops$" and
        // an administrator "adm" the grantee becomes "ops$adm"; the identifier check below accepts
        // the "$".
        int rc = ora_exec("select value into :b0:b1  from V$PARAMETER where name='os_authent_prefix'",
                          hv, 1);
        if (rc < 0) {
            Dbu_sqlerr("dbtbl_create");
            return std::string();
        }
        // Without a row, or with a null prefix (negative indicator), the grantee stays the plain
        // administrator name.
        if (rc != 1403 && ind >= 0)
            who = std::string(prefix) + admin;
    }
    /* The grantee goes into the grant text: it must be a plain name. */
    if (!check_name(who.c_str(), "grantee"))
        return std::string();
    return who;
}

static int run_grant(const char *object, const std::string &grantee, int os_mode)
{
    char stmt[DBTBL_STMT_SIZE];
    if (!stmt_format(stmt, "grant all on %s to %s", object, grantee.c_str()))
        return 0;
    if (os_mode)
        Message_out(MESSAGE_DEBUG, "%s\n", stmt);
    return Dbu_exec(stmt);
}

// Builds the catalogue shape of table_id under any plain name, which lets a rebuild create a copy
// beside the original. The steps are table, grant, sequence, sequence grant, and the first failure
// ends the run with 0. A table already created is not dropped again in that case.
int Dbtbl_create_as(int table_id, const char *name)
{
    const Dbtbl_entry_t *t = entry_of(table_id);
    if (t == nullptr)
        dbtbl_assert_fail("FALSE", __LINE__);
    if (!check_name(name, "table"))
        return 0;
    if (Dbu_get_verbosity())
        Message_out(MESSAGE_INFO, "Creating table %s ...\n", name);

    // The first column is written outside the loop so that each later one can bring its own comma:
    // release gives "create table release (id number(10), name varchar2(250))".
    std::string text = std::string("create table ") + name + " (" + t->columns[0].name + " " +
                       t->columns[0].type;
    for (int i = 1; i < DBTBL_MAX_COLUMNS && t->columns[i].name; i++)
        text += std::string(", ") + t->columns[i].name + " " + t->columns[i].type;
    text += ")";
    // The text grows freely in a string and is then passed through stmt_format, which applies the
    // common length limit before anything runs.
    char stmt[DBTBL_STMT_SIZE];
    if (!stmt_format(stmt, "%s", text.c_str()))
        return 0;
    if (!Dbu_exec(stmt))
        return 0;

    int os_mode = 0;
    std::string grantee = grantee_of(&os_mode);
    if (grantee.empty())
        return 0;
    int rc = run_grant(name, grantee, os_mode);
    if (!rc)
        return 0;

    // Only a table created under its own catalogue name gets a sequence. A copy under another name
    // must not try to create it again, since the original's sequence goes on serving the table
    // after the rename.
    if (t->sequence && strcmp(name, t->name) == 0) {
        if (Dbu_get_verbosity())
            Message_out(MESSAGE_INFO, "Creating sequence %s ...\n", t->sequence);
        // The first value drawn is 10001, which agrees with the 10000 that Dbtbl_set_next_id
        // assumes as the highest id of an empty table.
        if (!stmt_format(stmt,
                         "CREATE SEQUENCE %s MINVALUE 1 MAXVALUE 999999999999999999999999999 "
                         "INCREMENT BY 1 START WITH 10001 CACHE 20 NOORDER NOCYCLE",
                         t->sequence))
            return 0;
        rc = Dbu_exec(stmt);
        if (rc)
            rc = run_grant(t->sequence, grantee, os_mode);
    }
    return rc;
}

int Dbtbl_create(int table_id)
{
    return Dbtbl_create_as(table_id, Dbtbl_name(table_id));
}

/* ---- drop, rename, copy ---------------------------------------------------------- */

int Dbtbl_drop_by_name(const char *name)
{
    // Only the table is dropped; its identifier sequence stays. The name need not be in the
    // catalogue, so rebuild copies can be dropped here too.
    if (!check_name(name, "table"))
        return 0;
    if (Dbu_get_verbosity()) {
        printf("Dropping table %s ...\n", name);
        fflush(stdout);
    }
    char stmt[DBTBL_STMT_SIZE];
    if (!stmt_format(stmt, "drop table %s", name))
        return 0;
    return Dbu_exec(stmt);
}

int Dbtbl_drop(int table_id)
{
    return Dbtbl_drop_by_name(Dbtbl_name(table_id));
}

// Oracle keeps the indexes and grants of a renamed table, so they need not be created again after
// this step.
int Dbtbl_rename(const char *oldname, const char *newname)
{
    if (!check_name(oldname, "table") || !check_name(newname, "table"))
        return 0;
    if (Dbu_get_verbosity()) {
        printf("Renaming table %s to %s ...\n", oldname, newname);
        fflush(stdout);
    }
    char stmt[DBTBL_STMT_SIZE];
    if (!stmt_format(stmt, "alter table %s rename to %s", oldname, newname))
        return 0;
    return Dbu_exec(stmt);
}

/* ---- tables left by an interrupted rebuild ------------------------------------ */

int Dbtbl_exists(const char *name)
{
    if (!check_name(name, "table"))
        return -1;
    char stmt[DBTBL_STMT_SIZE];
    // The condition 1=0 keeps the query from reading rows, while Oracle still has to resolve the
    // table name, so a missing table shows up as an error at little cost.
    if (!stmt_format(stmt, "select count(*) into :b0 from %s where 1=0", name))
        return -1;
    int32_t n = 0;
    OraHv hv[1] = {ora_int(&n)};
    int code = ora_exec(stmt, hv, 1);
    if (code >= 0)
        return 1;
    // Oracle's code 942 means "table or view does not exist", and it is also given for a table the
    // user has no right to see.
    if (code == -942) {
        /* The missing table is the answer, not a failure: a statement that
         * cannot fail replaces the status the next Dbu_start would see. */
        int32_t one = 0;
        OraHv hv1[1] = {ora_int(&one)};
        ora_exec("select count(*) into :b0 from dual", hv1, 1);
        return 0;
    }
    Message_out(MESSAGE_ERROR, "check table %s failed (%d)\n", name, code);
    return -1;
}

// Gives 1 when the table is ready for a new rebuild. With only the table present nothing is done;
// with both present the copy goes; with only the copy present it takes the table's name. Dropping
// and renaming must not be swapped, because in the last case the copy is the only holder of the
// rows.
int Dbtbl_recover_copy(int table_id)
{
    std::string name = Dbtbl_name(table_id);
    std::string copy = "new" + name;
    int have_copy = Dbtbl_exists(copy.c_str());
    // A missing copy (0) means there is nothing to recover and gives 1; a failed check (-1) gives
    // 0.
    if (have_copy <= 0)
        return have_copy == 0;
    int have_table = Dbtbl_exists(name.c_str());
    // An unclear answer must stop here: reading it as "present" would drop a copy that may hold
    // the only rows.
    if (have_table < 0)
        return 0;
    if (have_table) {
        /* The table still stood: it has every row, the copy is stale. */
        Message_out(MESSAGE_INFO, "The %s table left by an earlier run is stale; it is dropped.\n",
                    copy.c_str());
        return Dbtbl_drop_by_name(copy.c_str());
    }
    /* The table was dropped after the copy was filled: the copy holds the rows. */
    Message_out(MESSAGE_INFO,
                "The %s table holds the rows of the %s table from an earlier run; it is renamed "
                "back.\n",
                copy.c_str(), name.c_str());
    return Dbtbl_rename(copy.c_str(), name.c_str());
}

/* A select-side entry of a column map: a column name or an unsigned number. */
static int is_map_source(const char *s)
{
    if (Dbtbl_is_identifier(s))
        return 1;
    // An empty source, as in "info=", has to be refused here, since the digit loop below would let
    // it through.
    if (*s == '\0')
        return 0;
    for (const char *p = s; *p; p++)
        if (!isdigit((unsigned char)*p))
            return 0;
    return 1;
}

/* Builds the two lists of a column map; 0 (reported) for an entry that is not
 * "identifier" or "identifier=source", or lists that would not fit. */
static int map_lists(const char *const *map, std::string &targets, std::string &selects)
{
    // The map {"id", "release=0"} gives the targets "id,release" and the selects "id,0", so
    // release is filled with a constant. The split is at the first "=", so "a=b=c" leaves the
    // source "b=c", which is refused.
    for (int i = 0; map[i]; i++) {
        std::string entry = map[i];
        size_t eq = entry.find('=');
        std::string dst = eq == std::string::npos ? entry : entry.substr(0, eq);
        std::string src = eq == std::string::npos ? entry : entry.substr(eq + 1);
        if (!Dbtbl_is_identifier(dst.c_str()) || !is_map_source(src.c_str())) {
            Message_out(MESSAGE_ERROR, "Illegal column map entry '%s'.\n", map[i]);
            return 0;
        }
        if (i) {
            targets += ",";
            selects += ",";
        }
        targets += dst;
        selects += src;
    }
    // This bounds each list alone; the caller's stmt_format then checks the complete statement
    // with both lists in it.
    if (targets.size() >= DBTBL_STMT_SIZE || selects.size() >= DBTBL_STMT_SIZE) {
        Message_out(MESSAGE_ERROR, "Column list does not fit in %d characters.\n",
                    DBTBL_STMT_SIZE - 1);
        return 0;
    }
    return 1;
}

int Dbtbl_partial_copy(const char *from, const char *to, const char *const *map)
{
    if (!check_name(from, "table") || !check_name(to, "table"))
        return 0;
    char insert[DBTBL_STMT_SIZE];
    // Without a map the rows are copied by position, so both tables need matching columns in the
    // same order. The insert text is built before any statement runs, so a bad map leaves the
    // target untouched.
    if (map == nullptr || map[0] == nullptr) {
        if (!stmt_format(insert, "insert into %s select * from %s", to, from))
            return 0;
    } else {
        std::string targets, selects;
        if (!map_lists(map, targets, selects))
            return 0;
        if (!stmt_format(insert, "insert into %s (%s) select %s from %s", to, targets.c_str(),
                         selects.c_str(), from))
            return 0;
    }
    if (Dbu_get_verbosity()) {
        printf("Copying table %s to %s ...", from, to);
        fflush(stdout);
    }
    char stmt[DBTBL_STMT_SIZE];
    // Logging is switched off around the insert to reduce redo. Both alter statements are DDL and
    // commit implicitly, so the second one also commits the copied rows, and so does any open work
    // of the caller by the first.
    if (!stmt_format(stmt, "alter table %s NOLOGGING", to) || !Dbu_exec(stmt))
        return 0;
    if (!Dbu_exec(insert))
        return 0;
    if (!stmt_format(stmt, "alter table %s LOGGING", to) || !Dbu_exec(stmt))
        return 0;
    if (Dbu_get_verbosity()) {
        // The count is an extra query made only for the progress text, and its result does not
        // affect the return value.
        printf("\n%ld row(s) copied\n", Dbtbl_row_count(to));
        fflush(stdout);
    }
    return 1;
}

int Dbtbl_copy(const char *from, const char *to)
{
    return Dbtbl_partial_copy(from, to, nullptr);
}

/* ---- one-value queries -------------------------------------------------------------- */

static long fetch_about(const char *fmt, const char *name)
{
    // fmt must hold exactly one %s, which receives the checked name. A result of -1 stands for a
    // refused name, a failed query or a null value alike.
    if (!check_name(name, "table"))
        return -1;
    char stmt[DBTBL_STMT_SIZE];
    if (!stmt_format(stmt, fmt, name))
        return -1;
    return Dbu_fetch_long_val(stmt);
}

long Dbtbl_row_count(const char *name) { return fetch_about("select count(*) from %s", name); }
long Dbtbl_max_rowid(const char *name) { return fetch_about("select max(rowid) from %s", name); }
long Dbtbl_min_rowid(const char *name) { return fetch_about("select min(rowid) from %s", name); }

/* ---- identifier sequences -------------------------------------------------------------- */

/* The next-id statement, prepared once and kept with a copy of its text for
 * the life of the process. */
static char *next_id_text = nullptr;

// Every successful call uses up a value of the sequence, so it cannot serve to peek at the next
// id. Tables without an id column or sequence, such as bind and relate, give -1 without a
// statement.
int Dbtbl_get_next_id(int table_id)
{
    const Dbtbl_entry_t *t = entry_of(table_id);
    if (t == nullptr)
        dbtbl_assert_fail("FALSE", __LINE__);
    if (t->id_column == nullptr || t->sequence == nullptr)
        return -1;
    char stmt[DBTBL_STMT_SIZE];
    if (!stmt_format(stmt, "SELECT %s.NEXTVAL from DUAL", t->sequence))
        return -1;
    // The cursor is kept while the same table is asked for, so repeated draws need no new prepare.
    // A call for another table has a different text and replaces it.
    if (next_id_text == nullptr || strcmp(next_id_text, stmt) != 0) {
        free(next_id_text);
        // Cleared before the prepare so that, if that or the declare fails, the next call starts
        // afresh instead of opening a cursor that is not ready.
        next_id_text = nullptr;
        if (ora_prepare("dbtbl_next_id", stmt) < 0) {
            Dbu_sqlerr("dbtbl_get_next_id");
            return -1;
        }
        if (ora_declare("dbtbl_next_id_c", "dbtbl_next_id") < 0) {
            Dbu_sqlerr("dbtbl_get_next_id");
            return -1;
        }
        next_id_text = strdup(stmt);
        if (next_id_text == nullptr)
            return -1;
    }
    int32_t value = 0;
    short ind = 0;
    OraHv hv[1] = {ora_int(&value, &ind)};
    // The cursor is opened and closed on each call, because one execution of the query yields a
    // single NEXTVAL.
    if (ora_open("dbtbl_next_id_c", nullptr, 0) < 0) {
        Dbu_sqlerr("dbtbl_get_next_id");
        return -1;
    }
    if (ora_fetch("dbtbl_next_id_c", hv, 1) < 0) {
        // The error must be reported before the close, which would replace the status in sqlca.
        Dbu_sqlerr("dbtbl_get_next_id");
        ora_close("dbtbl_next_id_c");
        return -1;
    }
    // Saved now because the close overwrites sqlca, and the "no rows" code 1403 is needed after
    // it.
    int fetched = sqlca.sqlcode;
    if (ora_close("dbtbl_next_id_c") < 0) {
        Dbu_sqlerr("dbtbl_get_next_id");
        return -1;
    }
    if (fetched == 1403 || ind < 0)
        return -1;
    return value;
}

// Moves the sequence forward so that the next draw gives at least wanted; -1 stands for one more
// than the highest id in the table. The sequence is never moved back: a position already beyond
// wanted is kept or advanced further. The draws made here are used up.
int Dbtbl_set_next_id(int table_id, int wanted)
{
    const Dbtbl_entry_t *t = entry_of(table_id);
    if (t == nullptr)
        dbtbl_assert_fail("FALSE", __LINE__);
    // A table without a sequence counts as done, so Dbtbl_set_next_id_all passes over it without
    // failing.
    if (t->id_column == nullptr || t->sequence == nullptr)
        return 1;
    char stmt[DBTBL_STMT_SIZE];
    if (wanted == -1) {
        if (!stmt_format(stmt, "select max(%s) from %s", t->id_column, t->name))
            return 0;
        /* An empty table gives NULL, which the fetch reads as -1 without a
         * report; a failed query is reported and fails the move. */
        long maxid = Dbu_fetch_long_val(stmt);
        if (maxid < 0 && sqlca.sqlcode < 0)
            return 0;
        // An empty table is treated as if its highest id were 10000, so wanted becomes 10001, the
        // start value of a new sequence.
        if (maxid < 1)
            maxid = 10000;
        Message_out(MESSAGE_DEBUG, "maxid of table %s is %ld\n", t->name, maxid);
        wanted = (int)(maxid + 1);
    }

    // Shows where the sequence stands; the loop for small targets below starts from this value.
    int last = Dbtbl_get_next_id(table_id);
    Message_out(MESSAGE_DEBUG, "Last %s.NEXTVAL is %d\n", t->sequence, last);
    if (last == -1)
        return 0;

    // Large targets are reached by one big step instead of many draws. With wanted 20001 and a new
    // sequence, the draw above gave 10001, the increment is 9998, the next draw gives 19999 and
    // the last one 20000, so the next user gets 20001. If the sequence already stood higher, it
    // ends higher, which only leaves a gap in the ids.
    if (wanted >= 10051) {
        if (!stmt_format(stmt, "alter sequence %s increment by %d", t->sequence, wanted - 10003))
            return 0;
        if (!Dbu_exec(stmt)) {
            Message_out(MESSAGE_ERROR, "Failed to alter sequence %s: %s\n", t->sequence, stmt);
            return 0;
        }
        last = Dbtbl_get_next_id(table_id);
        Message_out(MESSAGE_DEBUG, "%s.NEXTVAL is %d\n", t->sequence, last);
        // The outcome of the big step is only remembered here, so that the increment is restored
        // before a failure is returned; otherwise each later id would jump by the large step.
        int drawn = last != -1;
        /* The increment goes back to 1 even when the draw failed. */
        if (!stmt_format(stmt, "alter sequence %s increment by 1", t->sequence))
            return 0;
        if (!Dbu_exec(stmt)) {
            Message_out(MESSAGE_ERROR, "Failed to alter sequence %s: %s\n", t->sequence, stmt);
            return 0;
        }
        last = Dbtbl_get_next_id(table_id);
        Message_out(MESSAGE_DEBUG, "%s.NEXTVAL is %d\n", t->sequence, last);
        if (!drawn || last == -1)
            return 0;
    } else {
        // Targets below 10051 are near the start value, so single draws suffice: from 10001,
        // wanted 10050 takes 48 more and ends at 10049. When the sequence is already far enough,
        // nothing is drawn.
        while (last + 1 < wanted) {
            last = Dbtbl_get_next_id(table_id);
            if (last == -1)
                return 0;
        }
    }
    Message_out(MESSAGE_DEBUG, "New %s.NEXTVAL is %d\n", t->sequence, last);
    return 1;
}

int Dbtbl_set_next_id_all(void)
{
    // The first failure ends the walk; sequences moved before it keep their new positions, and a
    // repeated run only moves them further forward.
    for (const int *id = Dbtbl_identify_all(); *id; id++)
        if (!Dbtbl_set_next_id(*id, -1))
            return 0;
    return 1;
}
