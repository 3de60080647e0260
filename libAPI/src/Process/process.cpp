/*
 * process.cpp - running commands and building command lines.
 *
 * A child started here inherits standard input, output and error and the
 * descriptors meant for it (the capture pipe as its standard output), no
 * other descriptor.  SIGCHLD is held from before the child is created until
 * it has been waited for.  Words from outside that go into a shell command
 * are quoted with Process_quote_word.
 */
#include "Process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Path.h"

namespace {

char *capture = nullptr;        /* capture buffer, never freed */
size_t capture_capacity = 1000;

[[noreturn]] void fatal(const char *expr, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, "src/libAPI/process", line);
    fflush(stderr);
    abort();
}

/* In a child: every descriptor above 2 is closed. */
void close_inherited()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(3, ~0U, 0) == 0)
        return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    for (long fd = 3; fd < max; fd++)
        close(static_cast<int>(fd));
}

void hold_sigchld(sigset_t *old)
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGCHLD);
    sigprocmask(SIG_BLOCK, &s, old);
}

void release_sigchld(const sigset_t *old)
{
    sigprocmask(SIG_SETMASK, old, nullptr);
}

void wait_child(pid_t pid, int *status)
{
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            *status = -1;
            return;
        }
    }
}

} // namespace

char *Process_get_text_from_fd(int fd)
{
    if (capture == nullptr) {
        capture = static_cast<char *>(malloc(capture_capacity));
        if (capture == nullptr) {
            fputs("Process_get_text_from_fd: malloc() failed.\n", stderr);
            fatal("capture != NULL", __LINE__);
        }
    }
    capture[0] = '\0';
    FILE *in = fdopen(fd, "r");
    if (in == nullptr) {
        /* No stream on the descriptor: the empty text. */
        close(fd);
        return capture;
    }
    size_t used = 1;
    char piece[999];
    for (;;) {
        errno = 0;
        if (fgets(piece, sizeof piece, in) == nullptr) {
            if (ferror(in) && errno == EINTR) {
                clearerr(in);
                continue;
            }
            break;
        }
        size_t len = strlen(piece);
        if (used + len > capture_capacity) {
            size_t cap = used + len + used / 4;
            char *nb = static_cast<char *>(realloc(capture, cap));
            if (nb == nullptr) {
                fputs("Process_get_text_from_fd: realloc() failed.\n", stderr);
                fatal("capture != NULL", __LINE__);
            }
            capture = nb;
            capture_capacity = cap;
        }
        memcpy(capture + used - 1, piece, len + 1);
        used += len;
    }
    fclose(in);
    return capture;
}

const char *Process_exec_cmd(const char *command)
{
    if (command == nullptr) {
        errno = 22;
        return nullptr;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        fatal("pipe(fds) == 0", __LINE__);
    sigset_t old;
    hold_sigchld(&old);
    pid_t pid = fork();
    if (pid == 0) {
        if (p[1] != STDOUT_FILENO)
            dup2(p[1], STDOUT_FILENO);   /* the copy is not close-on-exec */
        else
            fcntl(STDOUT_FILENO, F_SETFD, 0);
        close_inherited();
        sigprocmask(SIG_SETMASK, &old, nullptr);
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        _exit(1);
    }
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        release_sigchld(&old);
        errno = 1;
        return nullptr;
    }
    const char *text = Process_get_text_from_fd(p[0]);
    int status;
    wait_child(pid, &status);
    release_sigchld(&old);
    errno = 0;
    return text;
}

int Process_exec_argv(char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) {
        errno = 22;
        return -1;
    }
    sigset_t old;
    hold_sigchld(&old);
    pid_t pid = fork();
    if (pid == 0) {
        close_inherited();
        sigprocmask(SIG_SETMASK, &old, nullptr);
        execv(argv[0], argv);
        _exit(1);
    }
    if (pid < 0) {
        release_sigchld(&old);
        errno = 1;
        return -1;
    }
    int status;
    wait_child(pid, &status);
    release_sigchld(&old);
    return status;
}

char *Process_create_command(char *buffer, unsigned size, const char *dir, const char *program, ...)
{
    if (buffer == nullptr || program == nullptr || size == 0) {
        errno = 3;
        return nullptr;
    }
    if (dir != nullptr) {
        if (strlen(program) + strlen(dir) + 3 > size) {
            errno = 3;
            return nullptr;
        }
        const char *joined = Path_AddName(dir, program);
        size_t jl = strlen(joined);
        if (jl == 0 || jl + 1 > size) {
            errno = 3;
            return nullptr;
        }
        memcpy(buffer, joined, jl + 1);
    } else {
        size_t pl = strlen(program);
        if (pl + 3 > size) {
            errno = 3;
            return nullptr;
        }
        memcpy(buffer, program, pl + 1);
    }
    va_list ap;
    va_start(ap, program);
    for (;;) {
        const char *arg = va_arg(ap, const char *);
        if (arg == nullptr)
            break;
        size_t cur = strlen(buffer), al = strlen(arg);
        if (cur + al + 3 > size) {
            va_end(ap);
            errno = 3;
            return nullptr;
        }
        buffer[cur] = ' ';
        memcpy(buffer + cur + 1, arg, al + 1);
    }
    va_end(ap);
    errno = 0;
    return buffer;
}

void Process_close_all_fds(void)
{
    for (int fd = 3; fd <= 19; fd++)
        close(fd);
}

char *Process_quote_word(char *buffer, unsigned size, const char *word)
{
    if (buffer == nullptr || size == 0) {
        errno = 3;
        return nullptr;
    }
    if (word == nullptr)
        word = "";
    size_t need = 2;
    for (const char *p = word; *p; p++)
        need += *p == '\'' ? 4 : 1;
    if (need + 1 > size) {
        buffer[0] = '\0';
        errno = 3;
        return nullptr;
    }
    char *o = buffer;
    *o++ = '\'';
    for (const char *p = word; *p; p++) {
        if (*p == '\'') {
            memcpy(o, "'\\''", 4);
            o += 4;
        } else {
            *o++ = *p;
        }
    }
    *o++ = '\'';
    *o = '\0';
    return buffer;
}

int Process_exec_system(const char *)
{
    fatal("Process_exec_system is not provided", __LINE__);
}

int Process_exec_system_redirect(const char *, const char *)
{
    fatal("Process_exec_system_redirect is not provided", __LINE__);
}

int Process_exec_pipe(const char *, const char *)
{
    fatal("Process_exec_pipe is not provided", __LINE__);
}
