/*
 * vogdb_mkrepo - makes an empty repository of the current schema version:
 *
 *   vogdb_mkrepo <dbname> [--release R] [--schema S] [--replace] [--all-indexes]
 *   vogdb_mkrepo -h|--help      what each argument means
 *
 * Creates the repository schema named by the part of <dbname> before "@"
 * (a plain identifier), the eight catalogue tables with their sequences and
 * grants, the three identifier indexes attrib_id, bsite_id and cv_id (every
 * catalogue index with --all-indexes), and control rows 1 and 3 (release R,
 * default "6.2", and schema version S, default "0114"): the state into which
 * the loader loads.  An existing schema is refused unless --replace is
 * given, which drops it first.
 *
 * It connects like the repository programs: credentials from VOG_ORA_USER
 * and VOG_ORA_PASSWD (or prompted for), the database the client environment
 * selects.  Exit status 0 on success, 1 on failure, 2 for a usage error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Env.h"
#include "db_index.h"
#include "db_table.h"
#include "dbu_util.h"
#include "indexm.h"
#include "message.h"
#include "oraclient.h"
#include "prodadm.h"
#include "tablem.h"

static void usage(void)
{
    fprintf(stderr, "usage: vogdb_mkrepo <dbname> [--release R] [--schema S] [--replace] "
                    "[--all-indexes]\n");
}

static void help(void)
{
    printf("usage: vogdb_mkrepo <dbname> [--release R] [--schema S] [--replace] [--all-indexes]\n"
           "\n"
           "Makes an empty repository, the state into which vogdb_load_ora loads: the schema,\n"
           "the eight catalogue tables of the current shape with their sequences and grants,\n"
           "the identifier indexes attrib_id, bsite_id and cv_id, and control rows 1 and 3.\n"
           "\n"
           "  <dbname>       <schema>@<server>: the schema to make (a plain identifier: a\n"
           "                 letter, then letters, digits, _, $, #; at most 30 characters);\n"
           "                 the server is the database of the client environment (ORACLE_SID)\n"
           "  --release R    the release version stored in control row 1 (default 6.2)\n"
           "  --schema S     the schema version stored in control row 3 (default 0114); an\n"
           "                 older one makes a repository that vogdb_update_ora upgrades\n"
           "  --replace      drop an existing schema of that name first, with everything in\n"
           "                 it (without it an existing schema is refused); the way to start\n"
           "                 again after a failed load\n"
           "  --all-indexes  every catalogue index, not only the identifier indexes (the\n"
           "                 shape of a repository in use, as vogdb_update_ora expects it)\n"
           "  -h, --help     this text\n"
           "\n"
           "Credentials: VOG_ORA_USER and VOG_ORA_PASSWD, else prompted for on standard input.\n"
           "Exit status 0 made, 1 failed, 2 usage.\n");
}

/* A release or schema-version text: one line of at most 255 characters (a
 * control row holds 255; the value travels as a host variable). */
static int plain_text(const char *s)
{
    if (s == nullptr || *s == '\0' || strlen(s) > 255)
        return 0;
    for (const char *p = s; *p; p++)
        if ((unsigned char)*p < 0x20)
            return 0;
    return 1;
}

/* 1 when the schema exists (the session can be switched to it), 0 when it
 * does not, -1 on another failure (reported). */
static int schema_exists(const std::string &schema)
{
    int code = 0;
    if (Dbu_set_current_schema(schema.c_str(), &code))
        return 1;
    if (code == -1435 || code == -1918)
        return 0;
    Message_out(MESSAGE_ERROR, "Cannot look up schema %s (%d).\n", schema.c_str(), code);
    return -1;
}

static int finish(int status)
{
    if (Dbu_is_open())
        Dbu_close();
    return status;
}

int main(int argc, char **argv)
{
    const char *dbname = nullptr;
    const char *release = "6.2";
    const char *schema_version = "0114";
    int replace = 0, all_indexes = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            help();
            return 0;
        }
        if (strcmp(argv[i], "--release") == 0 && i + 1 < argc)
            release = argv[++i];
        else if (strcmp(argv[i], "--schema") == 0 && i + 1 < argc)
            schema_version = argv[++i];
        else if (strcmp(argv[i], "--replace") == 0)
            replace = 1;
        else if (strcmp(argv[i], "--all-indexes") == 0)
            all_indexes = 1;
        else if (argv[i][0] != '-' && dbname == nullptr)
            dbname = argv[i];
        else {
            usage();
            return 2;
        }
    }
    if (dbname == nullptr) {
        usage();
        return 2;
    }
    std::string schema = dbname;
    size_t at = schema.find('@');
    if (at != std::string::npos)
        schema.resize(at);
    if (!Dbtbl_is_identifier(schema.c_str())) {
        fprintf(stderr, "vogdb_mkrepo: '%s' is not a plain schema name\n", schema.c_str());
        return 2;
    }
    if (!plain_text(release) || !plain_text(schema_version)) {
        fprintf(stderr, "vogdb_mkrepo: illegal release or schema version\n");
        return 2;
    }

    Dbu_get_user_password(nullptr, nullptr, 8);
    Dbu_register_user_password(Dbu_get_user_password);
    if (!Dbu_dbaopen())
        return finish(1);

    int exists = schema_exists(schema);
    if (exists < 0)
        return finish(1);
    if (exists && !replace) {
        Message_out(MESSAGE_ERROR, "Schema %s exists already (use --replace).\n", schema.c_str());
        return finish(1);
    }
    /* The schema itself: the server's own statements (the repository's
     * Oracle dialect has no schema without a user). */
    if (exists && !Dbu_exec(("drop schema " + schema + " cascade").c_str()))
        return finish(1);
    if (!Dbu_exec(("create schema " + schema).c_str()))
        return finish(1);
    /* The administrator user reaches the schema, and its objects through
     * the grants of every table and sequence. */
    std::string admin = prodadm_GetAdminUser();
    if (!Dbu_exec(("grant usage on schema " + schema + " to " + admin).c_str()))
        return finish(1);
    if (!Dbu_set_current_schema(schema.c_str(), nullptr))
        return finish(1);

    if (!Create_table_all())
        return finish(1);
    if (!(all_indexes ? Create_index_all() : Create_oracle_index_all(1)))
        return finish(1);

    int tx = Dbu_start();
    if (!tx)
        return finish(1);
    if (!Dbu_set_dbversion(release) || !Dbu_set_schema_version(schema_version)) {
        Dbu_cancel(tx);
        return finish(1);
    }
    if (!Dbu_commit(tx))
        return finish(1);

    Message_out(MESSAGE_INFO, "Repository %s created (release %s, schema %s).\n", schema.c_str(),
                release, schema_version);
    if (!Dbu_close())
        return 1;
    return 0;
}
