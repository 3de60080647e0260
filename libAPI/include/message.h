/*
 * message.h - the message channel of the system library.
 *
 * Every progress line, warning and error is formed by one printf-style call,
 * Message_out, and handed as finished text with its message type to one
 * replaceable output function.  The default writer sends information to
 * standard output and everything else to standard error, with a prefix for
 * warnings, errors and fatal errors.  Writers never add a line break and no
 * message type ends the process.
 *
 * Also here: the nil-pointer guard _PNNF, which stops the process on a null
 * pointer that must not occur.
 */
#ifndef MESSAGE_H
#define MESSAGE_H

#include <stdio.h>
#include <stdlib.h>

/* Message types. */
#define MESSAGE_DEBUG    0   /* standard error, only when VOG_DEBUG was defined */
#define MESSAGE_INFO     1   /* standard output, text as it stands */
#define MESSAGE_WARNING  2   /* standard error, "WARNING:  " */
#define MESSAGE_ERROR    3   /* standard error, "ERROR:  " */
#define MESSAGE_FATAL    4   /* standard error, "FATAL ERROR:  " (does not exit) */
#define MESSAGE_CONTINUE 5   /* standard error, text as it stands */

/* An output function: receives the finished text (valid only during the
 * call) and the message type; writes the text as it stands. */
typedef void (*Message_func_t)(const char *text, int type);

/* The process's output function, initially message_out_dflt. */
extern Message_func_t Message_out_func;

/* Forms the text from format and arguments and passes it to the output
 * function once.  Never fails towards the caller, never ends the process. */
void Message_out(int type, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Allocator of the heap buffers of long messages (malloc; tests replace it
 * to make a chosen allocation fail). */
extern void *(*Message_alloc)(size_t size);

/* Makes func the output function for all later messages. */
void Message_register_out(Message_func_t func);

/* The default writer (see the types above); flushes standard output and
 * then standard error after every call. */
void message_out_dflt(const char *text, int type);

/* Passes the text of a file through the output function in pieces of 1024
 * characters: intermediate pieces at type 1 when type is 1, else at type 5;
 * the last piece (possibly empty) at the given type. */
void Message_out_from_file(int type, const char *path);

/*
 * Nil-pointer guard: returns the pointer when it is not null; for a null
 * pointer writes "Illegal nil pointer: file %s, line %d\n" to standard error
 * and aborts (no exit handlers).  Written around an expression where the
 * pointer is used, e.g.  _PNNF(rec, "src/dbutil/dbu_util", __LINE__)->field.
 * Being static inline, every unit that includes this header holds its own
 * private copy, all alike.
 */
template <typename T>
static inline T *_PNNF(T *pointer, const char *source_file, int line)
{
    if (pointer == nullptr) {
        fprintf(stderr, "Illegal nil pointer: file %s, line %d\n", source_file, line);
        fflush(stderr);
        abort();
    }
    return pointer;
}

#endif
