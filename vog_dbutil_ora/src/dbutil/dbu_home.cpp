/*
 * dbu_home.cpp - the start-up check of the installation home for the
 * loader and the schema-update program.
 *
 * Both take the installation's schema version and release from files of
 * the home and the client character set from another, and fall back to
 * built-in defaults without a word when a file gives nothing.  Without a
 * home that turns into a refusal that names only the default version, or a
 * load of an older dump that is not upgraded.  One warning, before the
 * connection, names the home and what is missing; the defaults still apply.
 */
#include <cstdlib>
#include <string>

#include "Env.h"
#include "Path.h"
#include "dbu_util.h"
#include "message.h"
#include "prod.h"

namespace {

/* 1 when home/dir/name gives a text, as the readers of the home see it. */
bool gives_text(const char *dir, const char *name)
{
    char *text = prod_GetFileContents(dir, name);
    bool ok = text != nullptr;
    std::free(text);
    return ok;
}

} // namespace

void Dbu_check_home(void)
{
    /* asked before prod_GetHome, which exports the default */
    const char *origin = Env_Get("VOG_HOME") != nullptr ? "from VOG_HOME" : "VOG_HOME is not set";
    const std::string home = prod_GetHome();
    if (home.empty() || !Path_IsDir(home.c_str())) {
        Message_out(MESSAGE_WARNING,
                    "The installation home '%s' does not exist (%s): etc/dbschema.ver is not read "
                    "and the installation's schema version is the default %s.\n",
                    home.c_str(), origin, PROD_DEFAULT_VERSION);
        return;
    }
    const char *file = nullptr;
    std::string effect;
    if (!gives_text("etc", "dbschema.ver")) {
        file = "etc/dbschema.ver";
        effect = gives_text("etc", "release")
                     ? std::string("the installation's schema version is the release text '") +
                           prod_GetVersion(PROD_VERSION_RELEASE) + "' of etc/release"
                     : std::string("the installation's schema version is the default ") +
                           PROD_DEFAULT_VERSION;
    } else if (!gives_text("etc", "release")) {
        file = "etc/release";
        effect = std::string("the installation's release is the default ") + PROD_DEFAULT_VERSION;
    } else if (!gives_text("etc", "vog_nls_lang")) {
        file = "etc/vog_nls_lang";
        effect = "the client character set is the default .WE8MSWIN1252";
    }
    if (file != nullptr)
        Message_out(MESSAGE_WARNING, "The installation home '%s' (%s) has no %s: %s.\n",
                    home.c_str(), origin, file, effect.c_str());
}
