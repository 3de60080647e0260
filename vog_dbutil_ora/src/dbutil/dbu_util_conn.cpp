/*
 * dbu_util_conn.cpp - the privileged connection of the database layer: the
 * credential source and its prompts, the client character set, opening and
 * closing the process's one connection, lock mode and isolation level.
 *
 * The password is never shown, logged or put into a message; the buffers
 * that held it are cleared after use.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include "Env.h"
#include "Path.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"

// Becomes 1 in Dbu_dbaopen once the session is connected and the database character set has been
// read, even if that set then fails the comparison. Dbu_close puts it back to 0 after a successful
// release.
int dbu_is_db_open = 0;
// Dbu_dbaopen fetches its credentials through this pointer and refuses to connect while it is
// null, so Dbu_register_user_password has to run first.
Dbu_user_password_func_t Dbu_user_password_func = nullptr;

namespace {

const int CRED_SIZE = 1025;        /* at most 1024 characters */
char store_user[CRED_SIZE];
char store_password[CRED_SIZE];
// Dbu_get_user_password clears this before it fills the store, so the environment and the prompts
// are consulted once per process, even when that attempt fails.
int first_call = 1;

int lock_mode = 0;
// Level 1 is the READ COMMITTED case of Dbu_set_iso_level, which is also what an Oracle session
// starts with.
int iso_level = 1;

// The volatile pointer keeps the compiler from dropping these writes as dead stores when the
// buffer is about to go out of scope.
void wipe(void *p, size_t n)
{
    volatile unsigned char *q = static_cast<volatile unsigned char *>(p);
    while (n--) *q++ = 0;
}

/* One line of standard input without its newline.  0 at end of input
 * before any character, 2 when the line is longer than max characters (the
 * rest of it is read and dropped), else 1. */
