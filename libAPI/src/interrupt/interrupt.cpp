/*
 * interrupt.cpp - the process-wide interrupted flag and the library's
 * SIGINT handler.  The handler does only what is safe inside a signal
 * handler: it writes its fixed line with write(2) and sets the flag.
 * Handlers are installed with sigaction and stay in force.
 */
#include "interrupt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

volatile sig_atomic_t Interrupted = 0;

namespace {

int install(void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    return 1;
}

} // namespace

void Interrupt_dflt_handler(int sig)
{
    /* "\n*************** Caught signal %d ***************\n", formatted by
     * hand: no stdio inside a handler. */
    char line[96];
    const char head[] = "\n*************** Caught signal ";
    const char tail[] = " ***************\n";
    size_t n = 0;
    memcpy(line, head, sizeof head - 1);
    n += sizeof head - 1;
    char digits[16];
    int d = 0;
    unsigned v = sig < 0 ? static_cast<unsigned>(-sig) : static_cast<unsigned>(sig);
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && d < 15);
    if (sig < 0)
        line[n++] = '-';
    while (d > 0)
        line[n++] = digits[--d];
    memcpy(line + n, tail, sizeof tail - 1);
    n += sizeof tail - 1;
    ssize_t r = write(STDOUT_FILENO, line, n);
    (void)r;
    Interrupted = 1;
}

int Interrupt_define_handler(Interrupt_handler_t handler)
{
    return install(handler);
}

int Interrupt_undefine_handler(void)
{
    return install(SIG_DFL);
}

int Interrupt_ignore(void)
{
    return install(SIG_IGN);
}

void Interrupt_set(void)
{
    Interrupted = 1;
}

void Interrupt_reset(void)
{
    Interrupted = 0;
}

int Interrupt_is_set(void)
{
    return Interrupted ? 1 : 0;
}
