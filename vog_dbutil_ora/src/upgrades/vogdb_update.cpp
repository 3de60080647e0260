/*
 * vogdb_update.cpp - the schema upgrade engine: dispatch on the database's
 * schema number, the banner, the in-place preliminaries, the version steps
 * with their key-name lists and column maps, the after-load index regime,
 * the acceleration-key pass and the stamps.
 *
 * The table migrations and data repairs that the steps call live beside
 * this file (vogdb_update_migrate*.cpp, vogdb_update_repair*.cpp, declared
 * in vogdb_update_steps.h).
 *
 * The engine keeps no state between calls.  Its progress is recorded only
 * in the data: the control rows are written at the very end, so a run that
 * stops keeps the old stamps and the next run repeats every step.  The
 * steps carried out here are therefore written so that repeating one that
 * has already completed changes nothing: an object already dropped by an
 * earlier run is not an error, and the acckeys table that an earlier run
 * created is kept.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "Env.h"
#include "db_table.h"
#include "dbi_acckey_rebuild.h"
#include "dbi_acckeys.h"
#include "dbu_util.h"
#include "indexm.h"
#include "message.h"
#include "oraclient.h"
#include "prod.h"
#include "tablem.h"
#include "vogdb_update.h"
#include "vogdb_update_steps.h"

namespace {

/* Oracle status codes the engine looks at. */
const int ORA_NO_TABLE = -942;     /* table or view does not exist */
const int ORA_NO_INDEX = -1418;    /* specified index does not exist */
const int ORA_NAME_USED = -955;    /* name is already used by an existing object */

/* Key names rebuilt by update_to_schema_0107 (key numbers 0-7). */
const char *const keys_0107[] = {
    "member_status", "created_in", "local_to", "modifiable_in",
    "platform", "completed_in", "crstatus", "automatic_task_key", nullptr};

/* update_to_schema_0106_from_0105: keys 5 and 6. */
const char *const keys_0106_from_0105[] = {"completed_in", "crstatus", nullptr};
const int keynums_0106_from_0105[] = {5, 6};

/* update_to_schema_0107_from_0106: key 7. */
const char *const keys_0107_from_0106[] = {"automatic_task_key", nullptr};
const int keynums_0107_from_0106[] = {7};

/* update_to_schema_0111: key 8. */
const char *const keys_0111[] = {"case_preserved_name", nullptr};

/* update_to_schema_0112: stored as the built-in attributes 0-8. */
const char *const keys_0112[] = {
    "member_status", "created_in", "local_to", "modifiable_in", "platform",
    "completed_in", "crstatus", "automatic_task_key", "case_preserved_name", nullptr};

/* Column maps of the in-place rebuilds. */
const char *cv_map_0107[] = {
    "id", "status", "create_time", "modify_time", "owner", "is_asm", "is_model",
    "subsystem", "cvtype", "name", "version", "is_product", "ui_info", "release",
    "has_cvtype", "has_model", "has_super_type", nullptr};

const char *acckeys_map[] = {"acc_key", "attr_name", "attr_value", nullptr};

const char *cv_map_0114[] = {
    "id", "status", "create_time", "modify_time", "owner", "is_asm", "is_model",
    "subsystem", "cvtype", "name", "version", "is_product", "ui_info", "release",
    "has_cvtype", "has_model", "has_super_type",
    "acc_key_0", "acc_key_1", "acc_key_2", "acc_key_3", "acc_key_4",
    "acc_key_5", "acc_key_6", "acc_key_7", "acc_key_8", "acc_key_9", nullptr};

const char *const PRODUCT_TITLE = "Qor Palimund Tessary";

void info_flush(const char *text)
{
    Message_out(MESSAGE_INFO, "%s", text);
    fflush(stdout);
}

/* Runs one embedded data-definition statement.  A failure whose code is
 * `gone` means that an earlier run has already done what the statement
 * does; it is reported as information and counts as success. */
