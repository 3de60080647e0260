/*
 * inload_tail.cpp - the end of a load: compares the dump's schema number
 * with the installation's, reports both release versions, closes the
 * connection and gives the exit status.
 *
 * This version does not upgrade: it ends every load as a load whose schema
 * numbers are equal ends.
 */
#include <string.h>

#include "dbu_util.h"
#include "inload.h"
#include "message.h"

int inload_tail(void)
{
    const char *db = dbversion ? dbversion : "";

    Message_out(MESSAGE_INFO, "dbversion: %s  dump file version: %s.\n", db, dmpversion);
    if (strncmp(db, dmpversion, 5) != 0)
        Message_out(MESSAGE_INFO,
                    "Note: You must run 'vogdb upgrade' on this database before using it.\n");

    if (!Dbu_close())
        Message_out(MESSAGE_ERROR, "Failed to close database %s \n", inload_dbname);

    if (strcmp(dmpplatform, "WINDOWS_NT") == 0) {
        Message_out(MESSAGE_WARNING, "it's a %s dump file.\n", "WINDOWS_NT");
        Message_out(MESSAGE_INFO, "         your ascii files will contain PC ascii format.\n");
    }
    return 0;
}
