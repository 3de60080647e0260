/*
 * sdl.h - runtime helpers: number-to-text conversions, bounded formatted
 * print, a millisecond clock and the fatal assertion of the value units.
 *
 * Sdl_ltoa, Sdl_itoa and Sdl_ftoa share one static 80-byte buffer: each call
 * overwrites the text of the previous one.
 */
#ifndef SDL_H
#define SDL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

char *Sdl_ltoa(long n);          /* "%ld" */
char *Sdl_itoa(int n);           /* "%d" */
char *Sdl_ftoa(double d);        /* "%.16g" */

/* Formats into buf of size bytes, cut to fit and always terminated; buf. */
char *Sdl_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
char *Sdl_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

/* Formats into a character array, bounded by its size. */
template <size_t N>
inline char *Sdl_sprintf(char (&buf)[N], const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Sdl_vsnprintf(buf, N, fmt, ap);
    va_end(ap);
    return buf;
}

/* Wall-clock milliseconds in 32-bit arithmetic (wraps). */
uint32_t Sdl_get_time_ms(void);

/* Fatal assertion: "Assertion failed: <expr>, file %s, line %d\n" on
 * standard error, then abort.  Fires in every build. */
[[noreturn]] void Sdl_assert_fail(const char *expr, const char *file, int line);
#define SDL_ASSERT(e) ((e) ? (void)0 : Sdl_assert_fail(#e, __FILE__, __LINE__))

#endif
