/*
 * forkcheck.h - runs a test body in a forked child, for behaviour that
 * depends on process-wide state computed once (caches, first-use flags,
 * the environment, descriptors).  The child's failed expectations are
 * printed by the child and make it exit with 1; the parent expects 0.
 */
#ifndef FORKCHECK_H
#define FORKCHECK_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline void in_child(const std::function<void()> &body)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "expectations failed in the child (see above)";
}

#endif