int run_ddl(const char *stmt, const char *label, int gone, const char *gone_note)
{
    int code = ora_exec_immediate(stmt);
    if (code == 0)
        return 1;
    if (gone != 0 && code == gone) {
        Message_out(MESSAGE_INFO, "%s", gone_note);
        clear_status();
        return 1;
    }
    return Dbu_failed(label, code);
}

/* Drop_index, with an index that is already missing counted as dropped. */
int drop_index_once(const char *name)
{
    if (Drop_index(name))
        return 1;
    if (sqlca.sqlcode == ORA_NO_INDEX) {
        Message_out(MESSAGE_INFO, "Index %s does not exist; nothing to drop.\n", name);
        clear_status();
        return 1;
    }
    return 0;
}

/* The acckeys table with its sequence.  A table left by an earlier run is
 * kept (its keys are found again by the rebuilds), and the sequence that
 * an earlier run created, which outlives a dropped table, is reused. */
int create_acckeys_table(void)
{
    const char *name = Dbtbl_name(DBTBL_ACCKEYS);
    int exists = Dbtbl_exists(name);
    if (exists < 0)
        return 0;
    if (exists) {
        Message_out(MESSAGE_INFO, "Table %s exists already; it is kept.\n", name);
        return 1;
    }
    if (Dbtbl_create(DBTBL_ACCKEYS))
        return 1;
    if (sqlca.sqlcode == ORA_NAME_USED && Dbtbl_exists(name) == 1) {
        Message_out(MESSAGE_INFO, "The sequence of table %s exists already; it is kept.\n",
                    name);
        return 1;
    }
    return 0;
}

/* Rebuilds the keys of a NULL-terminated name list; numbers null means
 * key numbers 0, 1, 2, ... in list order.  The list is one round: compver
 * is written once for all its keys (a rerun redoes the whole list). */
int rebuild_keys(const char *const *names, const int *numbers, int first)
{
    Dbu_acc_key_round_begin();
    for (int i = 0; names[i] != nullptr; i++) {
        int key = numbers != nullptr ? numbers[i] : first + i;
        if (!Dbu_rebuilt_acc_key(names[i], key))
            return 0;
    }
    return Dbu_acc_key_round_end();
}

/* ---- the after-load index regime ---------------------------------------- */

/* Entry of the regime for the attrib and compver scans; variant_0114 prints
 * the patience line first and no "Creating indices" line. */
int regime_enter(int variant_0114)
{
    if (variant_0114)
        Message_out(MESSAGE_INFO, "This operation might take awhile, please be patient!\n");
    Drop_index("attrib_id");
    Drop_index("bsite_id");
    Drop_index("cv_id");
    if (!variant_0114) {
        Message_out(MESSAGE_INFO, "This operation might take awhile, please be patient!\n");
        Message_out(MESSAGE_INFO, "Creating indices for update ...\n");
    }
    if (!Create_index_by_table("attrib"))
        return 0;
    if (!Create_index_by_table("compver"))
        return 0;
    return 1;
}

/* Exit of the regime: back to the three identifier indexes.  -1 when a
 * drop failed, else the result of creating the identifier indexes. */
int regime_exit(void)
{
    Message_out(MESSAGE_INFO, "Dropping the indicies ...\n");
    if (!Drop_index_by_table("attrib"))
        return -1;
    if (!Drop_index_by_table("compver"))
        return -1;
    return Create_oracle_index_all(1) ? 1 : 0;
}

/* ---- start of a run -------------------------------------------------------- */

/* The first three characters of r are exactly p. */
bool starts3(const std::string &r, const char *p)
{
    return r.size() >= 3 && r.compare(0, 3, p) == 0;
}

/* The banner of a release that the engine knows, or null; *with_release
 * tells whether the banner takes the release text. */
