/*
 * env_expand.cpp - replacing environment references in a text: %NAME%
 * references first, then $NAME and ${NAME}.  Values come through the
 * environment cache.  Each pass builds its output in its own static buffer
 * of 4097 bytes; the result is valid until the next call.
 */
#include "Env.h"

#include <errno.h>
#include <string.h>

#include <string>

namespace {

char pass1_buffer[ENV_BUFFER_SIZE];
char result_buffer[ENV_BUFFER_SIZE];

const size_t OUT_MAX = 4096;    /* characters a pass may produce */
const size_t TAIL_MAX = 4095;   /* characters of a final plain tail */

const char NAME_CHARS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

/* Output of one pass, bounded by OUT_MAX. */
struct Out {
    char *buf;
    size_t len = 0;
    bool over = false;
    explicit Out(char *b) : buf(b) { buf[0] = '\0'; }
    void add(const char *s, size_t n)
    {
        if (over || len + n > OUT_MAX) {
            over = true;
            return;
        }
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
    /* The tail copied when no further reference follows. */
    void tail(const char *s)
    {
        if (strlen(s) > TAIL_MAX) {
            over = true;
            return;
        }
        add(s);
    }
};

const char *lookup(const std::string &name)
{
    if (name.empty())
        return nullptr;
    return Env_Get(name.c_str());
}

bool percent_pass(const char *text, Out &out)
{
    const char *p = text;
    for (;;) {
        const char *open = strchr(p, '%');
        if (open == nullptr) {
            out.tail(p);
            break;
        }
        out.add(p, static_cast<size_t>(open - p));
        const char *close = strchr(open + 1, '%');
        if (close == nullptr) {
            out.tail(open);
            break;
        }
        std::string name(open + 1, close);
        const char *v = lookup(name);
        if (v != nullptr) {
            out.add(v);
            p = close + 1;
        } else {
            out.add("%");
            out.add(name.c_str(), name.size());
            p = close;      /* the closing "%" opens the next reference */
        }
        if (out.over)
            break;
    }
    return !out.over;
}

bool dollar_pass(const char *text, Out &out, bool *no_brace)
{
    const char *p = text;
    for (;;) {
        const char *dollar = strchr(p, '$');
        if (dollar == nullptr) {
            out.tail(p);
            break;
        }
        out.add(p, static_cast<size_t>(dollar - p));
        std::string name;
        const char *after;
        if (dollar[1] == '{') {
            const char *close = strchr(dollar + 2, '}');
            if (close == nullptr) {
                *no_brace = true;
                return false;
            }
            name.assign(dollar + 2, close);
            after = close + 1;
        } else {
            size_t n = strspn(dollar + 1, NAME_CHARS);
            name.assign(dollar + 1, n);
            after = dollar + 1 + n;
        }
        const char *v = lookup(name);
        if (v != nullptr)
            out.add(v);
        p = after;
        if (out.over)
            break;
    }
    return !out.over;
}

} // namespace

const char *Env_Expand(const char *text)
{
    if (text == nullptr) {
        errno = 22;
        return nullptr;
    }
    Out first(pass1_buffer);
    if (!percent_pass(text, first)) {
        errno = 7;
        return nullptr;
    }
    Out second(result_buffer);
    bool no_brace = false;
    if (!dollar_pass(pass1_buffer, second, &no_brace)) {
        errno = no_brace ? 2 : 7;
        return nullptr;
    }
    return result_buffer;
}
