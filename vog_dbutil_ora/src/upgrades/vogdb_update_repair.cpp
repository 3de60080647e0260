/*
 * vogdb_update_repair.cpp - data repairs of the schema upgrade: values that
 * an older, narrower column cut short are filled again from the attribute's
 * full value (acckeys.attr_value, attrib.strval), and rows stored twice
 * where the current schema has a unique index are merged (release names,
 * relate triples).
 *
 * The full value of an attribute is its textval, a CLOB holding the value in
 * the value text form; get_text_val decodes it as a string.  The value
 * repairs commit each repaired row by itself, so a rerun finds only the
 * values still cut.  The release repair leaves its changes to the next
 * commit of the run; the relate repair commits its merges at its end and
 * rolls them back when it fails, so that a triple is never left deleted
 * without its merged row.
 */
#include "vogdb_update_steps.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "dbi_acckeys.h"
#include "dbi_util.h"
#include "dbu_util.h"
#include "dstr.h"
#include "dutl.h"
#include "dval.h"
#include "message.h"
#include "mtx.h"
#include "oraclient.h"
#include "sdl.h"

/* The widest acceleration-key value. */
static const int ACC_VALUE_MAX = 700;
/* Width of strval in the older schemas, and now. */
static const int OLD_STRVAL = 64;
static const int STRVAL_SIZE = 73;

/* ---- look-ups ------------------------------------------------------------ */

static int gtv_mtx = MTXID_BAD;

static int text_val_string(DVAL *decoded, char *buf, int size, bool quiet = false);

int get_text_val(int is_attr_of, const char *name, char *buf, int size)
{
    if (gtv_mtx == MTXID_BAD)
        gtv_mtx = Mtx_open(UPD_SRC, __LINE__);
    if (gtv_mtx == MTXID_BAD) {
        Message_out(MESSAGE_ERROR, "mtx open failed.\n");
        return -1;
    }
    if (ora_prepare("get_textval", "select textval from attrib where name = :v1 and is_attr_of = :v2") != 0) {
        sql_failed("prepare get_textval");
        return -1;
    }
    ora_declare("get_textval_c", "get_textval");
    StepCursor cursor("get_textval_c");
    int32_t of = is_attr_of;
    OraHv in[2] = {ora_cstr(name), ora_int(&of)};
    if (cursor.open(in, 2) != 0) {
        sql_failed("open get_textval_c");
        return -1;
    }
    OraLob *lob = ora_lob_allocate();
    if (lob == nullptr) {
        sql_failed("fetch get_textval_c");
        return -1;
    }
    short ind = 0;
    OraHv out[1] = {ora_clob(lob, &ind)};
    int rc = ora_fetch("get_textval_c", out, 1);
    if (rc == 1403) {
        Message_out(MESSAGE_ERROR, "record not found.\n");
        ora_lob_free(lob);
        if (cursor.close() != 0)
            sql_failed("close get_textval_c");
        return -1;
    }
    if (rc != 0) {
        sql_failed("fetch get_textval_c");
        ora_lob_free(lob);
        return -1;
    }
    if (ind < 0) {
        Message_out(MESSAGE_ERROR, "fail to retrieve textval.\n");
        ora_lob_free(lob);
        if (cursor.close() != 0)
            sql_failed("close get_textval_c");
        return -1;
    }
    char *text = Dbi_handle_clob(lob, nullptr, gtv_mtx);
    if (text == nullptr) {
        ora_lob_free(lob);
        Mtx_clear(gtv_mtx);
        return -1;
    }
    Message_out(MESSAGE_DEBUG, "length of text_blob=%d\n", (int)strlen(text));
    DVAL value;
    memset(&value, 0, sizeof value);
    if (Dutl_asc2dval(gtv_mtx, text, &value) == nullptr) {
        Message_out(MESSAGE_ERROR, "dutl_asc2dval failed\n");
        ora_lob_free(lob);
        Mtx_clear(gtv_mtx);
        return -1;
    }
    ora_lob_free(lob);
    if (cursor.close() != 0) {
        sql_failed("close get_textval_c");
        Mtx_clear(gtv_mtx);
        return -1;
    }
    return text_val_string(&value, buf, size);
}

