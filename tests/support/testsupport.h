/*
 * testsupport.h - helpers shared by the test programs: temporary directory
 * trees, capture of a standard descriptor, running a child process.
 */
#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <string>
#include <vector>

namespace vogtest {

/* A fresh directory under $TMPDIR, removed with everything below it when
 * the object goes. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    /* Writes `text` to path()/rel, creating the directories on the way. */
    std::string write(const std::string &rel, const std::string &text) const;
private:
    std::string path_;
};

/* Captures everything written to descriptor fd (1 or 2) while it lives. */
class Capture {
public:
    explicit Capture(int fd);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    /* Stops capturing (idempotent) and returns what was written. */
    std::string text();
private:
    int fd_, saved_, file_;
    bool done_ = false;
    std::string text_;
};

/* Result of a child run. */
struct RunResult {
    int status = -1;        /* exit status, or 128+signal */
    std::string out, err;
};

/* Runs argv[0] with argv, feeding `input` to its standard input; `env`
 * entries "NAME=VALUE" are added to (or, "NAME" alone, removed from) the
 * environment of the child. */
RunResult run(const std::vector<std::string> &argv, const std::string &input = "",
              const std::vector<std::string> &env = {});

/* Reads a whole file; empty when it cannot be read. */
std::string slurp(const std::string &path);

/* Directory of the staged installation home (VOG_HOME of the tests) and of
 * the build tree. */
std::string home_dir();
std::string build_dir();
std::string source_dir();
/* A tool of the build: build/tools/<name> when it is there, else its staged
 * copy under home/bin/util. */
std::string tool_path(const char *name);

} // namespace vogtest

#endif
