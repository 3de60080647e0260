/*
 * router.h - the router stand-in (platform/router, <build>/platform/vogrouter)
 * as a child of a test, in an installation home of the test's own.
 *
 *     vogtest::TempDir home;
 *     vogtest::use_home(home);                 // VOG_HOME for this process
 *     vogtest::Router router(home.path(), store, log);
 *     ASSERT_TRUE(router.running());
 *
 * The router writes its address to <home>/etc/.router.adr before it answers
 * the first line; stop() ends it (SIGTERM) and waits for it.
 */
#ifndef VOGTEST_ROUTER_H
#define VOGTEST_ROUTER_H

#include <string>
#include <sys/types.h>

#include "testsupport.h"

namespace vogtest {

/* A minimal home (release, schema and character-set files) that becomes
 * VOG_HOME of this process (environment cache and getenv); call it before
 * anything reads the home.  Extra files: write them into dir. */
void use_home(const TempDir &dir);

class Router {
public:
    /* store, log: files for --store and --log, or empty. */
    Router(const std::string &home, const std::string &store = "", const std::string &log = "");
    ~Router();
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;
    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string &address() const { return address_; }
    void stop();
private:
    pid_t pid_ = -1;
    std::string address_;
};

} // namespace vogtest

#endif
