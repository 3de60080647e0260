/*
 * string.cpp - scanning with a cursor over character sets, cutting words
 * and delimited parts, stripping either end, bounded copies and case modes.
 *
 * Every copy into a buffer is bounded: the static result buffers hold at
 * most 4096 characters, and the caller's buffers of String_Assign,
 * String_Add and the part functions are never written past their size.
 * Characters go through unsigned char before every ctype call.
 */
#include "String.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

namespace {

const unsigned MAXTEXT = STRING_BUFFER_SIZE - 1;   /* 4096 */

char buf_get_to[STRING_BUFFER_SIZE];
char buf_get_while[STRING_BUFFER_SIZE];
char buf_strip_to_back[STRING_BUFFER_SIZE];
char buf_strip_while_back[STRING_BUFFER_SIZE];
char buf_strip_to_fwd[STRING_BUFFER_SIZE];
char buf_strip_while_fwd[STRING_BUFFER_SIZE];
char buf_get_rest[STRING_BUFFER_SIZE];

const char EMPTY[] = "";

int comparison_mode = 2;
int case_mode = 1;

inline bool in_set(char c, const char *set)
{
    return c != '\0' && set != nullptr && strchr(set, c) != nullptr;
}

/* The cursor, kept within the text. */
inline unsigned at(const char *text, const unsigned *cursor)
{
    unsigned c = cursor != nullptr ? *cursor : 0;
    size_t len = strlen(text);
    return c > len ? static_cast<unsigned>(len) : c;
}

/* Copy of text for a stripper; null with errno 7 when too long. */
char *load(char *buf, const char *text)
{
    if (text == nullptr) {
        errno = 22;
        return nullptr;
    }
    size_t n = strlen(text);
    if (n >= MAXTEXT) {
        errno = 7;
        return nullptr;
    }
    memcpy(buf, text, n + 1);
    return buf;
}

void lower(char *t)
{
    for (; *t; t++)
        *t = static_cast<char>(tolower(static_cast<unsigned char>(*t)));
}

void upper(char *t)
{
    for (; *t; t++)
        *t = static_cast<char>(toupper(static_cast<unsigned char>(*t)));
}

int string_NormalizeWI(char *text, int mode)
{
    if (mode == 2 || mode == 3) {
        if (text == nullptr)
            return 0;
        if (mode == 2)
            lower(text);
        else
            upper(text);
    }
    return 1;
}

/* Length of the part starting at p. */
size_t string_getPart(const char *p, const char *delimiters)
{
    size_t n = 0;
    while (p[n] != '\0' && !in_set(p[n], delimiters))
        n++;
    return n;
}

} // namespace

int String_SkipTo(const char *text, unsigned *cursor, const char *set)
{
    if (text == nullptr || cursor == nullptr) {
        errno = 2;
        return 0;
    }
    unsigned i = at(text, cursor);
    while (text[i] != '\0' && !in_set(text[i], set))
        i++;
    if (text[i] == '\0') {
        errno = 2;
        return 0;
    }
    *cursor = i;
    return 1;
}

int String_SkipWhile(const char *text, unsigned *cursor, const char *set)
{
    if (text == nullptr || cursor == nullptr)
        return 1;
    unsigned i = at(text, cursor);
    while (in_set(text[i], set))
        i++;
    *cursor = i;
    return 1;
}

int String_SkipWhite(const char *text, unsigned *cursor)
{
    return String_SkipWhile(text, cursor, STRING_WHITE);
}

int String_SkipColor(const char *text, unsigned *cursor)
{
    return String_SkipTo(text, cursor, STRING_WHITE);
}

const char *String_GetTo(const char *text, unsigned *cursor, const char *set)
{
    if (text == nullptr || cursor == nullptr) {
        errno = 2;
        return nullptr;
    }
    unsigned start = at(text, cursor);
    unsigned i = start;
    while (text[i] != '\0' && !in_set(text[i], set)) {
        if (i - start >= MAXTEXT - 1) {     /* at most 4095 gathered */
            errno = 2;
            return nullptr;
        }
        i++;
    }
    if (text[i] == '\0') {
        errno = 2;
        return nullptr;
    }
    memcpy(buf_get_to, text + start, i - start);
    buf_get_to[i - start] = '\0';
    *cursor = i;
    return buf_get_to;
}