/* The string of a decoded textval into buf, as get_text_val gives it; the
 * context is cleared. */
static int text_val_string(DVAL *decoded, char *buf, int size, bool quiet)
{
    DVAL &value = *decoded;
    if (Dval_get_generic(&value))
        Dval_set_generic(&value, 0);
    int bt = Dval_get_basetype(&value);
    if (bt != BT_STRING) {
        if (!quiet)
            Message_out(MESSAGE_ERROR, "Illegal textval type (%d).\n", bt);
        Mtx_clear(gtv_mtx);
        return -1;
    }
    const char *s = Dstr_dval2str(&value);
    if (s == nullptr) {
        if (!quiet)
            Message_out(MESSAGE_ERROR, "dstr_getstr failed\n");
        Mtx_clear(gtv_mtx);
        return -1;
    }
    int len = (int)strlen(s);
    int result;
    if (len < size) {
        memcpy(buf, s, (size_t)len + 1);
        result = 0;
    } else {
        memcpy(buf, s, (size_t)size - 1);
        buf[size - 1] = '\0';
        result = len + 1;
    }
    Mtx_clear(gtv_mtx);
    return result;
}

int get_first_cv_for_acc_key(int key_number, int acc_key)
{
    char stmt[100];
    snprintf(stmt, sizeof stmt, "select id from compver where acc_key_%d = %d", key_number, acc_key);
    if (ora_prepare("cv_acc_key", stmt) != 0) {
        sql_failed("prepare cv_acc_key");
        return -1;
    }
    StepCursor cursor("cv_acc_key_c");
    ora_declare("cv_acc_key_c", "cv_acc_key");
    if (cursor.open(nullptr, 0) != 0) {
        sql_failed("open cv_acc_key_c cursor");
        return -1;
    }
    int32_t id = 0;
    OraHv out[1] = {ora_int(&id)};
    int rc = ora_fetch("cv_acc_key_c", out, 1);
    if (rc != 0 && rc != 1403) {
        sql_failed("fetch cv_acc_key_c cursor failed");
        return -1;
    }
    if (cursor.close() != 0) {
        sql_failed("close cv_acc_key_c cursor failed");
        return -1;
    }
    return rc == 1403 ? 0 : id;
}

/* ---- values cut short ------------------------------------------------------ */

/* The smallest other key of the attribute that holds value already (a key
 * that an earlier run of the repair filled in): *other 0 when there is none.
 * 0 after a reported failure. */
static int key_holding(const char *attr, const char *value, int32_t acc_key, int32_t *other)
{
    short ind = 0;
    *other = 0;
    OraHv hv[4] = {ora_int(other, &ind), ora_cstr(attr), ora_cstr(value), ora_int(&acc_key)};
    int rc = ora_exec("select min(acc_key) into :b0  from acckeys  where ((attr_name=:b1 and "
                      "attr_value=:b2) and acc_key<>:b3)",
                      hv, 4);
    if (rc != 0 && rc != 1403)
        return sql_failed("look up acckeys");
    if (rc == 1403 || ind < 0)
        *other = 0;
    return 1;
}

/* The objects of key acc_key (column acc_key_<key_number>) move to key other,
 * and the row of acc_key goes: the value has a key already. */
static int join_key(int key_number, int32_t acc_key, int32_t other)
{
    char stmt[100];
    snprintf(stmt, sizeof stmt, "update compver  set acc_key_%d=:b0 where acc_key_%d=:b1",
             key_number, key_number);
    OraHv upd[2] = {ora_int(&other), ora_int(&acc_key)};
    int rc = ora_exec(stmt, upd, 2);
    if (rc != 0 && rc != 1403)
        return sql_failed("update compver");
    OraHv del[1] = {ora_int(&acc_key)};
    rc = ora_exec("delete  from acckeys  where acc_key=:b0", del, 1);
    if (rc != 0 && rc != 1403)
        return sql_failed("delete from acckeys");
    return 1;
}

