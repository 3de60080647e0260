/*
 * inload_tail.cpp - the end of a load: the dump's schema number against
 * the installation's, the upgrade after the load when they differ, the
 * release versions when they are equal, the close, the note for dumps
 * written on Windows NT and the exit status.
 *
 * The close commits what the load and the upgrade left uncommitted, the
 * release and schema stamps of the upgrade among it, so a failed close is
 * a failed load.
 */
#include <string.h>

#include "dbu_util.h"
#include "inload.h"
#include "message.h"
#include "prod.h"
#include "vogdb_update.h"

namespace {

/* The two release texts differ within their first five characters (a text
 * that ends earlier differs from a longer one). */
bool releases_differ(const char *a, const char *b)
{
    return strncmp(a, b, 5) != 0;
}

} // namespace

int inload_tail(const char *dbname, const InloadDump *dump)
{
    const char *inst_schema = dump->vog_schema_version != nullptr
                                  ? dump->vog_schema_version
                                  : prod_GetVersion(PROD_VERSION_SCHEMA);
    const int dump_number = inload_schema_number(dump->schema_version);
    const int inst_number = inload_schema_number(inst_schema);

    if (dump_number != inst_number) {
        /* the upgrade starts from the schema version stored in control row 3 */
        Dbu_set_schema_version(dump->schema_version);
        if (!db_update_after_load(dbname))
            return 1;
    } else {
        const char *db = dump->dbversion != nullptr ? dump->dbversion : "";
        Message_out(MESSAGE_INFO, "dbversion: %s  dump file version: %s.\n", db, dump->version);
        if (releases_differ(db, dump->version))
            Message_out(MESSAGE_INFO,
                        "Note: You must run 'vogdb upgrade' on this database before using it.\n");
    }

    int status = 0;
    if (!Dbu_close()) {
        Message_out(MESSAGE_ERROR, "Failed to close database %s \n", dbname);
        status = 1;
    }

    if (strcmp(dump->platform, "WINDOWS_NT") == 0) {
        Message_out(MESSAGE_WARNING, "it's a %s dump file.\n", "WINDOWS_NT");
        Message_out(MESSAGE_INFO, "         your ascii files will contain PC ascii format.\n");
    }
    return status;
}
