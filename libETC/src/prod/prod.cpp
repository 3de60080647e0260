/*
 * prod.cpp - the product environment: the installation home and its
 * directories, the installation's small text files (release, schema
 * version, build number, patches, default DBMS, DBMS authentication), the
 * version of the second DBMS from its status command, and the adjustment of
 * PATH.  Every answer is computed once and kept for the life of the process;
 * texts are owned here and never freed.  The release file is read only from
 * the installation home, never from the current directory.
 */
#include "prod.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "Env.h"
#include "Path.h"
#include "Process.h"
#include "fsi.h"
#include "message.h"

const char szProd_Release[] = "Qor Palimund Tessary Release";
int Prod_ModeTty = 0;

namespace {

const size_t BUF = 1025;

char home_buffer[BUF];

/* A directory under the home, computed on the first successful call. */
struct Dir {
    char text[BUF];
    bool done;
};
Dir dir_bin, dir_dbbin, dir_util, dir_dun, dir_dunbin;

/* Installation file texts (heap, kept), with their computed-once flags. */
struct FileText {
    char *text;
    bool done;
};
FileText ft_release, ft_schema, ft_patches, ft_buildnum, ft_default_dbms, ft_authent, ft_legal;

char dun_version2[BUF];
bool dun_done2 = false;
char dun_version4[BUF];
bool dun_done4 = false;

bool init_done = false;

const char *const legal_lines[] = {
    "Qor Palimund Tessary",
    "Copyright (c) the makers of Qor Palimund Tessary.",
    "All rights reserved.",
    "This software is furnished under a licence and may be used",
    "and copied only in accordance with the terms of that licence.",
    "",
};

const char restricted_rights[] =
    "RESTRICTED RIGHTS LEGEND: Use, duplication or disclosure is subject to "
    "the restrictions of the licence under which this software is furnished.";

[[noreturn]] void fatal(const char *expr, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, "src/libETC/prod", line);
    fflush(stderr);
    abort();
}

const char *home_dir(const char *rel, Dir &d)
{
    if (d.done)
        return d.text;
    const char *home = prod_GetHome();
    if (home == nullptr || home[0] == '\0')
        return nullptr;
    const char *p = Path_AddName(home, rel);
    if (p[0] == '\0')
        return nullptr;
    snprintf(d.text, sizeof d.text, "%s", p);
    d.done = true;
    return d.text;
}

/* A cached installation file; retry says whether a miss is retried. */
const char *file_text(FileText &f, const char *dir, const char *name, bool retry = false)
{
    if (f.done)
        return f.text;
    f.text = prod_GetFileContents(dir, name);
    if (f.text != nullptr || !retry)
        f.done = true;
    return f.text;
}

/* Runs the second DBMS's status command once and takes its version. */
void dunmarle_version(char *out)
{
    out[0] = '\0';
    const char *dun = prod_GetDundir();
    if (dun == nullptr || dun[0] == '\0') {
        errno = 2;
        return;
    }
    std::string dir = dun;
    std::string tool = dir + "/bin/dmprobe";
    if (!Path_IsExecutable(tool.c_str())) {
        errno = 2;
        return;
    }
    /* The home comes from the environment: quote it for the shell. */
    std::string quoted(tool.size() * 4 + 3, '\0');
    if (Process_quote_word(quoted.data(), static_cast<unsigned>(quoted.size()), tool.c_str()) == nullptr) {
        errno = 2;
        return;
    }
    std::string cmd = std::string(quoted.c_str()) + " -V";
    Env_Set("DUNMARLEDIR", dir.c_str());
    const char *output = Process_exec_cmd(cmd.c_str());
    if (output == nullptr || output[0] == '\0') {
        errno = 2;
        return;
    }
    const char *v = strstr(output, "Version");
    const char *blank = v != nullptr ? strchr(v, ' ') : nullptr;
    if (blank == nullptr) {
        errno = 8;
        return;
    }
    while (*blank == ' ')
        blank++;
    size_t n = strcspn(blank, " \n");
    if (n >= BUF)
        n = BUF - 1;
    memcpy(out, blank, n);
    out[n] = '\0';
}

} // namespace

const char *prod_GetHome(void)
{
    const char *h = Env_Get("VOG_HOME");
    if (h != nullptr)
        return h;
    const char *abs = Path_MakeAbsolute(PROD_DEFAULT_HOME);
    snprintf(home_buffer, sizeof home_buffer, "%s", abs[0] != '\0' ? abs : PROD_DEFAULT_HOME);
    Env_Set("VOG_HOME", home_buffer);
    return home_buffer;
}