int check_and_fix_truncated_acc_key(int limit)
{
    if (sqlca.sqlcode != 0)
        return sql_failed("declare acckeys cursor");
    StepCursor cursor("acckeys_cursor");
    ora_declare_text("acckeys_cursor", "select acc_key ,attr_name ,attr_value  from acckeys");
    if (cursor.open(nullptr, 0) != 0)
        return sql_failed("open acckeys cursor");
    int fixed = 0, seen = 0;
    for (;;) {
        int32_t acc_key = 0;
        char attr_name[33];
        char attr_value[ACC_VALUE_MAX + 1];
        short ind_key = 0, ind_value = 0;
        attr_name[0] = attr_value[0] = '\0';
        OraHv out[3] = {ora_int(&acc_key, &ind_key), ora_str(attr_name, sizeof attr_name),
                        ora_str(attr_value, sizeof attr_value, &ind_value)};
        int rc = ora_fetch("acckeys_cursor", out, 3);
        if (rc == 1403)
            break;
        if (rc != 0)
            return sql_failed("fetch acckeys cursor failed");
        int key_number = Dbu_get_acc_key_field(attr_name);
        /* A row without a key number of its own (NULL acc_key) names no
         * objects: passed over like a value of another length. */
        if (ind_value >= 0 && ind_key >= 0 && (int)strlen(attr_value) == limit && key_number != -1) {
            Message_out(MESSAGE_DEBUG, "Checking for attribute (%s) with value '%s'.\n", attr_name,
                        attr_value);
            int cv = get_first_cv_for_acc_key(key_number, acc_key);
            if (cv == 0) {
                Message_out(MESSAGE_DEBUG, "    Skip unused key (%s): %s.\n", attr_name, attr_value);
                continue;
            }
            if (cv < 0) {
                Message_out(MESSAGE_ERROR, "error on getting associated cvid.\n");
                return 0;
            }
            int r = get_text_val(cv, attr_name, attr_value, ACC_VALUE_MAX + 1);
            if (r < 0) {
                Message_out(MESSAGE_ERROR, "fail to retrieve textval for cv = %d, attr = %s.\n", cv,
                            attr_name);
                return 0;
            }
            if (r > 0) {
                Message_out(MESSAGE_WARNING, "cv (%d) '%s' attribute is longer than %d bytes.", cv,
                            attr_name, ACC_VALUE_MAX);
                Message_out(MESSAGE_WARNING,
                            "The value is truncated in the acc_key table and query for this value may fail.\n");
            }
            Message_out(MESSAGE_DEBUG, "Fix truncated acc key attribute (%s) with the value: '%s'.\n",
                        attr_name, attr_value);
            /* A rerun finds the keys of an earlier run again: when another
             * key holds the full value already, this one joins it (writing
             * the value twice would break the unique index). */
            int32_t other = 0;
            if (!key_holding(attr_name, attr_value, acc_key, &other))
                return 0;
            int level = Dbu_start();
            ASSERT_OUTERMOST(level);
            int done;
            if (other != 0) {
                Message_out(MESSAGE_DEBUG, "Key %d of attribute (%s) joins key %d, which holds the value.\n",
                            acc_key, attr_name, other);
                done = join_key(key_number, acc_key, other);
            } else {
                OraHv in[2] = {ora_cstr(attr_value), ora_int(&acc_key)};
                done = ora_exec("update acckeys  set attr_value=:b0 where acc_key=:b1", in, 2) == 0;
                if (!done)
                    sql_failed("update acckeys failed.");
            }
            if (!done) {
                Dbu_cancel(level);
                return 0;
            }
            if (!Dbu_commit(level)) {
                Dbu_cancel(level);
                return 0;
            }
            fixed++;
        }
        if (++seen % 1000 == 0)
            progress();
    }
    if (fixed == 0)
        Message_out(MESSAGE_INFO, " Done.\n");
    else
        Message_out(MESSAGE_INFO, " Fixed %d truncated values.\n", fixed);
    if (cursor.close() != 0)
        return sql_failed("close acckeys cursor");
    return 1;
}

