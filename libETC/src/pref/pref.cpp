/*
 * pref.cpp - the product preferences: the program's one preference set
 * with its built-in defaults, the system and the user's preference files,
 * short calls on the set, and the product name and release line that
 * preferences can override.
 */
#include "pref.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Env.h"
#include "Path.h"
#include "prod.h"

Pref_t *Pref_Info = nullptr;
char Pref_FileUser[1025] = "";

namespace {

char host_name[256];
char product_name[1025];
char release_line[1025];
bool release_line_done = false;

} // namespace

int pref_Init(const char *section, ...)
{
    if (gethostname(host_name, sizeof host_name) != 0)
        return 0;
    host_name[sizeof host_name - 1] = '\0';
    if (!Pref_Create(&Pref_Info,
                     "Options", "database", "/database",
                     "Options", "focus_asm", "TN/model/TN/1",
                     "Options", "initial_role", "",
                     "Options", "verbosity", "0",
                     "Options", "ui_database_dir", "",
                     "Options", "pt_only_mode", "FALSE",
                     "Options", "engine_host", host_name,
                     "Options", "Proj.width", "610",
                     "Options", "Proj.height", "400",
                     "Options", "Message.width", "500",
                     "Options", "Message.height", "300",
                     "Options", "Hist.width", "600",
                     "Options", "Hist.height", "400",
                     "Options", "Object.shadowThickness", "1",
                     "Startup information", "EngineType", "NT",
                     "UNIX information", "User", Env_GetUser(),
                     "Options", "option_separators", "-",
                     "Options", "make_format", "grumake",
                     static_cast<const char *>(nullptr)))
        return 0;
    va_list ap;
    va_start(ap, section);
    for (const char *s = section; s != nullptr; s = va_arg(ap, const char *)) {
        const char *name = va_arg(ap, const char *);
        const char *value = va_arg(ap, const char *);
        Pref_Member_Set(Pref_Info, s, name, value, 0);
    }
    va_end(ap);
    const char *home = prod_GetHome();
    std::string system_file = std::string(Path_AddName(home != nullptr ? home : "", "etc/vog")) + ".ini";
    if (Pref_FileUser[0] == '\0')
        pref_SetFileUser(nullptr);
    Pref_List_Read(Pref_Info, system_file.c_str(), "Options", 0);
    if (Pref_FileUser[0] != '\0')
        Pref_List_Read(Pref_Info, Pref_FileUser, "Options", 1);
    return 1;
}

int pref_SetFileUser(const char *path)
{
    std::string file;
    if (path == nullptr) {
        const char *home = Path_GetHome(nullptr);
        if (home == nullptr)
            return 0;
        file = Path_AddName(home, ".vog");
        if (file.empty())
            return 0;
        file += ".ini";
    } else {
        file = Path_MakeAbsolute(path);
    }
    if (file.empty() || file.size() > 1024)
        return 0;
    snprintf(Pref_FileUser, sizeof Pref_FileUser, "%s", file.c_str());
    Env_Set("VOG_PREF_FILE", Pref_FileUser);
    return 1;
}

int pref_Write(const char *path)
{
    if (Pref_Info == nullptr)
        return 0;
    if (path == nullptr || path[0] == '\0')
        path = Pref_FileUser;
    return Pref_List_Write(Pref_Info, path);
}

const char *pref_Get(const char *section, const char *name)
{
    if (name != nullptr && prod_GetModeTty() == 1 && strlen(name) < 252) {
        char cli[256];
        snprintf(cli, sizeof cli, "%s%s", "Cli.", name);
        const char *v = Pref_Member_Get(Pref_Info, section, cli);
        if (v != nullptr)
            return v;
    }
    return Pref_Member_Get(Pref_Info, section, name);
}

void pref_FixupDatabase(void)
{
    const char *v = Pref_Member_Get(Pref_Info, "Options", "database");
    if (v == nullptr)
        return;
    std::string value = v;
    if (strcmp(Path_GetNameLast(value.c_str()), "db") == 0)
        return;
    value += "/db";
    if (value.size() > 1024)
        value.resize(1024);
    Pref_Member_Set(Pref_Info, "Options", "database", value.c_str(), 1);
}

int pref_IsThere(const char *section, const char *name)
{
    return Pref_Member_IsThere(Pref_Info, section, name);
}

int pref_GetBoolean(const char *section, const char *name)
{
    return Pref_Member_GetBoolean(Pref_Info, section, name);
}

int pref_GetBooleanDefault(const char *section, const char *name, int dflt)
{
    return Pref_Member_GetBooleanDefault(Pref_Info, section, name, dflt);
}

int pref_GetInteger(const char *section, const char *name)
{
    return Pref_Member_GetInteger(Pref_Info, section, name);
}

int pref_Set(const char *section, const char *name, const char *value, int mode)
{
    return Pref_Info != nullptr ? Pref_Member_Set(Pref_Info, section, name, value, mode) : 0;
}

int pref_SetBoolean(const char *section, const char *name, int flag, int mode)
{
    return Pref_Info != nullptr ? Pref_Member_SetBoolean(Pref_Info, section, name, flag, mode) : 0;
}

int pref_SetInteger(const char *section, const char *name, int value, int mode)
{
    return Pref_Info != nullptr ? Pref_Member_SetInteger(Pref_Info, section, name, value, mode) : 0;
}

const char *pref_GetOffset(const char *section, int index)
{
    return Pref_Member_GetOffset(Pref_Info, section, index);
}

const char *pref_GetOffsetValue(const char *section, int index)
{
    return Pref_Member_GetOffsetValue(Pref_Info, section, index);
}

const char *pref_GetOffsetName(const char *section, int index)
{
    return Pref_Member_GetOffsetName(Pref_Info, section, index);
}

int pref_GetType(const char *section, const char *name)
{
    return Pref_Member_GetType(Pref_Info, section, name);
}

int pref_Count(const char *section)
{
    return Pref_Member_Count(Pref_Info, section);
}

char **pref_GetSection(const char *section)
{
    return Pref_Member_GetSection(Pref_Info, section);
}

int pref_FreeSection(char **array)
{
    return Pref_Member_FreeSection(array);
}

const char *prod_GetProductName(void)
{
    const char *name = pref_Get("Branding", "Product_name");
    snprintf(product_name, sizeof product_name, "%s",
             name != nullptr && name[0] != '\0' ? name : PROD_DISPLAY_NAME);
    return product_name;
}

const char *prod_GetReleaseInfoForPrint(void)
{
    if (release_line_done)
        return release_line;
    std::string name = prod_GetProductName();
    const char *version = pref_Get("Branding", "Product_version");
    if (version == nullptr)
        version = prod_GetVersion(PROD_VERSION_RELEASE);
    snprintf(release_line, sizeof release_line, "%s Release %s.%s %s", name.c_str(), version,
             prod_GetBuildnum(0), "");
    release_line_done = true;
    return release_line;
}
