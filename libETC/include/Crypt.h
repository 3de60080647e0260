/*
 * Crypt.h - the keyless text encoding of the administrator records.
 *
 * Every byte becomes two capital letters (its low and its high four bits,
 * each shifted by a base letter and an offset that depends only on the
 * byte's position), so that any byte sequence becomes printable text of
 * twice the size.  This is an ENCODING, NOT PROTECTION: there is no key,
 * and anyone who has this source (or two records) reads every record.
 * It keeps the records printable and keeps a casual reader from seeing a
 * password at a glance; nothing more.
 *
 * Results: 1 success, 0 failure with errno 22 (invalid argument: a null
 * configuration or length, an odd length, a letter that no byte encodes
 * to), 34 (the buffer cannot hold the encoded text; *length is then the
 * size needed) or 12 (out of memory).
 */
#ifndef CRYPT_H
#define CRYPT_H

typedef struct Crypt_conf {
    int type;            /* only 1 exists */
    unsigned char *buf;  /* scratch buffer (heap), 256 bytes at first */
    int size;            /* its size */
} Crypt_conf_t;

/* A configuration of type 1 with its scratch buffer; null with errno 22
 * for another type, 12 without memory.  Free it with Crypt_free_conf. */
Crypt_conf_t *Crypt_get_conf(int type);
/* Zeroes and frees the scratch buffer and frees the configuration: 1; null
 * gives 0 with errno 22. */
int Crypt_free_conf(Crypt_conf_t *conf);
/* Encodes *length bytes of buffer in place; *length becomes 2 x *length.
 * When 2 x *length exceeds capacity: 0, errno 34, *length the size needed,
 * buffer unchanged.  Nothing is appended (no NUL). */
int Crypt_encrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity);
/* Decodes *length letters of buffer in place; *length is halved.  An odd
 * length or a letter outside the encoding's range gives 0 with errno 22
 * and the buffer unchanged.  capacity is not used. */
int Crypt_decrypt(Crypt_conf_t *conf, char *buffer, int *length, int capacity);

/* The two directions on a configuration's scratch buffer (Crypt_encrypt
 * and Crypt_decrypt check the arguments first). */
int DH_encrypt(Crypt_conf_t *conf, char *buffer, int *length);
int DH_decrypt(Crypt_conf_t *conf, char *buffer, int *length);

#endif /* CRYPT_H */
