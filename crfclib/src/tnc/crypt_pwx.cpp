/*
 * crypt_pwx - the password exchange with the engine start-up daemon (both
 * sides) and the signed messages, through the crypter of unit crypt.
 *
 * Every buffer that held a password, a private key or a decrypted text is
 * zeroed before it goes out of scope, on every path.  A write to a crypter
 * that has ended fails with EPIPE (SIGPIPE is noted, never fatal); the
 * server side then copies what the crypter said to standard error.
 */
#include "crypt_pwx.h"

#include "crypt.h"
#include "esd_msg.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int BUF = CRYPT_KEY_MAX;

/* A stack buffer that is zeroed when it goes. */
struct SecretBuf {
    unsigned char b[BUF];
    ~SecretBuf() { explicit_bzero(b, sizeof b); }
    char *c() { return reinterpret_cast<char *>(b); }
};

void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...)
{
    if (Crypt_dump == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

/* The two pipes of one crypter; the ends launch_crypt closed are -1. */
struct CryptPipes {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};

    /* Makes both pipes; a failure closes what was made. */
    bool make()
    {
        if (!create_pipe(in))
            return false;
        if (!create_pipe(out)) {
            close_all();
            return false;
        }
        return true;
    }
    void close_all()
    {
        close_fd(in[0]);
        close_fd(in[1]);
        close_fd(out[0]);
        close_fd(out[1]);
    }
    /* Launches the crypter; the parent keeps in[1] and out[0]. */
    bool launch(const char *cls, char **args)
    {
        if (launch_crypt(cls, args, in, out) < 0) {
            close_all();
            return false;
        }
        in[0] = -1;   /* closed by launch_crypt */
        out[1] = -1;
        return true;
    }
};

volatile sig_atomic_t sigpipe_seen = 0;
struct sigaction previous_sigpipe;
bool sigpipe_saved = false;

/* True when the write end fd has lost its reader (the crypter ended). */
bool pipe_broken(int fd, int saved_errno)
{
    if (saved_errno == EPIPE || sigpipe_seen)
        return true;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

/* Writes one frame to the server side's crypter; on a broken pipe sets
 * `broken` instead of reporting the failure. */
bool server_write(int fd, const void *data, int length, bool &broken, const char *failure)
{
    errno = 0;
    if (write_to_pipe(fd, data, length))
        return true;
    if (pipe_broken(fd, errno))
        broken = true;
    else
        say(failure, (long)getpid());
    return false;
}

/* The broken-pipe report: the crypter's last words on standard error. */
void report_broken_pipe(int out_fd)
{
    int pid = (int)getpid();
    say("[%d] Broken pipe!\n", pid);
    char chunk[BUF];
    for (;;) {
        ssize_t n = read(out_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        fprintf(stderr, "[%d] ", pid);
        fwrite(chunk, 1, (size_t)n, stderr);
    }
    fflush(stderr);
}

/* The nonce: four bytes from the system's cryptographic generator. */
bool make_nonce(unsigned char nonce[PWX_NONCE_SIZE])
{
    for (;;) {
        ssize_t n = getrandom(nonce, PWX_NONCE_SIZE, 0);
        if (n == PWX_NONCE_SIZE)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        say("[%ld] unable to make a nonce (%d)\n", (long)getpid(), errno);
        return false;
    }
}

/* ---- signed-message crypters ---- */

/* The process-wide pipe table: "-m" input (read, write) and output (read,
 * write), then the same for "-r".  Running while the input write end is
 * open. */
int mac_pipes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

struct MacCrypter {
    int base;       /* 0 for "-m", 4 for "-r" */
    const char *option;

    int &in_w() { return mac_pipes[base + 1]; }
    int &out_r() { return mac_pipes[base + 2]; }
    bool running() { return in_w() != -1; }
    void stop()
    {
        for (int i = 0; i < 4; i++)
            close_fd(mac_pipes[base + i]);
    }
    /* Makes new pipes and launches the crypter. */
    bool start()
    {
        stop();
        CryptPipes p;
        if (!p.make())
            return false;
        char opt[4];
        snprintf(opt, sizeof opt, "%s", option);
        char *args[] = {opt, nullptr};
        if (!p.launch(CRYPT_CLASS_MAC, args))
            return false;
        mac_pipes[base + 0] = -1;
        mac_pipes[base + 1] = p.in[1];
        mac_pipes[base + 2] = p.out[0];
        mac_pipes[base + 3] = -1;
        return true;
    }
    /* Reuses the running crypter or starts one, and writes the key frame;
     * `failure` is reported when the key cannot be written to a new one. */
    bool begin(const char *key, const char *failure)
    {
        int n = (int)strlen(key);
        if (running() && write_to_pipe(in_w(), key, n))
            return true;
        if (!start())
            return false;
        if (!write_to_pipe(in_w(), key, n)) {
            say("%s", failure);
            stop();
            return false;
        }
        return true;
    }
    /* A failed step: report, stop, 0. */
    int fail(const char *failure)
    {
        say("%s", failure);
        stop();
        return 0;
    }
};

MacCrypter mac_create = {0, "-m"};
MacCrypter mac_read = {4, "-r"};

} // namespace

int nonce_compare(const unsigned char *a, const unsigned char *b)
{
    return memcmp(a, b, PWX_NONCE_SIZE);
}

void handle_sigpipe(int sig)
{
    (void)sig;
    sigpipe_seen = 1;
}

void set_pipe_handler(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handle_sigpipe;
    sigemptyset(&sa.sa_mask);
    sigpipe_seen = 0;
    sigpipe_saved = sigaction(SIGPIPE, &sa, &previous_sigpipe) == 0;
}

void restore_pipe_handler(void)
{
    if (sigpipe_saved)
        sigaction(SIGPIPE, &previous_sigpipe, nullptr);
    sigpipe_saved = false;
}

int encrypt_exchange_password_with_esd(int sock, const char *password)
{
    if (password == nullptr)
        return 0;
    size_t pwlen = strlen(password);
    if (pwlen > PWX_MAX_PASSWORD) {
        say("password too long for the exchange (at most %d bytes)\n", PWX_MAX_PASSWORD);
        return 0;
    }
    if (!is_key_generated() && !init_public_key())
        return 0;

    CryptPipes p;
    if (!p.make())
        return 0;
    char level[64];
    snprintf(level, sizeof level, "%s", Crypt_dump_opt);
    char cmd[] = "encrypt";
    char *args[] = {level, cmd, nullptr};
    if (!p.launch(CRYPT_CLASS_TNNP, args))
        return 0;

    int result = 0;
    SecretBuf buf;
    int len = 0;
    do {
        trace("attempting to send our key\n");
        if (!send_esd_message_bin(sock, ESD_TAG_WEBUIE, public_key, public_key_length))
            break;
        trace("attempting to read ESD's key\n");
        if (!read_esd_message(sock, buf.c(), BUF, &len, "unable to read key"))
            break;
        if (len < PWX_NONCE_SIZE)
            break;
        unsigned char nonce[PWX_NONCE_SIZE];
        memcpy(nonce, buf.b, PWX_NONCE_SIZE);

        trace("attempting to send our key to decryptor\n");
        if (!write_to_pipe(p.in[1], public_key, public_key_length)) {
            say("attempt to write public key to decrypter failed\n");
            break;
        }
        if (!write_to_pipe(p.in[1], private_key, private_key_length)) {
            say("attempt to write private key to decrypter failed\n");
            break;
        }
        trace("attempting to set ESD key in decrypter\n");
        if (!write_to_pipe(p.in[1], buf.c() + PWX_NONCE_SIZE, len - PWX_NONCE_SIZE)) {
            say("attempt to write client key to decrypter failed\n");
            break;
        }
        trace("attempting to encrypt password\n");
        memcpy(buf.b, nonce, PWX_NONCE_SIZE);
        memcpy(buf.b + PWX_NONCE_SIZE, password, pwlen);
        bool wrote = write_to_pipe(p.in[1], buf.c(), (int)(PWX_NONCE_SIZE + pwlen));
        explicit_bzero(buf.b, sizeof buf.b);
        if (!wrote) {
            say("attempt to write password to encrypter failed\n");
            break;
        }
        trace("attempting to read encrypted password\n");
        int size = BUF;
        if (!read_from_pipe(p.out[0], buf.c(), &size)) {
            say("attempt to read encrypted password failed\n");
            break;
        }
        trace("attempting to send the encrypted password\n");
        result = send_esd_message_bin(sock, ESD_TAG_WEBUIE, buf.c(), size) ? 1 : 0;
    } while (false);
    p.close_all();
    return result;
}

int exchange_decrypt_password_from_client(int sock, char *buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0)
        return 0;
    buffer[0] = '\0';
    long pid = (long)getpid();

    unsigned char nonce[PWX_NONCE_SIZE];
    if (!make_nonce(nonce))
        return 0;
    if (public_key_length <= 0) {
        say("[%ld] no key pair for the exchange\n", pid);
        return 0;
    }
    if (public_key_length > BUF - PWX_NONCE_SIZE) {
        say("[%ld] our public key does not fit the key message (%d bytes)\n", pid,
            public_key_length);
        return 0;
    }
    CryptPipes p;
    if (!p.make())
        return 0;
    set_pipe_handler();
    char level[64];
    snprintf(level, sizeof level, "%s", Crypt_dump_opt);
    char cmd[] = "decrypt";
    char *args[] = {level, cmd, nullptr};
    if (!p.launch(CRYPT_CLASS_TNNP, args)) {
        restore_pipe_handler();
        return 0;
    }

    int result = 0;
    bool broken = false;
    unsigned char keymsg[BUF];
    SecretBuf text;
    int len = 0;
    do {
        trace("[%ld] attempting to read client's key\n", pid);
        if (!read_esd_message(sock, text.c(), BUF, &len, "unable to read key"))
            break;
        trace("[%ld] attempting to send our key\n", pid);
        memcpy(keymsg, nonce, PWX_NONCE_SIZE);
        memcpy(keymsg + PWX_NONCE_SIZE, public_key, (size_t)public_key_length);
        if (!send_esd_message_bin(sock, ESD_TAG_WEBUIE, keymsg, PWX_NONCE_SIZE + public_key_length))
            break;
        trace("[%ld] attempting to send our key to decryptor\n", pid);
        if (!server_write(p.in[1], public_key, public_key_length, broken,
                          "[%ld] attempt to write public key to decrypter failed\n"))
            break;
        if (!server_write(p.in[1], private_key, private_key_length, broken,
                          "[%ld] attempt to write private key to decrypter failed\n"))
            break;
        trace("[%ld] attempting to set client key in decrypter\n", pid);
        if (!server_write(p.in[1], text.b, len, broken,
                          "[%ld] attempt to write client key to decrypter failed\n"))
            break;
        trace("[%ld] attempting to read encrypted password from client\n", pid);
        if (!read_esd_message(sock, text.c(), BUF, &len, "unable to read pw"))
            break;
        trace("[%ld] attempting to decrypt password\n", pid);
        if (!server_write(p.in[1], text.b, len, broken,
                          "[%ld] attempt to write encrypted password to decrypter failed\n"))
            break;
        trace("[%ld] attempting to read decrypted password\n", pid);
        int size = BUF;
        if (!read_from_pipe(p.out[0], text.c(), &size)) {
            say("[%ld] attempt to read decrypted password failed\n", pid);
            break;
        }
        if (size < PWX_NONCE_SIZE || size - PWX_NONCE_SIZE >= capacity) {
            say("[%ld] password is too long\n", pid);
        } else if (nonce_compare(text.b, nonce) != 0) {
            say("[%ld] the returned nonce did not match\n", pid);
        } else {
            memcpy(buffer, text.b + PWX_NONCE_SIZE, (size_t)(size - PWX_NONCE_SIZE));
            buffer[size - PWX_NONCE_SIZE] = '\0';
            result = 1;
        }
    } while (false);
    if (broken)
        report_broken_pipe(p.out[0]);
    restore_pipe_handler();
    p.close_all();
    return result;
}

void signed_message_scramble(char *text, int n)
{
    if (text == nullptr || n <= 0)
        return;
    for (int i = 0, j = n - 1; i < j; i++, j--) {
        char t = text[i];
        text[i] = text[j];
        text[j] = t;
    }
    unsigned char m = (unsigned char)text[n / 3];
    for (int i = 0; i < n; i++) {
        unsigned char x = (unsigned char)text[i] ^ m;
        if (x >= 32)
            text[i] = (char)x;
    }
}

int create_signed_message(const char *key, const char *text, char *buffer, int capacity)
{
    if (key == nullptr || text == nullptr || buffer == nullptr || capacity < 0)
        return 0;
    MacCrypter &c = mac_create;
    if (!c.begin(key, "attempt to write encrypter failed\n"))
        return 0;
    if (!write_to_pipe(c.in_w(), text, (int)strlen(text)))
        return c.fail("attempt to write message failed\n");
    int size = capacity;
    if (!read_from_pipe(c.out_r(), buffer, &size))
        return c.fail("attempt to read encrypted message failed\n");
    buffer[size] = '\0';
    signed_message_scramble(buffer, size);
    return 1;
}

int read_signed_message(const char *key, const char *signed_text, char *buffer, int capacity,
                        unsigned long max)
{
    if (key == nullptr || signed_text == nullptr || buffer == nullptr || capacity < 0)
        return 0;
    MacCrypter &c = mac_read;
    if (!c.begin(key, "attempt to write encrypter failed\n"))
        return 0;
    if (!write_to_pipe(c.in_w(), signed_text, (int)strlen(signed_text)))
        return c.fail("attempt to write encrypted message failed\n");
    char max_text[32];
    int n = snprintf(max_text, sizeof max_text, "%lu", max);
    if (!write_to_pipe(c.in_w(), max_text, n))
        return c.fail("attempt to write max\n");
    int size = capacity;
    if (!read_from_pipe(c.out_r(), buffer, &size)) {
        buffer[0] = '\0';
        return c.fail("attempt to read message failed\n");
    }
    buffer[size] = '\0';
    return 1;
}