/* The textvals of the attributes whose strval may be cut, read ahead in one
 * walk, by object and name: an attribute whose name the object holds twice
 * is left out, as is everything once the texts pass the budget; those are
 * read one by one by get_text_val. */
struct FullValues {
    std::unordered_map<std::string, std::string> text;   /* "<id> <name>" */
    std::unordered_map<std::string, int> seen;
    size_t bytes = 0;

    static std::string key(int32_t of, const char *name)
    {
        return std::to_string(of) + " " + name;
    }

    void read()
    {
        static const size_t budget = (size_t)64 << 20;
        if (gtv_mtx == MTXID_BAD)
            gtv_mtx = Mtx_open(UPD_SRC, __LINE__);
        OraLob *lob = ora_lob_allocate();
        if (gtv_mtx == MTXID_BAD || lob == nullptr) {
            if (lob)
                ora_lob_free(lob);
            return;
        }
        ora_declare_text("full_values_c",
                         "select is_attr_of, name, textval from attrib where (is_attr_of, name) in "
                         "(select is_attr_of, name from attrib where length(strval) = 64)");
        if (ora_open("full_values_c", nullptr, 0) != 0) {
            text.clear();
            clear_status();
            ora_lob_free(lob);
            return;
        }
        for (;;) {
            int32_t of = 0;
            char name[33];
            short ind_of = 0, ind_text = 0;
            name[0] = '\0';
            OraHv out[3] = {ora_int(&of, &ind_of), ora_str(name, sizeof name), ora_clob(lob, &ind_text)};
            int rc = ora_fetch("full_values_c", out, 3);
            if (rc == 1403)
                break;
            if (rc != 0) {
                text.clear();
                clear_status();
                break;
            }
            if (ind_of < 0)
                continue;
            std::string k = key(of, name);
            if (++seen[k] > 1) {
                text.erase(k);
                continue;
            }
            if (ind_text < 0 || bytes > budget)
                continue;
            char *t = Dbi_handle_clob(lob, nullptr, gtv_mtx);
            if (t != nullptr) {
                bytes += strlen(t) + k.size() + 64;
                text.emplace(std::move(k), t);
            }
            Mtx_clear(gtv_mtx);
        }
        ora_lob_free(lob);
        ora_close("full_values_c");
        clear_status();
    }

    /* As get_text_val, from the text read ahead when there is one.  quiet:
     * -2 instead of any look-up or report of a failure (nothing printed,
     * buf as it was). */
    int get(int32_t of, const char *name, char *buf, int size, bool quiet = false)
    {
        auto it = text.find(key(of, name));
        if (it == text.end())
            return quiet ? -2 : get_text_val(of, name, buf, size);
        if (!quiet)
            Message_out(MESSAGE_DEBUG, "length of text_blob=%d\n", (int)it->second.size());
        DVAL value;
        memset(&value, 0, sizeof value);
        if (Dutl_asc2dval(gtv_mtx, it->second.c_str(), &value) == nullptr) {
            if (quiet)
                return -2;
            Message_out(MESSAGE_ERROR, "dutl_asc2dval failed\n");
            Mtx_clear(gtv_mtx);
            return -1;
        }
        std::string keep(buf);
        int r = text_val_string(&value, buf, size, quiet);
        if (quiet && r < 0) {
            snprintf(buf, (size_t)size, "%s", keep.c_str());
            return -2;
        }
        if (quiet)
            Message_out(MESSAGE_DEBUG, "length of text_blob=%d\n", (int)it->second.size());
        return r;
    }
};

/* The expanded values waiting for their updates, which go many to a round
 * trip, each committed on its own as one update and commit per value. */
struct PendingStrvals {
    static const int MAX = 256;
    struct Row {
        char strval[STRVAL_SIZE];
        int32_t is_attr_of;
        char name[33];
    };
    std::vector<Row> rows;

