/*
 * main_vogdb_update_ora.cpp - entry of the schema-update program.
 */
#include <stdlib.h>

#include "update_main.h"

int main(int argc, char **argv)
{
    exit(update_main(argc, argv));
}