int read_line(std::string &out, size_t max)
{
    out.clear();
    int c;
    bool any = false, too_long = false;
    while ((c = std::getc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Reading goes on after the limit so that the next call starts on a fresh line. With max
        // 3, the input "abcde" leaves "abc" in out and returns 2.
        if (out.size() < max) out.push_back((char)c);
        else too_long = true;
    }
    // A bare newline also sets any, so an empty line returns 1 with empty text and stays distinct
    // from the end of input.
    if (!any) return 0;
    return too_long ? 2 : 1;
}

// Writes up to CRED_SIZE bytes, so dst must be at least that large. A null source becomes the
// empty string and longer text is cut to 1024 characters.
void copy_cred(char *dst, const char *src)
{
    std::snprintf(dst, CRED_SIZE, "%s", src ? src : "");
}

// Each list ends with a null pointer that stops the output loop. The last piece has no newline, so
// the answer is typed right behind it. A purpose outside 1 to 10 leaves lines null and prints
// nothing.
void privilege_prompt(int purpose)
{
    static const char *const p_full[] = {
        "Enter user-name who has privileges of\n",
        "CREATE USER, DROP USER, SELECT ANY SEQUENCE,\n",
        "CREATE ANY SEQUENCE, ALTER ANY SEQUENCE,\n",
        "CREATE ANY INDEX, DROP ANY INDEX, ALTER ANY INDEX,\n",
        "CREATE ANY TABLE, DROP ANY TABLE, ALTER ANY TABLE,\n",
        "SELECT ANY TABLE, INSERT ANY TABLE, UPDATE ANY TABLE,\n",
        "DELETE ANY TABLE, and GRANT ANY OBJECT PRIVILEGE: ", nullptr};
    static const char *const p_drop[] = {"Enter user-name who has DROP USER privilege: ", nullptr};
    static const char *const p_index[] = {
        "Enter user-name who has privileges of\n",
        "CREATE ANY INDEX and DROP ANY INDEX: ", nullptr};
    static const char *const p_table[] = {
        "Enter user-name who has privileges of\n",
        "CREATE ANY INDEX, DROP ANY INDEX, CREATE ANY TABLE,\n",
        "DROP ANY TABLE, ALTER ANY TABLE, INSERT ANY TABLE,\n",
        "SELECT ANY TABLE, GRANT ANY OBJECT PRIVILEGE,\n",
        "and SELECT ANY SEQUENCE: ", nullptr};
    static const char *const p_alter[] = {"Enter user-name who has ALTER USER privilege: ", nullptr};
    const char *const *lines = nullptr;
    switch (purpose) {
    case 1: case 2: case 5: case 6: case 8: lines = p_full; break;
    case 3: case 4: lines = p_drop; break;
    case 7: lines = p_index; break;
    case 9: lines = p_table; break;
    case 10: lines = p_alter; break;
    default: break;
    }
    for (; lines && *lines; lines++) Message_out(MESSAGE_INFO, "%s", *lines);
}

/* Fills the credential store from the environment or standard input. */
void fill_store(int purpose)
{
    const char *env_user = Env_Get("VOG_ORA_USER");
    const char *env_pw = Env_Get("VOG_ORA_PASSWD");
    // Both variables must be present to skip the prompts. With only the user name set, that name
    // is shown and just the password is asked for; with only the password set, both are asked for.
    if (env_user && env_pw) {
        copy_cred(store_user, env_user);
        copy_cred(store_password, env_pw);
        return;
    }
    privilege_prompt(purpose);

    std::string user;
    if (env_user) {
        user = env_user;
        Message_out(MESSAGE_INFO, "%s\n", user.c_str());
    } else {
        // Input that does not come from a keyboard leaves no trace in the output, so VOG_STDIN
        // asks for the name to be printed after it is read.
        bool show = Env_Get("VOG_STDIN") != nullptr;
        for (;;) {
            int r = read_line(user, CRED_SIZE - 1);
            if (r == 0) {
                /* no terminal and no further line: never ask for ever */
                Message_out(MESSAGE_ERROR, "No user name given: standard input has ended.\n");
                // An empty user name is how a failed fill is reported: the function returns
                // nothing, and Dbu_dbaopen stops when it receives an empty name.
                store_user[0] = 0;
                store_password[0] = 0;
                return;
            }
            if (r == 2) {
                Message_out(MESSAGE_ERROR, "The user name is longer than %d characters.\n", CRED_SIZE - 1);
                store_user[0] = 0;
                store_password[0] = 0;
                return;
            }
            if (show) Message_out(MESSAGE_INFO, "%s\n", user.c_str());
            // Only an empty line asks again; the end of input and an overlong name both leave the
            // function above.
            if (!user.empty()) break;
            Message_out(MESSAGE_INFO, "\nInvalid user-name '%s' please enter again: ", user.c_str());
        }
    }

    Message_out(MESSAGE_INFO, "Enter password: ");
    char pw[CRED_SIZE];
    // Result 2 means the text did not fit. The name is then dropped too, so the store never holds
    // a user without the password that was typed for it.
    if (Dbu_read_password(pw, sizeof pw) == 2) {
        Message_out(MESSAGE_ERROR, "The password is longer than 1023 characters.\n");
        wipe(pw, sizeof pw);
        store_user[0] = 0;
        store_password[0] = 0;
        return;
    }
    copy_cred(store_user, user.c_str());
    copy_cred(store_password, pw);
    wipe(pw, sizeof pw);

    Env_Set("VOG_ORA_USER", store_user);
    Env_Set("VOG_ORA_PASSWD", store_password);
}

} // namespace