    /* 0 after the reported failure of a row (the rows before it stay). */
    int flush(int *expanded)
    {
        if (rows.empty())
            return 1;
        Row *r = rows.data();
        OraHa cols[3] = {ora_column(ora_str(r->strval, sizeof r->strval), sizeof(Row)),
                         ora_column(ora_int(&r->is_attr_of), sizeof(Row)),
                         ora_column(ora_str(r->name, sizeof r->name), sizeof(Row))};
        int rc = ora_exec_array_committed("update attrib  set strval=:b0 where (is_attr_of=:b1 and name=:b2)",
                                          cols, 3, (int)rows.size(), 1);
        *expanded += sqlca.sqlerrd[2];
        rows.clear();
        if (rc != 0) {
            sqlca.sqlcode = rc;
            return sql_failed("update attrib failed.");
        }
        return 1;
    }
};

int check_and_expand_strval(void)
{
    Message_out(MESSAGE_INFO, "Expand the content of strval in the attrib table...\n");
    if (sqlca.sqlcode != 0)
        return sql_failed("declare attrib cursor");
    FullValues full;
    full.read();
    PendingStrvals pending;
    StepCursor cursor("attrib_cursor");
    ora_declare_text("attrib_cursor", "select name ,is_attr_of ,strval  from attrib");
    if (cursor.open(nullptr, 0) != 0)
        return sql_failed("open attrib cursor");
    int expanded = 0, seen = 0;
    for (;;) {
        char name[33];
        int32_t is_attr_of = 0;
        char strval[STRVAL_SIZE];
        short ind = 0;
        name[0] = strval[0] = '\0';
        OraHv out[3] = {ora_str(name, sizeof name), ora_int(&is_attr_of),
                        ora_str(strval, sizeof strval, &ind)};
        int rc = ora_fetch("attrib_cursor", out, 3);
        if (rc == 1403)
            break;
        if (rc != 0) {
            int code = sqlca.sqlcode;
            if (!pending.flush(&expanded))
                return 0;
            sqlca.sqlcode = code;
            sql_failed("fetch attrib cursor failed");
            return 0;
        }
        if (ind >= 0 && (int)strlen(strval) == OLD_STRVAL) {
            /* A value read ahead and decoded joins the waiting updates; any
             * other is looked up (and may fail) only after they are done. */
            int r = full.get(is_attr_of, name, strval, STRVAL_SIZE, true);
            if (r == -2) {
                if (!pending.flush(&expanded))
                    return 0;
                r = full.get(is_attr_of, name, strval, STRVAL_SIZE);
            }
            if (r < 0) {
                Message_out(MESSAGE_ERROR, "fail to retrieve textval for is_attr_of = %d, name = %s.\n",
                            is_attr_of, name);
                return 0;
            }
            if (r > 0)
                Message_out(MESSAGE_DEBUG, "is_attr_of (%d) '%s' is %d bytes. %d\n", is_attr_of, name,
                            (int)strlen(strval), r);
            if (Dbu_intransac())
                upd_assert_fail("tx_level == 0", __LINE__);
            PendingStrvals::Row row;
            memcpy(row.strval, strval, sizeof row.strval);
            row.is_attr_of = is_attr_of;
            memcpy(row.name, name, sizeof row.name);
            pending.rows.push_back(row);
            if ((int)pending.rows.size() >= PendingStrvals::MAX && !pending.flush(&expanded))
                return 0;
        }
        if (++seen % 1000 == 0) {
            if (!pending.flush(&expanded))
                return 0;
            progress();
        }
    }
    if (!pending.flush(&expanded))
        return 0;
    if (expanded == 0)
        Message_out(MESSAGE_INFO, " Done.\n");
    else
        Message_out(MESSAGE_INFO, " Expand %d strval values.\n", expanded);
    if (cursor.close() != 0)
        return sql_failed("close attrib cursor");
    return 1;
}

/* ---- duplicate rows --------------------------------------------------------- */

/* Merges the rows of one duplicated release name into the first; 0 after a
 * reported failure. */
