/*
 * inload.cpp - main flow of the dump loader vogdb_load_ora ("inload"):
 * the command line and table selection, the credentials and connection,
 * the switch to the repository's schema, the release check and the dump
 * header, the acceleration-key sections, the order of the table loaders,
 * the schema stamp and the sequence moves.  The end of the load is
 * inload_tail, the upgrade engine's (src/upgrades/inload_tail.cpp).
 *
 * Every message goes through the message channel to standard error
 * (Dbu_message_out).  A failure prints its message and gives exit status 1;
 * what was committed before stays in the database.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "db_table.h"
#include "dbi_acckeys.h"
#include "dbu_dump.h"
#include "dbu_util.h"
#include "inload_int.h"
#include "message.h"
#include "prod.h"

/* ---- loader state --------------------------------------------------------- */

char dmpversion[INLOAD_HEADER_SIZE];
char dmpplatform[INLOAD_HEADER_SIZE];
char dmp_schema_version[INLOAD_HEADER_SIZE];
const char *dbversion = "";
int bind_create_time_exists = 1;
int bind_sync_time_exists = 1;
int bind_wa_time_exists = 1;
int Product_and_element_exist = 0;
int load_table[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
char inload_dbname[INLOAD_DBNAME_MAX + 1];
const char *inload_vog_schema_version = "";

/* Product title in the loading line. */
static const char inload_product_title[] = "Qor Palimund Tessary";

/* Items of the acceleration-key sections are read with this limit. */
#define INLOAD_ACC_ITEM_LIMIT 500

int inload_schema_number(const char *text)
{
    if (text == nullptr || text[0] != '0')
        return -1;
    long n = 0;
    for (const char *p = text; isdigit((unsigned char)*p); p++) {
        n = n * 10 + (*p - '0');
        if (n > 1000000000L)    /* far beyond any schema version */
            return -1;
    }
    return (int)n;
}

void usage_error(void)
{
    Message_out(MESSAGE_ERROR, "usage: inload <dbname> [ -{t|x} <tabname> ]\n");
}

int parse_options(const char *option, const char *table)
{
    static const char *const names[] = {
        nullptr, "attrib", "bind", "bsite", "compver", "control", "relate", "release"};
    int value;

    for (int i = 0; i < 9; i++)
        load_table[i] = 1;
    if (option == nullptr)
        return 1;
    if (strcmp(option, "-t") == 0) {
        for (int i = 0; i < 9; i++)
            load_table[i] = 0;
        value = 1;
    } else if (strcmp(option, "-x") == 0) {
        value = 0;
    } else {
        usage_error();
        return 0;
    }
    if (table == nullptr) {
        usage_error();
        return 0;
    }
    for (int id = 1; id <= 7; id++) {
        if (strcmp(table, names[id]) == 0) {
            load_table[id] = value;
            return 1;
        }
    }
    Message_out(MESSAGE_ERROR, "Table %s does not exist!\n\n", table);
    return 0;
}

/* Copies a header value into one of the loader's 257-byte texts. */
static void copy_header(char *dst, const char *value)
{
    snprintf(dst, INLOAD_HEADER_SIZE, "%s", value);
}

static int begins_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void version_compatibility(void)
{
    dbversion = Dbu_get_dbversion_d();
    if (strcmp(dbversion, "3.1") == 0 || strcmp(dbversion, "4.0") == 0 ||
        strcmp(dbversion, "4.0.1") == 0) {
        Message_out(MESSAGE_ERROR, "Cannot load into version %s db, terminating\n", dbversion);
        exit(1);
    }

    const char *v = getversion();
    if (v == nullptr) {
        Message_out(MESSAGE_ERROR, "Database dump file is missing the required version field.\n");
        exit(1);
    }
    copy_header(dmpversion, v);

    bind_create_time_exists = 1;
    bind_sync_time_exists = 1;
    bind_wa_time_exists = 1;
    Product_and_element_exist = 0;
    if (strcmp(dmpversion, "4.0") == 0 || strcmp(dmpversion, "4.0.1") == 0) {
        bind_create_time_exists = 0;
        bind_sync_time_exists = 0;
    }
    static const char *const old_releases[] = {"4.0", "4.0.1", "4.1", "4.2", "4.2.1", "4.3", "4.4"};
    int old = 0;
    for (const char *r : old_releases)
        if (begins_with(dmpversion, r))
            old = 1;
    if (old) {
        bind_wa_time_exists = 0;
        Product_and_element_exist = 1;
    } else if (begins_with(dmpversion, "4.5")) {
        Product_and_element_exist = 1;
    }

    const char *p = getplatform();
    if (p != nullptr)
        copy_header(dmpplatform, p);
    else
        copy_header(dmpplatform, strcmp(dmpversion, "4.3") == 0 ? "WINDOWS_NT" : "UNIX");

    const char *s = getschemaversion();
    copy_header(dmp_schema_version, s != nullptr ? s : dmpversion);

    Message_out(MESSAGE_INFO, "loading %s dump file version %s platform %s ...\n",
                inload_product_title, dmpversion, dmpplatform);
}

/* Restores the acceleration-key configuration from the dump's two sections. */
static void load_acc_key_sections(void)
{
    char item[INLOAD_ACC_ITEM_LIMIT + 1];

    get_section_start("DEFAULT ACC_KEYS");
    for (int i = 0; get_next_section_item(item, INLOAD_ACC_ITEM_LIMIT, sizeof item) == 1; i++) {
        if (!Dbu_set_builtin_acc_attr(i, item)) {
            Message_out(MESSAGE_ERROR, "Can not set default acc keys %s at %d.\n", item, i);
            exit(1);
        }
    }

    get_section_start("CUSTOM ACC_KEYS");
    if (!Dbu_remove_all_custom_acc_attrs()) {
        Message_out(MESSAGE_ERROR, "Failed to remove custom acc keys.\n");
        exit(1);
    }
    while (get_next_section_item(item, INLOAD_ACC_ITEM_LIMIT, sizeof item) == 1) {
        if (!Dbu_add_custom_acc_attr(item)) {
            Message_out(MESSAGE_ERROR, "Failed to set custom acc keys: %s.\n", item);
            exit(1);
        }
    }
}

int inload_main(int argc, char **argv)
{
    Message_register_out(Dbu_message_out);

    if (argc != 2 && argc != 4) {
        usage_error();
        return 1;
    }
    if (!parse_options(argc == 4 ? argv[2] : nullptr, argc == 4 ? argv[3] : nullptr))
        return 1;

    /* The name is schema "@" server, at most 32 characters; anything else
     * is refused before a connection is made. */
    const char *name = argv[1];
    if (strlen(name) > INLOAD_DBNAME_MAX || strchr(name, '@') == nullptr) {
        Message_out(MESSAGE_ERROR,
                    "Database name %s is not supported: it must be <schema>@<server> "
                    "of at most %d characters.\n", name, INLOAD_DBNAME_MAX);
        return 1;
    }
    snprintf(inload_dbname, sizeof inload_dbname, "%s", name);

    Dbu_check_home();
    Dbu_get_user_password(nullptr, nullptr, 8);
    Dbu_register_user_password(Dbu_get_user_password);
    if (!Dbu_dbaopen()) {
        Message_out(MESSAGE_ERROR, "Could not connect to Oracle database, terminating\n");
        return 1;
    }

    char schema[INLOAD_DBNAME_MAX + 1];
    snprintf(schema, sizeof schema, "%s", inload_dbname);
    *strchr(schema, '@') = '\0';
    /* Only a plain identifier reaches the statement's text. */
    if (!Dbu_set_current_schema(schema, nullptr)) {
        Message_out(MESSAGE_ERROR, "Failed to set current_schema to %s.\n", schema);
        return 1;
    }

    version_compatibility();

    Dbu_remove_builtin_acc_attrs();
    int sn = inload_schema_number(dmp_schema_version);
    if (sn >= 112)
        load_acc_key_sections();

    load_attrib(Dbtbl_name(DBTBL_ATTRIB));
    load_bind();
    load_bsite();
    load_compver();
    load_control();
    if (Product_and_element_exist) {
        load_element();
        load_product();
    }
    load_relate();
    if (sn >= 102)
        load_misc(Dbtbl_name(DBTBL_RELEASE));
    if (sn >= 105)
        load_acckeys();

    inload_vog_schema_version = prod_GetVersion(1);

    /* A load whose stamp or sequence moves failed is not a complete load:
     * the next identifiers drawn would collide with the loaded ones. */
    if (!Dbu_set_schema_version(dmp_schema_version)) {
        Message_out(MESSAGE_ERROR, "Failed to set the schema version %s, terminating\n",
                    dmp_schema_version);
        return 1;
    }
    if (!Dbtbl_set_next_id_all()) {
        Message_out(MESSAGE_ERROR,
                    "Failed to move the identifier sequences past the loaded identifiers, "
                    "terminating\n");
        return 1;
    }

    const InloadDump dump{dmpversion, dmpplatform, dmp_schema_version, dbversion, inload_vog_schema_version};
    return inload_tail(inload_dbname, &dump);
}
