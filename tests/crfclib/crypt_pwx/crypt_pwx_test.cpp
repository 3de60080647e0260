// The password exchange (both sides, through the real Java crypter, with a
// relay of our own framing between them that can change bytes on the way),
// the broken-pipe path, the scramble and the signed messages.
#include "crypt.h"
#include "crypt_pwx.h"
#include "testsupport.h"

#include "Env.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using vogtest::TempDir;

namespace {

/* ---- a daemon message frame of our own: tag(8) "%08d" body ---- */

bool read_exact(int fd, char *buf, size_t n)
{
    while (n > 0) {
        ssize_t r = recv(fd, buf, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= (size_t)r;
    }
    return true;
}

bool read_frame(int fd, std::string &tag, std::string &body)
{
    char h[16];
    if (!read_exact(fd, h, 16))
        return false;
    tag.assign(h, 8);
    int n = atoi(std::string(h + 8, 8).c_str());
    body.resize((size_t)n);
    return n == 0 || read_exact(fd, body.data(), (size_t)n);
}

bool write_frame(int fd, const std::string &tag, const std::string &body)
{
    char h[32];
    snprintf(h, sizeof h, "%s%08d", tag.c_str(), (int)body.size());
    std::string all = std::string(h, 16) + body;
    return send(fd, all.data(), all.size(), MSG_NOSIGNAL) == (ssize_t)all.size();
}

/* Which byte the relay changes on its way. */
enum class Tamper { none, nonce, cipher };

/* Relays the three exchange messages between the client's socket c and the
 * server's socket s, changing one byte when told to. */
void relay(int c, int s, Tamper t)
{
    std::string tag, body;
    if (read_frame(c, tag, body) && write_frame(s, tag, body) && read_frame(s, tag, body)) {
        if (t == Tamper::nonce)
            body[1] ^= 0x01;
        if (write_frame(c, tag, body) && read_frame(c, tag, body)) {
            if (t == Tamper::cipher)
                body[body.size() / 2] ^= 0x40;
            write_frame(s, tag, body);
        }
    }
    shutdown(c, SHUT_RDWR);
    shutdown(s, SHUT_RDWR);
}

struct ServerResult {
    int result = -1;
    std::string password;
    std::string err;     /* the server's standard error */
    std::string sigpipe; /* "kept" when the earlier SIGPIPE action is back */
};

void marker_handler(int) {}

/* The server side in a child: its result pipe and its error file. */
struct ServerChild {
    int fd = -1;
    std::string errfile;
};

/* Starts the server side in a child on socket s with the key pair of
 * key_file and a buffer of `capacity` bytes (before any thread is made);
 * the result comes back through a pipe, since the crypter's SIGCHLD handler
 * reaps every child and no exit status can be waited for. */
ServerChild start_server(int s, const std::string &key_file, int capacity, const TempDir &tmp,
                         const std::string &home = "")
{
    std::string errfile = tmp.path() + "/server.err";
    int res[2];
    EXPECT_EQ(pipe2(res, O_CLOEXEC), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(res[0]);
        int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, 2);
        close(e);
        if (!home.empty())
            Env_Set("VOG_HOME", home.c_str());
        struct sigaction mine {};
        mine.sa_handler = marker_handler;
        sigaction(SIGPIPE, &mine, nullptr);
        std::string out;
        if (!crypt_read_public_key(key_file.c_str())) {
            out = "-1";
        } else {
            std::string buf((size_t)capacity, 'x');
            int r = exchange_decrypt_password_from_client(s, buf.data(), capacity);
            struct sigaction now {};
            sigaction(SIGPIPE, nullptr, &now);
            out = std::to_string(r) + (now.sa_handler == marker_handler ? " kept " : " lost ") +
                  std::string(buf.c_str());
        }
        fflush(stderr);
        (void)!write(res[1], out.data(), out.size());
        _exit(0);
    }
    close(res[1]);
    close(s);
    ServerChild c;
    c.errfile = errfile;
    if (pid < 0)
        close(res[0]);
    else
        c.fd = res[0];
    return c;
}

/* Waits for the server child's result. */
ServerResult collect(const ServerChild &c)
{
    ServerResult r;
    if (c.fd < 0)
        return r;
    std::string text;
    char b[4096];
    ssize_t n;
    /* SIGCHLD of the crypters interrupts the read: go on. */
    while ((n = read(c.fd, b, sizeof b)) != 0) {
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0)
            text.append(b, (size_t)n);
    }
    close(c.fd);
    r.err = vogtest::slurp(c.errfile);
    size_t sp = text.find(' ');
    if (sp == std::string::npos) {
        r.result = text.empty() ? -1 : atoi(text.c_str());
        return r;
    }
    r.result = atoi(text.substr(0, sp).c_str());
    size_t sp2 = text.find(' ', sp + 1);
    r.sigpipe = text.substr(sp + 1, sp2 - sp - 1);
    r.password = text.substr(sp2 + 1);
    return r;
}

