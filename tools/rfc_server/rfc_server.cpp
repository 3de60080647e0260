/*
 * rfc_server - a test server of the RFC layer: initialises, listens,
 * prints its own address as the first line of standard output and serves
 * calls of module "test" until it receives test.quit.
 *
 *   rfc_server [--port P] [--threads] [--noblock]
 *   rfc_server -h|--help        what each argument means
 *
 * --noblock initialises the layer with non-blocking sockets.
 *
 * Functions: echo (the argument), size (its length), sleep (seconds, then
 * "ok"), fail (no result: the reply body is empty), callback (calls
 * test.echo back at the caller with the argument and replies with what came
 * back), quit.
 */
#include "Env.h"
#include "mtx.h"
#include "rfc.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

static int quit = 0;

static int reply_text(int mtxid, const char *text, int len, char **result, int *result_len)
{
    char *r = (char *)Mtx_alloc(mtxid, (size_t)len + 1);
    if (r == nullptr)
        return 0;
    memcpy(r, text, len);
    r[len] = '\0';
    *result = r;
    *result_len = len;
    return 1;
}

static int executor(int mtxid, char *body, int length, char **result, int *result_len)
{
    int noresult, type, alen;
    char *module, *function, *spare, *user, *args;
    if (!Rfc_parse_body(body, length, &noresult, &type, &module, &function, &spare, &user, &args, &alen))
        return 0;
    int n = alen - 1;   /* the argument length counts the terminator */
    if (n < 0)
        n = 0;
    if (strcmp(module, "test") != 0)
        return 0;
    if (strcmp(function, "echo") == 0)
        return reply_text(mtxid, args, n, result, result_len);
    if (strcmp(function, "size") == 0) {
        std::string s = std::to_string(n);
        return reply_text(mtxid, s.c_str(), (int)s.size(), result, result_len);
    }
    if (strcmp(function, "sleep") == 0) {
        sleep((unsigned)atoi(std::string(args, n).c_str()));
        return reply_text(mtxid, "ok", 2, result, result_len);
    }
    if (strcmp(function, "fail") == 0)
        return 0;
    if (strcmp(function, "quit") == 0) {
        quit = 1;
        return reply_text(mtxid, "ok", 2, result, result_len);
    }
    if (strcmp(function, "callback") == 0) {
        const char *prefix = Rfc_make_body(0, 0, "test", "echo");
        if (prefix == nullptr)
            return 0;
        std::string call = std::string(prefix) + std::string(args, n);
        char *back = nullptr;
        int blen = 0;
        if (!Rfc_direct(mtxid, "caller", 30, call.c_str(), (int)call.size(), &back, &blen))
            return 0;
        *result = back;
        *result_len = blen;
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    int port = 0, noblock = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            port = atoi(argv[++i]);
        else if (strcmp(argv[i], "--threads") == 0)
            Env_Set("RFC_MULTI_RECV_THR", "1");
        else if (strcmp(argv[i], "--noblock") == 0)
            noblock = 1;
        else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            printf("usage: rfc_server [--port P] [--threads] [--noblock]\n"
                   "\n"
                   "A test server of the RFC layer: prints its own address as the first line of\n"
                   "standard output, then serves calls of module \"test\" (echo, size, sleep,\n"
                   "fail, callback) until it receives test.quit (rfc_client makes the calls).\n"
                   "\n"
                   "  --port P     listen on port P (default: a port the system chooses)\n"
                   "  --threads    receive on listener threads (RFC_MULTI_RECV_THR=1)\n"
                   "  --noblock    initialise the layer with non-blocking sockets\n"
                   "  -h, --help   this text\n");
            return 0;
        } else {
            fprintf(stderr, "usage: rfc_server [--port P] [--threads] [--noblock]\n");
            return 2;
        }
    }
    Rfc_set_exec_func(executor);
    if (!Rfc_init(port, noblock, 200)) {
        fprintf(stderr, "rfc_server: initialisation failed\n");
        return 1;
    }
    if (!Rfc_listen(nullptr, nullptr, nullptr)) {
        fprintf(stderr, "rfc_server: cannot listen\n");
        return 1;
    }
    printf("%s\n", Rfc_get_self());
    fflush(stdout);
    while (!quit)
        Rfc_event_wait(RFC_ANY_EVENT, 0, 0);
    Rfc_free_all_conns();
    return 0;
}
