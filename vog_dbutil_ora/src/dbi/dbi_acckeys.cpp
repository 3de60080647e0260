/*
 * dbi_acckeys.cpp - the acceleration-key configuration: the built-in and
 * custom acceleration attributes, kept in control rows 10-49 and 50-99 and
 * mirrored in memory once per process.
 *
 * Key number N of an attribute names the column acc_key_N of compver: the
 * built-in attribute i has key i, the custom attribute j has key
 * (last built-in index) + 1 + j.  A custom attribute whose key would have no
 * column is refused.
 */
#include "dbi_acckeys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dbu_util.h"
#include "message.h"
#include "sdl.h"

static const char *const SRC = "src/dbutil/dbu_util";

/* Broken invariants stop the process, naming this unit's source. */
#define acckeys_assert_fail(expr, line) Sdl_assert_fail(expr, SRC, line)

static const char *const dflt_builtin[] = {
    "member_status", "created_in",   "local_to",           "modifiable_in",       "platform",
    "completed_in",  "crstatus",     "automatic_task_key", "case_preserved_name", nullptr,
};
#define NUM_DFLT_BUILTIN 9

static char *builtin_acc_attrs[DBU_MAX_BUILTIN_ACC_ATTRS];
static int max_builtin_acc_attrs = -1;
static char *custom_acc_attrs[DBU_MAX_CUSTOM_ACC_ATTRS];
static int total_custom_acc_attrs = 0;
static int acc_keys_init = 0;

const char *const *Dbu_get_dflt_builtin_acc_attrs(void)
{
    return dflt_builtin;
}

static void set_slot(char **slot, const char *name)
{
    char *copy = strdup(name ? name : "");
    if (copy == nullptr) {
        fprintf(stderr, "ERROR: out of memory\n");
        fflush(stderr);
        abort();
    }
    free(*slot);
    *slot = copy;
}

static void free_all(void)
{
    for (int i = 0; i < DBU_MAX_BUILTIN_ACC_ATTRS; i++) {
        free(builtin_acc_attrs[i]);
        builtin_acc_attrs[i] = nullptr;
    }
    for (int j = 0; j < DBU_MAX_CUSTOM_ACC_ATTRS; j++) {
        free(custom_acc_attrs[j]);
        custom_acc_attrs[j] = nullptr;
    }
    max_builtin_acc_attrs = -1;
    total_custom_acc_attrs = 0;
}

/* Schema number of control row 3: its digits when it begins with "0", else -1. */
static int schema_number(void)
{
    const char *v = Dbu_get_schema_version();
    if (v == nullptr || v[0] != '0')
        return -1;
    return atoi(v);
}

/* Reads rows first, first+1, ... (at most max rows) into slots until a row is
 * empty or cannot be read; the number read. */
static int read_rows(int first, int max, char **slots)
{
    int n = 0;
    char info[256];
    while (n < max) {
        info[0] = '\0';
        if (!dbu_get_control(first + n, info, sizeof info) || info[0] == '\0')
            break;
        set_slot(&slots[n], info);
        n++;
    }
    return n;
}

static void init_acc_attrs(void)
{
    if (acc_keys_init)
        return;
    free_all();
    if (schema_number() >= 112) {
        max_builtin_acc_attrs =
            read_rows(DBU_BUILTIN_ACC_ROW, DBU_MAX_BUILTIN_ACC_ATTRS, builtin_acc_attrs) - 1;
        total_custom_acc_attrs =
            read_rows(DBU_CUSTOM_ACC_ROW, DBU_MAX_CUSTOM_ACC_ATTRS, custom_acc_attrs);
    } else {
        for (int i = 0; i < NUM_DFLT_BUILTIN; i++)
            set_slot(&builtin_acc_attrs[i], dflt_builtin[i]);
        max_builtin_acc_attrs = NUM_DFLT_BUILTIN - 1;
    }
    acc_keys_init = 1;
}

void Dbu_reset_acc_attrs_cache(void)
{
    free_all();
    acc_keys_init = 0;
}

int Dbu_remove_builtin_acc_attrs(void)
{
    init_acc_attrs();
    for (int i = 0; i < DBU_MAX_BUILTIN_ACC_ATTRS; i++) {
        free(builtin_acc_attrs[i]);
        builtin_acc_attrs[i] = nullptr;
    }
    max_builtin_acc_attrs = -1;
    for (int i = 0; i < DBU_MAX_BUILTIN_ACC_ATTRS; i++)
        if (!dbu_delete_control(DBU_BUILTIN_ACC_ROW + i))
            return 0;
    return 1;
}

int Dbu_reset_builtin_acc_attrs(void)
{
    if (!Dbu_remove_builtin_acc_attrs())
        return 0;
    for (int i = 0; i < NUM_DFLT_BUILTIN; i++)
        if (!Dbu_set_builtin_acc_attr(i, dflt_builtin[i]))
            return 0;
    return 1;
}

