/*
 * Crypt.cpp - the keyless text encoding of the administrator records: each
 * byte as two capital letters.  An encoding, not protection (see Crypt.h).
 */
#include "Crypt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char BASE = 'A';
/* Offsets by position, period 7; 'A' + offset + 15 stays within 'Z'. */
const int OFFSETS[] = {7, 2, 9, 4, 0, 10, 5};
const int PERIOD = sizeof OFFSETS / sizeof OFFSETS[0];
const int FIRST_SIZE = 256;

void wipe(void *p, size_t n)
{
    volatile unsigned char *q = static_cast<volatile unsigned char *>(p);
    while (n--) *q++ = 0;
}

/* The four-bit value of letter c at position i, or -1. */
int nibble(char c, int i)
{
    int v = c - BASE - OFFSETS[i % PERIOD];
    return v >= 0 && v <= 15 ? v : -1;
}

} // namespace

Crypt_conf_t *Crypt_get_conf(int type)
{
    if (type != 1) {
        errno = 22;
        return nullptr;
    }
    Crypt_conf_t *c = static_cast<Crypt_conf_t *>(calloc(1, sizeof *c));
    unsigned char *b = static_cast<unsigned char *>(calloc(FIRST_SIZE, 1));
    if (!c || !b) {
        free(c);
        free(b);
        errno = 12;
        return nullptr;
    }
    c->type = type;
    c->buf = b;
    c->size = FIRST_SIZE;
    return c;
}

int Crypt_free_conf(Crypt_conf_t *conf)
{
    if (!conf) {
        errno = 22;
        return 0;
    }
    if (conf->buf) {
        wipe(conf->buf, (size_t)conf->size);
        free(conf->buf);
    }
    free(conf);
    return 1;
}

int DH_encrypt(Crypt_conf_t *conf, char *buffer, int *length)
{
    int n = *length;
    if (conf->size < n) {
        unsigned char *b = static_cast<unsigned char *>(malloc((size_t)n));
        if (!b) {
            errno = 12;
            return 0;
        }
        wipe(conf->buf, (size_t)conf->size);
        free(conf->buf);
        conf->buf = b;
        conf->size = n;
    }
    memcpy(conf->buf, buffer, (size_t)n);
    for (int i = 0; i < n; i++) {
        int off = OFFSETS[i % PERIOD];
        buffer[2 * i] = (char)(BASE + (conf->buf[i] & 0x0f) + off);
        buffer[2 * i + 1] = (char)(BASE + (conf->buf[i] >> 4) + off);
    }
    wipe(conf->buf, (size_t)n);
    *length = 2 * n;
    return 1;
}

int DH_decrypt(Crypt_conf_t *, char *buffer, int *length)
{
    int n = *length / 2;
    for (int i = 0; i < n; i++)            /* check everything before changing anything */
        if (nibble(buffer[2 * i], i) < 0 || nibble(buffer[2 * i + 1], i) < 0) {
            errno = 22;
            return 0;
        }
    for (int i = 0; i < n; i++)
        buffer[i] = (char)(nibble(buffer[2 * i], i) | (nibble(buffer[2 * i + 1], i) << 4));
    *length = n;
    return 1;
}

int Crypt_encrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity)
{
    if (!conf || !length || *length < 0 || (*length > 0 && !buffer)) {
        errno = 22;
        return 0;
    }
    long need = 2L * *length;
    if (need > capacity) {
        *length = (int)need;
        errno = 34;
        return 0;
    }
    return DH_encrypt(conf, buffer, length);
}

int Crypt_decrypt(Crypt_conf_t *conf, char *buffer, int *length, int)
{
    if (!conf || !length || *length < 0 || *length % 2 != 0 || (*length > 0 && !buffer)) {
        errno = 22;
        return 0;
    }
    return DH_decrypt(conf, buffer, length);
}
