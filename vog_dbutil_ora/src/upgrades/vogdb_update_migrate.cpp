/*
 * vogdb_update_migrate.cpp - table migrations and table rebuilds of the
 * schema upgrade: tables rebuilt to the catalogue's shape through a copy
 * table, relate given its create_time, the is_product and release
 * attributes turned into compver columns and the release table, the index
 * cv_has_cvtype replaced by cv_cvtype, and the rows of the obsolete table
 * automatic_task_key moved back into attrib.
 *
 * The upgrade engine (vogdb_update.cpp) decides when each runs and in which
 * mode.  Every statement is followed by a test of the SQL status code: 0 is
 * success, 1403 "no row" (accepted where said), anything else a failure
 * reported as "%s failed (%d)\n" with the statement's label.  The long
 * passes commit every 100 rows or every window of 100 ids, so that no
 * transaction grows with the table, and print "." per batch.
 *
 * A failed upgrade is run again from its first step (the version stamps are
 * written last), so each migration here recognises what an earlier run has
 * already done: see vogdb_update_steps.h.
 */
#include "vogdb_update_steps.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "db_index.h"
#include "db_table.h"
#include "dbu_util.h"
#include "indexm.h"
#include "message.h"
#include "mtx.h"
#include "oraclient.h"
#include "tablem.h"
#include "sdl.h"

/* Window of ids of the bulk deletes, and the batch of the update passes. */
static const int WINDOW = 100;
static const int BATCH = 100;
/* Window of the operations without a caller. */
static const int WIDE_WINDOW = 1000;
/* Dynamic statement buffers hold 2048 characters and the NUL. */
static const int STMT_SIZE = 2049;

/* ---- shared helpers ------------------------------------------------------ */

/* Runs one statement of a window in a transaction of its own (touching no
 * row is fine) and commits it: host variables when given, else as a text of
 * its own. */
static int exec_committed(const char *stmt, OraHv *in, int nin, const char *label)
{
    int level = Dbu_start();
    if (level == 0)
        return 0;
    int rc = in != nullptr ? ora_exec(stmt, in, nin) : ora_exec_immediate(stmt);
    if (rc != 0 && rc != 1403) {
        sql_failed(label);
        Dbu_cancel(level);
        return 0;
    }
    if (!Dbu_commit(level)) {
        Dbu_cancel(level);
        return 0;
    }
    return 1;
}

/* The status test that stands before each cursor declaration. */
static int status_ok_before(const char *cursor)
{
    if (sqlca.sqlcode != 0) {
        std::string label = std::string("declare ") + cursor;
        return sql_failed(label.c_str());
    }
    return 1;
}

/* 1 when the probe query runs, 0 when it fails with one of the two
 * "missing" codes, -1 (reported under label) on any other failure. */
static int probe(const char *query, int missing1, int missing2, const char *label)
{
    int32_t n = 0;
    OraHv hv[1] = {ora_int(&n)};
    int rc = ora_exec(query, hv, 1);
    if (rc >= 0)
        return 1;
    if (rc == missing1 || rc == missing2) {
        clear_status();
        return 0;
    }
    sql_failed(label);
    return -1;
}

/* Does the table have the column?  1, 0 (also when the table is missing),
 * or -1 on failure. */
static int column_exists(const char *table, const char *column)
{
    char stmt[200];
    snprintf(stmt, sizeof stmt, "select count(%s) into :b0 from %s where 1=0", column, table);
    std::string label = std::string("check column ") + table + "." + column;
    return probe(stmt, -904, -942, label.c_str());
}

/* max(id) of a table into *max; *has_rows 0 for an empty table (a NULL
 * maximum).  0 after a reported failure. */
static int max_id(const char *stmt, const char *label, int32_t *max, int *has_rows)
{
    short ind = 0;
    *max = 0;
    OraHv hv[1] = {ora_int(max, &ind)};
    if (ora_exec(stmt, hv, 1) != 0)
        return sql_failed(label);
    *has_rows = ind >= 0;
    if (!*has_rows)
        *max = 0;
    return 1;
}

int update_mtxid(void)
{
    static int mtx = MTXID_BAD;
    if (mtx == MTXID_BAD)
        mtx = Mtx_open(UPD_SRC, __LINE__);
    return mtx;
}

int dstr_length(Dstr *dstr)
{
    return Dstr_length(dstr);
}

int table_row_count(const char *table)
{
    if (table == nullptr || !Dbtbl_is_identifier(table))
        return -1;
    std::string q = std::string("select count(*) from ") + table;
    return (int)Dbu_fetch_long_val(q.c_str());
}