const char *listed_banner(const std::string &r, bool *with_release)
{
    *with_release = false;
    if (r == "4.2.1")
        return "Updating schema from 4.2.1 database.\n";
    if (r == "4.3")
        return "Updating schema from 4.3 database.\n";
    if (starts3(r, "4.4"))
        return "Updating schema from 4.4 database.\n";
    if (starts3(r, "4.5"))
        return "Updating schema from 4.5 database.\n";
    if (starts3(r, "5.0"))
        return "Updating schema from 5.0 database.\n";
    if (starts3(r, "5.1") || starts3(r, "6.0") || starts3(r, "6.1") || starts3(r, "6.2")) {
        *with_release = true;
        return "Updating schema from %s database.\n";
    }
    return nullptr;
}

/* The next-size statements of the oldest releases. */
struct NextSize {
    const char *table;
    const char *stmt;
};
const NextSize next_sizes[] = {
    {"attrib", "alter table attrib modify next size 16384"},
    {"bind", "alter table bind modify next size 8192"},
    {"bsite", "alter table bsite modify next size 2048"},
    {"compver", "alter table compver modify next size 1024"},
    {"element", "alter table element modify next size 512"},
    {"product", "alter table product modify next size 2048"},
    {"relate", "alter table relate modify next size 512"},
};

int in_place_preliminaries(const std::string &r)
{
    bool oldest = r == "4.2.1" || r == "4.3";
    bool old = oldest || starts3(r, "4.4") || starts3(r, "4.5");
    if (oldest) {
        Message_out(MESSAGE_INFO, "Updating tables' next size ...\n");
        for (const NextSize &n : next_sizes) {
            std::string label = std::string("alter table ") + n.table;
            /* element and product are gone once an earlier run dropped them */
            bool droppable = strcmp(n.table, "element") == 0 || strcmp(n.table, "product") == 0;
            std::string note = std::string("Table ") + n.table +
                               " is already dropped; its next size is not changed.\n";
            if (!run_ddl(n.stmt, label.c_str(), droppable ? ORA_NO_TABLE : 0, note.c_str()))
                return 0;
        }
    }
    if (old) {
        info_flush("Dropping element table...\n");
        if (!run_ddl("drop table element", "drop table element", ORA_NO_TABLE,
                     "Table element is already dropped.\n"))
            return 0;
        info_flush("Dropping product table...\n");
        if (!run_ddl("drop table product", "drop table product", ORA_NO_TABLE,
                     "Table product is already dropped.\n"))
            return 0;
        info_flush("Dropping index floatval in the attrib table...\n");
        if (!run_ddl("drop index attrib_floatval", "drop index attrib_floatval", ORA_NO_INDEX,
                     "Index attrib_floatval is already dropped.\n"))
            return 0;
    }
    return 1;
}

/* A run killed inside a rebuild through a copy table (the rebuilds of the
 * steps, the table repairs) may leave the table missing with its rows in the
 * copy, or a stale copy beside the table.  Every step expects the table in
 * its place, so this comes before any of them: a copy without its table is
 * renamed back, a copy beside its table is dropped.  An acckeys table killed
 * between the drop and the new table of its repair is made again, empty:
 * the 0114 step's acckeys repair builds every key again. */
int recover_rebuilds(int schema)
{
    const int *ids = Dbtbl_identify_all();
    int all[DBTBL_NUM_TABLES + 1];
    int n = 0;
    for (; ids[n] != 0 && n < DBTBL_NUM_TABLES; n++)
        all[n] = ids[n];
    for (int i = 0; i < n; i++)
        if (!Dbtbl_recover_copy(all[i]))
            return 0;
    /* indexes that a run stopped in a whole-table write of compver left out */
    if (!compver_indexes_recover())
        return 0;
    if (schema >= 105 && schema < 113) {
        int exists = Dbtbl_exists(Dbtbl_name(DBTBL_ACCKEYS));
        if (exists < 0)
            return 0;
        if (!exists && !create_acckeys_table())
            return 0;
    }
    return 1;
}

