/*
 * vogdb_update_steps.h - the table migrations, table rebuilds and data
 * repairs that the upgrade engine's version steps call (private to the
 * upgrade unit; vogdb_update_migrate.cpp and vogdb_update_repair.cpp).
 *
 * Every function works on the process's one connection with the
 * repository's schema current, must be called with no counted transaction
 * open, reports its own failures through the message channel ("%s failed
 * (%d)\n" with a label naming the statement) and returns 1 for success and
 * 0 for failure unless said otherwise.  after_load is 0 in place (the tables
 * still have their old shape) and 1 after a load (current shape, only the
 * identifier indexes).
 *
 * Reruns.  The upgrade stamps its versions last, so a run that failed is
 * rerun from its first step.  Each migration here recognises the work an
 * earlier run finished, in whole or in part, and neither loses nor
 * duplicates rows when repeated:
 *  - a table rebuild finds a copy table left by an earlier run: while the
 *    old table still stands the copy is dropped and the rebuild starts over;
 *    once the old table is gone the copy holds the rows, and the rebuild
 *    goes on with the rename;
 *  - the rebuilds of relate and compver keep the columns an earlier run has
 *    already added (create_time; is_product, release and the key columns);
 *  - the release table is created only when missing, and names it already
 *    holds are not inserted again;
 *  - the rows of automatic_task_key are deleted in the transaction that
 *    inserts them into attrib, so a rerun finds nothing left to move; a
 *    missing automatic_task_key table counts as an empty one;
 *  - the relate rebuild merges duplicate triples before it creates the
 *    unique relate_from_to_name;
 *  - the acckeys value repair lets a cut key join another key of the
 *    attribute that already holds the whole value (an earlier run's work)
 *    instead of writing the value twice.
 * Before any step the engine also finishes or undoes a rebuild that a
 * killed run left half done (a copy table without its table, or beside it).
 * These checks are small probe statements ("select count(*) into :b0 from
 * <table> where 1=0" and the like) that run before the statements of the
 * steps; a probe that fails because the table or column is missing leaves
 * no failed status behind for the next Dbu_start.
 *
 * Memory: get_text_val decodes into a memory context of its own, opened on
 * its first call and kept for the process, cleared after every value;
 * update_mtxid is the unit's context, opened on its first call and kept.
 * Nothing returned here points into either context.
 */
#ifndef VOGDB_UPDATE_STEPS_H
#define VOGDB_UPDATE_STEPS_H

#include <stdint.h>
#include <stdio.h>

#include "dbu_util.h"
#include "dstr.h"
#include "message.h"
#include "oraclient.h"
#include "sdl.h"

/* ---- shared helpers ------------------------------------------------------ */

/* The source the steps' memory contexts and broken invariants name. */
inline constexpr const char *UPD_SRC = "src/upgrades/vogdb_update";

/* Broken invariants stop the process, naming the steps' source. */
#define upd_assert_fail(expr, line) Sdl_assert_fail(expr, UPD_SRC, line)

/* The first Dbu_start of a step must open the outermost level. */
#define ASSERT_OUTERMOST(level) ((level) == 1 ? (void)0 : upd_assert_fail("tx_level == 1", __LINE__))

/* The statement just run failed: reported under label with its SQL status;
 * 0, for the caller to return. */
inline int sql_failed(const char *label)
{
    return Dbu_failed(label, sqlca.sqlcode);
}

/* A tolerated failure leaves a negative status on the connection, which
 * the next outermost Dbu_start or cursor declaration would take for a
 * failure of its own: a statement that cannot fail replaces it. */
inline void clear_status(void)
{
    int32_t one = 0;
    OraHv hv[1] = {ora_int(&one)};
    ora_exec("select count(*) into :b0 from dual", hv, 1);
}

/* One "." per batch of a long pass, shown at once. */
inline void progress(void)
{
    Message_out(MESSAGE_INFO, ".");
    fflush(stdout);
}

