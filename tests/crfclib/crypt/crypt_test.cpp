// The crypter unit: frames over plain pipes, stand-in crypters (small
// shell scripts in place of the home's jre/bin/java), and the real Java
// crypter of the staged home for keys and stored passwords.
//
// Every case that starts a crypter runs in a child (the first launch
// installs the SIGCHLD handler, which reaps every child of the process).
// Running as root, those children get a mount namespace of their own in
// which /etc/passwd and /etc/group are ours: root's home is a temporary
// directory and the administrator vog_root is a user of a fixed id with a
// temporary home, so the crypter's real switch of user is exercised and the
// machine's own homes are never touched.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../libAPI/forkcheck.h"
#include "Env.h"
#include "crypt.h"
#include "testsupport.h"

namespace {

/* The id of our own vog_root: the machine's vog_root when there is one, so
 * that the build tree is reachable as it is for the real one (a checkout in
 * a closed directory grants that user a way through), else a fixed id. */
uid_t admin_uid()
{
    struct passwd *pw = getpwnam("vog_root");
    return pw ? pw->pw_uid : 64123;
}
// Initialised before main, so the lookup reads the machine's real /etc/passwd; by the time a
// Sandbox mounts its own copy the id is already fixed.
const uid_t ADMIN_UID = admin_uid();

bool is_root()
{
    return geteuid() == 0;
}

// Collects until end of input or a read error. End of input comes once no process holds the write
// end any more, so after a launch this also waits for the crypter to finish with its output.
std::string read_all(int fd)
{
    std::string s;
    char b[4096];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0)
        s.append(b, static_cast<size_t>(n));
    return s;
}

