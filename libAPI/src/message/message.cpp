/*
 * message.cpp - the message channel: Message_out forms a printf-style text
 * and hands it, finished, to the one replaceable output function; the
 * default writer puts information on standard output and the rest, with
 * its prefix, on standard error.
 */
#include "message.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Env.h"

Message_func_t Message_out_func = message_out_dflt;

/* Allocator for the heap buffers of long messages (tests replace it to make
 * a chosen allocation fail). */
void *(*Message_alloc)(size_t size) = malloc;

namespace {

int message_first_use = 1;
int message_debug = 0;

const size_t LOCAL_SIZE = 1024;

} // namespace

void Message_register_out(Message_func_t func)
{
    Message_out_func = func;
}

void message_out_dflt(const char *text, int type)
{
    if (message_first_use) {
        message_first_use = 0;
        if (Env_Get("VOG_DEBUG") != nullptr)
            message_debug = 1;
    }
    switch (type) {
    case MESSAGE_DEBUG:
        if (message_debug)
            fputs(text, stderr);
        break;
    case MESSAGE_INFO:
        fputs(text, stdout);
        break;
    case MESSAGE_WARNING:
        fputs("WARNING:  ", stderr);
        fputs(text, stderr);
        break;
    case MESSAGE_ERROR:
        fputs("ERROR:  ", stderr);
        fputs(text, stderr);
        break;
    case MESSAGE_FATAL:
        fputs("FATAL ERROR:  ", stderr);
        fputs(text, stderr);
        break;
    case MESSAGE_CONTINUE:
        fputs(text, stderr);
        break;
    default:
        fprintf(stderr, "Unknown message type = %d.\n", type);
        fputs(text, stderr);
        break;
    }
    fflush(stdout);
    fflush(stderr);
}

void Message_out(int type, const char *format, ...)
{
    char local[LOCAL_SIZE];
    char *heap = nullptr;
    char *buf = local;
    size_t size = LOCAL_SIZE;
    va_list ap;

    if (format == nullptr)
        format = "";

    va_start(ap, format);
    va_list aq;
    va_copy(aq, ap);
    int count = vsnprintf(buf, size, format, aq);
    va_end(aq);

    bool shrunk = false;
    while (!shrunk && (count < 0 || static_cast<size_t>(count) >= size)) {
        /* A negative count from the local buffer: the format itself is
         * bad; growing would not help. */
        if (count < 0 && buf == local)
            break;
        free(heap);
        heap = nullptr;
        size_t want = size * 2;
        heap = static_cast<char *>(Message_alloc(want));
        while (heap == nullptr) {
            size_t smaller = want * 9 / 10;
            if (want < LOCAL_SIZE || smaller == 0) {
                va_end(ap);
                Message_out_func("Not enough memory to create entire error message.\n", MESSAGE_ERROR);
                Message_out_func("Format of error message:  ", MESSAGE_ERROR);
                Message_out_func(format, MESSAGE_ERROR);
                Message_out_func("\n\n", MESSAGE_ERROR);
                return;
            }
            want = smaller;
            heap = static_cast<char *>(Message_alloc(want));
            if (heap != nullptr)
                shrunk = true;
        }
        buf = heap;
        size = want;
        va_copy(aq, ap);
        count = vsnprintf(buf, size, format, aq);
        va_end(aq);
        if (count < 0)
            break;
    }
    va_end(ap);

    if (count < 0)
        buf[size - 1] = '\0';
    Message_out_func(buf, type);
    free(heap);
}

void Message_out_from_file(int type, const char *path)
{
    FILE *f = path != nullptr ? fopen(path, "re") : nullptr;
    if (f == nullptr) {
        Message_out(MESSAGE_ERROR, "Could not open file %s\n", path != nullptr ? path : "(null)");
        return;
    }
    char piece[1025];
    size_t used = 0;
    int c;
    int middle_type = type == MESSAGE_INFO ? MESSAGE_INFO : MESSAGE_CONTINUE;
    while ((c = getc(f)) != EOF) {
        piece[used++] = static_cast<char>(c);
        if (used == 1024) {
            piece[used] = '\0';
            Message_out_func(piece, middle_type);
            used = 0;
        }
    }
    piece[used] = '\0';
    Message_out_func(piece, type);
    fclose(f);
}
