/*
 * crypt.cpp - the crypter process and the key store.  The crypter is the
 * Java program of the installation, started as a child for one command and
 * spoken to through pipes in length frames; this unit starts it (as the
 * administrator user when running as root), reaps finished children, keeps
 * the process's key pair (from a key file or made by the crypter) and has
 * the crypter store and read per-host passwords.
 *
 * Between fork and exec the child makes only async-signal-safe calls:
 * everything it needs (password entry, group list, argument vector,
 * environment, trace texts) is prepared by the parent before the fork.
 *
 * The crypter may run as another user (the administrator), for as long as
 * its caller lives, so it inherits nothing it does not need: its standard
 * descriptors (the pipes in place of input and output) and no other, and of
 * the environment only VOG_HOME, PATH, the locale (LANG, LANGUAGE, LC_ALL,
 * LC_*) and HOME, which is the home of the user it runs as.  The Java side
 * reads no variable of its own (its trace level is its first argument), and
 * what the Java launcher would take from the caller (JAVA_TOOL_OPTIONS,
 * CLASSPATH and the like) or a credential such as VOG_ORA_PASSWD stays out.
 */
#include "crypt.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Path.h"
#include "prod.h"
#include "prodadm.h"
#include "sdl.h"

int Crypt_dump = 0;
char Crypt_dump_opt[50] = "0";

unsigned char *public_key = nullptr;
unsigned char *private_key = nullptr;
int public_key_length = 0;
int private_key_length = 0;

namespace {

/* Every byte of a key file is combined with this byte. */
const unsigned char KEY_FILE_MASK = 0xA7;
/* Largest key file worth reading: two frames of the longest body. */
const long KEY_FILE_MAX = 10 + 2L * CRYPT_FRAME_MAX;

bool sigchld_installed = false;

long pid_now()
{
    return static_cast<long>(getpid());
}

void wipe_free(unsigned char *block, size_t n)
{
    if (block != nullptr) {
        explicit_bzero(block, n);
        free(block);
    }
}

/* A text built and written with async-signal-safe calls only. */
class SafeText {
public:
    SafeText &add(const char *s)
    {
        while (s != nullptr && *s != '\0' && n_ < sizeof b_ - 1)
            b_[n_++] = *s++;
        return *this;
    }
    SafeText &add_num(long v)
    {
        char d[24];
        int k = 0;
        unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            d[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0)
            d[k++] = '-';
        while (k > 0 && n_ < sizeof b_ - 1)
            b_[n_++] = d[--k];
        return *this;
    }
    void put(int fd) const
    {
        size_t done = 0;
        while (done < n_) {
            ssize_t r = write(fd, b_ + done, n_ - done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return;
            done += static_cast<size_t>(r);
        }
    }
private:
    char b_[2048];
    size_t n_ = 0;
};

/* What the crypter child needs, prepared before the fork. */
struct ChildPlan {
    bool switch_user = false;   /* real or effective user id is 0 */
    bool user_known = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;           /* the administrator's home directory */
    std::vector<gid_t> groups;
    std::string user_trace;     /* "Running Java as user %s(%u)\n" */
    std::string java;
    std::string class_path;
    std::vector<std::string> words;
    std::vector<char *> argv;
    std::vector<std::string> env_entries;
    std::vector<char *> envp;
    int max_fd = 65536;         /* descriptors to close without close_range */
    std::string spawn_trace;
    std::string dup2_errors[4]; /* system texts of dup2's errors */
};
ChildPlan plan;

const int dup2_errnos[4] = {EBADF, EBUSY, EINTR, EMFILE};

void child_perror_dup2(int err)
{
    SafeText t;
    t.add("dup2 : ");
    bool found = false;
    for (int i = 0; i < 4; i++)
        if (dup2_errnos[i] == err) {
            t.add(plan.dup2_errors[i].c_str());
            found = true;
        }
    if (!found)
        t.add("Unknown error ").add_num(err);
    t.add("\n").put(2);
}

/* The child's standard descriptor target becomes fd (closed afterwards). */
void child_redirect(int fd, int target, const char *what)
{
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);   /* keep it across exec */
        return;
    }
    if (dup2(fd, target) < 0) {
        int err = errno;
        child_perror_dup2(err);
        SafeText().add("unable to dup2 ").add(what).add(", ").add_num(err).add("\n").put(2);
        _exit(255);
    }
    close(fd);
}