const char *String_GetWhile(const char *text, unsigned *cursor, const char *set)
{
    if (text == nullptr || cursor == nullptr) {
        errno = 2;
        return nullptr;
    }
    unsigned start = at(text, cursor);
    unsigned i = start;
    while (in_set(text[i], set)) {
        if (i - start >= MAXTEXT - 1) {
            errno = 2;
            return nullptr;
        }
        i++;
    }
    memcpy(buf_get_while, text + start, i - start);
    buf_get_while[i - start] = '\0';
    *cursor = i;
    return buf_get_while;
}

const char *String_GetWhite(const char *text, unsigned *cursor)
{
    return String_GetWhile(text, cursor, STRING_WHITE);
}

const char *String_GetColor(const char *text, unsigned *cursor)
{
    return String_GetTo(text, cursor, STRING_WHITE);
}

const char *String_GetRest(const char *text, unsigned *cursor)
{
    if (text == nullptr || cursor == nullptr) {
        errno = 2;
        return nullptr;
    }
    unsigned start = at(text, cursor);
    size_t len = strlen(text);
    size_t n = len - start;
    if (n >= MAXTEXT) {
        errno = 7;
        return nullptr;
    }
    memcpy(buf_get_rest, text + start, n + 1);
    *cursor = static_cast<unsigned>(len);
    return buf_get_rest;
}

const char *String_GetWord(const char *text, unsigned *cursor)
{
    if (text == nullptr || cursor == nullptr) {
        errno = 2;
        return nullptr;
    }
    String_SkipWhite(text, cursor);
    const char *w = String_GetColor(text, cursor);
    if (w != nullptr)
        return w;
    const char *r = String_GetRest(text, cursor);
    if (r == nullptr)
        return nullptr;
    if (r[0] == '\0') {
        errno = 2;
        return nullptr;
    }
    return r;
}

const char *String_StripToBackwards(const char *text, const char *set)
{
    char *b = load(buf_strip_to_back, text);
    if (b == nullptr)
        return nullptr;
    size_t n = strlen(b);
    while (n > 0 && !in_set(b[n - 1], set))
        n--;
    if (n == 0)
        return EMPTY;
    b[n] = '\0';
    return b;
}

const char *String_StripWhileBackwards(const char *text, const char *set)
{
    char *b = load(buf_strip_while_back, text);
    if (b == nullptr)
        return nullptr;
    size_t n = strlen(b);
    while (n > 0 && in_set(b[n - 1], set))
        n--;
    if (n == 0)
        return EMPTY;
    b[n] = '\0';
    return b;
}

const char *String_StripToForwards(const char *text, const char *set)
{
    char *b = load(buf_strip_to_fwd, text);
    if (b == nullptr)
        return nullptr;
    char *p = b;
    while (*p != '\0' && !in_set(*p, set))
        p++;
    if (*p == '\0')
        return EMPTY;
    return p;
}

const char *String_StripWhileForwards(const char *text, const char *set)
{
    char *b = load(buf_strip_while_fwd, text);
    if (b == nullptr)
        return nullptr;
    char *p = b;
    while (in_set(*p, set))
        p++;
    if (*p == '\0')
        return EMPTY;
    return p;
}

const char *String_StripWhiteBackwards(const char *text)
{
    return String_StripWhileBackwards(text, STRING_WHITE);
}

const char *String_StripColorBackwards(const char *text)
{
    return String_StripToBackwards(text, STRING_WHITE);
}

const char *String_StripWhiteForwards(const char *text)
{
    return String_StripWhileForwards(text, STRING_WHITE);
}

const char *String_StripColorForwards(const char *text)
{
    return String_StripToForwards(text, STRING_WHITE);
}