/* ---- table rebuild through a copy table ---------------------------------- */

int drop_tmp_table(const char *name)
{
    Message_out(MESSAGE_INFO, "Dropping the %s table for clean up...\n", name);
    /* The clean-up follows a failed statement, whose status would make
     * Dbu_start refuse to open the level; that failure is reported already. */
    clear_status();
    int level = Dbu_start();
    std::string stmt = std::string("drop table ") + name;
    if (level > 0 && Dbu_exec(stmt.c_str())) {
        Dbu_commit(level);
        fprintf(stderr, "'%s' table deleted.\n", name);
        fflush(stderr);
        return 1;
    }
    if (level > 0)
        Dbu_cancel(level);
    fprintf(stderr, "Error: Can not drop '%s' table.\n", name);
    fflush(stderr);
    return 0;
}

/* The rebuild up to the rename: the table stands in the catalogue's shape,
 * without its indexes, and the verbosity is still on. */
static int rebuild_without_indexes(int table_id, const char *const *column_map)
{
    const char *cat = Dbtbl_name(table_id);
    std::string name = cat;               /* the catalogue's name, copied */
    std::string copy = "new" + name;

    Message_out(MESSAGE_INFO, "Altering %s table...\n", name.c_str());
    Dbu_set_verbosity(1);

    /* What an earlier run of this rebuild may have left. */
    int have_copy = Dbtbl_exists(copy.c_str());
    if (have_copy < 0)
        return 0;
    int have_table = 1;
    if (have_copy) {
        have_table = Dbtbl_exists(name.c_str());
        if (have_table < 0)
            return 0;
    }

    if (have_copy && !have_table) {
        /* The earlier run filled the copy and dropped the table: the copy
         * holds every row.  Finish with the rename. */
        Message_out(MESSAGE_INFO,
                    "The %s table holds the rows of the %s table from an earlier run; "
                    "completing the rebuild.\n",
                    copy.c_str(), name.c_str());
    } else {
        if (have_copy) {
            /* A copy from a run that stopped while the table still stood
             * (the table has the rows): start over. */
            if (!drop_tmp_table(copy.c_str()))
                return 0;
        }
        if (!Dbtbl_create_as(table_id, copy.c_str()))
            return 0;
        if (!Dbtbl_partial_copy(name.c_str(), copy.c_str(), column_map)) {
            drop_tmp_table(copy.c_str());
            return 0;
        }
        if (!Drop_table(name.c_str()))
            return 0;
    }
    if (!Dbtbl_rename(copy.c_str(), name.c_str())) {
        Message_out(MESSAGE_ERROR,
                    "The rows of the %s table are kept in the %s table; run the upgrade again "
                    "to complete the rebuild.\n",
                    name.c_str(), copy.c_str());
        return 0;
    }
    return 1;
}

int fix_schema_for_table_by_cp(int table_id, const char *const *column_map)
{
    if (!rebuild_without_indexes(table_id, column_map))
        return 0;
    if (!Create_index_by_table(Dbtbl_name(table_id)))
        return 0;
    Dbu_set_verbosity(0);
    return 1;
}

/* ---- compver during its whole-table writes ---------------------------- */

/* Every index of compver but cv_id makes each row written cost one entry
 * more; while a pass writes the whole table they are dropped and built
 * again afterwards from the catalogue, which is far cheaper.  Both sides
 * are silent: the output is that of the writes alone.  A run stopped in
 * between leaves the indexes missing until the next run, whose recovery
 * builds them (compver_indexes_restore).  No draw of a sequence may come
 * between the two: a data-definition statement makes the runtime forget
 * the values it drew ahead, which would number the later keys otherwise. */

/* compver's catalogue indexes, copied out of the catalogue's static list
 * (the statements below look indexes up again and would overwrite it). */
static std::vector<int> compver_index_ids(bool with_cv_id)
{
    const int *listed = Dbinx_identify_by_table(Dbtbl_name(DBTBL_COMPVER));
    std::vector<int> ids;
    for (int i = 0; listed[i] != 0; i++)
        if (with_cv_id || listed[i] != DBINX_CV_ID)
            ids.push_back(listed[i]);
    return ids;
}