/* Looks up the administrator's password entry and group list for the
 * user switch of the next child. */
void prepare_user_switch()
{
    plan.switch_user = getuid() == 0 || geteuid() == 0;
    plan.user_known = false;
    plan.groups.clear();
    if (!plan.switch_user)
        return;
    const char *name = prodadm_GetAdminUser();
    if (name == nullptr || name[0] == '\0')
        name = "vog_root";
    struct passwd pw, *found = nullptr;
    std::vector<char> store(16384);
    if (getpwnam_r(name, &pw, store.data(), store.size(), &found) != 0 || found == nullptr)
        return;
    plan.user_known = true;
    plan.uid = pw.pw_uid;
    plan.gid = pw.pw_gid;
    plan.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
    int n = 32;
    plan.groups.resize(static_cast<size_t>(n));
    while (getgrouplist(name, pw.pw_gid, plan.groups.data(), &n) < 0) {
        if (n <= static_cast<int>(plan.groups.size()))
            n = static_cast<int>(plan.groups.size()) * 2;
        plan.groups.resize(static_cast<size_t>(n));
    }
    plan.groups.resize(static_cast<size_t>(n));
    char line[600];
    snprintf(line, sizeof line, "Running Java as user %s(%u)\n", name, static_cast<unsigned>(pw.pw_uid));
    plan.user_trace = line;
}

/* The crypter's environment: the caller's entries it needs, HOME that of
 * the user it runs as.  Called after prepare_user_switch. */
void prepare_environment(const std::string &vog_home)
{
    plan.env_entries.clear();
    if (!vog_home.empty())
        plan.env_entries.push_back("VOG_HOME=" + vog_home);
    for (char **e = environ; e != nullptr && *e != nullptr; e++) {
        const char *entry = *e;
        const char *eq = strchr(entry, '=');
        if (eq == nullptr)
            continue;
        std::string name(entry, static_cast<size_t>(eq - entry));
        bool locale = name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
        if (locale || name == "PATH" || (name == "HOME" && !plan.switch_user))
            plan.env_entries.push_back(entry);
    }
    if (plan.switch_user && plan.user_known)
        plan.env_entries.push_back("HOME=" + plan.home);
    plan.envp.clear();
    for (std::string &e : plan.env_entries)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
}

/* For a kernel without close_range: how many descriptors the child closes,
 * found before the fork. */
void prepare_descriptors()
{
    struct rlimit rl;
    plan.max_fd = 65536;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
        plan.max_fd = static_cast<int>(rl.rlim_cur);
}

/* In the child, once its pipes are its standard input and output. */
void close_inherited()
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    for (int fd = 3; fd < plan.max_fd; fd++)
        close(fd);
}

void install_sigchld()
{
    if (sigchld_installed)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigchld_handler;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = 0;   /* no restart: blocking calls see EINTR and repeat */
    if (sigaction(SIGCHLD, &sa, nullptr) == 0)
        sigchld_installed = true;
}

