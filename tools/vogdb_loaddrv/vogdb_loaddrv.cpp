/*
 * vogdb_loaddrv - runs the load driver by hand and for tests:
 *
 *   vogdb_loaddrv DBPATH SERVER DUMP [--compressed]
 *
 * loads DUMP (a file, or "stdin") into the schema named by the last
 * component of DBPATH on SERVER with the installation's loader (with
 * --compressed once vog_unzip has decompressed and verified all of it),
 * then creates the indexes the loader leaves out.  The credentials come from VOG_ORA_USER and VOG_ORA_PASSWD, else
 * from the prompt on standard input (in front of the dump when DUMP is
 * "stdin").  Messages go to standard error, debug ones only with
 * VOG_DEBUG.  Exit status 0 loaded, 1 failed, 2 usage.
 */
#include <cstdio>
#include <cstring>

#include "dbu_load.h"
#include "dbu_util.h"
#include "message.h"

int main(int argc, char **argv)
{
    bool compressed = argc == 5 && std::strcmp(argv[4], "--compressed") == 0;
    if (argc != 4 && !compressed) {
        std::fprintf(stderr, "usage: vogdb_loaddrv DBPATH SERVER DUMP [--compressed]\n");
        return 2;
    }
    /* the answer lines come in front of a dump on standard input: read
     * them without read-ahead, so the loader gets every byte after them */
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    Message_register_out(Dbu_message_out);
    Dbu_get_user_password(nullptr, nullptr, 8);
    Dbu_register_user_password(Dbu_get_user_password);
    return Dundbut_load(argv[1], argv[2], argv[3], compressed ? 1 : 0) ? 0 : 1;
}