int compver_indexes_drop(void)
{
    int verbose = Dbu_get_verbosity();
    Dbu_set_verbosity(0);
    int ok = 1;
    for (int id : compver_index_ids(false)) {
        std::string stmt = std::string("drop index ") + Dbinx_name(id);
        int code = 0, detail = 0;
        if (!Dbu_exec_quiet(stmt.c_str(), &code, &detail)) {
            clear_status();
            if (code != -1418) {
                Dbu_failed(stmt.c_str(), code);
                ok = 0;
                break;
            }
        }
    }
    Dbu_set_verbosity(verbose);
    return ok;
}

int compver_indexes_restore(void)
{
    int verbose = Dbu_get_verbosity();
    Dbu_set_verbosity(0);
    int ok = 1;
    std::vector<int> missing;
    for (int id : compver_index_ids(true)) {
        /* "alter index ... logging" only checks that the index is there */
        std::string probe_stmt = std::string("alter index ") + Dbinx_name(id) + " logging";
        int code = 0, detail = 0;
        if (Dbu_exec_quiet(probe_stmt.c_str(), &code, &detail))
            continue;
        clear_status();
        if (code != -1418) {
            Dbu_failed(probe_stmt.c_str(), code);
            ok = 0;
            break;
        }
        missing.push_back(id);
    }
    /* the missing ones are built side by side */
    if (!missing.empty() && !Dbinx_create_many(missing.data(), (int)missing.size()))
        ok = 0;
    Dbu_set_verbosity(verbose);
    return ok;
}

int compver_indexes_recover(void)
{
    /* Only a compver of the catalogue's shape has its indexes: an older
     * one is rebuilt, with them, by its step. */
    const Dbtbl_entry_t &e = tables[DBTBL_COMPVER - 1];
    for (int i = 0; e.columns[i].name; i++) {
        int has = column_exists(Dbtbl_name(DBTBL_COMPVER), e.columns[i].name);
        if (has < 0)
            return 0;
        if (!has)
            return 1;
    }
    return compver_indexes_restore();
}

/* ---- relate: create_time -------------------------------------------------- */

int add_create_time_to_relate_table(int after_load)
{
    static const char *const relate_map[] = {"name", "from_cv", "to_cv", "create_time=0", nullptr};
    /* A relate table that has create_time already (an earlier run rebuilt
     * it) keeps its values. */
    static const char *const keep_map[] = {"name", "from_cv", "to_cv", "create_time", nullptr};
    if (after_load)
        return 1;
    int has = column_exists("relate", "create_time");
    if (has < 0)
        return 0;
    if (!rebuild_without_indexes(DBTBL_RELATE, has ? keep_map : relate_map))
        return 0;
    /* Old releases may hold a triple twice, which the catalogue's unique
     * index relate_from_to_name refuses: the triples are merged before the
     * indexes are made (the merge of the relate step finds nothing left). */
    check_and_fix_relate();
    if (!Create_index_by_table(Dbtbl_name(DBTBL_RELATE)))
        return 0;
    Dbu_set_verbosity(0);
    return 1;
}

/* ---- is_product and release attributes ----------------------------------- */

/* The compver map of schema 0102: is_product, release and the key columns
 * are left NULL. */
static const char *const compver_map_0102[] = {
    "id", "status", "create_time", "modify_time", "owner", "is_asm", "is_model", "subsystem",
    "cvtype", "name", "version", "ui_info", "has_cvtype", "has_model", "has_super_type", nullptr};

/* Every column of the catalogue's compver, for a compver an earlier run has
 * already rebuilt. */
static const char *const *compver_full_map(void)
{
    static const char *map[DBTBL_MAX_COLUMNS + 1];
    const Dbtbl_entry_t &e = tables[DBTBL_COMPVER - 1];
    int i = 0;
    for (; e.columns[i].name; i++)
        map[i] = e.columns[i].name;
    map[i] = nullptr;
    return map;
}

/* Runs one UPDATE for the n rows of column arrays as one array, which
 * ends before a commit point, so the pass commits what one update per row
 * would.  A row that touches no object fails as its own update would
 * (1403).  0 after the reported failure. */
static int update_rows(const char *stmt, OraHa *cols, int ncols, int n, const char *label)
{
    if (n == 0)
        return 1;
    int rc = ora_exec_array(stmt, cols, ncols, n);
    if (rc == 0 && sqlca.sqlerrd[2] < n)
        rc = sqlca.sqlcode = 1403;
    return rc == 0 ? 1 : sql_failed(label);
}