void close_end(int &fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void close_pipe(int *p)
{
    if (p != nullptr) {
        close_end(p[0]);
        close_end(p[1]);
    }
}

/* Repeats reads until n bytes, end of input or an error; the count read.
 * *failed tells whether the last read failed. */
long read_full(int fd, unsigned char *buffer, long n, bool *failed)
{
    long got = 0;
    *failed = false;
    while (got < n) {
        long r = read_no_intr(fd, buffer + got, static_cast<unsigned long>(n - got));
        if (r <= 0) {
            *failed = r < 0;
            break;
        }
        got += r;
    }
    return got;
}

/* Writes all n bytes; the count written, or -1 when nothing was. */
long write_full(int fd, const unsigned char *data, long n)
{
    long done = 0;
    while (done < n) {
        long r = write_no_intr(fd, data + done, static_cast<unsigned long>(n - done));
        if (r <= 0)
            return done > 0 ? done : r;
        done += r;
    }
    return done;
}

/* Writes a frame whose body is a text (length 0 for null or empty). */
int write_text_frame(int fd, const char *text)
{
    int n = text != nullptr ? static_cast<int>(strnlen(text, CRYPT_FRAME_MAX + 1)) : 0;
    return write_to_pipe(fd, text, n);
}

void trace(const char *text)
{
    if (Crypt_dump != 0) {
        fputs(text, stderr);
        fflush(stderr);
    }
}

/* Reads a key file.  private_only: the file must be a regular file owned
 * by the effective user with no permission for group and others (one who
 * may write it may plant a pair whose private key they know). */
int read_key_file(const char *path, bool private_only)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        perror(path);
        fflush(stderr);
        return 0;
    }
    if (st.st_size < 12) {
        fputs("File too small\n", stderr);
        fflush(stderr);
        return 0;
    }
    if (st.st_size > KEY_FILE_MAX) {
        fputs("Invalid data", stderr);
        fflush(stderr);
        return 0;
    }
    long size = static_cast<long>(st.st_size);
    int fd = open(path, O_RDONLY | O_CLOEXEC | (private_only ? O_NOFOLLOW : 0));
    if (fd >= 0 && private_only) {
        struct stat own;
        if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != geteuid() ||
            (own.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            fprintf(stderr, "%s: key file not owned by the user or readable by others\n", path);
            fflush(stderr);
            close(fd);
            return 0;
        }
    }
    unsigned char *image = static_cast<unsigned char *>(malloc(static_cast<size_t>(size)));
    if (image == nullptr) {
        if (fd >= 0)
            close(fd);
        fputs("Out of memory", stderr);
        fflush(stderr);
        return 0;
    }
    bool failed;
    long got = fd >= 0 ? read_full(fd, image, size, &failed) : 0;
    if (fd >= 0)
        close(fd);
    if (got < size) {
        wipe_free(image, static_cast<size_t>(size));
        fputs("Read wrong number of values\n", stderr);
        fflush(stderr);
        return 0;
    }
    for (long i = 0; i < size; i++)
        image[i] ^= KEY_FILE_MASK;
    bool digits = true;
    long p = 0, q = 0;
    for (int i = 0; i < 10; i++) {
        if (image[i] < '0' || image[i] > '9')
            digits = false;
        else if (i < 5)
            p = p * 10 + (image[i] - '0');
        else
            q = q * 10 + (image[i] - '0');
    }
    if (!digits || size != 10 + p + q) {
        wipe_free(image, static_cast<size_t>(size));
        fputs("Invalid data", stderr);
        fflush(stderr);
        return 0;
    }
    unsigned char *pub = static_cast<unsigned char *>(malloc(p > 0 ? static_cast<size_t>(p) : 1));
    unsigned char *priv = static_cast<unsigned char *>(malloc(q > 0 ? static_cast<size_t>(q) : 1));
    if (pub == nullptr || priv == nullptr) {
        free(pub);
        free(priv);
        wipe_free(image, static_cast<size_t>(size));
        fputs("Out of memory", stderr);
        fflush(stderr);
        return 0;
    }
    memcpy(pub, image + 10, static_cast<size_t>(p));
    memcpy(priv, image + 10 + p, static_cast<size_t>(q));
    wipe_free(public_key, static_cast<size_t>(public_key_length));
    wipe_free(private_key, static_cast<size_t>(private_key_length));
    public_key = pub;
    private_key = priv;
    public_key_length = static_cast<int>(p);
    private_key_length = static_cast<int>(q);
    wipe_free(image, static_cast<size_t>(size));
    return 1;
}

