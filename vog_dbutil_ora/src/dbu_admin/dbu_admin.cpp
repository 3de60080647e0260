/*
 * dbu_admin.cpp - the repository administrator login: opening the one
 * connection as vog_root for a database, setting that user's password,
 * checking whether a repository is in use, locking its tables, and the
 * keyless encoding of a text.
 *
 * Passwords never reach a message; every buffer that held one is wiped
 * before it goes.  Only a plain Oracle identifier is put into the
 * current-schema statement, and a password goes into ALTER USER only
 * double-quoted and without a double quote of its own.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "Crypt.h"
#include "Env.h"
#include "db_table.h"
#include "dbu_admin.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "prod.h"
#include "prodadm.h"

namespace {

const int PASSWORD_SIZE = 1025;

void wipe(void *p, size_t n)
{
    volatile unsigned char *q = static_cast<volatile unsigned char *>(p);
    while (n--) *q++ = 0;
}

/* The schema part of a database name: before the first "@", else all. */
std::string schema_of(const char *name)
{
    std::string s = name;
    size_t at = s.find('@');
    return at == std::string::npos ? s : s.substr(0, at);
}

/* Longest password that fits the connect text with the administrator. */
int password_max()
{
    return DBU_CONNECT_TEXT_MAX - (int)std::strlen(prodadm_GetAdminUser()) - 1;
}

} // namespace

int dbu_open_imp(const char *name, int mode, int quiet)
{
    if (!name) return 0;
    std::string schema = schema_of(name);
    if (!Dbtbl_is_identifier(schema.c_str())) {
        /* refused before any statement runs, like a failed statement */
        if (!quiet) Message_out(MESSAGE_ERROR, "The schema %s is not a plain Oracle identifier.\n", schema.c_str());
        return 0;
    }

    char charset[1025], nls[1025];
    Dbu_setup_nls(charset, nls, sizeof charset);
    if (!charset[0]) return 0;

    const char *authent = prod_GetDBMSAuthent();
    Message_out(MESSAGE_DEBUG, "DBMS Authentication: %s\n", authent ? authent : "");
    char connect_text[DBU_CONNECT_TEXT_MAX + 1] = "/";
    if (authent && strcasecmp(authent, "database") == 0) {
        char password[PASSWORD_SIZE];
        if (prodadm_GetUnixAdminUserInfo(password, sizeof password) != 0) {
            wipe(password, sizeof password);
            Message_out(MESSAGE_ERROR, "Could not get the admin user password information.\n");
            return 0;
        }
        size_t n = std::strlen(prodadm_GetAdminUser()) + 1 + std::strlen(password);
        if (n > DBU_CONNECT_TEXT_MAX) {
            wipe(password, sizeof password);
            Message_out(MESSAGE_ERROR, "The stored password of %s is longer than %d characters.\n",
                        prodadm_GetAdminUser(), password_max());
            return 0;
        }
        std::snprintf(connect_text, sizeof connect_text, "%s/%s", prodadm_GetAdminUser(), password);
        wipe(password, sizeof password);
    }

    if (mode != 0 && mode != 1) {
        wipe(connect_text, sizeof connect_text);
        if (!quiet) Message_out(MESSAGE_ERROR, "unknown mode %d in function %s\n", mode, "dbu_open");
        return 0;
    }

    int rc = ora_connect(connect_text);
    wipe(connect_text, sizeof connect_text);
    if (rc < 0) {
        if (!quiet) Dbu_sqlerr("dbu_open");
        return 0;
    }

    char dbcs[256] = "";
    if (!Dbu_query_charset(dbcs, sizeof dbcs)) return 0;
    if (strcasecmp(dbcs, charset) != 0) {
        Message_out(MESSAGE_ERROR, "NLS_CHARACTERSET %s is different from client's NLS_LANG %s\n", dbcs, nls);
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "NLS_CHARACTERSET:  %s\n", dbcs);

    int code = 0;
    int ok = Dbu_set_current_schema(schema.c_str(), quiet ? &code : nullptr);
    dbu_is_db_open = 1;
    if (!ok) {
        Dbu_close();
        return 0;
    }
    Env_Set("VOG_DBNAME", schema.c_str());
    return 1;
}

int Dbu_open(const char *name, int mode)
{
    return dbu_open_imp(name, mode, 0);
}

int Dbu_open_quietly(const char *name, int mode)
{
    return dbu_open_imp(name, mode, 1);
}