/* The is_product pass (phase 2). */
static int copy_is_product(void)
{
    Message_out(MESSAGE_INFO, "Copying 'is_product' attribute to compver table...\n");
    if (!status_ok_before("at_p_cursor"))
        return 0;
    ora_declare_text("at_p_cursor", "select is_attr_of ,intval  from attrib where name='is_product'");
    StepCursor cursor("at_p_cursor");
    if (cursor.open(nullptr, 0) != 0)
        return sql_failed("open at_p_cursor");
    /* The updates of a batch go as one array at its commit point. */
    const char *update = "update compver  set is_product=:b0 where id=:b1";
    int32_t ids[BATCH], values[BATCH];
    OraHa cols[2] = {ora_column(ora_int(values), sizeof(int32_t)),
                     ora_column(ora_int(ids), sizeof(int32_t))};
    int n = 0, held = 0;
    for (;;) {
        int32_t is_attr_of = 0, intval = 0;
        short ind = 0;
        OraHv out[2] = {ora_int(&is_attr_of, &ind), ora_int(&intval)};
        int rc = ora_fetch("at_p_cursor", out, 2);
        if (rc == 1403)
            break;
        if (rc != 0) {
            /* the updates held since the last commit would not be
             * committed either: the failed upgrade ends without a commit */
            return sql_failed("fetch at_p_cursor");
        }
        if (ind < 0)
            break;
        ids[held] = is_attr_of;
        values[held++] = intval;
        if (++n % BATCH == 0) {
            if (!update_rows(update, cols, 2, held, "update compver"))
                return 0;
            held = 0;
            if (ora_commit() != 0)
                return sql_failed("commit work");
            progress();
        }
    }
    if (!update_rows(update, cols, 2, held, "update compver"))
        return 0;
    if (cursor.close() != 0)
        return sql_failed("close at_p_cursor");
    if (ora_commit() != 0)
        return sql_failed("commit work");
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;
}

/* Is a release of this name (NULL: the NULL name) in the table already?
 * 1, 0, -1 on failure. */
static int release_known(const char *name, short ind)
{
    int32_t n = 0;
    int rc;
    if (ind < 0) {
        OraHv hv[1] = {ora_int(&n)};
        rc = ora_exec("select count(*) into :b0  from release where name is null ", hv, 1);
    } else {
        OraHv hv[2] = {ora_int(&n), ora_cstr(name)};
        rc = ora_exec("select count(*) into :b0  from release where name=:b1", hv, 2);
    }
    if (rc != 0) {
        sql_failed("look up release");
        return -1;
    }
    return n > 0;
}

/* The release rows (phase 3); *created tells whether this call created the
 * release table.  On failure the transaction level is closed. */
static int copy_release_names(int after_load, int *created)
{
    Message_out(MESSAGE_INFO, "Copying 'release' attribute to release table...\n");
    StepCursor cursor("release_cursor");
    int level = Dbu_start();
    if (level == 0)
        return 0;
    int rc = ora_exec("update attrib  set strval='' where (name='release' and strval is null )",
                      nullptr, 0);
    if (rc != 0 && rc != 1403) {
        sql_failed("fix 'release' attribute");
        Dbu_cancel(level);
        return 0;
    }
    if (!Dbu_commit(level)) {
        Dbu_cancel(level);
        return 0;
    }

    *created = 0;
    int exists = Dbtbl_exists("release");
    if (exists < 0)
        return 0;
    if (!after_load && !exists) {
        /* A run that failed after creating the table dropped it again, but
         * its sequence stays (sequences are never dropped): then the table
         * is made without one. */
        int seq = probe("select RELEASE_SEQ.nextval into :b0 from dual", -2289, -942,
                        "check sequence RELEASE_SEQ");
        if (seq < 0)
            return 0;
        if (!seq) {
            if (!Dbtbl_create(7))
                return 0;
        } else if (!Dbtbl_create_as(7, "newrelease") || !Dbtbl_rename("newrelease", "release")) {
            return 0;
        }
        *created = 1;
    }
    /* Names already present (an earlier run, or rows from elsewhere) are
     * not inserted twice. */
    int dedupe = 0;
    if (exists) {
        long n = Dbu_fetch_long_val("select count(*) from release");
        if (n < 0)
            return 0;
        dedupe = n > 0;
    }

    level = Dbu_start();
    if (level == 0)
        goto fail;
    if (!status_ok_before("release_cursor"))
        goto fail;
    ora_declare_text("release_cursor", "select unique strval  from attrib where attrib.name='release'");
    if (cursor.open(nullptr, 0) != 0) {
        sql_failed("open release_cursor");
        goto fail;
    }
    for (;;) {
        char strval[188];
        short ind = 0;
        strval[0] = '\0';
        OraHv out[1] = {ora_str(strval, sizeof strval, &ind)};
        int frc = ora_fetch("release_cursor", out, 1);
        if (frc == 1403)
            break;
        if (frc != 0) {
            sql_failed("fetch release_cursor");
            goto fail;
        }
        if (dedupe) {
            int known = release_known(strval, ind);
            if (known < 0)
                goto fail;
            if (known)
                continue;
        }
        int32_t id = 0;
        OraHv seq[1] = {ora_int(&id)};
        if (ora_exec("select RELEASE_SEQ.nextval  into :b0  from DUAL ", seq, 1) != 0) {
            sql_failed("get release sequence number");
            goto fail;
        }
        OraHv ins[2] = {ora_int(&id), ora_str(strval, sizeof strval, &ind)};
        if (ora_exec("insert into release (id,name) values (:b0,:b1:b2)", ins, 2) != 0) {
            sql_failed("copy 'release' attribute");
            goto fail;
        }
    }
    if (cursor.close() != 0) {
        sql_failed("close cursor release_cursor");
        goto fail;
    }
    if (!Dbu_commit(level))
        goto fail;
    return 1;

fail:
    /* The one way out of a failure: the cursor closes before the level (0:
     * none was opened) is cancelled. */
    cursor.drop();
    if (level != 0)
        Dbu_cancel(level);
    if (!after_load && *created)
        drop_tmp_table("release");
    return 0;
}

