/*
 * rfc_client - one call of module "test" of an RFC server.
 *
 *   rfc_client ADDRESS FUNCTION [ARG] [--timeout S] [--udp]
 *   rfc_client -h|--help        what each argument means
 *
 * Prints the result body on standard output.  Exit 0 on success, 1 on
 * failure, 2 when the time ran out with an empty result.  Without --udp the
 * call goes over a TCP connection made first; with it, as a datagram.
 * The timeout is 30 seconds unless given (0: no limit, below 0: no answer
 * is awaited).
 */
#include "mtx.h"
#include "rfc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

/* Calls back from the server (test.echo) are answered with their argument. */
static int executor(int mtxid, char *body, int length, char **result, int *result_len)
{
    int noresult, type, alen;
    char *module, *function, *spare, *user, *args;
    if (!Rfc_parse_body(body, length, &noresult, &type, &module, &function, &spare, &user, &args, &alen))
        return 0;
    if (strcmp(module, "test") != 0 || strcmp(function, "echo") != 0)
        return 0;
    int n = alen > 0 ? alen - 1 : 0;
    char *r = (char *)Mtx_alloc(mtxid, (size_t)n + 1);
    if (r == nullptr)
        return 0;
    memcpy(r, args, n);
    r[n] = '\0';
    *result = r;
    *result_len = n;
    return 1;
}

static void help()
{
    printf("usage: rfc_client ADDRESS FUNCTION [ARG] [--timeout S] [--udp]\n"
           "\n"
           "One call of module \"test\" of an RFC server (rfc_server); the result body on\n"
           "standard output.\n"
           "\n"
           "  ADDRESS      the server's address, as rfc_server prints it on its first line\n"
           "  FUNCTION     the function of module test: echo, size, sleep, fail, callback, quit\n"
           "  ARG          the call's argument (default none)\n"
           "  --timeout S  seconds to wait for the answer (default 30; 0: no limit; below 0:\n"
           "               no answer is awaited)\n"
           "  --udp        send the call as a datagram instead of over a TCP connection\n"
           "  -h, --help   this text\n"
           "\n"
           "Exit status 0 answered, 1 failed, 2 the time ran out with an empty result.\n");
}

int main(int argc, char **argv)
{
    const char *pos[3] = {nullptr, nullptr, nullptr};
    int npos = 0, timeout = 30, udp = 0;
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        help();
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeout = atoi(argv[++i]);
        else if (strcmp(argv[i], "--udp") == 0)
            udp = 1;
        else if (npos < 3)
            pos[npos++] = argv[i];
        else
            npos = 4;
    }
    if (npos < 2 || npos > 3) {
        fprintf(stderr, "usage: rfc_client ADDRESS FUNCTION [ARG] [--timeout S] [--udp]\n");
        return 1;
    }
    Rfc_set_exec_func(executor);
    if (!Rfc_init(0, 0, 200)) {
        fprintf(stderr, "rfc_client: initialisation failed\n");
        return 1;
    }
    const char *address = pos[0];
    if (!udp && !Rfc_connect(address, nullptr, nullptr)) {
        fprintf(stderr, "rfc_client: cannot connect to %s\n", address);
        return 1;
    }
    const char *prefix = Rfc_make_body(0, 0, "test", pos[1]);
    if (prefix == nullptr) {
        fprintf(stderr, "rfc_client: function name too long\n");
        return 1;
    }
    std::string body = std::string(prefix) + (pos[2] ? pos[2] : "");
    int mtx = MTX_OPEN();
    char *result = nullptr;
    int rlen = 0;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int rc = Rfc_direct(mtx, address, timeout, body.c_str(), (int)body.size(), &result, &rlen);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!rc)
        return 1;
    if (rlen > 0)
        fwrite(result, 1, rlen, stdout);
    fflush(stdout);
    double elapsed = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    if (rlen == 0 && timeout > 0 && elapsed >= timeout)
        return 2;
    return 0;
}