/* A cursor of a step, closed on every way out that has not closed it
 * itself: the failures leave through one exit, and only the way that goes
 * on closes it checked.  The cursor's statement is declared beforehand. */
class StepCursor {
public:
    explicit StepCursor(const char *name) : name_(name) {}
    ~StepCursor() { drop(); }
    StepCursor(const StepCursor &) = delete;
    StepCursor &operator=(const StepCursor &) = delete;

    /* ora_open's status: 0 when the cursor is open. */
    int open(OraHv *in, int nin)
    {
        int rc = ora_open(name_, in, nin);
        open_ = rc == 0;
        return rc;
    }
    /* Closes an open cursor without a check: the first step of a
     * function's failure exit, before its level is cancelled. */
    void drop()
    {
        if (open_) {
            open_ = false;
            ora_close(name_);
        }
    }
    /* ora_close's status; the cursor counts as closed either way. */
    int close()
    {
        open_ = false;
        return ora_close(name_);
    }

private:
    const char *name_;
    bool open_ = false;
};

/* ---- migrations and table rebuilds -------------------------------------- */

/* Rebuilds catalogue table table_id to its current shape through the copy
 * table "new<name>" filled with column_map (null-terminated "dst=src" or
 * "col" entries); the table's catalogue indexes are created afterwards. */
int fix_schema_for_table_by_cp(int table_id, const char *const *column_map);
/* "drop table <name>" in a counted transaction; its two lines go straight
 * to standard error. */
int drop_tmp_table(const char *name);
/* relate gets its create_time column (0 for every row); after load: 1. */
int add_create_time_to_relate_table(int after_load);
/* The attributes is_product and release become compver.is_product,
 * compver.release and the release table. */
int move_release_product_to_compver(int after_load);
/* Index cv_has_cvtype replaced by cv_cvtype; always 1. */
int drop_cv_has_cvtype_add_cv_cvtype(void);
/* The rows of automatic_task_key go back into attrib. */
int move_atk_back_to_attrib(int after_load);

/* While a pass writes all of compver, its indexes but cv_id are dropped
 * (compver_indexes_drop) and built again from the catalogue afterwards
 * (compver_indexes_restore: every one that is missing), silently.
 * compver_indexes_recover does the latter for a compver of the catalogue's
 * shape, at the start of a run after one stopped in between.  No sequence
 * draw may come between a drop and its restore being planned otherwise:
 * the calls stand where data-definition statements stand already. */
int compver_indexes_drop(void);
int compver_indexes_restore(void);
int compver_indexes_recover(void);

/* Operations nothing in the programs calls. */
int remove_attribute_from_attrib(const char *name);
int copy_compver_to_new_compver(const char *const *column_map);
/* Rows of a table, -1 on failure (or a name that is not a plain identifier). */
int table_row_count(const char *table);
int dstr_length(Dstr *dstr);
/* The unit's memory context (MTXID_BAD while it cannot be opened). */
int update_mtxid(void);

/* ---- data repairs --------------------------------------------------------- */

/* The full value of attribute name of object is_attr_of, decoded from its
 * textval as a string: 0 when it fits into buf whole; else buf receives its
 * first size - 1 characters and the result is its length + 1; -1 on any
 * failure (reported). */
int get_text_val(int is_attr_of, const char *name, char *buf, int size);
/* Id of the first object whose acc_key_<key_number> holds acc_key, 0 when
 * none does, -1 on failure. */
int get_first_cv_for_acc_key(int key_number, int acc_key);
/* acckeys values exactly limit characters long are filled again from the
 * attribute's full value (at most 700 characters). */
int check_and_fix_truncated_acc_key(int limit);
/* strval values of exactly 64 characters are filled again from the
 * attribute's full value (at most 72 characters). */
int check_and_expand_strval(void);
/* Release rows of one name merged into the first. */
int check_and_fix_release(void);
/* Relate rows equal in (from_cv, to_cv, name) collapsed into one that keeps
 * the largest create_time. */
int check_and_fix_relate(void);

#endif /* VOGDB_UPDATE_STEPS_H */