/* The compver.release updates of a batch, held until its commit point; a
 * row names its release or has none (a NULL or empty strval). */
struct ReleaseRows {
    int32_t ids[BATCH];
    char names[BATCH][188];
    bool named[BATCH];
    int n = 0;
};

/* The held rows, in their order, as one array per run of rows of one kind. */
static int flush_release_rows(ReleaseRows &r)
{
    static const char *const by_name =
        "update compver  set release=(select release.id  from release where "
        "release.name=:b0) where id=:b1";
    static const char *const no_name =
        "update compver  set release=(select release.id  from release where "
        "release.name is null ) where id=:b0";
    for (int i = 0; i < r.n;) {
        int j = i;
        while (j < r.n && r.named[j] == r.named[i])
            j++;
        OraHa cols[2] = {ora_column(ora_cstr(r.names[i]), sizeof r.names[0]),
                         ora_column(ora_int(&r.ids[i]), sizeof(int32_t))};
        int ok = r.named[i] ? update_rows(by_name, cols, 2, j - i, "update compver")
                            : update_rows(no_name, cols + 1, 1, j - i, "update compver");
        if (!ok)
            return 0;
        i = j;
    }
    r.n = 0;
    return 1;
}

/* compver.release from the release attributes (phase 4). */
static int update_compver_release(int after_load, int created)
{
    Message_out(MESSAGE_INFO, "Updating compver table 'release' value...\n");
    StepCursor cursor("at_r_cursor");
    int level = Dbu_start();
    ASSERT_OUTERMOST(level);
    int n = 0;
    ReleaseRows held;
    if (!status_ok_before("at_r_cursor"))
        goto fail;
    ora_declare_text("at_r_cursor", "select is_attr_of ,strval  from attrib where name='release'");
    if (cursor.open(nullptr, 0) != 0) {
        sql_failed("open at_r_cursor");
        goto fail;
    }
    for (;;) {
        int32_t is_attr_of = 0;
        short ind_of = 0, ind_str = 0;
        char *strval = held.names[held.n];
        strval[0] = '\0';
        OraHv out[2] = {ora_int(&is_attr_of, &ind_of), ora_str(strval, sizeof held.names[0], &ind_str)};
        int rc = ora_fetch("at_r_cursor", out, 2);
        if (rc == 1403)
            break;
        if (rc != 0) {
            sql_failed("fetch at_r_cursor");
            goto fail;
        }
        if (ind_of < 0)
            break;
        held.ids[held.n] = is_attr_of;
        held.named[held.n++] = !(ind_str < 0 || strval[0] == '\0');
        if (++n % BATCH == 0) {
            if (!flush_release_rows(held) || !Dbu_commit(level))
                goto fail;
            progress();
            level = Dbu_start();
            if (level == 0)
                goto fail;
        }
    }
    if (!flush_release_rows(held))
        goto fail;
    if (cursor.close() != 0) {
        sql_failed("close at_r_cursor");
        goto fail;
    }
    if (!Dbu_commit(level))
        goto fail;
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;

fail:
    /* The one way out of a failure: the cursor closes before the level (0:
     * none was opened) is cancelled. */
    cursor.drop();
    if (level != 0)
        Dbu_cancel(level);
    if (!after_load && created)
        drop_tmp_table("release");
    return 0;
}

