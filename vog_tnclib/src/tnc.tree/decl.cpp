/*
 * decl - names of the basetypes and of the fields of a declaration flavour.
 */
#include "decl.h"
#include "dval.h"
#include "sdl.h"

#include <string.h>

// The order must match the BT_ numbers in dval.h, since the position is the basetype. The closing
// null ends the search in Decl_name2bt.
const char *const type_names[] = {
    "*bad*", "integer", "boolean", "enum", "bindsite", "collector", "connector",
    "compver", "processor", "product", "time", "float", "string", "array",
    "table", "generic", "*composite*", "void", "*pointer*", "binary", nullptr,
};

const char *Decl_btname(int base_type)
{
    // Both ends are checked, so a negative number stops the process as well as one above 19.
    SDL_ASSERT(base_type >= 0 && (int)base_type <= BT_LAST);
    return type_names[base_type];
}

// The asterisks are part of the names, so "pointer" finds nothing while "*pointer*" gives 18.
// "*bad*" also gives 0, the same as no match.
int Decl_name2bt(const char *name)
{
    SDL_ASSERT(name != nullptr);
    for (int i = 0; type_names[i] != nullptr; i++)
        if (strcmp(type_names[i], name) == 0)
            return i;
    return 0;
}

int Decl_is_bitype(const char *name)
{
    return Decl_name2bt(name) != 0;
}

const char *Decl_classname(int flavour)
{
    static const char *const names[] = {"ext", "loc", "frml", "glob", "memb"};
    int c = (flavour >> 6) & 7;
    // Three bits allow 0 to 7 but only five names exist; the test keeps 5 to 7 from reading past
    // the table.
    return c < 5 ? names[c] : "";
}

const char *Decl_scopename(int flavour)
{
    switch ((flavour >> 2) & 3) {
    case 1: return "public";
    case 2: return "private";
    default: return "";
    }
}

const char *Decl_volname(int flavour)
{
    switch ((flavour >> 4) & 3) {
    case 1: return "constant";
    case 2: return "variable";
    default: return "";
    }
}

const char *Decl_cmname(int flavour)
{
    switch (flavour & 3) {
    case 1: return "reference";
    case 2: return "value";
    default: return "";
    }
}

static const char *short_volname(int flavour)
{
    switch ((flavour >> 4) & 3) {
    case 1: return "const";
    case 2: return "var";
    default: return "";
    }
}

static const char *short_cmname(int flavour)
{
    switch (flavour & 3) {
    case 1: return "ref";
    case 2: return "val";
    default: return "";
    }
}

// Flavour 0x95 splits into class 2, volatility 1, scope 1 and call mode 1, giving "frml public
// const ref". Empty fields keep their separating blanks, so flavour 0 gives "ext" followed by
// three blanks.
const char *Decl_flavname(int flavour)
{
    static char buf[64];
    Sdl_sprintf(buf, "%s %s %s %s", Decl_classname(flavour), Decl_scopename(flavour),
                short_volname(flavour), short_cmname(flavour));
    return buf;
}
