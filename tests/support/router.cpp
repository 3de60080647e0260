/*
 * router.cpp - the router stand-in as a child of a test (see router.h).
 */
#include "router.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Env.h"

namespace vogtest {

void use_home(const TempDir &dir)
{
    dir.write("etc/release", "6.2\n");
    dir.write("etc/dbschema.ver", "0114\n");
    dir.write("etc/vog_nls_lang", ".WE8MSWIN1252\n");
    setenv("VOG_HOME", dir.path().c_str(), 1);
    Env_Set("VOG_HOME", dir.path().c_str());
}

Router::Router(const std::string &home, const std::string &store, const std::string &log)
{
    std::string prog = build_dir() + "/platform/vogrouter";
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);     /* never outlives a test that dies */
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        setenv("VOG_HOME", home.c_str(), 1);
        std::string a[5] = {"--store", store, "--log", log, ""};
        const char *argv[6] = {prog.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr};
        int n = 1;
        if (!store.empty()) { argv[n++] = a[0].c_str(); argv[n++] = a[1].c_str(); }
        if (!log.empty()) { argv[n++] = a[2].c_str(); argv[n++] = a[3].c_str(); }
        execv(prog.c_str(), const_cast<char *const *>(argv));
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return;
    }
    char c;
    std::string line;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    address_ = line;
}

void Router::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
    }
    pid_ = -1;
    address_.clear();
}

Router::~Router()
{
    stop();
}

} // namespace vogtest