int Dbu_set_admin_password(void)
{
    const char *user = prodadm_GetAdminUser();
    Message_out(MESSAGE_INFO, "\nEnter the password of Oracle database user %s: ", user);
    char password[PASSWORD_SIZE];
    if (Dbu_read_password(password, sizeof password) == 2) {
        Message_out(MESSAGE_ERROR, "Could not set the password: it is longer than %d characters.\n", password_max());
        return 0;
    }
    size_t len = std::strlen(password);
    if (len == 0) {
        Message_out(MESSAGE_ERROR, "Could not set empty password.\n");
        return 0;
    }
    if (std::strchr(password, '"')) {
        wipe(password, sizeof password);
        Message_out(MESSAGE_ERROR, "Could not set the password: it must not hold a double quote.\n");
        return 0;
    }
    if ((int)len > password_max()) {
        wipe(password, sizeof password);
        Message_out(MESSAGE_ERROR, "Could not set the password: it is longer than %d characters.\n", password_max());
        return 0;
    }

    /* the record it replaces, stored back when the database refuses */
    char previous[PASSWORD_SIZE];
    bool had_previous = prodadm_GetUnixAdminUserInfo(previous, sizeof previous) == 0;
    if (!prodadm_SaveUnixAdminUserInfo(password)) {
        wipe(password, sizeof password);
        wipe(previous, sizeof previous);
        Message_out(MESSAGE_ERROR, "Could not save the admin user password information.\n");
        return 0;
    }

    std::string stmt = std::string("alter user ") + user + " identified by \"" + password + "\"";
    wipe(password, sizeof password);
    int rc = ora_exec_immediate(stmt.c_str());
    wipe(&stmt[0], stmt.size());
    int result = 1;
    if (rc < 0) {
        Dbu_sqlerr("dbu_set_admin_password");
        bool restored = had_previous ? prodadm_SaveUnixAdminUserInfo(previous) != 0
                                     : prodadm_ClearUnixAdminUserInfo() != 0;
        if (!restored)
            Message_out(MESSAGE_ERROR, "Could not restore the previous admin user password information.\n");
        result = 0;
    }
    wipe(previous, sizeof previous);
    return result;
}

int Dbu_active(const char *name)
{
    if (!name) return 3;
    if (Dbu_is_open()) return 1;
    if (!Dbu_open(name, 0)) {
        Message_out(MESSAGE_ERROR, "Cannot open database %s\n", name);
        return 3;
    }
    char schema[33];
    std::snprintf(schema, sizeof schema, "%s", schema_of(name).c_str());
    for (char *p = schema; *p; p++) *p = (char)std::toupper((unsigned char)*p);
    int32_t count = 0;
    OraHv hv[2] = {ora_int(&count), ora_cstr(schema)};
    int rc = ora_exec("select count(sid) into :b0  from V$SESSION where ((schemaname=:b1 and type='USER') and "
                      "program not like 'sqlplus%')",
                      hv, 2);
    if (rc != 0) {
        Dbu_sqlerr("dbu_active");
        return 3;
    }
    if (!Dbu_close()) Message_out(MESSAGE_ERROR, "Cannot close database.\n");
    return count < 2 ? 2 : 1;
}

int Dbu_lock(const char *name)
{
    static const char *const tables[] = {"attrib", "bind", "bsite", "compver", "control", "relate"};
    Message_out(MESSAGE_INFO, "opening database %s...\n", name ? name : "");
    if (!Dbu_open(name, 0)) {
        Message_out(MESSAGE_ERROR, "Failed to select database %s, aborting\n", name ? name : "");
        return -1;
    }
    Dbu_set_lock_mode(0);
    const char *version = Dbu_get_dbversion();
    if (!version || !*version) {
        Message_out(MESSAGE_ERROR, "Failed to identify a version number for database %s\n", name);
        return -1;
    }
    int level = Dbu_start();
    if (sqlca.sqlcode < 0) {
        Dbu_sqlerr("begin work");
        return -1;
    }
    Message_out(MESSAGE_DEBUG, "locking tables...\n");
    for (const char *t : tables) {
        std::string stmt = std::string("lock table ") + t + " in share mode";
        if (ora_exec(stmt.c_str(), nullptr, 0) < 0) {
            Dbu_sqlerr(("lock " + std::string(t)).c_str());
            Dbu_unlock(level);
            return -1;
        }
        Message_out(MESSAGE_DEBUG, "locked %s\n", t);
    }
    Message_out(MESSAGE_INFO, "locked database %s\n", name);
    return level;
}

int Dbu_unlock(int level)
{
    Message_out(MESSAGE_DEBUG, "unlocking tables...\n");
    if (!Dbu_cancel(level)) return 0;
    Message_out(MESSAGE_INFO, "unlocked database.\n");
    return 1;
}

int Dundbut_lock(const char *name)
{
    return Dbu_lock(name);
}

int Dundbut_unlock(int level)
{
    return Dbu_unlock(level);
}

int Dundbut_lock_message(int value)
{
    return value;
}

int Dbu_encrypt_info(char *out, int size, const char *text)
{
    if (size <= 0) {
        Message_out(MESSAGE_ERROR, "Failed to allocate %d bytes memory.\n", size);
        return 0;
    }
    char *scratch = static_cast<char *>(std::calloc((size_t)size, 1));
    if (!scratch) {
        Message_out(MESSAGE_ERROR, "Failed to allocate %d bytes memory.\n", size);
        return 0;
    }
    int result = 0;
    Crypt_conf_t *conf = Crypt_get_conf(1);
    if (!conf) {
        Message_out(MESSAGE_ERROR, "Failed on crypt_get_conf()\n");
    } else {
        long n = (long)std::strlen(text ? text : "") + 1;
        int length = (int)n;
        /* the text goes into the scratch buffer only when its encoding fits */
        bool encoded = 2 * n <= size;
        if (encoded) {
            std::memcpy(scratch, text ? text : "", (size_t)n);
            encoded = Crypt_encrypt(conf, scratch, &length, size) != 0;
        }
        Crypt_free_conf(conf);
        if (!encoded) {
            Message_out(MESSAGE_ERROR, "Failed on crypt_encrypt()\n");
        } else if (length + 1 > size) {
            Message_out(MESSAGE_ERROR, "Encrypt: Buffer to small %d -> %d!\n", size, length);
        } else {
            std::memcpy(out, scratch, (size_t)length);
            out[length] = '\0';
            result = 1;
        }
    }
    wipe(scratch, (size_t)size);
    std::free(scratch);
    return result;
}