static int merge_release_name(const char *name, short ind_name)
{
    int null_name = ind_name < 0;
    const char *cursor = null_name ? "release_null_id_c" : "release_id_c";
    StepCursor open_cursor(cursor);
    OraHv in[1] = {ora_cstr(name)};
    if (open_cursor.open(null_name ? nullptr : in, null_name ? 0 : 1) != 0)
        return sql_failed("open release_id_c");
    int32_t kept = 0;
    int first = 1;
    for (;;) {
        int32_t id = 0;
        OraHv idv[1] = {ora_int(&id)};
        int rc = ora_fetch(cursor, idv, 1);
        if (rc == 1403)
            break;
        if (rc != 0)
            return sql_failed("fetch release_id_c");
        if (first) {
            kept = id;
            first = 0;
            continue;
        }
        OraHv upd[2] = {ora_int(&kept), ora_int(&id)};
        rc = ora_exec("update compver  set release=:b0 where release=:b1", upd, 2);
        if (rc != 0 && rc != 1403)
            return sql_failed("update compver");
        OraHv del[1] = {ora_int(&id)};
        if (ora_exec("delete  from release  where id=:b0", del, 1) != 0)
            return sql_failed("delete from release");
    }
    if (open_cursor.close() != 0)
        return sql_failed("close release_id_c");
    return 1;
}

int check_and_fix_release(void)
{
    Message_out(MESSAGE_INFO, "Checking release table...");
    if (ora_prepare("duplicate_release_q",
                    "select name, count(*) from release group by name having count(*)>1") != 0)
        return sql_failed("prepare duplicate_release_q");
    StepCursor cursor("duplicate_release_c");
    ora_declare("duplicate_release_c", "duplicate_release_q");
    if (cursor.open(nullptr, 0) != 0)
        return sql_failed("open duplicate_release_c");
    if (ora_prepare("release_id_q", "select id from release where name = :v1") != 0 ||
        /* Releases without a name are merged too: "name = NULL" finds none. */
        ora_prepare("release_null_id_q", "select id from release where name is null") != 0)
        return sql_failed("prepare release_id_q");
    ora_declare("release_id_c", "release_id_q");
    ora_declare("release_null_id_c", "release_null_id_q");

    for (;;) {
        char name[189];
        int32_t count = 0;
        short ind_name = 0;
        name[0] = '\0';
        OraHv out[2] = {ora_str(name, sizeof name, &ind_name), ora_int(&count)};
        int rc = ora_fetch("duplicate_release_c", out, 2);
        if (rc == 1403)
            break;
        if (rc != 0)
            return sql_failed("fetch duplicate_release_c");
        Message_out(MESSAGE_INFO, "There are %d records in release have the same name (%s)... ", count,
                    ind_name < 0 ? "" : name);
        if (!merge_release_name(name, ind_name))
            return 0;
        Message_out(MESSAGE_INFO, "Fixed\n");
    }
    if (cursor.close() != 0)
        return sql_failed("close duplicate_release_c");
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;
}