const char *prod_GetBindir(void)
{
    return home_dir("bin", dir_bin);
}

const char *prod_GetDbBindir(void)
{
    return home_dir("bin/dbutil", dir_dbbin);
}

const char *prod_GetUtilBindir(void)
{
    return home_dir("bin/util", dir_util);
}

const char *prod_GetDundir(void)
{
    if (dir_dun.done)
        return dir_dun.text;
    const char *home = prod_GetHome();
    if (home == nullptr || home[0] == '\0') {
        dir_dun.text[0] = '\0';
        dir_dun.done = true;
        return dir_dun.text;
    }
    return home_dir("dunmarle", dir_dun);
}

const char *prod_GetDunBindir(void)
{
    return home_dir("dunmarle/bin", dir_dunbin);
}

char *prod_GetFileContents(const char *dir, const char *name)
{
    const char *home = prod_GetHome();
    if (home == nullptr || home[0] == '\0' || name == nullptr)
        return nullptr;
    std::string d = Path_AddName(home, dir != nullptr ? dir : "");
    std::string path = Path_AddName(d.c_str(), name);
    if (path.empty())
        return nullptr;
    int size = Fsi_size(path.c_str());
    if (size < 1)
        return nullptr;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr)
        return nullptr;
    FILE *f = Fsi_open(path.c_str(), "r");
    if (f == nullptr) {
        free(text);
        return nullptr;
    }
    size_t n = fread(text, 1, static_cast<size_t>(size), f);
    Fsi_close(f);
    while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1])))
        n--;
    if (n == 0) {
        free(text);
        return nullptr;
    }
    text[n] = '\0';
    return text;
}

char *prod_GetCurrDirFileContents(const char *)
{
    return nullptr;
}

const char *prod_GetVersion(int kind)
{
    switch (kind) {
    case PROD_VERSION_RELEASE: {
        const char *t = file_text(ft_release, "etc", "release", true);
        return t != nullptr ? t : PROD_DEFAULT_VERSION;
    }
    case PROD_VERSION_SCHEMA: {
        if (!ft_schema.done) {
            ft_schema.text = prod_GetFileContents("etc", "dbschema.ver");
            if (ft_schema.text == nullptr)
                ft_schema.text = prod_GetFileContents("etc", "release");
            ft_schema.done = true;
        }
        return ft_schema.text != nullptr ? ft_schema.text : PROD_DEFAULT_VERSION;
    }
    case PROD_VERSION_DUNMARLE:
        if (!dun_done2) {
            dun_done2 = true;
            dunmarle_version(dun_version2);
        }
        return dun_version2;
    case PROD_VERSION_PATCHES: {
        const char *t = file_text(ft_patches, "etc", "patches.txt");
        return t != nullptr ? t : "";
    }
    case PROD_VERSION_DBMS:
        if (!dun_done4) {
            dun_done4 = true;
            std::string dbms;
            const char *e = Env_Get("DEFAULT_DBMS");
            if (e != nullptr) {
                dbms = e;
            } else {
                const char *home = prod_GetHome();
                std::string path = Path_AddName(home != nullptr ? home : "", "lib/DEFAULT_DBMS");
                FILE *f = (home != nullptr && home[0] != '\0') ? fopen(path.c_str(), "rte") : nullptr;
                if (f != nullptr) {
                    char line[1025];
                    if (fgets(line, sizeof line, f) != nullptr) {
                        line[strcspn(line, "\n")] = '\0';
                        dbms = line;
                    }
                    fclose(f);
                }
                if (dbms.empty())
                    dbms = "dunmarle";
            }
            if (dbms == "oracle")
                snprintf(dun_version4, sizeof dun_version4, "%s", "Oracle Database");
            else
                dunmarle_version(dun_version4);
        }
        return dun_version4;
    default:
        fatal("FALSE", __LINE__);
    }
}

const char *prod_GetBuildnum(int kind)
{
    if (kind != 0)
        fatal("FALSE", __LINE__);
    const char *t = file_text(ft_buildnum, "lib", "buildnum");
    return t != nullptr ? t : "0000";
}

char *prod_GetReleaseInfo(char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    snprintf(buffer, BUF, "%s %s %s", szProd_Release, prod_GetVersion(PROD_VERSION_RELEASE), "");
    return buffer;
}

