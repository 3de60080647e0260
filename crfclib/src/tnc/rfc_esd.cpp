/*
 * rfc_esd - the client's side of the engine start-up daemon dialogue: start
 * an engine through the daemon and keep the daemon's socket as the RFC
 * connection to it; the termination request; the two notices an engine
 * started by the daemon sends back.
 *
 * Runs on the caller's thread and blocks in every read: the socket joins
 * the connection table only when the dialogue is over.
 */
#include "rfc_esd.h"

#include "Env.h"
#include "Path.h"
#include "crypt_pwx.h"
#include "esd_msg.h"
#include "estack.h"
#include "pref.h"
#include "rfc.h"
#include "rfc_int.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

const char ENGINE_SECTION[] = "Engine environment variables";
/* Variables of the caller that the engine inherits, in this order. */
const char *const ENGINE_VARS[] = {"VOG_DEBUG", "VOG_TRACE", "VOG_ENG_TRACE", "RFC_DUMP", "ESD_DUMP"};
constexpr int MSG_CAPACITY = 1024;

/* A socket of the dialogue: close-on-exec, so that no crypter or other
 * child keeps it; -1 stays -1. */
int dialogue_socket(int fd)
{
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return fd;
}

/* The engine log the copier appends to. */
std::string engine_log_path()
{
    const char *v = Env_Get("VOG_ENGLOG");
    if (v != nullptr && v[0] != '\0')
        return v;
    const char *home = Path_GetHome("");
    if (home == nullptr || home[0] == '\0')
        return "";   /* no home: the open fails and says so */
    std::string dir = home;
    return Path_AddName(dir.c_str(), "vog_eng.log");
}

/* Starts "/bin/cat" with B as its input and the log as its output, so that
 * what the daemon writes on B is appended to the log.  The child keeps
 * only its three standard descriptors. */
void start_log_copier(int sock_b, int log_fd)
{
    /* For a kernel without close_range: the descriptors to close, found
     * before the fork (the child makes only async-signal-safe calls). */
    struct rlimit rl;
    int max_fd = 65536;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
        max_fd = (int)rl.rlim_cur;
    pid_t pid = fork();
    if (pid != 0)
        return;   /* parent, or a failed fork: go on without the copier */
    if (dup2(sock_b, 0) < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0)
        _exit(1);
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < max_fd; fd++)
            close(fd);
    }
    char arg0[] = "cat";
    char *argv[] = {arg0, nullptr};
    execv("/bin/cat", argv);
    _exit(1);
}

} // namespace

int read_esd_sync_message(int sock)
{
    char chunk[1024];
    for (;;) {
        ssize_t n = recv(sock, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            perror("Failed to read ESD sync message");
            return 0;
        }
        if (n == 0) {
            errno = ECONNRESET;
            perror("Failed to read ESD sync message");
            return 0;
        }
        if (memchr(chunk, '\n', (size_t)n) != nullptr)
            return 1;
    }
}

void set_engine_environment(void)
{
    for (const char *name : ENGINE_VARS) {
        const char *v = Env_Get(name);
        if (v != nullptr)
            pref_Set(ENGINE_SECTION, name, v, 0);
    }
}

int send_esd_engine_variables(int sock)
{
    set_engine_environment();
    char **section = pref_GetSection(ENGINE_SECTION);
    if (section == nullptr)
        return send_esd_message(sock, ESD_TAG_ENGINE, "");
    for (char **e = section; *e != nullptr; e++) {
        if (strncmp(*e, "VOG_HOME=", 9) == 0)
            continue;
        send_esd_message(sock, ESD_TAG_ENGINE, *e);
    }
    pref_FreeSection(section);
    return send_esd_message(sock, ESD_TAG_ENGINE, "");
}