/* Deletes the attributes of one name in windows of 100 ids (phases 5, 6). */
static int remove_in_windows(const char *stmt, const char *label)
{
    int32_t max = 0;
    int has_rows = 0;
    if (!max_id("select max(id) into :b0  from attrib ", "get maximum attrib_id", &max, &has_rows))
        return 0;
    if (has_rows) {
        /* The windows go many to a round trip, each committed on its own
         * and given its dot, as one statement and commit per window. */
        const int per_call = 256;
        std::vector<int32_t> lows, highs;
        for (int64_t lo = 0; lo <= max; lo += WINDOW * (int64_t)per_call) {
            lows.clear();
            highs.clear();
            for (int64_t w = lo; w <= max && w < lo + WINDOW * (int64_t)per_call; w += WINDOW) {
                lows.push_back((int32_t)w);
                highs.push_back((int32_t)(w + WINDOW));
            }
            OraHa cols[2] = {ora_column(ora_int(lows.data()), sizeof(int32_t)),
                             ora_column(ora_int(highs.data()), sizeof(int32_t))};
            int rc = ora_exec_array_committed(stmt, cols, 2, (int)lows.size(), 0);
            int done = sqlca.sqlerrd[2];
            for (int i = 0; i < done; i++)
                progress();
            if (rc != 0) {
                sqlca.sqlcode = rc;
                return sql_failed(label);
            }
        }
    }
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;
}

int move_release_product_to_compver(int after_load)
{
    /* 1. Preparation. */
    if (after_load) {
        Message_out(MESSAGE_INFO, "This operation might take awhile, please be patient!\n");
        Message_out(MESSAGE_INFO, "Creating indices for update ...\n");
        Create_oracle_index_all(0);
    } else {
        /* A compver that already has the release column was rebuilt by an
         * earlier run, which may have filled is_product and release from
         * attributes it then deleted: keep every column. */
        int rebuilt = column_exists("compver", "release");
        if (rebuilt < 0)
            return 0;
        if (!fix_schema_for_table_by_cp(4, rebuilt ? compver_full_map() : compver_map_0102))
            return 0;
    }

    /* 2. is_product. */
    if (!after_load && !compver_indexes_drop())
        return 0;
    if (!copy_is_product())
        return 0;

    /* 3. Release names, 4. compver.release. */
    int created = 0;
    if (!copy_release_names(after_load, &created))
        return 0;
    if (!update_compver_release(after_load, created))
        return 0;
    if (!after_load && !compver_indexes_restore())
        return 0;

    /* 5, 6. The attributes go. */
    Message_out(MESSAGE_INFO, "Removing 'release' attribute from attrib table...\n");
    if (!remove_in_windows("delete  from attrib  where ((attrib.name='release' and id>=:b0) and id<:b1)",
                           "remove 'release' attribute from attrib"))
        return 0;
    Message_out(MESSAGE_INFO, "Removing 'is_product' attribute from attrib table...\n");
    if (!remove_in_windows(
            "delete  from attrib  where ((attrib.name='is_product' and id>=:b0) and id<:b1)",
            "remove 'is_product' attribute from attrib"))
        return 0;

    /* 7. Finish. */
    if (after_load) {
        Message_out(MESSAGE_INFO, "Dropping the indicies ...\n");
        Drop_index_all();
        Create_oracle_index_all(1);
        return 1;
    }
    return Create_index_by_table("release");
}

/* ---- cv_has_cvtype -> cv_cvtype ------------------------------------------ */

int drop_cv_has_cvtype_add_cv_cvtype(void)
{
    Message_out(MESSAGE_INFO, "Dropping index cv_has_cvtype in the compver table...\n");
    if (ora_exec_immediate("drop index cv_has_cvtype") != 0)
        Message_out(MESSAGE_ERROR, "Unable to drop index cv_has_cvtye in the compver table (%d)\n",
                    sqlca.sqlcode);
    Message_out(MESSAGE_INFO, "Creating index cv_cvtype in the compver table...\n");
    fflush(stdout);
    if (!Create_index("cv_cvtype")) {
        Message_out(MESSAGE_ERROR, "Unable to create index cv_cvtype in the compver table.\n");
        Message_out(MESSAGE_INFO,
                    "Please create the index cv_cvtype in the compver table after the upgrade.\n");
    }
    return 1;
}

/* ---- automatic_task_key -> attrib ----------------------------------------- */

