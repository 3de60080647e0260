/*
 * sdl - runtime helpers of the value units: number-to-text conversions into
 * one shared buffer, bounded formatted print, a millisecond clock and the
 * fatal assertion.
 */
#include "sdl.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

/* Shared by the three conversions: each overwrites the previous text. */
static char sdl_buf[80];

char *Sdl_ltoa(long n)
{
    snprintf(sdl_buf, sizeof sdl_buf, "%ld", n);
    return sdl_buf;
}

char *Sdl_itoa(int n)
{
    snprintf(sdl_buf, sizeof sdl_buf, "%d", n);
    return sdl_buf;
}

char *Sdl_ftoa(double d)
{
    snprintf(sdl_buf, sizeof sdl_buf, "%.16g", d);
    return sdl_buf;
}

char *Sdl_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    if (size == 0)
        return buf;
    int n = vsnprintf(buf, size, fmt, ap);
    if (n < 0)
        buf[0] = '\0';
    return buf;
}

char *Sdl_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Sdl_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return buf;
}

uint32_t Sdl_get_time_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t s = (uint32_t)tv.tv_sec;
    uint32_t us = (uint32_t)tv.tv_usec;
    return s * 1000u + us / 1000u;
}

void Sdl_assert_fail(const char *expr, const char *file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
    fflush(stderr);
    abort();
}