/* After a load, the strval values that older schemas cut at 64 characters
 * are expanded before any step builds a key from them: keys built from the
 * cut heads would give two values with one head one key, and the acckeys
 * repair of the 0112 step would then name the first object's value for
 * both.  (In place the 0114 step expands before its acckeys repair builds
 * every key again.)  The look-ups of the expansion use attrib_is_attr_of,
 * made for its duration; a loaded database keeps its three identifier
 * indexes. */
int expand_strval_first(void)
{
    int code = 0, detail = 0;
    Dbu_exec_quiet("drop index attrib_is_attr_of", &code, &detail);
    clear_status();
    if (!Create_index("attrib_is_attr_of"))
        return 0;
    int ok = check_and_expand_strval();
    if (!Drop_index("attrib_is_attr_of"))
        return 0;
    return ok;
}

/* Debug trace of the step that has just completed. */
void step_done(int order, const char *what)
{
    Message_out(MESSAGE_DEBUG, "Upgrade step %d (%s) done.\n", order, what);
}

} // namespace

/* ---- schema numbers --------------------------------------------------------- */

int db_update_schema_number(const char *text)
{
    if (text == nullptr || text[0] != '0')
        return -1;
    long n = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > 99999999)
            break;
    }
    return (int)n;
}

/* ---- version steps ------------------------------------------------------------ */

int update_to_schema_0107(int after_load)
{
    if (after_load) {
        if (!regime_enter(0))
            return 0;
    } else {
        if (!fix_schema_for_table_by_cp(DBTBL_COMPVER, cv_map_0107))
            return 0;
        if (!create_acckeys_table())
            return 0;
    }

    check_and_fix_release();

    if (!after_load && !compver_indexes_drop())
        return 0;
    if (!rebuild_keys(keys_0107, nullptr, 0)) {
        if (!after_load)
            Dbtbl_drop(DBTBL_ACCKEYS);
        return 0;
    }
    if (!after_load && !compver_indexes_restore())
        return 0;

    if (!after_load) {
        Message_out(MESSAGE_INFO, "Dropping index release_from_name in the release table...\n");
        if (!drop_index_once("release_from_name")) {
            Message_out(MESSAGE_ERROR,
                        "Unable to drop index release_from_name in the release table.\n");
            return 0;
        }
        Message_out(MESSAGE_INFO, "Creating index release_from_name in the release table...\n");
        if (!Create_index("release_from_name")) {
            Message_out(MESSAGE_ERROR,
                        "Unable to create index release_from_name in the release table.\n");
            return 0;
        }
        return Create_index_by_table("acckeys") ? 1 : 0;
    }
    return regime_exit() < 0 ? 0 : 1;
}

int update_to_schema_0106_from_0105(int after_load)
{
    return rebuild_keys(keys_0106_from_0105, keynums_0106_from_0105, 0);
}

int update_to_schema_0107_from_0106(int after_load)
{
    return rebuild_keys(keys_0107_from_0106, keynums_0107_from_0106, 0);
}

int update_to_schema_0108(int after_load)
{
    if (after_load)
        return 1;
    const char *stmt = "drop table automatic_task_key";
    int code = ora_exec_immediate(stmt);
    if (code == ORA_NO_TABLE) {
        /* dropped by an earlier run */
        Message_out(MESSAGE_INFO, "Table automatic_task_key is already dropped.\n");
        clear_status();
        return 1;
    }
    if (code != 0)
        return Dbu_failed(stmt, code);
    Message_out(MESSAGE_INFO, "Successfully drop table automatic_task_key.\n");
    return 1;
}

int update_to_schema_0111(int after_load)
{
    if (after_load && !regime_enter(0))
        return 0;
    if (!rebuild_keys(keys_0111, nullptr, 8))
        return 0;
    if (after_load && regime_exit() < 0)
        return 0;
    return 1;
}