int move_atk_back_to_attrib(int after_load)
{
    Message_out(MESSAGE_INFO, "Copying attribute from automatic_task_key table to attrib...\n");
    int32_t count = 0;
    int table = 1;
    {
        OraHv hv[1] = {ora_int(&count)};
        int rc = ora_exec("select count(*)  into :b0  from automatic_task_key ", hv, 1);
        if (rc == -942) {
            /* No such table (a load into the current shape): nothing to move. */
            clear_status();
            count = 0;
            table = 0;
        } else if (rc != 0) {
            return sql_failed("count automatic_task_key");
        }
    }
    if (count == 0) {
        Message_out(MESSAGE_INFO, "No records in table automatic_task_key to move.\n");
        /* An earlier run may have moved the rows and failed before moving
         * the sequence on. */
        return table ? Dbtbl_set_next_id(1, -1) : 1;
    }

    StepCursor cursor("attrib_move_c");
    OraLob *lob = nullptr;
    int32_t max = 0, next_id = 0;
    int has_rows = 0, rc = 0;
    int level = Dbu_start();
    if (level == 0)
        return 0;
    if (ora_prepare("attrib_move", "select name, modify_time, textval, strval, intval, floatval, "
                                   "\t\tis_attr_of, has_attype from automatic_task_key") != 0) {
        sql_failed("prepare attrib_move");
        goto fail;
    }
    ora_declare("attrib_move_c", "attrib_move");
    if (cursor.open(nullptr, 0) != 0) {
        sql_failed("open attrib_move");
        goto fail;
    }

    if (!max_id("select max(id) into :b0  from attrib ", "get maximum id from attrib", &max,
                &has_rows))
        goto fail;
    /* An empty attrib table: the ids start where the sequence starts. */
    next_id = (has_rows ? max : 10000) + 1;

    for (;;) {
        char name[33];
        char strval[73];
        int32_t modify_time = 0, is_attr_of = 0, has_attype = 0, intval = 0;
        float floatval = 0;
        short ind_text = 0, ind_str = 0, ind_int = 0, ind_float = 0;
        name[0] = strval[0] = '\0';
        lob = ora_lob_allocate();
        if (lob == nullptr) {
            sql_failed("allocate textval");
            goto fail;
        }
        OraHv out[8] = {ora_str(name, sizeof name),
                        ora_int(&modify_time),
                        ora_clob(lob, &ind_text),
                        ora_str(strval, sizeof strval, &ind_str),
                        ora_int(&intval, &ind_int),
                        ora_float(&floatval, &ind_float),
                        ora_int(&is_attr_of),
                        ora_int(&has_attype)};
        rc = ora_fetch("attrib_move_c", out, 8);
        if (rc == 1403)
            break;
        if (rc != 0) {
            sql_failed("fetch attrib_move");
            goto fail;
        }
        OraHv in[9] = {ora_int(&next_id),
                       ora_cstr(name),
                       ora_int(&modify_time),
                       ora_clob(lob, &ind_text),
                       ora_str(strval, sizeof strval, &ind_str),
                       ora_int(&intval, &ind_int),
                       ora_float(&floatval, &ind_float),
                       ora_int(&is_attr_of),
                       ora_int(&has_attype)};
        rc = ora_exec("insert into attrib (id,name,modify_time,textval,strval,intval,floatval,"
                      "is_attr_of,has_attype) values (:b0,:b1,:b2,:b3:b4,:b5:b6,:b7:b8,:b9:b10,:b11,"
                      ":b12)",
                      in, 9);
        if (rc != 0) {
            sql_failed("copy attribute");
            goto fail;
        }
        ora_lob_free(lob);
        lob = nullptr;
        next_id++;
    }
    ora_lob_free(lob);
    lob = nullptr;
    if (cursor.close() != 0) {
        sql_failed("close cursor attrib_move");
        goto fail;
    }
    /* The moved rows leave the old table in the same transaction, so that a
     * rerun finds nothing left to move. */
    rc = ora_exec("delete  from automatic_task_key ", nullptr, 0);
    if (rc != 0 && rc != 1403) {
        sql_failed("delete from automatic_task_key");
        goto fail;
    }
    if (!Dbu_commit(level))
        goto fail;
    Message_out(MESSAGE_INFO, " Done\n");
    /* ATTRIB_SEQ past the new ids, in both modes: otherwise the next
     * attribute would be given an id the moved rows hold. */
    return Dbtbl_set_next_id(1, -1);

fail:
    /* The one way out of a failure: the row's locator freed and the cursor
     * closed before the level is cancelled. */
    if (lob != nullptr)
        ora_lob_free(lob);
    cursor.drop();
    Dbu_cancel(level);
    return 0;
}