/* One read or write (op), repeated while interrupted, with the traces of
 * what ("read", "write"). */
template <typename Op>
long repeat_no_intr(const char *what, Op op)
{
    for (;;) {
        long r = op();
        int err = errno;
        if (r < 0 && err == EINTR) {
            if (Crypt_dump != 0)
                fprintf(stderr, "[%ld] %s interrupted, retry\n", pid_now(), what);
            continue;
        }
        if (Crypt_dump != 0) {
            if (r < 0)
                fprintf(stderr, "[%ld] %s returned %d, errno = %d (%s)\n", pid_now(), what, static_cast<int>(r),
                        err, strerror(err));
            else
                fprintf(stderr, "[%ld] %s returned %d\n", pid_now(), what, static_cast<int>(r));
        }
        errno = err;
        return r;
    }
}

} // namespace

void set_Crypt_dump(int level)
{
    Crypt_dump = level;
    snprintf(Crypt_dump_opt, sizeof Crypt_dump_opt, "%s", Sdl_itoa(level));
}

void sigchld_handler(int)
{
    int saved = errno;
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    errno = saved;
}

void fixup_uid(void)
{
    if (plan.switch_user) {
        if (!plan.user_known)
            _exit(1);
        if (setgroups(plan.groups.size(), plan.groups.data()) != 0)
            _exit(1);
        if (setgid(plan.gid) != 0)
            _exit(1);
        if (setuid(plan.uid) != 0)
            _exit(1);
        if (Crypt_dump != 0)
            SafeText().add(plan.user_trace.c_str()).put(2);
    }
    if (Crypt_dump != 0)
        SafeText().add("Running Java as user ").add_num(static_cast<long>(geteuid())).add("\n").put(2);
}

int create_pipe(int p[2])
{
    if (pipe2(p, O_CLOEXEC) != 0) {
        fprintf(stderr, "unable to create pipe (%d)\n", errno);
        fflush(stderr);
        p[0] = p[1] = -1;
        return 0;
    }
    return 1;
}

int launch_crypt(const char *class_name, const char *const *arguments, int *input_pipe, int *output_pipe)
{
    int nargs = 0;
    while (arguments != nullptr && arguments[nargs] != nullptr)
        nargs++;
    if (class_name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (nargs > CRYPT_MAX_ARGS) {
        fprintf(stderr, "[%ld] Error, too many arguments for crypter\n", pid_now());
        fflush(stderr);
        return -1;
    }
    const char *home = prod_GetHome();
    std::string h = home != nullptr ? home : "";
    plan.java = h + "/jre/bin/java";
    plan.class_path = h + "/etc:" + h + "/lib/vogjava.jar";
    plan.words.clear();
    plan.words.push_back(plan.java);
    plan.words.push_back("-cp");
    plan.words.push_back(plan.class_path);
    plan.words.push_back("-Xms20M");
    plan.words.push_back(class_name);
    for (int i = 0; i < nargs; i++)
        plan.words.push_back(arguments[i]);
    plan.argv.clear();
    for (std::string &w : plan.words)
        plan.argv.push_back(w.data());
    plan.argv.push_back(nullptr);
    plan.spawn_trace = "spawning process " + plan.java + " -cp " + plan.class_path + " -Xms20M " + class_name +
                       " " + (nargs > 0 ? arguments[0] : "") + "\n";
    for (int i = 0; i < 4; i++)
        plan.dup2_errors[i] = strerror(dup2_errnos[i]);
    prepare_user_switch();
    prepare_environment(h);
    prepare_descriptors();

    install_sigchld();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "[%ld] Error, unable to fork\n", pid_now());
        fflush(stderr);
        return -1;
    }
    if (pid == 0) {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_UNBLOCK, &chld, nullptr);
        fixup_uid();
        if (input_pipe != nullptr) {
            if (input_pipe[1] >= 0)
                close(input_pipe[1]);
            child_redirect(input_pipe[0], 0, "stdin");
        }
        if (output_pipe != nullptr) {
            if (output_pipe[0] >= 0)
                close(output_pipe[0]);
            child_redirect(output_pipe[1], 1, "stdout");
        }
        close_inherited();
        if (Crypt_dump != 0)
            SafeText().add(plan.spawn_trace.c_str()).put(2);
        execve(plan.argv[0], plan.argv.data(), plan.envp.data());
        SafeText().add("spawned crypt process terminating with ").add_num(errno).add("\n").put(2);
        _exit(255);
    }
    if (input_pipe != nullptr)
        close_end(input_pipe[0]);
    if (output_pipe != nullptr)
        close_end(output_pipe[1]);
    if (Crypt_dump != 0) {
        fprintf(stderr, "[%ld] Launching java, pid=%d\n", pid_now(), static_cast<int>(pid));
        fflush(stderr);
    }
    return static_cast<int>(pid);
}