class PasswordExchange : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* The server's own key pair in a file of its own, the client's the
         * installation's default: two different pairs. */
        server_dir = new TempDir();
        server_key = server_dir->path() + "/server.vogpks";
        ASSERT_EQ(crypt_generate_public_key(), 1);
        ASSERT_EQ(crypt_save_public_key(server_key.c_str()), 1);
        std::string dflt = vogtest::home_dir() + "/etc/vogpks";
        ASSERT_EQ(crypt_read_public_key(dflt.c_str()), 1);
    }
    static void TearDownTestSuite()
    {
        delete server_dir;
        server_dir = nullptr;
    }

    /* One exchange through the relay: the client's result and the server's. */
    ServerResult exchange(const std::string &password, int capacity, Tamper t, int *client)
    {
        int cs[2], ss[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cs), 0);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ss), 0);
        /* The server child first, before the relay thread exists. */
        ServerChild server = start_server(ss[1], server_key, capacity, tmp);
        std::thread r([&] { relay(cs[1], ss[0], t); });
        *client = encrypt_exchange_password_with_esd(cs[0], password.c_str());
        shutdown(cs[0], SHUT_RDWR);
        r.join();
        close(cs[0]);
        close(cs[1]);
        close(ss[0]);
        return collect(server);
    }

    TempDir tmp;
    static TempDir *server_dir;
    static std::string server_key;
};

TempDir *PasswordExchange::server_dir = nullptr;
std::string PasswordExchange::server_key;

TEST_F(PasswordExchange, LongestPasswordArrivesWithEveryByteValue)
{
    std::string pw;
    for (int i = 0; i < PWX_MAX_PASSWORD; i++)
        pw += (char)(1 + i % 255);
    int client = -1;
    /* Exactly capacity - 1 bytes of password: accepted. */
    ServerResult s = exchange(pw, PWX_MAX_PASSWORD + 1, Tamper::none, &client);
    EXPECT_EQ(client, 1);
    EXPECT_EQ(s.result, 1) << s.err;
    EXPECT_TRUE(s.password == pw) << "password of " << s.password.size() << " bytes";
    EXPECT_EQ(s.sigpipe, "kept");
}

