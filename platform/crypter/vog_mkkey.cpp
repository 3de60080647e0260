/*
 * vog_mkkey.cpp - makes a key file: has the crypter of the home (VOG_HOME)
 * generate a key pair and saves it to the path given.  The build runs it
 * once to stage the installation's default key file etc/vogpks.
 */
#include <stdio.h>

#include "crypt.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vog_mkkey <key file>\n");
        return 2;
    }
    if (!crypt_generate_public_key() || !crypt_save_public_key(argv[1])) {
        fprintf(stderr, "vog_mkkey: no key file written to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