int update_to_schema_0112(int after_load)
{
    for (int i = 0; keys_0112[i] != nullptr; i++) {
        if (!Dbu_set_builtin_acc_attr(i, keys_0112[i])) {
            Message_out(MESSAGE_ERROR, "Can not set default acc keys %s at %d.\n", keys_0112[i], i);
            return 0;
        }
    }
    Message_out(MESSAGE_INFO, "Verify acc key entries ...\n");
    return check_and_fix_truncated_acc_key(64) != 0 ? 1 : 0;
}

int update_to_schema_0114(int after_load)
{
    if (!after_load) {
        info_flush("Increase the limit of name, version and add 10 more acc_key in the compver table...\n");
        if (!fix_schema_for_table_by_cp(DBTBL_COMPVER, cv_map_0114))
            return 0;
        info_flush("Increase the limit of strval in the attrib table...\n");
        if (!Repair_table(Dbtbl_name(DBTBL_ATTRIB)))
            return 0;
        /* The acckeys repair rebuilds every key from the attributes' values,
         * so the values are expanded first: keys built from the cut values
         * would no longer match the objects' attributes. */
        if (!check_and_expand_strval())
            return 0;
        info_flush("Increase the limit of attr_value in acckeys table...\n");
        if (!compver_indexes_drop())
            return 0;
        if (!Repair_table(Dbtbl_name(DBTBL_ACCKEYS)))
            return 0;
        if (!compver_indexes_restore())
            return 0;
    } else {
        if (!regime_enter(1))
            return 0;
        if (!check_and_expand_strval())
            return 0;
    }

    info_flush("Increase the limit of attr_value from 255 to 700 in acckeys table...\n");
    if (!check_and_fix_truncated_acc_key(255))
        return 0;

    if (!after_load)
        return 1;
    return regime_exit() == 1 ? 1 : 0;
}

int update_acc_keys(void)
{
    const char *const *dflt = Dbu_get_dflt_builtin_acc_attrs();
    int b0 = Dbu_get_max_builtin_acckeys();
    int changed = 0;

    for (int i = 0; dflt[i] != nullptr; i++) {
        if (Dbu_get_acc_key_field(dflt[i]) == i)
            continue;
        Message_out(MESSAGE_INFO, "Building acc keys for attribute %s.\n", dflt[i]);
        if (!Dbu_rebuilt_acc_key(dflt[i], i)) {
            Message_out(MESSAGE_ERROR, "Failed to create acc key for %s.\n", dflt[i]);
            return 0;
        }
        changed = 1;
    }

    if (changed && !Dbu_reset_builtin_acc_attrs()) {
        Message_out(MESSAGE_ERROR, "Failed to update default acc keys.\n");
        return 0;
    }

    if (Dbu_get_max_builtin_acckeys() == b0)
        return 1;

    for (int k = Dbu_get_max_builtin_acckeys() + 1; k <= Dbu_get_max_acckeys(); k++) {
        std::string name = Dbu_get_acc_key_name(k);
        if (!Dbu_rebuilt_acc_key(name.c_str(), k)) {
            Message_out(MESSAGE_ERROR, "Failed to create acc key for %s.\n", name.c_str());
            return 0;
        }
    }
    return 1;
}

/* ---- the engine ------------------------------------------------------------------ */

int db_update(const char *dbname)
{
    return db_update_internal(dbname, 0);
}

int db_update_after_load(const char *dbname)
{
    return db_update_internal(dbname, 1);
}