TEST_F(PasswordExchange, ServerRefusesWhatDoesNotFitOrDoesNotCheck)
{
    struct Case {
        Tamper t;
        int capacity;
        const char *message;
    } cases[] = {
        {Tamper::none, 6, "password is too long\n"},
        {Tamper::nonce, 64, "the returned nonce did not match\n"},
        {Tamper::cipher, 64, "attempt to read decrypted password failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        int client = -1;
        ServerResult s = exchange("secret", c.capacity, c.t, &client);
        EXPECT_EQ(client, 1);
        EXPECT_EQ(s.result, 0);
        EXPECT_EQ(s.password, "");
        EXPECT_NE(s.err.find(c.message), std::string::npos) << s.err;
        EXPECT_EQ(s.err.find("secret"), std::string::npos) << s.err;
        EXPECT_EQ(s.sigpipe, "kept");
    }
}

TEST_F(PasswordExchange, ClientRefusesAPasswordTooLongBeforeSending)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::string pw(PWX_MAX_PASSWORD + 1, 'p');
    vogtest::Capture err(2);
    EXPECT_EQ(encrypt_exchange_password_with_esd(sv[0], pw.c_str()), 0);
    EXPECT_NE(err.text().find("password too long"), std::string::npos);
    struct pollfd p = {sv[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "something was sent";
    close(sv[0]);
    close(sv[1]);
}

TEST_F(PasswordExchange, ClientRefusesAKeyMessageShorterThanTheNonce)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread daemon([&] {
        std::string tag, body;
        if (read_frame(sv[1], tag, body))
            write_frame(sv[1], "!WEBUIE!", "abc");
    });
    EXPECT_EQ(encrypt_exchange_password_with_esd(sv[0], "secret"), 0);
    daemon.join();
    close(sv[0]);
    close(sv[1]);
}

TEST_F(PasswordExchange, ServerKeyThatDoesNotFitTheKeyMessageIsRefusedFirst)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    unsigned char *saved = public_key;
    int saved_length = public_key_length;
    std::vector<unsigned char> big(1021, 'k');
    public_key = big.data();
    public_key_length = 1021;
    char buf[64] = "untouched";
    vogtest::Capture err(2);
    int r = exchange_decrypt_password_from_client(sv[0], buf, sizeof buf);
    public_key = saved;
    public_key_length = saved_length;
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(buf, "");
    EXPECT_NE(err.text().find("does not fit the key message (1021 bytes)"), std::string::npos);
    struct pollfd p = {sv[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "something was sent";
    close(sv[0]);
    close(sv[1]);
}

/* A crypter that gives up at once: it closes its input, says why and ends.
 * The server's first write to it takes the broken-pipe path. */
TEST_F(PasswordExchange, CrypterThatEndsEarlyTakesTheBrokenPipePath)
{
    std::string home = tmp.path() + "/home";
    std::string marker_dir = tmp.path() + "/m";
    ASSERT_EQ(mkdir(marker_dir.c_str(), 0777), 0);
    chmod(marker_dir.c_str(), 0777);
    std::string marker = marker_dir + "/gone";
    std::string java = tmp.write("home/jre/bin/java", "#!/bin/sh\nexec 0<&-\necho 'crypter gave up'\n: > " +
                                                          marker + "\nexec 1>&-\n");
    chmod(java.c_str(), 0755);
    for (std::string d : {tmp.path(), home, home + "/jre", home + "/jre/bin"})
        chmod(d.c_str(), 0755);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ServerChild server = start_server(sv[1], server_key, 64, tmp, home);
    for (int i = 0; i < 1000 && access(marker.c_str(), F_OK) != 0; i++)
        usleep(10000);
    ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the stand-in crypter did not run";
    std::string tag, body;
    EXPECT_TRUE(write_frame(sv[0], "!WEBUIE!", std::string(44, 'k')));
    EXPECT_TRUE(read_frame(sv[0], tag, body));
    ServerResult s = collect(server);
    close(sv[0]);
    EXPECT_EQ(s.result, 0);
    EXPECT_NE(s.err.find("] Broken pipe!\n"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("] crypter gave up\n"), std::string::npos) << s.err;
    EXPECT_EQ(s.sigpipe, "kept");
}

/* Process ids of this process's running crypters with the given option. */
std::vector<std::string> crypters(const std::string &option)
{
    std::vector<std::string> ids;
    for (const auto &d : std::filesystem::directory_iterator("/proc")) {
        std::string id = d.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = vogtest::slurp(d.path() / "stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid())
            continue;
        std::string cmd = vogtest::slurp(d.path() / "cmdline");
        if (cmd.find(std::string("MacUtilities") + '\0' + option) != std::string::npos && state != 'Z')
            ids.push_back(id);
    }
    return ids;
}

TEST(SignedMessageScramble, FollowsTheWorkedExamples)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"x", "x"},
        {"abc", "cba"},
        {"AbC", "!b#"},
    };
    for (const Case &c : cases) {
        std::string t = c.in;
        signed_message_scramble(t.data(), (int)t.size());
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(SignedMessage, RoundTripAndRefusals)
{
    char signed_text[2049], text[2049];
    vogtest::Capture err(2);
    ASSERT_EQ(create_signed_message("k3y", "hello, world\n", signed_text, 2048), 1);
    for (const char *p = signed_text; *p; p++)
        EXPECT_GE((unsigned char)*p, 32) << "byte below 32 in the signed text";
    /* The second create reuses the running crypter. */
    std::vector<std::string> before = crypters("-m");
    EXPECT_EQ(before.size(), 1u);
    char second[2049];
    ASSERT_EQ(create_signed_message("k3y", "other", second, 2048), 1);
    EXPECT_EQ(crypters("-m"), before);

    ASSERT_EQ(read_signed_message("k3y", signed_text, text, 2048, 3600), 1);
    EXPECT_STREQ(text, "hello, world\n");
    /* The reading crypter is kept running too. */
    ASSERT_EQ(read_signed_message("k3y", second, text, 2048, 3600), 1);
    EXPECT_STREQ(text, "other");

    /* A changed byte, a wrong key: refused; the next read starts a new
     * crypter and works. */
    std::string changed = signed_text;
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_EQ(read_signed_message("k3y", changed.c_str(), text, 2048, 3600), 0);
    EXPECT_EQ(read_signed_message("key", signed_text, text, 2048, 3600), 0);
    ASSERT_EQ(read_signed_message("k3y", signed_text, text, 2048, 3600), 1);
    EXPECT_STREQ(text, "hello, world\n");

    /* The max value: the longest text accepted. */
    EXPECT_EQ(read_signed_message("k3y", signed_text, text, 2048, 13), 1);
    EXPECT_EQ(read_signed_message("k3y", signed_text, text, 2048, 12), 0);
    std::string e = err.text();
    EXPECT_NE(e.find("signature does not match"), std::string::npos) << e;
    EXPECT_NE(e.find("exceeds the max value 12"), std::string::npos) << e;
    EXPECT_EQ(read_signed_message(nullptr, signed_text, text, 2048, 1), 0);
    EXPECT_EQ(create_signed_message("k3y", nullptr, text, 2048), 0);
}

} // namespace