int pending_bytes(int fd)
{
    // The preset of -1 keeps a failed ioctl from passing for an empty pipe, since the callers
    // compare with 0.
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// The assertions return from this function alone: after a failure the caller runs on, with the
// test already marked as failed.
void put_file(const std::string &path, const std::string &text, mode_t mode)
{
    // Removing the name first matters where the path is a symbolic link, as jre/bin/java is in a
    // new Sandbox: opening it directly would truncate and overwrite the real java behind the link.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The mode given to open is cut by the umask (0622 becomes 0600 under 022), and the tests of
    // file rights need the exact bits.
    fchmod(fd, mode);
    close(fd);
}

/* The key pair in memory, as texts. */
std::string pub_text()
{
    // The key buffers carry no terminating zero, so the length variable decides where the text
    // ends; a missing key reads as an empty string.
    return public_key != nullptr ? std::string(reinterpret_cast<char *>(public_key), public_key_length) : "";
}

std::string priv_text()
{
    return private_key != nullptr ? std::string(reinterpret_cast<char *>(private_key), private_key_length) : "";
}

// Replaces the library's global pair with copies on the heap. The old buffers are freed here, so
// the globals must hold null or malloc'ed memory on entry.
void set_keys(const std::string &pub, const std::string &priv)
{
    free(public_key);
    free(private_key);
    // The spare byte keeps the request above zero for an empty key, so the pointer is not null on
    // success and the length alone says that the key is empty.
    public_key = static_cast<unsigned char *>(malloc(pub.size() + 1));
    private_key = static_cast<unsigned char *>(malloc(priv.size() + 1));
    memcpy(public_key, pub.data(), pub.size());
    memcpy(private_key, priv.data(), priv.size());
    public_key_length = static_cast<int>(pub.size());
    private_key_length = static_cast<int>(priv.size());
}

void clear_keys()
{
    free(public_key);
    free(private_key);
    // The pointers must not outlive the buffers: set_keys and a second clear_keys free them again,
    // which does nothing on null.
    public_key = private_key = nullptr;
    public_key_length = private_key_length = 0;
}

/* A crypter home in a temporary tree (VOG_HOME once used): the staged
 * Java runtime link and jar, or a stand-in script as jre/bin/java.  Root
 * runs get the namespace of our own users (admin false: no vog_root). */
struct Sandbox {
    vogtest::TempDir t;
    std::string home, root_home, admin_home, out;
    bool own = false;   /* our own users are in place */

    explicit Sandbox(bool admin = true)
    {
        // When the tests run as root the crypter runs as vog_root, and that user needs search
        // permission on the top directory to reach anything below it.
        chmod(t.path().c_str(), 0755);
        home = t.path() + "/home";
        // The empty entry creates the home itself; the order puts every parent before its
        // children, because mkdir makes one level at a time.
        for (const char *d : {"", "/etc", "/lib", "/jre", "/jre/bin"})
            mkdir((home + d).c_str(), 0755);
        symlink((vogtest::home_dir() + "/lib/vogjava.jar").c_str(), (home + "/lib/vogjava.jar").c_str());
        symlink((vogtest::home_dir() + "/jre/bin/java").c_str(), (home + "/jre/bin/java").c_str());
        out = t.path() + "/out";
        mkdir(out.c_str(), 0777);
        chmod(out.c_str(), 0777);
        Env_Set("VOG_HOME", home.c_str());
        if (is_root())
            own = own_users(admin);
    }

    // Puts a shell script where the link to the real java was. A test may call it repeatedly; the
    // next crypter launched runs the latest script.
    void stand_in(const std::string &script)
    {
        std::string java = home + "/jre/bin/java";
        put_file(java, "#!/bin/sh\n" + script + "\n", 0755);
    }

    /* False when this process may not have a mount namespace of its own;
     * the crypter then runs as the machine's vog_root. */
    bool own_users(bool admin)
    {
        if (unshare(CLONE_NEWNS) != 0) {
            printf("no mount namespace of our own (%s): the machine's users serve\n", strerror(errno));
            return false;
        }
        own_users_in_namespace(admin);
        // An assertion that fails in the helper only returns from the helper, so the result is
        // taken from the test's failure state. A fatal failure from earlier in the same test
        // counts as well.
        return !::testing::Test::HasFatalFailure();
    }

    void own_users_in_namespace(bool admin)
    {
        // Where / is a shared mount, the new namespace still passes mounts back to the one it came
        // from. Making the whole tree private first keeps the two bind mounts below from replacing
        // the machine's /etc/passwd and /etc/group.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        root_home = t.path() + "/roothome";
        admin_home = t.path() + "/adminhome";
        mkdir(root_home.c_str(), 0700);
        mkdir(admin_home.c_str(), 0700);
        // The directory has mode 0700 and was made by root, so without the change of owner the
        // crypter could not create its files there.
        ASSERT_EQ(chown(admin_home.c_str(), ADMIN_UID, ADMIN_UID), 0);
        std::string passwd, group, line;
        std::istringstream p(vogtest::slurp("/etc/passwd"));
        // rfind with position 0 tests for a prefix. The colon belongs to the match, so a user
        // named "rooty" is kept while the lines of root and vog_root are dropped, leaving ours as
        // the sole entries for those names.
        while (std::getline(p, line))
            if (line.rfind("root:", 0) != 0 && line.rfind("vog_root:", 0) != 0)
                passwd += line + "\n";
        passwd += "root:x:0:0:root:" + root_home + ":/bin/sh\n";
        std::istringstream g(vogtest::slurp("/etc/group"));
        while (std::getline(g, line))
            if (line.rfind("vog_root:", 0) != 0)
                group += line + "\n";
        if (admin) {
            passwd += "vog_root:x:" + std::to_string(ADMIN_UID) + ":" + std::to_string(ADMIN_UID) + "::" +
                      admin_home + ":/usr/sbin/nologin\n";
            group += "vog_root:x:" + std::to_string(ADMIN_UID) + ":\n";
        }
        put_file(t.path() + "/passwd", passwd, 0644);
        put_file(t.path() + "/group", group, 0644);
        // Mounted last, when the copies are complete: from here on, lookups in this process and
        // its children read our files. The mounts go away with the namespace, when the last
        // process in it ends.
        ASSERT_EQ(mount((t.path() + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount((t.path() + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr), 0);
    }
};

/* Blocks SIGCHLD while it lives, so that a test can wait for its crypter. */
struct HoldChld {
    sigset_t old;
    // Has to be constructed before the launch. A crypter that ended earlier than the block could
    // be reaped by the handler, and exit_status would then find no child to wait for.
    HoldChld()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGCHLD);
        sigprocmask(SIG_BLOCK, &s, &old);
    }
    // Restoring the old mask delivers a SIGCHLD that arrived meanwhile; the handler then finds the
    // child already collected if the test has waited for it.
    ~HoldChld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Returns -1 when the child cannot be waited for, for example because the handler has already
// reaped it. Death by a signal is reported as shells do it: SIGKILL (9) gives 137.
int exit_status(int pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int sigpipe_count = 0;
void count_sigpipe(int)
{
    sigpipe_count++;
}

} // namespace

TEST(CryptFrame, EmptyLargestAndTooLongFrames)
{
    int p[2];
    ASSERT_EQ(create_pipe(p), 1);
    EXPECT_EQ(fcntl(p[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // Length 0: the header of five zero digits and nothing else.
    ASSERT_EQ(write_to_pipe(p[1], "", 0), 1);
    // Five bytes are read into eight zeroed ones, so the text stays terminated for the string
    // comparison.
    char raw[8] = {0};
    ASSERT_EQ(read(p[0], raw, sizeof raw), 5);
    EXPECT_STREQ(raw, "00000");
    // With length 0 the body pointer may be null; the header is still sent.
    ASSERT_EQ(write_to_pipe(p[1], nullptr, 0), 1);
    char body[16];
    // The size works both ways: the capacity of the buffer going in, the length of the body coming
    // out.
    int size = sizeof body;
    ASSERT_EQ(read_from_pipe(p[0], body, &size), 1);
    EXPECT_EQ(size, 0);

    // 100000 bytes are refused before anything is written.
    std::string big(100000, 'b');
    {
        vogtest::Capture err(2);
        EXPECT_EQ(write_to_pipe(p[1], big.data(), 100000), 0);
        EXPECT_NE(err.text().find("attempt to write message too large to crypter (length=100000)"), std::string::npos);
    }
    // Not even a header may be left behind, or the reader would take the next frame's bytes for
    // the body of the refused one.
    EXPECT_EQ(pending_bytes(p[0]), 0);

    // 99999 bytes travel whole (more than the pipe holds: read alongside).
    std::string pattern(99999, '\0');
    // A period of 23 shows up lost or repeated blocks: a shift by 4096 bytes moves the pattern by
    // 2 letters, as 4096 is 178 times 23 plus 2, where a period dividing 4096 would hide it.
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = static_cast<char>('A' + i % 23);
    std::string got(99999, '\0');
    int got_size = 99999, got_ok = -1;
    // Without a reader the write would block as soon as the pipe is full. The results are set in
    // the thread and looked at only after the join.
    std::thread reader([&] { got_ok = read_from_pipe(p[0], got.data(), &got_size); });
    EXPECT_EQ(write_to_pipe(p[1], pattern.data(), 99999), 1);
    reader.join();
    EXPECT_EQ(got_ok, 1);
    EXPECT_EQ(got_size, 99999);
    EXPECT_TRUE(got == pattern);

    // A body longer than the capacity is refused.
    ASSERT_EQ(write_to_pipe(p[1], "0123456789", 10), 1);
    // Ten bytes are announced and five fit. The pipe is closed right after the refusal, so the
    // test says nothing about the bytes that may still be in it.
    size = 5;
    EXPECT_EQ(read_from_pipe(p[0], body, &size), 0);
    close(p[0]);
    close(p[1]);
}

TEST(CryptFrame, ErrorTextInsteadOfAFrameStaysOutOfTheCallersBuffer)
{
    int p[2];
    ASSERT_EQ(create_pipe(p), 1);
    // The text begins with "Excep" where five digits of a length belong. At just over 1500 bytes
    // it fits in the pipe, so it can be written before anybody reads.
    std::string text = "Exception in thread \"main\" java.lang.Error: " + std::string(1500, 'x');
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    char buffer[40];
    memset(buffer, 'Z', sizeof buffer);
    int size = 39;
    vogtest::Capture err(2);
    EXPECT_EQ(read_from_pipe(p[0], buffer, &size), 0);
    std::string shown = err.text();
    // The text shown is cut at 1023 characters and given a newline, although the caller's buffer
    // has room for only 39.
    EXPECT_EQ(shown, text.substr(0, 1023) + "\n");
    // All 40 bytes are checked, including the one beyond the stated capacity.
    for (char c : buffer)
        EXPECT_EQ(c, 'Z');
    close(p[0]);
}

TEST(CryptFrame, WriteToAnEndedReaderFailsWithEpipeAndKeepsTheSigpipeAction)
{
    struct sigaction mine, before;
    memset(&mine, 0, sizeof mine);
    // A handler that counts tells two things apart: whether the signal got through to the program
    // during the write, and whether the program's own action is in place again afterwards.
    mine.sa_handler = count_sigpipe;
    sigaction(SIGPIPE, &mine, &before);
    int p[2];
    ASSERT_EQ(create_pipe(p), 1);
    close(p[0]);
    sigpipe_count = 0;
    {
        vogtest::Capture err(2);
        EXPECT_EQ(write_to_pipe(p[1], "host", 4), 0);
        // errno has to survive the printing of the error text, since callers look at it after the
        // function returns. The 32 in the message is EPIPE on Linux.
        EXPECT_EQ(errno, EPIPE);
        EXPECT_NE(err.text().find("attempt to write message size to crypter failed (32)"), std::string::npos);
    }
    EXPECT_EQ(sigpipe_count, 0);
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, count_sigpipe);
    sigaction(SIGPIPE, &before, nullptr);
    close(p[1]);
}

TEST(CryptSignals, HandlerReapsEveryFinishedChildAndKeepsErrno)
{
    in_child([] {
        pid_t a = fork();
        if (a == 0)
            _exit(0);
        pid_t b = fork();
        if (b == 0)
            _exit(7);
        siginfo_t info;
        // WNOWAIT waits for the exit but leaves the child to be reaped. Both children are
        // therefore finished before the handler is called once, as happens when several SIGCHLD
        // merge into one.
        ASSERT_EQ(waitid(P_PID, a, &info, WEXITED | WNOWAIT), 0);
        ASSERT_EQ(waitid(P_PID, b, &info, WEXITED | WNOWAIT), 0);
        // No system error has this number, so it can still be there at the end only if the handler
        // saved and restored it.
        errno = 4242;
        sigchld_handler(SIGCHLD);
        EXPECT_EQ(errno, 4242);
        // A result of -1 means there is no such child any more; 0 would mean still running, and
        // the pid itself would mean that the handler had left it.
        EXPECT_EQ(waitpid(a, nullptr, WNOHANG), -1);
        EXPECT_EQ(waitpid(b, nullptr, WNOHANG), -1);
    });
}

TEST(CryptStandIn, AnswerInPiecesIsReadWhole)
{
    in_child([] {
        Sandbox s;
        // The whole stream is 00003abc00004wxyz. The pauses split the first header after four
        // digits, then the first body after "ab", and the third piece carries the end of that body
        // together with most of the second header.
        s.stand_in("printf 0000; sleep 0.1; printf 3ab; sleep 0.1; printf c0000; sleep 0.1; printf 4wxyz");
        ASSERT_EQ(crypt_generate_public_key(), 1);
        EXPECT_EQ(pub_text(), "abc");
        EXPECT_EQ(priv_text(), "wxyz");
    });
}

TEST(CryptStandIn, ExceptionTextFailsAndLeavesTheKeys)
{
    in_child([] {
        Sandbox s;
        s.stand_in("printf 'java.lang.NoClassDefFoundError: com/marvolent/cm/util/TNNP'; exit 1");
        // A known pair is put in place first, so the last two checks can show that a failed
        // generation neither clears nor half replaces it.
        set_keys("PUB", "PRIV");
        vogtest::Capture err(2);
        EXPECT_EQ(crypt_generate_public_key(), 0);
        std::string shown = err.text();
        EXPECT_NE(shown.find("java.lang.NoClassDefFoundError: com/marvolent/cm/util/TNNP\n"), std::string::npos);
        EXPECT_NE(shown.find("failed to read public key\n"), std::string::npos);
        EXPECT_EQ(pub_text(), "PUB");
        EXPECT_EQ(priv_text(), "PRIV");
    });
}

TEST(CryptStandIn, CrypterThatEndsAtOnce)
{
    in_child([] {
        Sandbox s;
        s.stand_in("exit 3");
        {
            // A write after the crypter has ended fails; the process lives on.
            HoldChld hold;
            int in[2];
            ASSERT_EQ(create_pipe(in), 1);
            const char *args[] = {Crypt_dump_opt, "vogrc_write", nullptr};
            int pid = launch_crypt(CRYPT_CLASS_VOGRC, args, in, nullptr);
            ASSERT_GT(pid, 0);
            // The launch gives up this process's copy of the reading end and marks it with -1. If
            // a copy stayed open here, the write below would succeed into a pipe that nobody
            // reads.
            EXPECT_EQ(in[0], -1);
            // Waiting for the exit before writing makes the failure certain; otherwise the four
            // bytes could still slip into the pipe of a living script.
            EXPECT_EQ(exit_status(pid), 3);
            vogtest::Capture err(2);
            EXPECT_EQ(write_to_pipe(in[1], "host", 4), 0);
            EXPECT_EQ(errno, EPIPE);
            close(in[1]);
        }
        // A crypter that did not take the password is a failure.
        vogtest::Capture err(2);
        EXPECT_EQ(vogrc_write_password("host", "secret"), 0);
    });
}

TEST(CryptStandIn, PasswordFramesAndAnswers)
{
    in_child([] {
        Sandbox s;
        // The crypter's own status is waited for, not taken by the handler.
        s.stand_in("cat > " + s.out + "/frames");
        EXPECT_EQ(vogrc_write_password("host.example", "pw"), 1);
        EXPECT_EQ(vogtest::slurp(s.out + "/frames"), "00012host.example00002pw");
        // A null host is sent like an empty one, so two empty frames remain: ten zero digits.
        EXPECT_EQ(vogrc_write_password(nullptr, ""), 1);
        EXPECT_EQ(vogtest::slurp(s.out + "/frames"), "0000000000");
        {
            vogtest::Capture err(2);
            EXPECT_EQ(vogrc_write_password("host", std::string(40, 'p').c_str()), 0);
            EXPECT_NE(err.text().find("password is too long"), std::string::npos);
        }

        // One byte more than the longest password, for the terminating zero.
        char buffer[CRYPT_PASSWORD_MAX + 1];
        // The request is exactly 20 bytes: 5 digits, the 10 characters of "db.example", and 5
        // digits for an empty password frame. The script takes that much and then answers, without
        // waiting for its input to close.
        s.stand_in("head -c 20 > " + s.out + "/asked; printf 00006secret");
        EXPECT_EQ(vogrc_read_password("db.example", buffer), 1);
        EXPECT_STREQ(buffer, "secret");
        EXPECT_EQ(vogtest::slurp(s.out + "/asked"), "00010db.example00000");
        // The frame is well formed but its body is too long for the buffer. The buffer still holds
        // "secret" from the call before, so the empty string shows that a failed read clears it.
        s.stand_in("printf 00040" + std::string(40, 'q'));
        EXPECT_EQ(vogrc_read_password("db.example", buffer), 0);
        EXPECT_STREQ(buffer, "");
    });
}

TEST(CryptStandIn, ChildInheritsOnlyItsPipes)
{
    in_child([] {
        Sandbox s;
        int other[2];
        ASSERT_EQ(create_pipe(other), 1);
        // Linux shows a pipe's descriptor as a link to "pipe:[inode]", so the inode number
        // identifies this pipe in the child's listing whatever descriptor number it has there.
        struct stat st;
        ASSERT_EQ(fstat(other[0], &st), 0);
        std::string other_pipe = "pipe:[" + std::to_string(st.st_ino) + "]";
        s.stand_in("for f in /proc/$$/fd/*; do readlink $f; done");
        int out[2];
        ASSERT_EQ(create_pipe(out), 1);
        ASSERT_GT(launch_crypt(CRYPT_CLASS_TNNP, nullptr, nullptr, out), 0);
        std::string fds = read_all(out[0]);
        close(out[0]);
        // The crypter's own output pipe must show up first; without this an empty listing would
        // satisfy the check that the other pipe is absent.
        EXPECT_NE(fds.find("pipe:["), std::string::npos) << fds;
        EXPECT_EQ(fds.find(other_pipe), std::string::npos) << fds;
    });
}

TEST(CryptStandIn, ChildGetsOnlyItsEnvironmentAndStandardDescriptors)
{
    in_child([] {
        Sandbox s;
        // Neither of these two may reach the crypter: one is a secret of the calling program, the
        // other would make any Java runtime load an agent. The two locale settings after them have
        // to pass.
        Env_Set("VOG_ORA_PASSWD", "db-secret");
        Env_Set("JAVA_TOOL_OPTIONS", "-javaagent:/nowhere/agent.jar");
        Env_Set("LANG", "C.UTF-8");
        Env_Set("LC_MESSAGES", "C");
        // A descriptor opened without close-on-exec, as a socket of a
        // program of its own may be.
        int loose = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(loose, 3);
        std::string java = s.home + "/jre/bin/java";
        // /proc/PID/environ shows the environment as it was at exec, with zero bytes between the
        // entries, so variables the shell sets for itself do not appear. The == line separates it
        // from the listing of descriptors.
        s.stand_in("tr '\\0' '\\n' < /proc/$$/environ; echo ==; ls -l /proc/$$/fd/");
        int out[2];
        ASSERT_EQ(create_pipe(out), 1);
        ASSERT_GT(launch_crypt(CRYPT_CLASS_TNNP, nullptr, nullptr, out), 0);
        std::string report = read_all(out[0]);
        close(out[0]);
        close(loose);
        size_t cut = report.find("==\n");
        ASSERT_NE(cut, std::string::npos) << report;

        // Compared as whole sets further down, so an extra variable fails the test just as a
        // missing one does.
        std::set<std::string> env, want = {"VOG_HOME=" + s.home, std::string("PATH=") + getenv("PATH"),
                                           "LANG=C.UTF-8", "LC_MESSAGES=C"};
        std::istringstream e(report.substr(0, cut));
        for (std::string line; std::getline(e, line);)
            env.insert(line);
        if (is_root()) {
            struct passwd *pw = getpwnam("vog_root");
            ASSERT_NE(pw, nullptr);
            want.insert(std::string("HOME=") + pw->pw_dir);   // the home of the user it runs as
        } else if (getenv("HOME") != nullptr) {
            want.insert(std::string("HOME=") + getenv("HOME"));
        }
        EXPECT_EQ(env, want);

        // Standard input, output and error; the shell's own descriptors are
        // the script it reads and copies of the standard ones.
        std::map<int, std::string> fds;
        std::istringstream f(report.substr(cut + 3));
        for (std::string line; std::getline(f, line);) {
            size_t arrow = line.find(" -> ");
            if (arrow == std::string::npos)
                continue;
            // In a line ending "12:00 3 -> pipe:[77]" this finds the blank before the 3; the
            // number starts one further on and the target four characters after the start of the
            // arrow. The "total" line has no arrow and was skipped.
            size_t num = line.rfind(' ', arrow - 1);
            fds[atoi(line.c_str() + num + 1)] = line.substr(arrow + 4);
        }
        ASSERT_EQ(fds.count(0) + fds.count(1) + fds.count(2), 3u) << report;
        const std::string in = fds[0], err = fds[2];
        for (auto &[fd, target] : fds)
            EXPECT_TRUE(fd <= 2 || target == java || target == in || target == err)
                << fd << " -> " << target << "\n" << report;
        EXPECT_EQ(fds.count(loose), 0u) << report;
    });
}

TEST(CryptUser, UnknownAdministratorEndsTheChildWithStatus1)
{
    if (!is_root())
        GTEST_SKIP() << "the user switch happens only when running as root";
    in_child([] {
        // The passwd file of this sandbox has no vog_root at all. Without a namespace the
        // machine's own vog_root could still be found, so the case then ends without checking
        // anything.
        Sandbox s(false);
        if (!s.own)
            return;
        HoldChld hold;
        int out[2];
        ASSERT_EQ(create_pipe(out), 1);
        const char *args[] = {"0", "makekey", nullptr};
        int pid = launch_crypt(CRYPT_CLASS_TNNP, args, nullptr, out);
        // The launch itself succeeds, because the lookup that fails is noticed in the child; the
        // caller learns of it from the exit status and the empty pipe.
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exit_status(pid), 1);
        char body[16];
        int size = sizeof body;
        EXPECT_EQ(read_from_pipe(out[0], body, &size), 0);   // end of input
        close(out[0]);
    });
}

TEST(CryptJava, KeyPairGeneratedSavedAndReadBackWithFileRefusals)
{
    in_child([] {
        Sandbox s;
        std::string file = s.t.path() + "/keys";
        // The file already exists with mode 0644, so the check for 0600 below shows that saving
        // also narrows the rights of an existing file.
        put_file(file, "an older file with wider rights", 0644);
        set_Crypt_dump(1);
        {
            vogtest::Capture err(2);
            ASSERT_EQ(crypt_generate_public_key(), 1);
            std::string shown = err.text();
            EXPECT_NE(shown.find("Generating public key\n"), std::string::npos);
            if (is_root()) {
                struct passwd *pw = getpwnam("vog_root");
                ASSERT_NE(pw, nullptr) << "the administrator user vog_root is missing";
                EXPECT_NE(shown.find("Running Java as user vog_root(" + std::to_string(pw->pw_uid) + ")\n"),
                          std::string::npos) << shown;
            }
        }
        set_Crypt_dump(0);
        EXPECT_STREQ(Crypt_dump_opt, "0");
        ASSERT_GT(public_key_length, 0);
        ASSERT_GT(private_key_length, 0);
        EXPECT_LE(public_key_length, CRYPT_KEY_MAX);
        EXPECT_LE(private_key_length, CRYPT_KEY_MAX);
        std::string pub = pub_text(), priv = priv_text();
        EXPECT_NE(pub, priv);

        ASSERT_EQ(crypt_save_public_key(file.c_str()), 1);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Two lengths of five digits stand before the keys: keys of 3 and 4 bytes would make a
        // file of 17.
        EXPECT_EQ(st.st_size, static_cast<off_t>(10 + pub.size() + priv.size()));
        std::string image = vogtest::slurp(file);
        EXPECT_EQ(image.find(pub), std::string::npos);   // masked
        clear_keys();
        ASSERT_EQ(crypt_read_public_key(file.c_str()), 1);
        EXPECT_EQ(pub_text(), pub);
        EXPECT_EQ(priv_text(), priv);

        // Refusals leave the keys in memory as they are.
        const unsigned char mask = static_cast<unsigned char>(image[0]) ^ '0';
        std::string bad_digits = image;
        // Masked the same way, so that reading turns the fourth digit of the first length into an
        // x, not into some arbitrary byte.
        bad_digits[3] = static_cast<char>('x' ^ mask);
        struct Case {
            const char *what;
            std::string content;
            const char *message;
        } cases[] = {
            {"11 bytes", image.substr(0, 11), "File too small\n"},
            {"lengths that do not add up", image + "!", "Invalid data"},
            {"a length that is no number", bad_digits, "Invalid data"},
        };
        // In the first case 11 bytes hold the two lengths and a single byte, too few for two keys;
        // in the second, one byte is left over after both keys. The message is compared in full,
        // so further output would fail as well.
        for (const Case &c : cases) {
            put_file(file, c.content, 0600);
            vogtest::Capture err(2);
            EXPECT_EQ(crypt_read_public_key(file.c_str()), 0) << c.what;
            EXPECT_EQ(err.text(), c.message) << c.what;
            EXPECT_EQ(pub_text(), pub) << c.what;
            EXPECT_EQ(priv_text(), priv) << c.what;
        }
    });
}

TEST(CryptJava, UserKeyFileBeforeTheDefaultOne)
{
    if (!is_root())
        GTEST_SKIP() << "needs a home directory of a user of our own (root: a mount namespace)";
    in_child([] {
        Sandbox s;
        if (!s.own)
            return;
        std::string user_file = s.root_home + "/.vogpks";
        std::string default_file = s.home + "/etc/vogpks";
        set_keys("user-public", "user-private");
        ASSERT_EQ(crypt_save_public_key(user_file.c_str()), 1);
        std::string user_image = vogtest::slurp(user_file);
        set_keys("default-public", "default-private");
        ASSERT_EQ(crypt_save_public_key(default_file.c_str()), 1);
        set_Crypt_dump(1);
        struct Case {
            const char *what;
            std::string user_content;   // empty: no user file
            mode_t mode;
            const char *expect_public;
            bool default_read, refused;
        } cases[] = {
            {"valid user file", user_image, 0600, "user-public", false, false},
            {"user file too small", user_image.substr(0, 11), 0600, "default-public", true, false},
            {"user file readable by others", user_image, 0644, "default-public", true, true},
            // Whoever may write the file may plant a pair of their own.
            {"user file writable by group and others", user_image, 0622, "default-public", true, true},
            {"user file executable by group", user_image, 0610, "default-public", true, true},
        };
        // This refusal belongs to the cases where group or others hold any right, be it read,
        // write or execute. The file that is too small also leads to the default key, but without
        // this text.
        const std::string refusal = user_file + ": key file not owned by the user or readable by others\n";
        for (const Case &c : cases) {
            put_file(user_file, c.user_content, c.mode);
            // Without this the pair of the previous case would still be in memory and could pass
            // for the one expected now.
            clear_keys();
            vogtest::Capture err(2);
            EXPECT_EQ(init_public_key(), 1) << c.what;
            std::string shown = err.text();
            EXPECT_EQ(pub_text(), c.expect_public) << c.what;
            EXPECT_NE(shown.find("Reading user's key\n"), std::string::npos) << c.what;
            EXPECT_EQ(shown.find("Reading default key\n") != std::string::npos, c.default_read) << c.what;
            EXPECT_EQ(shown.find(refusal) != std::string::npos, c.refused) << c.what << ": " << shown;
        }
        // Neither file: the crypter makes a pair, which is not saved.
        unlink(user_file.c_str());
        unlink(default_file.c_str());
        clear_keys();
        vogtest::Capture err(2);
        EXPECT_EQ(init_public_key(), 1);
        EXPECT_NE(err.text().find("Generating public key\n"), std::string::npos);
        EXPECT_GT(public_key_length, 0);
        EXPECT_NE(access(user_file.c_str(), F_OK), 0);
    });
}

TEST(CryptJava, PasswordsStoredAndReadBackForTwoHosts)
{
    if (!is_root())
        GTEST_SKIP() << "needs a home directory of a user of our own (root: a mount namespace)";
    in_child([] {
        Sandbox s;
        if (!s.own)
            return;
        ASSERT_EQ(vogrc_write_password("alpha.example", "pw-alpha-1"), 1);
        ASSERT_EQ(vogrc_write_password("beta.example", "pw-beta-2"), 1);
        char buffer[CRYPT_PASSWORD_MAX + 1];
        // Read only after both were written, so the second write is shown to have kept the first
        // host's entry.
        EXPECT_EQ(vogrc_read_password("alpha.example", buffer), 1);
        EXPECT_STREQ(buffer, "pw-alpha-1");
        EXPECT_EQ(vogrc_read_password("beta.example", buffer), 1);
        EXPECT_STREQ(buffer, "pw-beta-2");
        // An unknown host is no failure: the call succeeds with an empty password, while a file
        // that cannot be decrypted returns 0 further down.
        EXPECT_EQ(vogrc_read_password("gamma.example", buffer), 1);
        EXPECT_STREQ(buffer, "");

        // Kept by the administrator (the crypter ran as it), owner only,
        // never in the clear.
        for (const char *name : {"/.vogrc", "/.vogrc.key"}) {
            struct stat st;
            ASSERT_EQ(stat((s.admin_home + name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_uid, ADMIN_UID) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
        std::string stored = vogtest::slurp(s.admin_home + "/.vogrc");
        EXPECT_EQ(stored.find("pw-alpha-1"), std::string::npos);
        EXPECT_EQ(stored.find("alpha.example"), std::string::npos);

        // A changed password file is refused, never overwritten.
        std::string changed = stored;
        // Flipping a single bit in the last byte leaves the length and everything before it as
        // they were.
        changed[changed.size() - 1] ^= 1;
        put_file(s.admin_home + "/.vogrc", changed, 0600);
        // put_file makes a new file that belongs to root. Without the change of owner the crypter
        // could not open it at mode 0600, and would fail for want of rights and not because of the
        // changed byte.
        ASSERT_EQ(chown((s.admin_home + "/.vogrc").c_str(), ADMIN_UID, ADMIN_UID), 0);
        vogtest::Capture err(2);
        // Storing has to fail too: starting afresh over a file that cannot be read would lose the
        // passwords of the other hosts.
        EXPECT_EQ(vogrc_write_password("gamma.example", "pw-gamma"), 0);
        EXPECT_EQ(vogrc_read_password("alpha.example", buffer), 0);
        EXPECT_STREQ(buffer, "");
        std::string shown = err.text();
        EXPECT_NE(shown.find("cannot be decrypted"), std::string::npos) << shown;
        EXPECT_TRUE(vogtest::slurp(s.admin_home + "/.vogrc") == changed);
    });
}

namespace {

/* A crypter of the given class and arguments with both pipes; the frames
 * written to it in order, then every frame it answers (an error text
 * instead of a frame ends the answers). */
struct Talk {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    Talk(const char *cls, std::vector<const char *> args)
    {
        // The launch expects a list ended by null; args is a copy, so the caller's list stays as
        // it was.
        args.push_back(nullptr);
        EXPECT_EQ(create_pipe(in), 1);
        EXPECT_EQ(create_pipe(out), 1);
        EXPECT_GT(launch_crypt(cls, args.data(), in, out), 0);
    }
    // Closes only this side's ends, and the crypter sees end of input from it. Nothing waits for
    // the process here; the SIGCHLD handler installed by the launch collects it.
    ~Talk()
    {
        if (in[1] >= 0)
            close(in[1]);
        if (out[0] >= 0)
            close(out[0]);
    }
    bool send(const std::string &body) { return write_to_pipe(in[1], body.data(), static_cast<int>(body.size())) == 1; }
    /* The answer, or "!" followed by what the crypter showed instead. */
    std::string answer()
    {
        // Sized for the largest frame, then cut to the length received, so bodies with zero bytes
        // in them come back whole.
        std::string body(CRYPT_FRAME_MAX, '\0');
        int size = CRYPT_FRAME_MAX;
        vogtest::Capture err(2);
        if (!read_from_pipe(out[0], body.data(), &size))
            return "!" + err.text();
        body.resize(static_cast<size_t>(size));
        return body;
    }
};

std::pair<std::string, std::string> new_pair()
{
    // Clearing first means that a failed generation yields two empty texts and not the pair made
    // before.
    clear_keys();
    EXPECT_EQ(crypt_generate_public_key(), 1);
    return {pub_text(), priv_text()};
}

/* The library's scramble of a created signed text. */
std::string scramble(std::string s)
{
    std::string r(s.rbegin(), s.rend());
    if (r.empty())
        return r;
    unsigned char m = static_cast<unsigned char>(r[r.size() / 3]);
    for (char &c : r) {
        unsigned char x = static_cast<unsigned char>(c) ^ m;
        if (x >= 32)
            c = static_cast<char>(x);
    }
    return r;
}

} // namespace

TEST(CryptJava, ExchangeCommandsEncryptForTheOtherSide)
{
    in_child([] {
        Sandbox s;
        auto client = new_pair();
        auto server = new_pair();
        // The explicit length of 4 keeps the zero byte in the second place; as a plain C string
        // the text would end there.
        const std::string nonce = std::string("\x01\x00\xfe\x7f", 4);
        const std::string password = "pass word \xc3\xa9";
        std::string sealed;
        {
            // The frames go in a fixed order: the sender's own public and private key, the other
            // side's public key, then the text. For decrypting, the roles of client and server
            // change places.
            Talk enc(CRYPT_CLASS_TNNP, {"0", "encrypt"});
            ASSERT_TRUE(enc.send(client.first) && enc.send(client.second) && enc.send(server.first) &&
                        enc.send(nonce + password));
            sealed = enc.answer();
        }
        // The nonce has 4 bytes and the password 12, its last letter taking two in UTF-8, so the
        // sealed text is 44 bytes, 28 more than the plain one.
        ASSERT_EQ(sealed.size(), 12 + nonce.size() + password.size() + 16) << sealed;
        EXPECT_EQ(sealed.find(password), std::string::npos);
        std::string changed = sealed;
        changed[20] ^= 1;
        struct Case {
            const char *what;
            std::string text;
            bool opens;
        } cases[] = {{"as sent", sealed, true}, {"one byte changed", changed, false}};
        for (const Case &c : cases) {
            Talk dec(CRYPT_CLASS_TNNP, {"0", "decrypt"});
            ASSERT_TRUE(dec.send(server.first) && dec.send(server.second) && dec.send(client.first) &&
                        dec.send(c.text))
                << c.what;
            std::string plain = dec.answer();
            if (c.opens)
                EXPECT_EQ(plain, nonce + password) << c.what;
            else
                EXPECT_EQ(plain.rfind("!TNNP: ", 0), 0u) << c.what << ": " << plain;
        }
    });
}

TEST(CryptJava, SignedMessageCryptersKeptRunning)
{
    in_child([] {
        Sandbox s;
        const std::string key = "signing key";
        std::string one, two;
        {
            Talk m(CRYPT_CLASS_MAC, {"-m"});
            ASSERT_TRUE(m.send(key) && m.send("hello world"));
            one = m.answer();
            ASSERT_TRUE(m.send(key) && m.send("line\none\x01"));   // the same crypter again
            two = m.answer();
        }
        // The scramble can be undone only if no byte is below 32: a control character could be
        // turned into a printable one, which the receiver would then leave as it is. The newline
        // and the \x01 of the second message must therefore not appear raw in the signed text.
        for (const std::string &signed_text : {one, two})
            for (char c : signed_text)
                ASSERT_GE(static_cast<unsigned char>(c), 32) << signed_text;
        // Checks the helper itself against a value worked out by hand, before the crypter's
        // answers are judged with it.
        EXPECT_EQ(scramble("AbC"), "!b#");
        {
            Talk r(CRYPT_CLASS_MAC, {"-r"});
            ASSERT_TRUE(r.send(key) && r.send(scramble(one)) && r.send("100"));
            EXPECT_EQ(r.answer(), "hello world");
            // "line\none\x01" is exactly 9 characters long, so the limit is inclusive: a message
            // as long as the maximum still passes.
            ASSERT_TRUE(r.send(key) && r.send(scramble(two)) && r.send("9"));
            EXPECT_EQ(r.answer(), "line\none\x01");
            std::string changed = scramble(one);
            changed[2] ^= 4;
            // The crypter has answered two good messages by now; the changed one, a single bit
            // off, has to be refused all the same.
            ASSERT_TRUE(r.send(key) && r.send(changed) && r.send("100"));
            std::string refused = r.answer();
            EXPECT_NE(refused.find("signature does not match"), std::string::npos) << refused;
        }
        struct Case {
            const char *what, *key, *max, *refusal;
        } cases[] = {
            {"max value exceeded", "signing key", "10", "exceeds the max value 10"},
            {"another key", "other key", "100", "signature does not match"},
        };
        for (const Case &c : cases) {
            // Each case gets a new crypter, because a refusal ends the answers of the one that
            // gave it. "hello world" has 11 characters, one more than the 10 allowed in the first
            // case.
            Talk r(CRYPT_CLASS_MAC, {"-r"});
            ASSERT_TRUE(r.send(c.key) && r.send(scramble(one)) && r.send(c.max)) << c.what;
            std::string refused = r.answer();
            EXPECT_NE(refused.find(c.refusal), std::string::npos) << c.what << ": " << refused;
        }
    });
}