int do_ui_eng_handshake(const char *esd_addr, int sock, const char *first, const char *log_path,
                        const char *database, const char *user, const char *password,
                        char *engine_addr)
{
    char header[17];
    char body[MSG_CAPACITY];
    int len = 0;
    const char *what = "Engine startup failed but unable to read message";

    engine_addr[0] = '\0';
    /* A start value not given is sent as the empty text. */
    auto text = [](const char *t) { return t != nullptr ? t : ""; };
    rfc_trace("Beginning handshake with ESD.\n");
    if (!send_esd_message(sock, ESD_TAG_STDOUT, ""))
        return 0;
    if (!read_esd_message_with_header(sock, header, body, MSG_CAPACITY, &len, what))
        return 0;
    if (strcmp(header, ESD_TAG_FAILED) == 0) {
        RFC_ERR(6552, body);
        return 0;
    }
    if (strcmp(header, ESD_TAG_STDOUT) != 0)
        return 0;
    std::string id = body;
    rfc_trace("Receive esd id number [%s].\n", id.c_str());

    int sock_b = dialogue_socket(rfc_create_connection(esd_addr));
    if (sock_b < 0)
        return 0;
    if (!send_esd_message(sock_b, ESD_TAG_ENGINE, id.c_str()) || !read_esd_sync_message(sock_b)) {
        close(sock_b);
        return 0;
    }

    std::string log = engine_log_path();
    int log_fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (log_fd < 0) {
        int e = errno;
        RFC_ERR(6553, log.c_str(), strerror(e));
        close(sock_b);
        return 0;
    }
    start_log_copier(sock_b, log_fd);
    close(sock_b);
    close(log_fd);

    if (!send_esd_message(sock, ESD_TAG_ENGINE, text(first)) ||
        !send_esd_message(sock, ESD_TAG_ENGINE, text(log_path)) ||
        !send_esd_message(sock, ESD_TAG_ENGINE, text(database)) ||
        !send_esd_message(sock, ESD_TAG_ENGINE, text(user)))
        return 0;
    if (!encrypt_exchange_password_with_esd(sock, text(password)))
        return 0;
    if (!send_esd_engine_variables(sock))
        return 0;

    rfc_trace("Sent engine start information, waiting for engine address\n");
    if (!read_esd_message_with_header(sock, header, body, MSG_CAPACITY, &len, what))
        return 0;
    if (strstr(header, ESD_TAG_FAILED) != nullptr) {
        RFC_ERR(6552, body);
        return 0;
    }
    char *addr = nullptr;
    if (!rfc_read_addr(sock, &addr) || addr == nullptr || strlen(addr) >= RFC_ADDR_SIZE)
        return 0;
    memcpy(engine_addr, addr, strlen(addr) + 1);
    return 1;
}

int Rfc_connect_esd_engine(const char *first, const char *esd_addr, const char *user,
                           const char *password, const char *database, const char *log_path,
                           Rfc_callback_t callback, void *callback_id)
{
    rfc_trace("[%s] Attempting to start engine through esd at %s for user %s on database %s, with log %s\n",
         Rfc_get_self(), esd_addr, user, database, log_path);
    int sock = dialogue_socket(rfc_create_connection(esd_addr));
    if (sock < 0)
        return -1;
    rfc_trace("using ESD, doing handshake then standard rfc connect\n");
    char engine_addr[RFC_ADDR_SIZE];
    if (!do_ui_eng_handshake(esd_addr, sock, first, log_path, database, user, password, engine_addr)) {
        rfc_trace("call handshake bad\n");
        rfc_trace("engine startup through ESD failed during handshake.\n");
        close(sock);
        return 1;
    }
    if (!rfc_new_conn(engine_addr, sock, callback, callback_id)) {
        close(sock);
        return 1;
    }
    if (!rfc_write_our_addr(sock)) {
        Rfc_free_conn(engine_addr);
        return 1;
    }
    return 0;
}

int Rfc_terminate_esd(const char *esd_addr)
{
    rfc_trace("[%s] Rfc_terminate_esd received esd address %s\n", Rfc_get_self(), esd_addr);
    int sock = dialogue_socket(rfc_create_connection(esd_addr));
    if (sock < 0)
        return 0;
    rfc_trace("[%s] sending terminate message to ESD.\n", Rfc_get_self());
    int rc = send_esd_message(sock, ESD_TAG_ENDNOW, "!ENDNOW!");
    close(sock);
    return rc;
}

int Rfc_send_ESD_success_msg(void)
{
    if (!Started_by_daemon)
        return 1;
    std::string body = std::string("SUCCESS") + Rfc_get_self();
    rfc_trace("[%s] sending ui success handshake %s on (%d)\n", Rfc_get_self(), body.c_str(),
         Rfc_daemon_sock);
    return send_esd_message(Rfc_daemon_sock, ESD_TAG_WEBUIE, body.c_str());
}

int Rfc_send_ESD_engine_failed_msg(int sock, const char *text)
{
    if (text == nullptr)
        text = "";
    rfc_trace("sending ui message that engine failed %s on (%d)\n", text, sock);
    return send_esd_message(sock, ESD_TAG_FAILED, text);
}
