/*
 * vog_esd_engine - the engine that the daemon stand-in vog_esd starts: an
 * RFC process that takes over the daemon's socket and serves calls on it.
 *
 *   vog_esd_engine --daemon-sock N [--fail]
 *
 * Reads the password from standard input, initialises the RFC layer,
 * records socket N with Rfc_set_daemon_port and listens (which sends
 * "!WEBUIE!" "!FINISH!" and the peer address on N).  With --fail it reports
 * "!FAILED!" on N instead and exits 1.  Module "engine" of its executor:
 * "echo" replies with its argument text, "password" with "match" or
 * "differ", "getenv" with the value of the variable named (empty when
 * unset), "quit" with "ok" and ends the process.  It also ends when the
 * client's connection is lost.
 */
#include "Env.h"
#include "mtx.h"
#include "rfc.h"
#include "rfc_esd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

std::string password;
bool done = false;

int reply(int mtx, const std::string &text, char **result, int *length)
{
    char *r = (char *)Mtx_alloc(mtx, text.size() + 1);
    if (r == nullptr)
        return 0;
    memcpy(r, text.c_str(), text.size() + 1);
    *result = r;
    *length = (int)text.size();
    return 1;
}

int executor(int mtx, char *body, int length, char **result, int *result_length)
{
    int noresult = 0, type = 0, args_len = 0;
    char *module = nullptr, *function = nullptr, *spare = nullptr, *user = nullptr, *args = nullptr;
    *result = nullptr;
    *result_length = 0;
    if (!Rfc_parse_body(body, length, &noresult, &type, &module, &function, &spare, &user, &args,
                        &args_len))
        return 0;
    if (strcmp(module, "engine") != 0)
        return 0;
    /* The argument length counts the comma in front of the arguments. */
    std::string arg(args, args_len > 1 ? (size_t)args_len - 1 : 0);
    if (strcmp(function, "echo") == 0)
        return reply(mtx, arg, result, result_length);
    if (strcmp(function, "password") == 0)
        return reply(mtx, arg == password ? "match" : "differ", result, result_length);
    if (strcmp(function, "getenv") == 0) {
        const char *v = getenv(arg.c_str());
        return reply(mtx, v != nullptr ? v : "", result, result_length);
    }
    if (strcmp(function, "quit") == 0) {
        done = true;
        return reply(mtx, "ok", result, result_length);
    }
    return 0;
}

int on_connection(void *, const char *address, const char *event)
{
    if (strcmp(event, "lost") == 0 || strcmp(event, "dropped") == 0)
        done = true;
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int sock = -1;
    bool fail = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--daemon-sock") == 0 && i + 1 < argc)
            sock = atoi(argv[++i]);
        else if (strcmp(argv[i], "--fail") == 0)
            fail = true;
    }
    if (sock < 0) {
        fprintf(stderr, "usage: vog_esd_engine --daemon-sock N [--fail]\n");
        return 2;
    }
    char buf[1024];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
        password.append(buf, (size_t)n);
    explicit_bzero(buf, sizeof buf);

    if (fail) {
        Rfc_send_ESD_engine_failed_msg(sock, "vog_esd_engine: the engine could not start");
        return 1;
    }
    if (!Rfc_init(0, 0, 200)) {
        Rfc_send_ESD_engine_failed_msg(sock, "vog_esd_engine: RFC initialisation failed");
        return 1;
    }
    Rfc_set_exec_func(executor);
    Rfc_set_daemon_port(sock);
    if (!Rfc_listen(nullptr, on_connection, nullptr)) {
        fprintf(stderr, "vog_esd_engine: listen failed\n");
        return 1;
    }
    printf("vog_esd_engine: serving as %s\n", Rfc_get_self());
    fflush(stdout);
    while (!done)
        Rfc_event_wait(RFC_NO_CONN, 0, 1);
    printf("vog_esd_engine: done\n");
    fflush(stdout);
    explicit_bzero(password.data(), password.size());
    return 0;
}