// Reads one line with the echo off, strips white space at both ends and returns 1, or 2 when the
// line exceeds 1023 characters. In the second case out becomes empty. The end of input counts as
// an empty password and returns 1.
int Dbu_read_password(char *out, int size)
{
    // The prompt has no newline and could otherwise still sit in the stdout buffer while the
    // program waits for input.
    std::fflush(stdout);
    struct termios saved;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;   /* a pipe has no terminal: read anyway */
    if (tty) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string pw;
    int r = read_line(pw, 1023);
    if (tty) {
        // Echo is switched on even if it was off on entry, so the terminal shows typing again
        // after the password.
        saved.c_lflag |= ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    // The user's Enter was not echoed, so the line break is supplied here.
    Message_out(MESSAGE_INFO, "\n");
    size_t b = 0, e = pw.size();
    while (b < e && std::isspace((unsigned char)pw[b])) b++;
    while (e > b && std::isspace((unsigned char)pw[e - 1])) e--;
    // The half-open range b to e is the trimmed text: for "  ab " b is 2 and e is 4, so two
    // characters are copied, subject to size.
    if (r != 2 && out && size > 0) std::snprintf(out, (size_t)size, "%.*s", (int)(e - b), pw.data() + b);
    else if (out && size > 0) out[0] = 0;
    if (!pw.empty()) wipe(&pw[0], pw.size());
    return r == 2 ? 2 : 1;
}

// The first call of the process only fills the store and returns with both output buffers
// untouched; later calls copy the store out and ignore purpose. A caller that needs the values
// must therefore have made one call before. Each non-null buffer must hold CRED_SIZE bytes.
void Dbu_get_user_password(char *user_out, char *password_out, int purpose)
{
    if (first_call) {
        first_call = 0;
        fill_store(purpose);
        return;
    }
    if (user_out) copy_cred(user_out, store_user);
    if (password_out) copy_cred(password_out, store_password);
}

void Dbu_register_user_password(Dbu_user_password_func_t func)
{
    Dbu_user_password_func = func;
}

/* ---- the character set ------------------------------------------------------------- */

void Dbu_nls_charset(const char *nls_lang, char *out, int size)
{
    if (!out || size <= 0) return;
    std::string w = nls_lang ? nls_lang : "";
    std::string cs;
    // The last dot counts: "AMERICAN_AMERICA.WE8MSWIN1252" gives "WE8MSWIN1252". A dot at the very
    // end has nothing behind it, so "ABC." takes the other branch and gives "ABC", as does a word
    // without a dot.
    size_t dot = w.rfind('.');
    if (dot != std::string::npos && dot + 1 < w.size()) {
        cs = w.substr(dot + 1);
    } else {
        /* no character set after a dot: the first non-empty piece */
        size_t s = 0;
        while (s < w.size()) {
            size_t e = w.find('.', s);
            if (e == std::string::npos) e = w.size();
            if (e > s) { cs = w.substr(s, e - s); break; }
            s = e + 1;
        }
    }
    std::snprintf(out, (size_t)size, "%s", cs.c_str());
}

// Returns 0 only for an overlong word. A file that is absent or holds no word is normal and
// selects the default. NLS_LANG has to be in place before the connection is made, because the
// Oracle client takes its character set from it.
static int setup_nls(char *charset, char *nls, int size)
{
    const char *home = std::getenv("VOG_HOME");
    if (!home || !*home) home = "/usr/local/vog";
    std::string path = Path_AddName(home, "etc/vog_nls_lang");
    FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "re");
    const char *dflt = ".WE8MSWIN1252";
    if (!f) {
        Env_Set("NLS_LANG", dflt);
        Message_out(MESSAGE_DEBUG, "%s does not exist, set NLS_LANG to default .WE8MSWIN1252\n", path.c_str());
        std::snprintf(nls, (size_t)size, "%s", dflt);
        std::snprintf(charset, (size_t)size, "WE8MSWIN1252");
        return 1;
    }
    char word[1025];
    int n = std::fscanf(f, "%1024s", word);
    std::fclose(f);
    if (n != 1) {
        Env_Set("NLS_LANG", dflt);
        Message_out(MESSAGE_DEBUG, "Can not read %s, set NLS_LANG to default .WE8MSWIN1252\n", path.c_str());
        std::snprintf(nls, (size_t)size, "%s", dflt);
        std::snprintf(charset, (size_t)size, "WE8MSWIN1252");
        return 1;
    }
    // The scan stops at 1024 characters, so a word of exactly that length marks one that is over
    // the limit and possibly cut.
    if (std::strlen(word) > 1023) {
        Message_out(MESSAGE_ERROR, "The character-set word in %s is longer than 1023 characters.\n", path.c_str());
        return 0;
    }
    Env_Set("NLS_LANG", word);
    Message_out(MESSAGE_DEBUG, "vog_nls_lang, set NLS_LANG to %s\n", word);
    std::snprintf(nls, (size_t)size, "%s", word);
    Dbu_nls_charset(word, charset, size);
    return 1;
}

void Dbu_setup_nls(char *charset, char *nls, int size)
{
    // The function has no return value, so empty strings are the caller's only sign of failure.
    if (!setup_nls(charset, nls, size)) {
        if (charset && size > 0) charset[0] = 0;
        if (nls && size > 0) nls[0] = 0;
    }
}

/* ---- opening and closing ------------------------------------------------------------- */

int Dbu_query_charset(char *dbcs, int size)
{
    char lang[256] = "";
    OraHv h1 = ora_str(lang, sizeof lang);
    // This result serves the debug message only, yet an error here ends the function before the
    // character set is read.
    int rc = ora_exec("select USERENV('LANGUAGE') into :b0  from dual ", &h1, 1);
    if (rc != 0)
        return Dbu_failed("select USERENV ('LANGUAGE')", rc);
    Message_out(MESSAGE_DEBUG, "Current session's language:  %s\n", lang);

    OraHv h2 = ora_str(dbcs, (size_t)size);
    rc = ora_exec("select value into :b0  from nls_database_parameters where parameter='NLS_CHARACTERSET'", &h2, 1);
    if (rc != 0)
        return Dbu_failed("select value from nls_database_parameters", rc);
    return 1;
}