long write_no_intr(int fd, const void *data, unsigned long n)
{
    return repeat_no_intr("write", [&] { return static_cast<long>(write(fd, data, n)); });
}

long read_no_intr(int fd, void *buffer, unsigned long n)
{
    return repeat_no_intr("read", [&] { return static_cast<long>(read(fd, buffer, n)); });
}

int write_to_pipe(int fd, const void *data, int length)
{
    if (length > CRYPT_FRAME_MAX || length < 0) {
        fprintf(stderr, "[%ld] attempt to write message too large to crypter (length=%d)\n", pid_now(), length);
        fflush(stderr);
        return 0;
    }
    /* A crypter that has ended makes the write fail with EPIPE instead of
     * ending this process. */
    struct sigaction ignore, previous;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    char header[6];
    snprintf(header, sizeof header, "%05d", length);
    int result = 1;
    int err = 0;
    if (write_full(fd, reinterpret_cast<unsigned char *>(header), 5) < 5) {
        err = errno;
        fprintf(stderr, "[%ld] attempt to write message size to crypter failed (%d)\n", pid_now(), err);
        result = 0;
    } else if (length > 0 && write_full(fd, static_cast<const unsigned char *>(data), length) < length) {
        err = errno;
        fprintf(stderr, "[%ld] attempt to write message to crypter failed (%d)\n", pid_now(), err);
        result = 0;
    }
    sigaction(SIGPIPE, &previous, nullptr);
    if (result == 0) {
        fflush(stderr);
        errno = err;
    }
    return result;
}

int read_from_pipe(int fd, void *buffer, int *size)
{
    unsigned char header[5];
    bool failed;
    long got = read_full(fd, header, 5, &failed);
    if (got < 1) {
        if (Crypt_dump != 0)
            fprintf(stderr, "[%ld] attempt to read message size from pipe failed (%d)\n", pid_now(), errno);
        fflush(stderr);
        return 0;
    }
    bool digits = true;
    for (long i = 0; i < got; i++)
        if (header[i] < '0' || header[i] > '9')
            digits = false;
    if (digits && got < 5) {
        if (Crypt_dump != 0)
            fprintf(stderr, "[%ld] attempt to read message size from pipe failed (%d)\n", pid_now(), errno);
        fflush(stderr);
        return 0;
    }
    if (!digits) {
        /* The crypter reports an error instead of a frame. */
        char text[1024];
        memcpy(text, header, static_cast<size_t>(got));
        long total = got;
        while (total < 1023) {
            long r = read_no_intr(fd, text + total, static_cast<unsigned long>(1023 - total));
            if (r <= 0)
                break;
            total += r;
        }
        text[total] = '\0';
        if (Crypt_dump != 0)
            fprintf(stderr, "[%ld] message length contains invalid data: '%.10s'\n", pid_now(), text);
        fprintf(stderr, "%s\n", text);
        fflush(stderr);
        return 0;
    }
    int n = 0;
    for (int i = 0; i < 5; i++)
        n = n * 10 + (header[i] - '0');
    if (n > *size) {
        if (Crypt_dump != 0)
            fprintf(stderr, "[%ld] message is too long (length=%d,max=%d)\n", pid_now(), n, *size);
        fflush(stderr);
        return 0;
    }
    *size = n;
    if (n == 0)
        return 1;
    if (read_full(fd, static_cast<unsigned char *>(buffer), n, &failed) < n) {
        if (Crypt_dump != 0)
            fprintf(stderr, "[%ld] attempt to read message from pipe failed (%d)\n", pid_now(), errno);
        fflush(stderr);
        return 0;
    }
    return 1;
}