const char *prod_GetDefaultDBMS(void)
{
    return file_text(ft_default_dbms, "lib", "DEFAULT_DBMS");
}

const char *prod_GetDBMSAuthent(void)
{
    const char *t = file_text(ft_authent, "etc", "DBMS_AUTHENT");
    return t != nullptr ? t : DBMS_AUTHENT;
}

int prod_SetDBMSAuthent(int mode)
{
    const char *text;
    if (mode == 1)
        text = "database";
    else if (mode == 0)
        text = "external";
    else
        fatal("FALSE", __LINE__);
    const char *home = prod_GetHome();
    std::string path = Path_AddName(home != nullptr ? home : "", "etc/DBMS_AUTHENT");
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "we");
    if (f == nullptr) {
        Message_out(MESSAGE_ERROR, "Unable to open %s.\n", path.c_str());
        return 0;
    }
    int ok = fputs(text, f) >= 0;
    if (fclose(f) != 0)
        ok = 0;
    if (!ok) {
        Message_out(MESSAGE_ERROR, "Unable to write %s.\n", path.c_str());
        return 0;
    }
    return 1;
}

int prod_GetModeTty(void)
{
    return Prod_ModeTty;
}

void prod_SetModeTty(int flag)
{
    Prod_ModeTty = flag;
}

int prod_Init(void)
{
    if (init_done)
        return 1;
    init_done = true;
    const char *path_env = Env_Get("PATH");
    if (path_env == nullptr) {
        Message_out(MESSAGE_ERROR, "Env_Get(PATH) failed.\n");
        return 0;
    }
    std::string list = path_env;
    const char *f = Env_GetPathFirst(list.c_str());
    if (f == nullptr) {
        Message_out(MESSAGE_ERROR, "Env_GetPathFirst(%s) failed.\n", list.c_str());
        return 0;
    }
    std::string first = f;
    const char *s = Env_GetPathNext();
    if (s == nullptr) {
        Message_out(MESSAGE_ERROR, "Env_GetPathNext(%s) failed.\n", list.c_str());
        return 0;
    }
    std::string second = s;
    const char *b = prod_GetBindir();
    if (b == nullptr) {
        Message_out(MESSAGE_ERROR, "prod_GetBindir() failed.\n");
        return 0;
    }
    std::string bindir = b;
    const char *db = prod_GetDunBindir();
    if (db == nullptr) {
        Message_out(MESSAGE_ERROR, "prod_GetDunBindir() failed.\n");
        return 0;
    }
    std::string dunbin = db;
    bool changed = false;
    if (!Path_IsEquivalent(dunbin.c_str(), second.c_str())) {
        const char *n = Env_PrependPath(list.c_str(), dunbin.c_str());
        if (n == nullptr) {
            Message_out(MESSAGE_ERROR, "Env_PrependPath(%s, %s) failed.\n", list.c_str(), dunbin.c_str());
            return 0;
        }
        list = n;
        changed = true;
    }
    if (!Path_IsEquivalent(bindir.c_str(), first.c_str())) {
        const char *n = Env_PrependPath(list.c_str(), bindir.c_str());
        if (n == nullptr) {
            Message_out(MESSAGE_ERROR, "Env_PrependPath(%s, %s) failed.\n", list.c_str(), bindir.c_str());
            return 0;
        }
        list = n;
        changed = true;
    }
    if (changed && !Env_Set("PATH", list.c_str())) {
        Message_out(MESSAGE_ERROR, "Env_Set(PATH, %s) failed.\n", list.c_str());
        return 0;
    }
    return 1;
}

const char *prod_GetMainDbServer(void)
{
    fatal("0", __LINE__);
}

int prod_GetServerPort(void)
{
    fatal("0", __LINE__);
}

const char *const *prod_GetLegalNotice(void)
{
    return legal_lines;
}

char *prod_GetLegalNoticeText(char *buffer, unsigned size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    size_t used = 0;
    for (const char *const *l = legal_lines; (*l)[0] != '\0'; l++) {
        size_t n = strlen(*l);
        if (used + n + 1 + 1 > size)
            break;
        memcpy(buffer + used, *l, n);
        used += n;
        buffer[used++] = '\n';
        buffer[used] = '\0';
    }
    return buffer;
}

const char *prod_GetRestrictedRights(void)
{
    return restricted_rights;
}

const char *prod_GetLegalFileContents(void)
{
    return file_text(ft_legal, "etc", "legal_notice");
}
