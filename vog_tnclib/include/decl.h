/*
 * decl.h - names of basetypes and of declaration flavours.
 *
 * A flavour is an int describing a declared name: bits 0-1 call mode,
 * 2-3 scope, 4-5 volatility, 6-8 class.
 */
#ifndef DECL_H
#define DECL_H

/* Basetype names indexed by basetype, ended by a null entry after index 19. */
extern const char *const type_names[];

/* The name of a basetype; above BT_LAST stops the process. */
const char *Decl_btname(int bt);
/* The basetype of an exact name, 0 when none matches. */
int Decl_name2bt(const char *name);
/* 1 when Decl_name2bt(name) is not 0. */
int Decl_is_bitype(const char *name);

/* Long names of the flavour's fields (the empty text for other values). */
const char *Decl_classname(int flavour);
const char *Decl_scopename(int flavour);
const char *Decl_volname(int flavour);
const char *Decl_cmname(int flavour);
/* "class scope vol cm" with the short volatility and call-mode names, in a
 * static buffer overwritten by the next call. */
const char *Decl_flavname(int flavour);

#endif