int read_key(int p[2], unsigned char **key, int *length)
{
    unsigned char body[CRYPT_KEY_MAX];
    int n = CRYPT_KEY_MAX;
    int ok = read_from_pipe(p[0], body, &n);
    if (ok) {
        unsigned char *block = static_cast<unsigned char *>(malloc(n > 0 ? static_cast<size_t>(n) : 1));
        if (block == nullptr) {
            ok = 0;
        } else {
            memcpy(block, body, static_cast<size_t>(n));
            wipe_free(*key, *key != nullptr ? static_cast<size_t>(*length) : 0);
            *key = block;
            *length = n;
        }
    }
    explicit_bzero(body, sizeof body);
    return ok;
}

int is_key_generated(void)
{
    return public_key_length > 0 ? 1 : 0;
}

int crypt_generate_public_key(void)
{
    trace("Generating public key\n");
    int out[2];
    if (!create_pipe(out))
        return 0;
    const char *args[] = {Crypt_dump_opt, "makekey", nullptr};
    if (launch_crypt(CRYPT_CLASS_TNNP, args, nullptr, out) == -1) {
        fputs("failed to launch key generator\n", stderr);
        fflush(stderr);
        close_pipe(out);
        return 0;
    }
    /* The pair is taken only when both keys arrived. */
    unsigned char *pub = nullptr, *priv = nullptr;
    int pub_n = 0, priv_n = 0;
    int ok = 0;
    if (!read_key(out, &pub, &pub_n)) {
        fputs("failed to read public key\n", stderr);
    } else if (!read_key(out, &priv, &priv_n)) {
        fputs("failed to read private key\n", stderr);
    } else {
        ok = 1;
    }
    fflush(stderr);
    close_pipe(out);
    if (!ok) {
        wipe_free(pub, static_cast<size_t>(pub_n));
        wipe_free(priv, static_cast<size_t>(priv_n));
        return 0;
    }
    wipe_free(public_key, static_cast<size_t>(public_key_length));
    wipe_free(private_key, static_cast<size_t>(private_key_length));
    public_key = pub;
    private_key = priv;
    public_key_length = pub_n;
    private_key_length = priv_n;
    return 1;
}

int crypt_save_public_key(const char *path)
{
    if (!is_key_generated() && !crypt_generate_public_key())
        return 0;
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        perror("Failed to create file");
        fflush(stderr);
        return 0;
    }
    size_t size = 10 + static_cast<size_t>(public_key_length) + static_cast<size_t>(private_key_length);
    unsigned char *image = static_cast<unsigned char *>(malloc(size));
    if (image == nullptr) {
        fputs("Out of memory", stderr);
        fflush(stderr);
        return 0;
    }
    char header[11];
    snprintf(header, sizeof header, "%05u%05u", static_cast<unsigned>(public_key_length),
             static_cast<unsigned>(private_key_length));
    memcpy(image, header, 10);
    memcpy(image + 10, public_key, static_cast<size_t>(public_key_length));
    memcpy(image + 10 + public_key_length, private_key, static_cast<size_t>(private_key_length));
    for (size_t i = 0; i < size; i++)
        image[i] ^= KEY_FILE_MASK;

    /* A fresh file of mode 0600 beside the target, renamed over it, so that
     * an older file's wider rights never carry over. */
    mode_t previous = umask(0177);
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    int ok = 0;
    if (fd < 0) {
        perror("Failed to create file");
    } else {
        ok = write_full(fd, image, static_cast<long>(size)) == static_cast<long>(size);
        if (fsync(fd) != 0)
            ok = 0;
        if (close(fd) != 0)
            ok = 0;
        if (ok && rename(temp.c_str(), path) != 0) {
            perror("Failed to create file");
            ok = 0;
        }
        if (!ok)
            unlink(temp.c_str());
    }
    fflush(stderr);
    wipe_free(image, size);
    umask(previous);
    return ok;
}