/* The merge of one duplicated relate triple; 0 after a reported failure. */
static int merge_relate_triple(int32_t from_cv, int32_t to_cv, const char *name, short ind_name)
{
    int null_name = ind_name < 0;
    const char *cursor = null_name ? "relate_time_null_c" : "relate_time_c";
    StepCursor open_cursor(cursor);
    OraHv key3[3] = {ora_int(&from_cv), ora_int(&to_cv), ora_cstr(name)};
    if (open_cursor.open(key3, null_name ? 2 : 3) != 0)
        return sql_failed("open relate_time_c");
    int32_t largest = 0;
    for (;;) {
        int32_t create_time = 0;
        short ind = 0;
        OraHv out[1] = {ora_int(&create_time, &ind)};
        int rc = ora_fetch(cursor, out, 1);
        if (rc == 1403)
            break;
        if (rc != 0)
            return sql_failed("fetch relate_time_c");
        if (ind >= 0 && create_time > largest)
            largest = create_time;
    }
    /* A triple without a name is found with "is null": "name=NULL" would
     * delete none of its rows and the insert would add one more. */
    int rc;
    if (null_name) {
        OraHv del[2] = {ora_int(&from_cv), ora_int(&to_cv)};
        rc = ora_exec("delete  from relate  where ((from_cv=:b0 and to_cv=:b1) and name is null )", del, 2);
    } else {
        OraHv del[3] = {ora_int(&from_cv), ora_int(&to_cv), ora_cstr(name)};
        rc = ora_exec("delete  from relate  where ((from_cv=:b0 and to_cv=:b1) and name=:b2)", del, 3);
    }
    if (rc != 0)
        return sql_failed("delete from relate");
    short ind_ins = ind_name;
    OraHv ins[4] = {ora_int(&from_cv), ora_int(&to_cv), ora_cstr(name, &ind_ins), ora_int(&largest)};
    if (ora_exec("insert into relate (from_cv,to_cv,name,create_time) values (:b0,:b1,:b2,:b3)", ins, 4) != 0)
        return sql_failed("insert into relate");
    if (open_cursor.close() != 0)
        return sql_failed("close relate_time_c");
    return 1;
}

int check_and_fix_relate(void)
{
    Message_out(MESSAGE_INFO, "Checking relate table...");
    /* An index left by an earlier run that failed would block the repair
     * for good: drop it first (a missing one is no obstacle). */
    int code = 0, detail = 0;
    Dbu_exec_quiet("drop index tmp_relate", &code, &detail);
    if (!Dbu_exec("create index tmp_relate on relate (from_cv, to_cv, name)"))
        return 0;

    /* The merges form one transaction: a failure rolls all of them back. */
    StepCursor cursor("duplicate_relate_c");
    int level = Dbu_start();
    if (level == 0)
        return 0;
    if (ora_prepare("duplicate_relate_q", "select from_cv, to_cv, name, count(*) from relate group by "
                                          "from_cv, to_cv, name having count(*)>1") != 0) {
        sql_failed("prepare duplicate_relate_q");
        goto fail;
    }
    ora_declare("duplicate_relate_c", "duplicate_relate_q");
    if (cursor.open(nullptr, 0) != 0) {
        sql_failed("open duplicate_relate_c");
        goto fail;
    }
    if (ora_prepare("relate_time_q",
                    "select create_time from relate where from_cv = :v1 and to_cv = :v2 and name = :v3") != 0 ||
        ora_prepare("relate_time_null_q",
                    "select create_time from relate where from_cv = :v1 and to_cv = :v2 and name is null") != 0) {
        sql_failed("prepare relate_time_q");
        goto fail;
    }
    ora_declare("relate_time_c", "relate_time_q");
    ora_declare("relate_time_null_c", "relate_time_null_q");

    for (;;) {
        int32_t from_cv = 0, to_cv = 0, count = 0;
        char name[189];
        short ind_name = 0;
        name[0] = '\0';
        OraHv out[4] = {ora_int(&from_cv), ora_int(&to_cv), ora_str(name, sizeof name, &ind_name),
                        ora_int(&count)};
        int rc = ora_fetch("duplicate_relate_c", out, 4);
        if (rc == 1403)
            break;
        if (rc != 0) {
            sql_failed("fetch duplicate_relate_c");
            goto fail;
        }
        Message_out(MESSAGE_INFO,
                    "There are %d records in relate have the same from_cv (%d) to_cv (%d) name (%s)... ",
                    count, from_cv, to_cv, ind_name < 0 ? "" : name);
        if (!merge_relate_triple(from_cv, to_cv, name, ind_name))
            goto fail;
        Message_out(MESSAGE_INFO, "Fixed\n");
    }
    if (cursor.close() != 0) {
        sql_failed("close duplicate_relate_c");
        goto fail;
    }
    if (!Dbu_commit(level))
        goto fail;
    Dbu_exec("drop index tmp_relate");
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;

fail:
    /* The one way out of a failure: the cursor closes before the merges
     * are rolled back. */
    cursor.drop();
    Dbu_cancel(level);
    return 0;
}