// The order matters: NLS_LANG is set, credentials are fetched, the session is opened, and only
// then can the database's character set be compared with the client's. Returns 1 only when the two
// match.
int Dbu_dbaopen(void)
{
    char charset[1025], nls[1025];
    if (!setup_nls(charset, nls, sizeof charset)) return 0;
    if (!Dbu_user_password_func) {
        Message_out(MESSAGE_ERROR, "Dbu_user_password_func has not been set\n");
        return 0;
    }
    char user[CRED_SIZE] = "", password[CRED_SIZE] = "";
    Dbu_user_password_func(user, password, 8);
    if (!user[0]) {
        Message_out(MESSAGE_ERROR, "No user name to connect to the database.\n");
        wipe(password, sizeof password);
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "connect to Oracle database as user %s\n", user);
    // Oracle expects SYS to connect with the SYSDBA privilege; the name is compared without regard
    // to case.
    int sysdba = strcasecmp(user, "sys") == 0;
    int rc = ora_connect_user(user, password, sysdba);
    // Cleared before the result is tested, so the failure path is covered as well.
    wipe(password, sizeof password);
    if (rc < 0) {
        Dbu_sqlerr("dbu_dbaopen");
        return 0;
    }

    char dbcs[256] = "";
    if (!Dbu_query_charset(dbcs, sizeof dbcs)) return 0;
    dbu_is_db_open = 1;
    if (strcasecmp(dbcs, charset) == 0) {
        Message_out(MESSAGE_DEBUG, "NLS_CHARACTERSET:  %s\n", dbcs);
        return 1;
    }
    // The session stays connected and dbu_is_db_open stays 1 after this failure, so Dbu_close can
    // still end it.
    Message_out(MESSAGE_ERROR, "NLS_CHARACTERSET %s is different from client's NLS_LANG %s\n", dbcs, nls);
    return 0;
}

int Dbu_close(void)
{
    if (!dbu_is_db_open) {
        Message_out(MESSAGE_ERROR, "Database is not opened yet.\n");
        return 0;
    }
    // Unfinished work is rolled back first because the release below commits whatever is still
    // pending.
    if (dbu_in_commit) {
        Message_out(MESSAGE_WARNING, "Closing database while committing work.\n");
        ora_rollback();
    }
    if (Dbu_intransac()) {
        Message_out(MESSAGE_WARNING, "Closing database while in a transaction.\n");
        ora_rollback();
    }
    dbu_tx_level = 0;
    dbu_tx_cancel = 0;
    dbu_in_commit = 0;
    // If the release fails, dbu_is_db_open keeps its 1 and the close can be tried again, but the
    // transaction counters are already reset.
    if (ora_commit_release() < 0) {
        Dbu_sqlerr("dbu_close");
        return 0;
    }
    dbu_is_db_open = 0;
    return 1;
}

int Dbu_is_open(void)
{
    return dbu_is_db_open;
}

int Dbu_get_lock_mode(void)
{
    return lock_mode;
}

// Nothing is sent to the database; the value is only kept for Dbu_get_lock_mode.
int Dbu_set_lock_mode(int mode)
{
    lock_mode = mode;
    return 1;
}

int Dbu_get_iso_level(void)
{
    return iso_level;
}

int Dbu_set_iso_level(int level)
{
    const char *text;
    switch (level) {
    case 0: text = "set transaction ISOLATION LEVEL READ UNCOMMITTED"; break;
    case 1: text = "set transaction isolation LEVEL READ committed"; break;
    case 2:
    case 3: text = "set transaction isolation LEVEL repeatable read"; break;
    default:
        Message_out(MESSAGE_ERROR, "ERROR: unknown isolation level: %d in function %s\n", level, "dbu_set_iso_level");
        return 0;
    }
    if (ora_exec(text, nullptr, 0) < 0) {
        Dbu_sqlerr("dbu_set_iso_level");
        return 0;
    }
    // Reached only after the statement went through, so a rejected or unknown level leaves the
    // remembered one as it was.
    iso_level = level;
    return 1;
}

int Dbu_auth(const char *, const char *, const char *, const char *)
{
    return 0;
}