int crypt_read_public_key(const char *path)
{
    if (path == nullptr)
        return 0;
    return read_key_file(path, false);
}

int init_public_key(void)
{
    const char *home = Path_GetHome(nullptr);
    std::string user_file = home != nullptr ? Path_AddName(home, ".vogpks") : "";
    if (!user_file.empty() && Path_IsThere(user_file.c_str())) {
        trace("Reading user's key\n");
        if (read_key_file(user_file.c_str(), true))
            return 1;
    }
    const char *inst = prod_GetHome();
    std::string default_file = inst != nullptr ? Path_AddName(inst, "etc/vogpks") : "";
    if (!default_file.empty() && Path_IsThere(default_file.c_str())) {
        trace("Reading default key\n");
        if (crypt_read_public_key(default_file.c_str()))
            return 1;
    }
    crypt_generate_public_key();
    return is_key_generated();
}

int vogrc_write_password(const char *host, const char *password)
{
    if (password != nullptr && strlen(password) > CRYPT_PASSWORD_MAX) {
        fprintf(stderr, "[%ld] password is too long\n", pid_now());
        fflush(stderr);
        return 0;
    }
    int in[2];
    if (!create_pipe(in))
        return 0;
    /* SIGCHLD is held until this call has waited for its crypter, so that
     * the handler cannot take its status. */
    sigset_t chld, previous_mask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &previous_mask);
    const char *args[] = {Crypt_dump_opt, "vogrc_write", nullptr};
    mode_t previous = umask(0177);
    int pid = launch_crypt(CRYPT_CLASS_VOGRC, args, in, nullptr);
    umask(previous);
    int ok = 0;
    if (pid == -1) {
        close_pipe(in);
    } else {
        if (!write_text_frame(in[1], host)) {
            fputs("attempt to write host to crypter failed\n", stderr);
        } else if (!write_text_frame(in[1], password)) {
            fputs("attempt to write password to crypter failed\n", stderr);
        } else {
            ok = 1;
        }
        fflush(stderr);
        close_end(in[1]);
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        /* A crypter that could not store the password is a failure. */
        if (ok && (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
            ok = 0;
    }
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    return ok;
}

int vogrc_read_password(const char *host, char *buffer)
{
    if (buffer == nullptr)
        return 0;
    buffer[0] = '\0';
    int in[2], out[2];
    if (!create_pipe(in))
        return 0;
    if (!create_pipe(out)) {
        close_pipe(in);
        return 0;
    }
    const char *args[] = {Crypt_dump_opt, "vogrc_read", nullptr};
    if (launch_crypt(CRYPT_CLASS_VOGRC, args, in, out) == -1) {
        close_pipe(in);
        close_pipe(out);
        return 0;
    }
    int ok = 0;
    if (!write_text_frame(in[1], host)) {
        trace("attempt to write host to crypter failed\n");
    } else if (!write_text_frame(in[1], buffer)) {
        trace("attempt to write password to crypter failed\n");
    } else {
        trace("attempting to read decrypted password\n");
        int n = CRYPT_PASSWORD_MAX;
        if (read_from_pipe(out[0], buffer, &n)) {
            buffer[n] = '\0';
            ok = 1;
        } else {
            explicit_bzero(buffer, CRYPT_PASSWORD_MAX + 1);
            trace("attempt to read decrypted password failed\n");
        }
    }
    close_pipe(in);
    close_pipe(out);
    return ok;
}