int db_update_internal(const char *dbname, int after_load)
{
    if (dbname == nullptr)
        dbname = "";
    const char *target = prod_GetVersion(PROD_VERSION_SCHEMA);
    const char *stored = Dbu_get_schema_version();
    std::unique_ptr<char, decltype(&free)> dbschema(strdup(stored), &free);
    if (!dbschema) {
        Message_out(MESSAGE_ERROR, "Could not allocate memory for '%s'.\n", stored);
        return 0;
    }
    const int S = db_update_schema_number(dbschema.get());
    const int T = db_update_schema_number(target);

    const char *release = prod_GetVersion(PROD_VERSION_RELEASE);
    Message_out(MESSAGE_INFO, "Updating to %s schema for %s database '%s'...\n", release,
                PRODUCT_TITLE, dbname);

    /* An installation without a schema number would take every step on
     * every run and stamp a schema version that later runs cannot read. */
    if (T < 0) {
        Message_out(MESSAGE_ERROR,
                    "The installation's schema version '%s' is not a schema version number; "
                    "schema update is not possible.\n",
                    target);
        fflush(stderr);
        return 0;
    }

    const std::string R = Dbu_get_dbversion_d();
    bool with_release = false;
    const char *banner = listed_banner(R, &with_release);
    if (banner != nullptr) {
        if (with_release)
            Message_out(MESSAGE_INFO, "Updating schema from %s database.\n", R.c_str());
        else
            Message_out(MESSAGE_INFO, "%s", banner);
        /* Stamping the installation's versions would make a newer schema
         * look older than it is. */
        if (S > T) {
            Message_out(MESSAGE_ERROR,
                        "Schema update for database schema version '%s' is not supported: "
                        "the installation's schema version is '%s'.\n",
                        dbschema.get(), target);
            fflush(stderr);
            return 0;
        }
    } else if (S < T) {
        Message_out(MESSAGE_INFO, "Updating schema from %s database.\n", R.c_str());
    } else if (S == T) {
        Message_out(MESSAGE_WARNING, "Schema is already updated to version '%s'.\n",
                    dbschema.get());
    } else {
        Message_out(MESSAGE_ERROR, "Schema update for database version '%s' is not supported\n",
                    R.c_str());
        fflush(stderr);
        return 0;
    }

    if (!after_load && (!recover_rebuilds(S) || !in_place_preliminaries(R)))
        return 0;
    step_done(0, "preliminaries");

    if (after_load && S < 113 && !expand_strval_first())
        return 0;

    /* 1: relate gets its create_time */
    if (S < 100) {
        if (!add_create_time_to_relate_table(after_load))
            return 0;
        step_done(1, "relate create_time");
    }

    /* 2: release and is_product move into compver */
    if (S < 102) {
        if (!move_release_product_to_compver(after_load))
            return 0;
        step_done(2, "release and is_product");
    }

    /* 3: cv_has_cvtype becomes cv_cvtype */
    if (S < 103 && !after_load) {
        drop_cv_has_cvtype_add_cv_cvtype();
        step_done(3, "cv_cvtype");
    }

    /* 4: acckeys and the first eight keys */
    if (S < 105) {
        if (!update_to_schema_0107(after_load))
            return 0;
        step_done(4, "schema 0107");
    }

    /* 5 */
    if (S == 105) {
        if (!update_to_schema_0106_from_0105(after_load))
            return 0;
        step_done(5, "schema 0106 from 0105");
    }

    /* 6 */
    if (S == 106) {
        if (!move_atk_back_to_attrib(after_load))
            return 0;
        if (!update_to_schema_0107_from_0106(after_load))
            return 0;
        step_done(6, "schema 0107 from 0106");
    }

    /* 7: automatic_task_key goes */
    if (S > 103 && S < 108) {
        if (!update_to_schema_0108(after_load))
            return 0;
        step_done(7, "schema 0108");
    }

    /* 8: cv_owner in its current columns */
    if (S < 109 && !after_load) {
        info_flush("Dropping index cv_owner in the compver table...\n");
        if (!drop_index_once("cv_owner")) {
            Message_out(MESSAGE_ERROR, "Unable to drop index cv_owner in the compver table.\n");
            return 0;
        }
        info_flush("Creating index cv_owner in the compver table...\n");
        if (!Create_index("cv_owner")) {
            Message_out(MESSAGE_ERROR, "Unable to create index cv_owner in the compver table.\n");
            return 0;
        }
        step_done(8, "cv_owner");
    }

    /* 9: duplicate relates merged, relate_from_to_name unique */
    if (S < 110) {
        if (after_load) {
            Message_out(MESSAGE_INFO, "create indexes for relate.\n");
            Create_index("relate_from_name");
            Create_index("relate_to_name");
            check_and_fix_relate();
            Message_out(MESSAGE_INFO, "Drop indexes for relate.\n");
            Drop_index("relate_from_name");
            Drop_index("relate_to_name");
        } else {
            check_and_fix_relate();
            info_flush("Creating index relate_from_to_name in the relate table...\n");
            if (!Create_index("relate_from_to_name")) {
                Message_out(MESSAGE_ERROR,
                            "Unable to create index relate_from_to_name in the relate table.\n");
                return 0;
            }
        }
        step_done(9, "relate");
    }

    /* 10: acckeys in its current shape, key 8.  A schema 0111 database
     * still has the narrow attr_value column, into which the value repair
     * of the next step cannot write the full values: in place it gets the
     * rebuild too. */
    if (S < 111) {
        if (!after_load && !fix_schema_for_table_by_cp(DBTBL_ACCKEYS, acckeys_map))
            return 0;
        if (!update_to_schema_0111(after_load))
            return 0;
        step_done(10, "schema 0111");
    } else if (S == 111 && !after_load) {
        if (!fix_schema_for_table_by_cp(DBTBL_ACCKEYS, acckeys_map))
            return 0;
        step_done(10, "acckeys");
    }

    /* 11: the built-in attributes stored */
    if (S < 112) {
        if (!update_to_schema_0112(after_load))
            return 0;
        step_done(11, "schema 0112");
    }

    /* 12: a custom key for installations of schema 0112 */
    const char *custom = Env_Get("CUSTOM_ACC_ATTR");
    if (T == 112 && !after_load && custom != nullptr) {
        std::string value = custom;
        Message_out(MESSAGE_INFO, "Create custom acc keys for attribute %s.\n", value.c_str());
        Dbu_remove_all_custom_acc_attrs();
        if (!Dbu_rebuilt_acc_key(value.c_str(), 9)) {
            Message_out(MESSAGE_ERROR, "Failed to create custom acc key for %s.\n", value.c_str());
            return 0;
        }
        Dbu_add_custom_acc_attr(value.c_str());
        step_done(12, "custom key");
    }

    /* 13 */
    if (S == 113 && !after_load) {
        Message_out(MESSAGE_ERROR,
                    "Please pack and unpack your database in new database server for upgrading "
                    "schema version 113 to 114.\n");
        return 0;
    }

    /* 14 */
    if (S < 113) {
        if (!update_to_schema_0114(after_load))
            return 0;
        step_done(14, "schema 0114");
    }

    /* 15 */
    if (!update_acc_keys()) {
        Message_out(MESSAGE_ERROR, "Failed to create acc keys.\n");
        return 0;
    }
    step_done(15, "acc keys");

    /* 16: the stamps, last */
    Message_out(MESSAGE_INFO, "Updating the release number to %s ...\n", release);
    fflush(stdout);
    if (!Dbu_set_dbversion(release)) {
        Message_out(MESSAGE_ERROR, "Failed to update the release number.\n");
        return 0;
    }
    Message_out(MESSAGE_INFO, "Updating the schema version number to %s ...\n", target);
    fflush(stdout);
    if (!Dbu_set_schema_version(target)) {
        Message_out(MESSAGE_ERROR, "Failed to update the schema version.\n");
        return 0;
    }
    if (after_load)
        Message_out(MESSAGE_INFO,
                    "Note: You must run 'vogdb upgrade' on this database before using it.\n");
    return 1;
}