/* ---- operations without a caller ------------------------------------------ */

/* name as an SQL string literal, quotes doubled. */
static std::string sql_literal(const char *s)
{
    std::string out = "'";
    for (; *s; s++) {
        if (*s == '\'')
            out += '\'';
        out += *s;
    }
    return out + "'";
}

int remove_attribute_from_attrib(const char *name)
{
    Message_out(MESSAGE_INFO, "Removing '%s' attribute from attrib table...\n", name);
    int32_t max = 0;
    int has_rows = 0;
    if (!max_id("select max(id) into :b0  from attrib ", "get maximum attrib_id", &max, &has_rows))
        return 0;
    std::string lit = sql_literal(name);
    for (int64_t lo = 0; has_rows && lo <= max; lo += WIDE_WINDOW) {
        char stmt[STMT_SIZE];
        int n = snprintf(stmt, sizeof stmt, "delete from attrib where name = %s and id >= %d and id < %d",
                         lit.c_str(), (int)lo, (int)(lo + WIDE_WINDOW));
        if (n < 0 || n >= (int)sizeof stmt) {
            Message_out(MESSAGE_ERROR, "The statement for attribute '%s' does not fit in %d characters.\n",
                        name, STMT_SIZE - 1);
            return 0;
        }
        if (!exec_committed(stmt, nullptr, 0, "remove attribute from attrib"))
            return 0;
        progress();
    }
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;
}

int copy_compver_to_new_compver(const char *const *column_map)
{
    Message_out(MESSAGE_INFO, "Altering compver table...\n");
    Dbu_set_verbosity(1);

    std::string targets, selects;
    for (int i = 0; column_map && column_map[i]; i++) {
        const char *entry = column_map[i];
        const char *eq = strchr(entry, '=');
        std::string dst = eq ? std::string(entry, eq - entry) : std::string(entry);
        std::string src = eq ? std::string(eq + 1) : std::string(entry);
        if (i) {
            targets += ",";
            selects += ",";
        }
        targets += dst;
        selects += src;
    }
    char insert[STMT_SIZE];
    int len = snprintf(insert, sizeof insert, "insert into newcompver (%s) select %s from compver",
                       targets.c_str(), selects.c_str());
    /* Room for the window clause, too. */
    if (targets.empty() || (int)targets.size() >= STMT_SIZE || (int)selects.size() >= STMT_SIZE ||
        len < 0 || len + 48 >= STMT_SIZE) {
        Message_out(MESSAGE_ERROR, "The column map does not fit in %d characters.\n", STMT_SIZE - 1);
        return 0;
    }

    if (!Dbtbl_create_as(4, "newcompver"))
        return 0;
    Message_out(MESSAGE_INFO, "Copying table compver to newcompver...\n");
    int32_t max = 0;
    int has_rows = 0;
    if (!max_id("select max(id) into :b0  from compver ", "get maximum compver_id", &max, &has_rows))
        return 0;
    for (int64_t lo = 0; has_rows && lo <= max; lo += WIDE_WINDOW) {
        /* Fits: the length was checked with room for the window. */
        std::string stmt = std::string(insert) + " where id >= " + std::to_string(lo) +
                           " and id < " + std::to_string(lo + WIDE_WINDOW);
        int level = Dbu_start();
        if (level == 0)
            return 0;
        Message_out(MESSAGE_DEBUG, "%s\n", stmt.c_str());
        int rc = ora_exec_immediate(stmt.c_str());
        if (rc != 0 && rc != 1403) {
            sql_failed("insert records to newcompver");
            Dbu_cancel(level);
            return 0;
        }
        if (!Dbu_commit(level)) {
            Dbu_cancel(level);
            return 0;
        }
        progress();
    }
    Message_out(MESSAGE_INFO, "\n");
    Message_out(MESSAGE_DEBUG, "%d row(s) in compver\n",
                (int)Dbu_fetch_long_val("select count(*) from compver"));
    Message_out(MESSAGE_DEBUG, "%d row(s) in newcompver\n",
                (int)Dbu_fetch_long_val("select count(*) from newcompver"));
    if (!Drop_table("compver"))
        return 0;
    if (!Dbtbl_rename("newcompver", "compver"))
        return 0;
    if (!Create_index_by_table("compver"))
        return 0;
    Dbu_set_verbosity(0);
    return 1;
}
