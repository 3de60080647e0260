/*
 * vogdb_loaddrv - runs the load driver by hand and for tests:
 *
 *   vogdb_loaddrv DBPATH SERVER DUMP [--compressed]
 *   vogdb_loaddrv -h|--help     what each argument means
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

static void help()
{
    std::printf(
        "usage: vogdb_loaddrv DBPATH SERVER DUMP [--compressed]\n"
        "\n"
        "The load driver: runs the installation's loader (VOG_HOME/bin/dbutil/vogdb_load_ora)\n"
        "on DUMP, then creates every index the loader leaves out.\n"
        "\n"
        "  DBPATH        a database path: only its last component counts, and names the\n"
        "                repository schema (/any/dir/myrepo loads into myrepo)\n"
        "  SERVER        the server part of the database name (myrepo@SERVER), the\n"
        "                database of the client environment (ORACLE_SID)\n"
        "  DUMP          the dump file, or \"stdin\" for this program's standard input\n"
        "  --compressed  DUMP is compressed: it goes through VOG_HOME/bin/util/vog_unzip\n"
        "  -h, --help    this text\n"
        "\n"
        "It says \"Loading database.\", then the loader's messages come; its further steps\n"
        "(the command line, the index creation) are told only with VOG_DEBUG set, so a load\n"
        "that succeeds ends with the loader's last line and exit status 0, the indexes made.\n"
        "Credentials: VOG_ORA_USER and\n"
        "VOG_ORA_PASSWD, else prompted for on standard input (with DUMP \"stdin\", the answer\n"
        "lines come first, in front of the dump).  Exit status 0 loaded, 1 failed, 2 usage.\n");
}

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        help();
        return 0;
    }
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
