/*
 * update_main.cpp - the schema-update program: its command line, the
 * database name (given, or read from a database path), the connection and
 * current schema, then the in-place upgrade or the attribute refresh, the
 * close and the completion line.
 *
 * The program keeps the default message writer: information on standard
 * output, warnings and errors on standard error, both flushed after every
 * message.  Every failure ends with exit status 1; after a failed upgrade
 * or refresh the connection is left to the end of the process, and what
 * the steps committed stays.
 */
#include <string.h>

#include <string>

#include "db_table.h"
#include "dbu_util.h"
#include "dundb.h"
#include "message.h"
#include "update_main.h"
#include "vogdb_update.h"

namespace {

void usage(const char *prog)
{
    Message_out(MESSAGE_ERROR, "usage: %s <database_name|database_path> [-a]\n",
                prog != nullptr ? prog : "vogdb_update_ora");
}

/* A database path holds a directory separator of either kind. */
bool is_database_path(const char *arg)
{
    return strchr(arg, '\\') != nullptr || strchr(arg, '/') != nullptr;
}

/* The name must fit the program's buffer and name a schema and a server. */
bool valid_database_name(const char *name)
{
    size_t len = strlen(name);
    return len > 0 && len <= UPDATE_DBNAME_MAX && strchr(name, '@') != nullptr;
}

void refuse_name(const char *name)
{
    Message_out(MESSAGE_ERROR,
                "Database name '%s' is not supported: it must be <schema>@<server> of at most "
                "%d characters.\n",
                name, UPDATE_DBNAME_MAX);
}

} // namespace

int update_main(int argc, char **argv)
{
    const char *prog = argc > 0 ? argv[0] : nullptr;
    if (argc < 2 || argc > 3 || (argc == 3 && argv[2][0] != '-')) {
        usage(prog);
        return 1;
    }
    const bool refresh = argc == 3;
    const char *arg = argv[1];

    char dbname[UPDATE_DBNAME_MAX + 1];
    if (is_database_path(arg)) {
        if (Dundbut_database_name(arg, dbname, sizeof dbname) == nullptr) {
            Message_out(MESSAGE_ERROR, "Could not determine the database name from the path %s.\n",
                        arg);
            return 1;
        }
        if (!valid_database_name(dbname)) {
            refuse_name(dbname);
            return 1;
        }
    } else {
        if (!valid_database_name(arg)) {
            refuse_name(arg);
            return 1;
        }
        strcpy(dbname, arg);
    }

    Dbu_check_home();
    Dbu_get_user_password(nullptr, nullptr, 8);
    Dbu_register_user_password(Dbu_get_user_password);
    if (!Dbu_dbaopen()) {
        Message_out(MESSAGE_ERROR, "Could not connect to Oracle database, terminating\n");
        return 1;
    }

    std::string schema(dbname, strcspn(dbname, "@"));
    if (!Dbu_set_current_schema(schema.c_str(), nullptr)) {
        Message_out(MESSAGE_ERROR, "Failed to set current_schema to %s.\n", schema.c_str());
        return 1;
    }

    if (refresh) {
        if (!update_attr())
            return 1;
        if (!Dbu_close())
            return 1;
        Message_out(MESSAGE_INFO, "Database attribute update completed successfully.\n");
        return 0;
    }

    if (!db_update(dbname))
        return 1;
    if (!Dbu_close())
        return 1;
    Message_out(MESSAGE_INFO, "Database schema update completed successfully.\n");
    return 0;
}