char String_GetCharacterLast(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    return text[strlen(text) - 1];
}

char *String_Assign(char *dst, const char *src, unsigned size)
{
    if (dst == nullptr || src == nullptr || size == 0)
        return dst;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    memset(dst + n, 0, size - n);
    return dst;
}

char *String_Add(char *dst, const char *src, unsigned size)
{
    if (dst == nullptr || size == 0)
        return dst;
    size_t have = strnlen(dst, size);
    if (have >= size) {            /* already longer than its size: cut */
        dst[size - 1] = '\0';
        return dst;
    }
    if (src == nullptr)
        return dst;
    size_t room = size - 1 - have;
    size_t n = strnlen(src, room);
    memcpy(dst + have, src, n);
    dst[have + n] = '\0';
    dst[size - 1] = '\0';
    return dst;
}

int String_SetModeComparison(int mode)
{
    if (mode != 1 && mode != 2)
        return 0;
    comparison_mode = mode;
    return 1;
}

int String_GetModeComparison(void)
{
    return comparison_mode;
}

int String_IsEqualMode(const char *a, const char *b, int mode)
{
    if (a == nullptr || b == nullptr)
        return 0;
    if (mode == 0)
        mode = comparison_mode;
    if (mode == 1)
        return strcasecmp(a, b) == 0 ? 1 : 0;
    if (mode == 2)
        return strcmp(a, b) == 0 ? 1 : 0;
    return 0;
}

int String_IsEqual(const char *a, const char *b)
{
    return String_IsEqualMode(a, b, 0);
}

int String_ToUpperWI(char *text)
{
    if (text == nullptr)
        return 0;
    upper(text);
    return 1;
}

int String_ToLowerWI(char *text)
{
    if (text == nullptr)
        return 0;
    lower(text);
    return 1;
}

int String_ToNoWhitespaceWI(char *text)
{
    if (text == nullptr)
        return 1;
    size_t start = 0;
    while (text[start] != '\0' && isspace(static_cast<unsigned char>(text[start])))
        start++;
    size_t end = strlen(text);
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return 1;
}

int String_SetCaseMode(int mode)
{
    if (mode < 1 || mode > 3)
        return 0;
    case_mode = mode;
    return 1;
}

int String_GetCaseMode(void)
{
    return case_mode;
}

int String_ToNormalWI(char *text)
{
    return string_NormalizeWI(text, case_mode);
}

int String_ToNormalModeWI(char *text, int mode)
{
    switch (mode) {
    case 0:
        return string_NormalizeWI(text, case_mode);
    case 1:
        return 1;
    case 2:
    case 3:
        return string_NormalizeWI(text, mode);
    default:
        return 0;
    }
}

int String_GetPartId(const char *text, const char *delimiters, int id, char *buffer, unsigned size)
{
    if (text == nullptr || buffer == nullptr || id < 1)
        return 0;
    const char *p = text;
    for (int i = 1; i < id; i++) {
        size_t n = string_getPart(p, delimiters);
        if (p[n] == '\0')
            return 0;
        p += n + 1;
    }
    size_t n = string_getPart(p, delimiters);
    if (n + 1 > size)
        return 0;
    memcpy(buffer, p, n);
    buffer[n] = '\0';
    return 1;
}

int String_GetPartRange(const char *text, const char *delimiters, int from, int to,
                        char *buffer, unsigned size)
{
    if (text == nullptr || buffer == nullptr || from < 1 || to < from)
        return 0;
    const char *p = text;
    for (int i = 1; i < from; i++) {
        size_t n = string_getPart(p, delimiters);
        if (p[n] == '\0')
            return 0;
        p += n + 1;
    }
    size_t len = string_getPart(p, delimiters);
    for (int i = from; i < to; i++) {
        if (p[len] == '\0')
            return 0;
        len += 1 + string_getPart(p + len + 1, delimiters);
    }
    if (len + 1 > size)
        return 0;
    memcpy(buffer, p, len);
    buffer[len] = '\0';
    return 1;
}
