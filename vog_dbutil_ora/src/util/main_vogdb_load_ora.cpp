/*
 * main_vogdb_load_ora.cpp - entry of the dump loader vogdb_load_ora:
 * loads a repository dump from standard input into the existing tables of
 * the schema named by its first argument (see inload.h).
 */
#include "inload.h"

int main(int argc, char **argv)
{
    return inload_main(argc, argv);
}
