/*
 * updchild.h - the child mode of the upgrade test programs (see
 * updtest.h): the mains of vogdb_update_ora and vogdb_load_ora, or the
 * engine alone, run inside the test program with a statement failure
 * injected through the client runtime's test hooks.
 *
 * A test program defines
 *     TEST(H8Child, DISABLED_Main) { updtest::child_main(update_main); }
 * (or with nullptr when it does not link the schema-update program's main),
 * which returns at once unless H8_CHILD_MODE is set, and otherwise ends the
 * process with the main's exit status.
 */
#ifndef UPDCHILD_H
#define UPDCHILD_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbu_util.h"
#include "inload.h"
#include "message.h"
#include "oraclient.h"
#include "updtest.h"
#include "vogdb_update.h"

namespace updtest {

inline int &child_after_step()
{
    static int step = -1;
    return step;
}

/* Passes every message to the default writer; once the engine reports the
 * chosen step as done, every later statement fails as on a lost
 * connection. */
inline void child_writer(const char *text, int type)
{
    message_out_dflt(text, type);
    if (type == MESSAGE_DEBUG && child_after_step() >= 0) {
        char want[64];
        snprintf(want, sizeof want, "Upgrade step %d (", child_after_step());
        if (strncmp(text, want, strlen(want)) == 0) {
            ora_fault_inject("", 0, -3113);
            child_after_step() = -1;
        }
    }
}

inline int child_engine(const std::vector<std::string> &args)
{
    if (args.size() < 2)
        return 2;
    Dbu_get_user_password(nullptr, nullptr, 8);
    Dbu_register_user_password(Dbu_get_user_password);
    if (!Dbu_dbaopen())
        return 1;
    std::string schema = args[0].substr(0, args[0].find('@'));
    if (!Dbu_exec(("alter session set current_schema=" + schema).c_str()))
        return 1;
    if (!db_update_internal(args[0].c_str(), args[1] == "1"))
        return 1;
    return Dbu_close() ? 0 : 1;
}

inline void child_main(int (*update_main_func)(int, char **))
{
    const char *mode = getenv("H8_CHILD_MODE");
    if (mode == nullptr)
        return;
    std::vector<std::string> args;
    const char *joined = getenv("H8_CHILD_ARGS");
    std::string cur;
    for (const char *p = joined ? joined : ""; *p; p++) {
        if (*p == '\x1f') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    fputs(child_marker(), stdout);
    fputs(child_marker(), stderr);
    fflush(stdout);
    fflush(stderr);

    if (const char *f = getenv("H8_CHILD_FAULT")) {
        std::string s = f;
        size_t a = s.find('|'), b = s.rfind('|');
        ora_fault_inject(s.substr(0, a).c_str(), atoi(s.substr(a + 1, b - a - 1).c_str()),
                         atoi(s.substr(b + 1).c_str()));
    }
    if (const char *st = getenv("H8_CHILD_AFTER_STEP"))
        child_after_step() = atoi(st);
    Message_register_out(child_writer);

    std::string m = mode;
    std::vector<char *> argv;
    static std::vector<std::string> keep;
    keep = args;
    keep.insert(keep.begin(), m == "load" ? "vogdb_load_ora" : "vogdb_update_ora");
    for (auto &k : keep)
        argv.push_back(k.data());
    argv.push_back(nullptr);

    int status = 2;
    if (m == "update" && update_main_func != nullptr)
        status = update_main_func((int)keep.size(), argv.data());
    else if (m == "load")
        status = inload_main((int)keep.size(), argv.data());
    else if (m == "engine")
        status = child_engine(args);
    fflush(stdout);
    fflush(stderr);
    exit(status);
}

} // namespace updtest

#endif