int Dbu_set_builtin_acc_attr(int index, const char *name)
{
    init_acc_attrs();
    if (index < 0 || index >= DBU_MAX_BUILTIN_ACC_ATTRS) {
        Message_out(MESSAGE_ERROR, "Illegal default acc key index value %d.\n", index);
        return 0;
    }
    if (index > max_builtin_acc_attrs + 1) {
        Message_out(MESSAGE_ERROR,
                    "Missing default acc keys. Deafult acc keys must be set in order.\n");
        return 0;
    }
    if (!dbu_set_control(DBU_BUILTIN_ACC_ROW + index, name ? name : ""))
        return 0;
    set_slot(&builtin_acc_attrs[index], name);
    if (index > max_builtin_acc_attrs)
        max_builtin_acc_attrs = index;
    return 1;
}

int Dbu_add_custom_acc_attr(const char *name)
{
    init_acc_attrs();
    int key = max_builtin_acc_attrs + 1 + total_custom_acc_attrs;
    if (total_custom_acc_attrs >= DBU_MAX_CUSTOM_ACC_ATTRS || key >= DBU_NUM_ACC_KEY_COLUMNS) {
        Message_out(MESSAGE_ERROR, "No acc key left for attribute %s (%d keys in use).\n",
                    name ? name : "", key);
        return 0;
    }
    if (!dbu_set_control(DBU_CUSTOM_ACC_ROW + total_custom_acc_attrs, name ? name : ""))
        return 0;
    set_slot(&custom_acc_attrs[total_custom_acc_attrs], name);
    total_custom_acc_attrs++;
    return 1;
}

int Dbu_remove_all_custom_acc_attrs(void)
{
    init_acc_attrs();
    while (total_custom_acc_attrs > 0) {
        int j = total_custom_acc_attrs - 1;
        if (!dbu_delete_control(DBU_CUSTOM_ACC_ROW + j))
            return 0;
        free(custom_acc_attrs[j]);
        custom_acc_attrs[j] = nullptr;
        total_custom_acc_attrs--;
    }
    return 1;
}

int Dbu_get_acc_key_field(const char *name)
{
    init_acc_attrs();
    if (name == nullptr)
        return -1;
    for (int i = 0; i <= max_builtin_acc_attrs; i++)
        if (builtin_acc_attrs[i] && strcmp(builtin_acc_attrs[i], name) == 0)
            return i;
    for (int j = 0; j < total_custom_acc_attrs; j++)
        if (custom_acc_attrs[j] && strcmp(custom_acc_attrs[j], name) == 0)
            return max_builtin_acc_attrs + 1 + j;
    return -1;
}

int Dbu_get_max_builtin_acckeys(void)
{
    init_acc_attrs();
    return max_builtin_acc_attrs;
}

int Dbu_get_max_acckeys(void)
{
    init_acc_attrs();
    return max_builtin_acc_attrs + total_custom_acc_attrs;
}

const char *Dbu_get_acc_key_name(int key)
{
    init_acc_attrs();
    if (!(key <= Dbu_get_max_acckeys()))
        acckeys_assert_fail("key <= dbu_get_max_acckeys()", __LINE__);
    if (!(key >= 0))
        acckeys_assert_fail("key >= 0", __LINE__);
    if (key <= max_builtin_acc_attrs)
        return builtin_acc_attrs[key];
    return custom_acc_attrs[key - max_builtin_acc_attrs - 1];
}

int Dbu_get_acc_attrs(char *buffer, int size)
{
    init_acc_attrs();
    if (buffer == nullptr || size < 1)
        return 0;
    std::string text = "BUILT-IN: ";
    if ((int)text.size() >= size) {
        Message_out(MESSAGE_ERROR, "Buffer too small (%d).", size);
        return 0;
    }
    /* Before each piece the text's length plus the piece's length plus one
     * must stay below size; a name after the first is preceded by ",". */
    auto add = [&](const char *piece, bool comma) {
        if ((int)(text.size() + strlen(piece) + 1) >= size) {
            Message_out(MESSAGE_ERROR, "Buffer too small (%d).", size);
            return false;
        }
        if (comma)
            text += ",";
        text += piece;
        return true;
    };
    for (int i = 0; i <= max_builtin_acc_attrs; i++)
        if (!add(builtin_acc_attrs[i] ? builtin_acc_attrs[i] : "", i > 0))
            return 0;
    if (total_custom_acc_attrs > 0) {
        if (!add(" USER DEFINED: ", false))
            return 0;
        for (int j = 0; j < total_custom_acc_attrs; j++)
            if (!add(custom_acc_attrs[j], j > 0))
                return 0;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}
