/*
 * rfc_diag - the RFC layer's diagnostics stream (standard error), the
 * time-stamp prefix of trace lines, the dump flag and the other switches.
 */
#include "rfc_int.h"

#include <errno.h>
#include <stdarg.h>
#include <time.h>

volatile sig_atomic_t Rfc_dump = 0;
int Force_dump = 0;
int thread_perf_dump = 0;
int Debug_on = 0;
int use_thr_poll = 0;
pthread_mutex_t Rfc_get_log_mutex = PTHREAD_MUTEX_INITIALIZER;

FILE *rfc_get_log_out(void)
{
    if (use_thr_poll) {
        int rc = pthread_mutex_lock(&Rfc_get_log_mutex);
        if (rc != 0) {
            errno = rc;
            perror("Mutex lock");
        }
        rc = pthread_mutex_unlock(&Rfc_get_log_mutex);
        if (rc != 0) {
            errno = rc;
            perror("Mutex unlock");
        }
    }
    return stderr;
}

void print_timestamp(void)
{
    /* The time-stamp field is empty in this system; it is built under the
     * log mutex in thread mode. */
    const char *stamp = "";
    FILE *out = rfc_get_log_out();
    fprintf(out, "%s ", stamp);
}

int get_Rfc_dump(void)
{
    return Rfc_dump ? 1 : 0;
}

void set_Rfc_dump(int on)
{
    Rfc_dump = on ? 1 : 0;
}

void rfc_trace(const char *fmt, ...)
{
    if (!Rfc_dump)
        return;
    print_timestamp();
    FILE *out = rfc_get_log_out();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    if (Force_dump)
        fflush(out);
}

void rfc_log(int flush, const char *fmt, ...)
{
    FILE *out = rfc_get_log_out();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
    if (flush)
        fflush(out);
}

double rfc_now_mono(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}
