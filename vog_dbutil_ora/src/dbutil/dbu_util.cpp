/*
 * dbu_util.cpp - SQL execution on the process's one connection, counted
 * transactions, the control rows (release version, database path, schema
 * version), the verbosity flag and the database layer's message writer.
 *
 * A counted transaction is a level handed out by Dbu_start and handed back
 * to exactly one Dbu_commit or Dbu_cancel; the real COMMIT WORK or ROLLBACK
 * WORK runs only when the level returns to 0.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "Env.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "sdl.h"

int dbu_tx_level = 0;
int dbu_tx_cancel = 0;
int dbu_in_commit = 0;

namespace {

int verbose = 0;

#define DBU_ASSERT(e) ((e) ? (void)0 : Sdl_assert_fail(#e, "src/dbutil/dbu_util", __LINE__))

const char *const SELECT_CONTROL = "select info into :b0:b1  from control where id=:b2";

/* Reads control row id: 1 found (info in text, NULL as ""), 0 missing,
 * -1 failed (sqlcode left in sqlca). */
int read_control(int32_t id, char (&info)[256])
{
    short ind = 0;
    info[0] = 0;
    OraHv hv[] = {ora_str(info, sizeof info, &ind), ora_int(&id)};
    int rc = ora_exec(SELECT_CONTROL, hv, 2);
    if (rc < 0) return -1;
    if (rc == 1403) { info[0] = 0; return 0; }
    if (ind < 0) info[0] = 0;
    return 1;
}

} // namespace

/* ---- statement execution ---------------------------------------------------- */

void Dbu_sqlerr(const char *function_name)
{
    char text[71];
    size_t n = sqlca.sqlerrm.sqlerrml;
    if (n > 70) n = 70;
    std::memcpy(text, sqlca.sqlerrm.sqlerrmc, n);
    text[n] = 0;
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = 0;
    Message_out(MESSAGE_ERROR, "%s\nFunction: %s\n", text, function_name ? function_name : "");
}

int Dbu_exec(const char *text)
{
    ora_exec_immediate(text);
    if (sqlca.sqlcode >= 0) return 1;
    Dbu_sqlerr("dbu_exec");
    return 0;
}

int Dbu_exec_quiet(const char *text, int *code, int *detail)
{
    ora_exec_immediate(text);
    if (sqlca.sqlcode >= 0) return 1;
    if (code) *code = sqlca.sqlcode;
    if (detail) *detail = sqlca.sqlerrd[1];
    return 0;
}

int Dbu_failed(const char *label, int code)
{
    Message_out(MESSAGE_ERROR, "%s failed (%d)\n", label, code);
    return 0;
}

/* The classes are asked only below 128: in a single-byte locale isalpha
 * takes many bytes above it for letters, and such a name would reach SQL
 * text as something the server reads differently. */
int Dbu_is_identifier(const char *name)
{
    if (name == nullptr)
        return 0;
    size_t n = strlen(name);
    if (n == 0 || n > 30)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 128 || !(i == 0 ? isalpha(c) : (isalnum(c) || c == '_' || c == '$' || c == '#')))
            return 0;
    }
    return 1;
}

int Dbu_set_current_schema(const char *schema, int *code)
{
    if (!Dbu_is_identifier(schema)) {
        if (code)
            *code = 0;
        return 0;
    }
    std::string stmt = std::string("alter session set current_schema=") + schema;
    return code ? Dbu_exec_quiet(stmt.c_str(), code, nullptr) : Dbu_exec(stmt.c_str());
}

long Dbu_fetch_long_val(const char *query)
{
    static const char *const stmt = "dbu_fetch_long_val_s";
    static const char *const cur = "dbu_fetch_long_val_c";
    int32_t value = 0;
    short ind = 0;
    if (ora_prepare(stmt, query) < 0 || ora_declare(cur, stmt) < 0 || ora_open(cur, nullptr, 0) < 0) {
        Dbu_sqlerr("dbu_fetch_long_val");
        return -1;
    }
    OraHv hv = ora_int(&value, &ind);
    int rc = ora_fetch(cur, &hv, 1);
    if (rc < 0) {
        Dbu_sqlerr("dbu_fetch_long_val");
        return -1;
    }
    if (ora_close(cur) < 0) {
        Dbu_sqlerr("dbu_fetch_long_val");
        return -1;
    }
    /* no row at all, or a NULL value */
    if (rc == 1403 || ind < 0) return -1;
    return value;
}

/* ---- counted transactions ------------------------------------------------------ */

int Dbu_start(void)
{
    if (dbu_tx_cancel) return 0;
    if (dbu_tx_level > 0) return ++dbu_tx_level;
    Message_out(MESSAGE_DEBUG, "Starting transaction (nothing).\n");
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("dbu_start");
        return 0;
    }
    dbu_tx_level = 1;
    return 1;
}

int Dbu_commit(int txlevel)
{
    DBU_ASSERT(txlevel > 0 && txlevel == dbu_tx_level);
    if (dbu_tx_cancel) return 0;
    dbu_tx_level--;
    if (dbu_tx_level > 0) return 1;
    dbu_in_commit = 1;
    Message_out(MESSAGE_DEBUG, "Committing transaction. (commit work;)\n");
    if (ora_commit() < 0) {
        Dbu_sqlerr("dbu_commit");
        return 0;
    }
    dbu_in_commit = 0;
    return 1;
}

