/*
 * crypt.cpp - the crypter's trace level.
 */
#include "crypt.h"

#include "sdl.h"

#include <stdio.h>

int Crypt_dump = 0;
char Crypt_dump_opt[50] = "0";

void set_Crypt_dump(int level)
{
    Crypt_dump = level;
    snprintf(Crypt_dump_opt, sizeof Crypt_dump_opt, "%s", Sdl_itoa(level));
}