int Dbu_cancel(int txlevel)
{
    /* after a failed outermost COMMIT the level is already 0: the caller's
     * cancel of its level 1 rolls the transaction back */
    bool failed_commit = dbu_in_commit && dbu_tx_level == 0 && txlevel == 1;
    if (!failed_commit) DBU_ASSERT(txlevel > 0 && txlevel <= dbu_tx_level);
    dbu_tx_level = txlevel - 1;
    dbu_tx_cancel = 1;
    if (dbu_tx_level > 0) return 1;
    dbu_tx_cancel = 0;
    dbu_in_commit = 0;
    Message_out(MESSAGE_DEBUG, "Canceling transaction. (rollback work;)\n");
    if (ora_rollback() < 0) {
        Dbu_sqlerr("dbu_cancel");
        return 0;
    }
    return 1;
}

int Dbu_intransac(void)
{
    return dbu_tx_level > 0 ? 1 : 0;
}

/* ---- control rows ------------------------------------------------------------------ */

int dbu_get_control(int id, char *buffer, int size)
{
    char info[256];
    int found = read_control(id, info);
    if (found < 0) {
        Dbu_sqlerr("dbu_get_control");
        return 0;
    }
    size_t n = std::strlen(info);
    if (size > 0 && n < (size_t)size) {
        std::memcpy(buffer, info, n + 1);
        return 1;
    }
    Message_out(MESSAGE_ERROR, "Insufficient buffer size for dbu_get_control function.\n");
    return 0;
}

int dbu_set_control(int id, const char *text)
{
    char info[256];
    int found = read_control(id, info);
    if (found < 0) {
        Dbu_sqlerr("dbu_set_control");
        return 0;
    }
    std::snprintf(info, sizeof info, "%.255s", text ? text : "");
    int32_t rid = id;
    int rc;
    if (found) {
        OraHv hv[] = {ora_cstr(info), ora_int(&rid)};
        rc = ora_exec("update control  set info=:b0 where id=:b1", hv, 2);
    } else {
        OraHv hv[] = {ora_int(&rid), ora_cstr(info)};
        rc = ora_exec("insert into control (id,nextid,info) values (:b0,0,:b1)", hv, 2);
    }
    if (rc < 0) {
        Dbu_sqlerr("dbu_set_control");
        return 0;
    }
    return 1;
}

int dbu_delete_control(int id)
{
    char info[256];
    int found = read_control(id, info);
    if (found < 0) {
        Dbu_sqlerr("dbu_delete_control");
        return 0;
    }
    if (!found) return 1;
    int32_t rid = id;
    OraHv hv[] = {ora_int(&rid)};
    if (ora_exec("delete  from control  where id=:b0", hv, 1) < 0) {
        Dbu_sqlerr("dbu_delete_control");
        return 0;
    }
    return 1;
}

const char *Dbu_get_dbversion(void)
{
    static char cache[256];
    if (cache[0]) return cache;
    if (!dbu_get_control(1, cache, sizeof cache)) cache[0] = 0;
    if (!cache[0]) Message_out(MESSAGE_ERROR, "Version not found in database.\n");
    return cache;
}

const char *Dbu_get_dbversion_d(void)
{
    static char buf[256];
    buf[0] = 0;
    if (!dbu_get_control(1, buf, sizeof buf)) buf[0] = 0;
    if (!buf[0]) Message_out(MESSAGE_ERROR, "Version not found in database.\n");
    return buf;
}

int Dbu_set_dbversion(const char *text)
{
    return dbu_set_control(1, text);
}

const char *Dbu_get_dbpath(void)
{
    static char buf[256];
    buf[0] = 0;
    if (!dbu_get_control(2, buf, sizeof buf)) buf[0] = 0;
    return buf;
}

int Dbu_set_dbpath(const char *text)
{
    return dbu_set_control(2, text);
}

const char *Dbu_get_schema_version(void)
{
    static char buf[256];
    buf[0] = 0;
    if (!dbu_get_control(3, buf, sizeof buf)) buf[0] = 0;
    return buf;
}

int Dbu_set_schema_version(const char *text)
{
    return dbu_set_control(3, text);
}

/* ---- verbosity and the writer -------------------------------------------------------- */

void Dbu_set_verbosity(int flag)
{
    verbose = flag;
}

int Dbu_get_verbosity(void)
{
    return verbose;
}

void Dbu_message_out(const char *text, int type)
{
    static int debug = -1;
    if (debug < 0) debug = Env_Get("VOG_DEBUG") != nullptr;
    if (!text) text = "";
    switch (type) {
    case MESSAGE_DEBUG:
        if (debug) std::fputs(text, stderr);
        break;
    case MESSAGE_INFO:
    case MESSAGE_CONTINUE:
        std::fputs(text, stderr);
        break;
    case MESSAGE_WARNING:
        std::fputs("WARNING:  ", stderr);
        std::fputs(text, stderr);
        break;
    case MESSAGE_ERROR:
        std::fputs("ERROR:  ", stderr);
        std::fputs(text, stderr);
        break;
    case MESSAGE_FATAL:
        std::fputs("FATAL ERROR:  ", stderr);
        std::fputs(text, stderr);
        break;
    default:
        std::fprintf(stderr, "Unknown message type = %d.\n", type);
        std::fputs(text, stderr);
        break;
    }
}
