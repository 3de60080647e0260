/*
 * vogdb_mkdump - writes a synthetic, deterministic repository dump to
 * standard output with the dump writer, in any layout the loader reads.
 *
 *   vogdb_mkdump [--layout L] [--objects N] [--attrs K] [--seed S]
 *                [--release R] [--platform P | --no-platform] [--plain] [-v]
 *   vogdb_mkdump -h|--help      what each argument means
 *
 *   --layout   a release without schemaversion header (4.0, 4.0.1, 4.1, 4.2,
 *              4.2.1, 4.3, 4.4, 4.5) or a schema version (0100, 0102, 0105,
 *              0112, 0113, 0114); default 0114
 *   --objects  number of objects (compver rows); each gets K attributes,
 *              one or two bsites with their binds, and relates; default 10
 *   --attrs    attributes per object, default 8
 *   --seed     seed of the value generator, default 1
 *   --release  the version header (default: the layout for a release
 *              layout, else 5.0, 6.0 or 6.2 by schema version)
 *   --platform the platform header (default UNIX); --no-platform: none
 *   --plain    short values only (no long texts), for load benchmarks
 *   -v         the writer's progress on standard error
 *
 * The same arguments give the same dump byte for byte.  Values cover every
 * length class the layouts allow (texts of 0, 1, 79, 80, 81, 160 bytes and
 * longer, every byte value but NUL, binaries of 0, 5, 40, 41 bytes and
 * longer, strings at their column limits) and nulls where the layouts allow
 * them.  The writer's progress never reaches standard output, which carries
 * the dump.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dbu_dump.h"
#include "message.h"

namespace {

/* ---- deterministic generator ------------------------------------------ */

uint64_t rng_state = 1;

// This is the SplitMix64 generator: the state moves on by an odd constant, and two
// xor-shift-multiply rounds plus a final xor-shift scramble a copy of it. The unsigned arithmetic
// wraps by definition, so the sequence depends on the starting state alone. One added or dropped
// draw shifts the values drawn after it.
uint64_t next_u64()
{
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/* 0 .. n-1 */
int pick(int n)
{
    // With n of 0 or less the result is 0 and nothing is drawn, so the generator stays where it
    // was; this also avoids a modulo by zero.
    return n <= 0 ? 0 : (int)(next_u64() % (uint64_t)n);
}

// Besides leaving out the long values, this changes how many draws some writers make, so the same
// seed gives different values with and without it, not just shorter ones.
bool plain = false;
bool verbose = false;

/* ---- layout ------------------------------------------------------------- */

struct Layout {
    // The release text goes into the version header and also decides the bind columns and whether
    // element and product are written.
    std::string release;
    std::string schema;   /* empty: no schemaversion header */
    // It stays -1 for a release layout, so a test such as sn >= 102 fails there without a separate
    // check.
    int sn = -1;          /* schema number */
    // The first two flags switch optional integers in the bind rows, two for bind_ct_st and one
    // for bind_wa; elem_prod adds the element and product tables. The defaults suit the schema
    // version layouts.
    bool bind_ct_st = true, bind_wa = true, elem_prod = false;
};

// A string shorter than the prefix compares unequal, so no length check is needed. "4.2.1" begins
// with "4.2".
bool begins(const std::string &s, const char *p)
{
    return s.compare(0, strlen(p), p) == 0;
}

// Reads the leading digits as a decimal number, so "0114" gives 114, not an octal value. Text that
// is empty or does not start with 0, such as "4.5", gives -1.
int schema_number(const std::string &s)
{
    if (s.empty() || s[0] != '0')
        return -1;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

/* ---- field writers ------------------------------------------------------ */

void w_int(long long v)
{
    // 32 bytes hold the longest 64-bit value, 19 digits with sign and terminator.
    char b[32];
    snprintf(b, sizeof b, "%lld", v);
    putinteger(b);
}

// The caller has already worked out v when this decides on null, so draws made for the value are
// used up for a null field too.
void w_int_or_null(long long v, bool null)
{
    if (null)
        putinteger(nullptr);
    else
        w_int(v);
}

// Hands putstr a writable, terminated copy, so that the caller's string cannot be changed through
// the pointer. The copy lives only until this function returns.
void w_str(const std::string &s)
{
    std::vector<char> b(s.begin(), s.end());
    b.push_back('\0');
    putstr(b.data());
}

void w_str_or_null(const std::string &s, bool null)
{
    if (null)
        putstr(nullptr);
    else
        w_str(s);
}

void w_text(const std::string &s)
{
    puttext(s.c_str());
}

// Binary values may contain NUL bytes, so the length goes in front as four bytes, highest first,
// and putbinary gets no terminator to rely on. A value of 400 bytes starts with 00 00 01 90.
void w_bin(const std::string &bytes)
{
    std::string v(4, '\0');
    uint32_t n = (uint32_t)bytes.size();
    v[0] = (char)(n >> 24);
    v[1] = (char)(n >> 16);
    v[2] = (char)(n >> 8);
    v[3] = (char)n;
    v += bytes;
    putbinary(v.data());
}

/* A text of n bytes from the non-NUL byte values, starting at a chosen one. */
std::string bytes_text(int n, bool all_bytes)
{
    static const char plainchars[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    s.reserve((size_t)n);
    // The start is drawn once and the characters then run on in order, so a text costs one draw
    // whatever its length.
    int start = pick(255);
    for (int i = 0; i < n; i++) {
        if (all_bytes)
            s += (char)(1 + (start + i) % 255);
        else
            s += plainchars[(start + i) % (sizeof plainchars - 1)];
    }
    return s;
}

/* A text field of one of the length classes; null sometimes. */
void w_text_class(bool allow_long)
{
    // With plain only cases 0 to 3 can come up: null, empty, one byte, or 5 to 34 bytes. Otherwise
    // 12 to 15 fall to the default, so about a quarter of the texts have an ordinary length of 10
    // to 69 bytes.
    int c = pick(plain ? 4 : 16);
    switch (c) {
    case 0: puttext(nullptr); return;
    case 1: w_text(""); return;
    case 2: w_text(bytes_text(1, false)); return;
    case 3: w_text(bytes_text(5 + pick(30), false)); return;
    case 4: w_text(bytes_text(79, true)); return;
    case 5: w_text(bytes_text(80, true)); return;
    case 6: w_text(bytes_text(81, false)); return;
    case 7: w_text(bytes_text(160, true)); return;
    case 8: w_text(bytes_text(161, false)); return;
    case 9: w_text(bytes_text(255, true)); return;
    // Puts the backslash, tab, line feed, carriage return and bytes from 0x7f up into one value,
    // the characters a text format is most likely to have to escape.
    case 10: w_text("back\\slash\ttab\nnewline\rcr \x7f\x80\xff end"); return;
    // Callers that pass allow_long as false get 300 bytes here instead of 1000 to 4999.
    case 11: w_text(bytes_text(allow_long ? 1000 + pick(4000) : 300, false)); return;
    default: w_text(bytes_text(10 + pick(60), false)); return;
    }
}

/* A binary field: lengths 0 (written as null), 5, 40, 41 and longer. */
void w_bin_class()
{
    // With plain the choice is between null, an empty value and 5 bytes. Otherwise 0 and 7 both
    // give null, two cases in eight.
    int c = pick(plain ? 3 : 8);
    std::string b;
    int n = 0;
    switch (c) {
    case 0: putbinary(nullptr); return;
    // Unlike case 0, this goes on to w_bin and passes a real value with a length prefix of zero
    // rather than a null pointer.
    case 1: n = 0; break;
    case 2: n = 5; break;
    case 3: n = 40; break;
    case 4: n = 41; break;
    case 5: n = 81; break;
    case 6: n = 1 + pick(400); break;
    default: putbinary(nullptr); return;
    }
    // The first byte is 0 and the second 255, so even the 5-byte value holds a NUL and a byte with
    // the high bit set. Code that took the value for a C string would see it as empty.
    for (int i = 0; i < n; i++)
        b += (char)((i == 0) ? 0 : (i == 1) ? 255 : pick(256));
    w_bin(b);
}

/* A string value of at most max characters, sometimes exactly max. */
std::string str_upto(const std::string &head, int max)
{
    std::string s = head;
    // About one value in six is filled up to exactly max with letters chosen by position. With
    // plain the test stops before pick, so no draw is made.
    if (!plain && pick(6) == 0) {
        while ((int)s.size() < max)
            s += (char)('a' + (int)(s.size() % 26));
    }
    // Cuts a head that is itself longer than max, so the limit holds for long heads as well.
    if ((int)s.size() > max)
        s.resize((size_t)max);
    return s;
}

// The position in this array is the key number, 0 to 8. The count 9 is repeated in acc_attr and in
// the loops that write the sections and control rows, so these must change together.
const char *const dflt_acc_attrs[] = {"member_status", "created_in", "local_to",
                                      "modifiable_in", "platform",   "completed_in",
                                      "crstatus",      "automatic_task_key", "case_preserved_name"};
// These follow as key numbers 9 and 10; nkeys must not exceed 11 or acc_attr would read past the
// end.
const char *const custom_acc_attrs[] = {"priority", "approver"};

// Attribute j of an object takes name j, so release needs --attrs of at least 4 and is_product at
// least 5 to appear. One name is exactly 32 characters long.
const char *const attr_names[] = {"member_status", "created_in", "platform", "release",
                                  "is_product", "resolver", "comment", "local_to", "crstatus",
                                  "an_attribute_name_of_32_chars_xx", "size", "checksum"};

} // namespace

/* Writer messages go to standard error only, never into the dump. */
static void mkdump_message_out(const char *text, int type)
{
    // Debug messages are dropped even with -v, which lets through only the information messages.
    // Warnings and errors are always printed.
    if (type == MESSAGE_DEBUG || (type == MESSAGE_INFO && !verbose))
        return;
    static const char *const prefix[] = {"", "", "WARNING:  ", "ERROR:  ", "FATAL ERROR:  ", ""};
    fprintf(stderr, "%s%s", (type >= 0 && type <= 5) ? prefix[type] : "", text);
}

// Does not return. The option parser depends on that: its val helper would otherwise go on to read
// past the last argument.
static void usage()
{
    fprintf(stderr, "usage: vogdb_mkdump [--layout L] [--objects N] [--attrs K] [--seed S] "
                    "[--release R] [--platform P | --no-platform] [--plain] [-v]\n");
    exit(2);
}

static void help()
{
    printf("usage: vogdb_mkdump [--layout L] [--objects N] [--attrs K] [--seed S]\n"
           "                    [--release R] [--platform P | --no-platform] [--plain] [-v]\n"
           "\n"
           "Writes a synthetic repository dump to standard output; the same arguments give the\n"
           "same dump byte for byte.\n"
           "\n"
           "  --layout L     a release without schemaversion header (4.0, 4.0.1, 4.1, 4.2, 4.2.1,\n"
           "                 4.3, 4.4, 4.5) or a schema version (0100, 0102, 0105, 0112, 0113,\n"
           "                 0114); default 0114\n"
           "  --objects N    number of objects (compver rows), each with its attributes, one or\n"
           "                 two bsites with their binds, and relates; default 10\n"
           "  --attrs K      attributes per object; default 8\n"
           "  --seed S       seed of the value generator; default 1\n"
           "  --release R    the version header (default: the layout for a release layout, else\n"
           "                 5.0, 6.0 or 6.2 by schema version)\n"
           "  --platform P   the platform header (default UNIX); --no-platform: none\n"
           "  --plain        short values only (no long texts)\n"
           "  -v             the writer's progress on standard error\n"
           "  -h, --help     this text\n");
    exit(0);
}

// The whole argument must be a number within lo to hi: "12x" and the empty string end the program
// with status 2. Where long has 64 bits, an overflowing number comes back from strtol as the limit
// of long and fails the range check.
static long number_arg(const char *s, long lo, long hi)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < lo || v > hi) {
        fprintf(stderr, "vogdb_mkdump: bad number '%s'\n", s);
        exit(2);
    }
    return v;
}

int main(int argc, char **argv)
{
    std::string layout = "0114", release, platform = "UNIX";
    bool have_release = false, no_platform = false;
    long objects = 10, attrs = 8, seed = 1;

    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&]() -> const char * {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--layout") layout = val();
        else if (a == "--objects") objects = number_arg(val(), 0, 10000000);
        else if (a == "--attrs") attrs = number_arg(val(), 0, 1000);
        else if (a == "--seed") seed = number_arg(val(), 0, 0x7fffffff);
        else if (a == "--release") { release = val(); have_release = true; }
        else if (a == "--platform") platform = val();
        else if (a == "--no-platform") no_platform = true;
        else if (a == "--plain") plain = true;
        else if (a == "-v") verbose = true;
        else if (a == "-h" || a == "--help") help();
        else usage();
    }

    static const char *const layouts[] = {"4.0", "4.0.1", "4.1", "4.2", "4.2.1", "4.3", "4.4",
                                          "4.5", "0100", "0102", "0105", "0112", "0113", "0114"};
    // Checking against the list first means the code below only has to tell a leading 0, a schema
    // version, from a leading 4, a release.
    bool known = false;
    for (const char *l : layouts)
        known |= layout == l;
    if (!known) {
        fprintf(stderr, "vogdb_mkdump: unknown layout '%s'\n", layout.c_str());
        return 2;
    }

    Layout L;
    if (layout[0] == '0') {
        L.schema = layout;
        L.sn = schema_number(layout);
        // For example 0105 gives 5.0, 0112 and 0113 give 6.0, and 0114 gives 6.2.
        L.release = L.sn < 112 ? "5.0" : L.sn < 114 ? "6.0" : "6.2";
    } else {
        L.release = layout;
    }
    // This must come before the flags are set, because they follow the final release text. With
    // --layout 0114 --release 4.3 the bind rows and the element and product tables follow 4.3,
    // while the columns tested through sn still follow 0114.
    if (have_release)
        L.release = release;
    if (L.release == "4.0" || L.release == "4.0.1")
        L.bind_ct_st = false;
    // Prefixes are compared here, so 4.0.1 and 4.2.1 are covered by 4.0 and 4.2. Release 4.5 is
    // handled apart: it has element and product but keeps the bind_wa column.
    for (const char *r : {"4.0", "4.1", "4.2", "4.3", "4.4"})
        if (begins(L.release, r)) {
            L.bind_wa = false;
            L.elem_prod = true;
        }
    if (begins(L.release, "4.5"))
        L.elem_prod = true;

    // Multiplying by an odd constant maps different seeds to different states, so neighbouring
    // seeds do not start next to each other. Seed 0 starts from state 1.
    rng_state = (uint64_t)seed * 0x2545F4914F6CDD1DULL + 1;
    Message_register_out(mkdump_message_out);

    // Ids run consecutively from these bases, so a row can refer to a table written later by
    // computing the id: object 3 is 10004 whether or not its compver row is out yet.
    const long cv_base = 10001, bs_base = 30001, rel_base = 20001, ak_base = 40001;
    const int nkeys = L.sn >= 113 ? 11 : L.sn >= 112 ? 10 : 9;   /* key numbers in use */
    // The number of key columns in a compver row, which is larger than the number of keys in use:
    // 0113 has 20 columns for 11 keys, 0105 has 10 for 9. The surplus columns are written as null.
    const int ncols = L.sn >= 113 ? 20 : L.sn >= 105 ? 10 : 0;   /* acc key fields */
    const int values_per_key = 4;
    // At least two releases exist whatever the object count, which guarantees the null name and
    // the longest name written below. Ten objects give 10 / 20 + 2 = 2.
    const long nrel = L.sn >= 102 ? (objects / 20 + 2) : 0;
    auto acc_attr = [&](int k) -> const char * {
        return k < 9 ? dflt_acc_attrs[k] : custom_acc_attrs[k - 9];
    };

    putversion(L.release.c_str());
    if (!no_platform)
        putplatform(platform.c_str());
    if (!L.schema.empty())
        putschemaversion(L.schema.c_str());

    if (L.sn >= 112) {
        put_section_start("DEFAULT ACC_KEYS");
        for (int k = 0; k < 9; k++) {
            // The + 1 copies the terminator as well, and the vector makes the constant name
            // writable for put_section_item.
            std::vector<char> b(dflt_acc_attrs[k], dflt_acc_attrs[k] + strlen(dflt_acc_attrs[k]) + 1);
            put_section_item(b.data());
        }
        put_section_end();
        put_section_start("CUSTOM ACC_KEYS");
        // Schema 0112 has one custom key here, 0113 and 0114 have two.
        for (int k = 9; k < nkeys; k++) {
            std::vector<char> b(acc_attr(k), acc_attr(k) + strlen(acc_attr(k)) + 1);
            put_section_item(b.data());
        }
        put_section_end();
    }

    /* attrib */
    puttable("attrib");
    // Counts on across objects, so ids are unique in the table: with 8 attributes, the second
    // object starts at 9.
    long attrib_id = 1;
    for (long o = 0; o < objects; o++) {
        for (long j = 0; j < attrs; j++) {
            putrecord();
            w_int(attrib_id++);
            const char *an = attr_names[j % (sizeof attr_names / sizeof *attr_names)];
            // Past the twelve fixed names the number keeps names distinct within an object:
            // attribute 12 becomes "attr_12".
            std::string name = j < (long)(sizeof attr_names / sizeof *attr_names)
                                   ? std::string(an)
                                   : "attr_" + std::to_string(j);
            w_str(name);
            w_int(1000000000 + pick(100000000));
            /* strval: a text of at most 72 characters.  One of exactly 72 is
             * the cut head of a longer string whose value text form
             * ("l<length>,<text>") is the textval. */
            int sclass = pick(plain ? 3 : 6);
            // Kept outside the branch because the long string is needed twice: whole in the
            // textval written now, and cut in the strval written after the binary field.
            std::string head;
            /* The attributes older releases kept in attrib carry what the
             * upgrade moves: is_product an integer, release a name. */
            const bool is_product = name == "is_product", is_release = name == "release";
            // Overrides the class already drawn: 6 is beyond the range of the draw and means a
            // release name, 0 a null strval.
            if (is_product || is_release)
                sclass = is_release ? 6 : 0;
            // With n = 100 the textval is "l100," and 100 characters, and the strval is the first
            // 72 of them. n is never below 72, so the cut always yields exactly 72.
            if (sclass == 3) {
                static const char an[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
                int n = 72 + pick(60);
                int start = pick(62);
                for (int k = 0; k < n; k++)
                    head += an[(start + k) % 62];
                w_text("l" + std::to_string(n) + "," + head);
            } else {
                w_text_class(true);
            }
            w_bin_class();
            switch (sclass) {
            case 0: puttext(nullptr); break;
            case 1: w_text(""); break;
            case 2: w_text(bytes_text(1 + pick(40), false)); break;
            case 3: w_text(head.substr(0, 72)); break;
            case 4: w_text("quote ' and \\ and %s"); break;
            case 6: w_text("release-" + std::to_string(pick(5))); break;
            default: w_text(bytes_text(71, true)); break;
            }
            // 9 lies outside pick(6) and marks is_product, which gets 0 or 1. A release attribute
            // gets null, as its value is in strval. Neither draws for the choice itself.
            switch (is_product ? 9 : is_release ? 0 : pick(6)) {   /* intval */
            case 9: w_int(pick(2)); break;
            case 0: putinteger(nullptr); break;
            // The smallest and, in the next case, the largest 32-bit signed integer.
            case 1: w_int(-2147483647LL - 1); break;
            case 2: w_int(2147483647LL); break;
            default: w_int(pick(200000) - 100000); break;
            }
            switch (pick(5)) {                        /* floatval */
            case 0: putfloat(nullptr); break;
            case 1: putfloat("0.1"); break;
            case 2: putfloat("-2.5e+10"); break;
            default: {
                char b[32];
                // The value lies between -1000 and 999.999 in steps of 0.001, so six significant
                // digits lose nothing.
                snprintf(b, sizeof b, "%.6g", (pick(2000000) - 1000000) / 1000.0);
                putfloat(b);
            }
            }
            w_int(cv_base + o);
            w_int(1 + pick(50));
            putrecend();
        }
    }
    puttblend("attrib");

    /* bsites: one per object, a second for every third object */
    struct Bs { long id, cv; };
    // Collected before writing because bind comes first in the dump and must name the same ids as
    // bsite. Object 0 gets 30001 and 30002, object 1 gets 30003; ten objects give 14 bsites.
    std::vector<Bs> bsites;
    for (long o = 0; o < objects; o++) {
        bsites.push_back({bs_base + (long)bsites.size(), cv_base + o});
        if (o % 3 == 0)
            bsites.push_back({bs_base + (long)bsites.size(), cv_base + o});
    }

    /* bind: one per bsite */
    puttable("bind");
    for (const Bs &b : bsites) {
        putrecord();
        w_int(b.cv);
        w_int(b.id);
        w_int(cv_base + pick((int)objects));
        w_int(cv_base + pick((int)objects));
        if (L.bind_ct_st) {
            w_int(1100000000 + pick(1000000));
            // Zero in about half the rows; the bind_wa integer below is zero in about two of
            // three.
            w_int(pick(2) ? 0 : 1200000000 + pick(1000000));
        }
        if (L.bind_wa)
            w_int(pick(3) ? 0 : 1300000000 + pick(1000000));
        putrecend();
    }
    puttblend("bind");

    puttable("bsite");
    for (size_t i = 0; i < bsites.size(); i++) {
        putrecord();
        w_int(bsites[i].id);
        w_str_or_null(str_upto("tag" + std::to_string(i % 7), 32), pick(3) == 0);
        std::string info = pick(5) == 0 ? std::string() : str_upto("info of bsite " + std::to_string(bsites[i].id), 255);
        w_str(info);
        w_text_class(false);
        w_int(bsites[i].cv);
        w_int(1 + pick(9));
        // The bsites of one object are neighbours in the vector, so a change of cv marks the last
        // one. The size test comes first and keeps i + 1 in range.
        bool last = i + 1 == bsites.size() || bsites[i + 1].cv != bsites[i].cv;
        // Links to the object's next bsite, with 0 at the end; about a quarter of the rows carry
        // null instead, wherever they stand in the chain.
        w_int_or_null(last ? 0 : bsites[i + 1].id, pick(4) == 0);
        putrecend();
    }
    puttblend("bsite");

    static const char *const statuses[] = {"released", "working", "integrate", "a_status_of_16ch"};
    static const char *const cvtypes[] = {"ascii", "csrc", "dir", "project", "binary_of_16char"};
    puttable("compver");
    for (long o = 0; o < objects; o++) {
        long id = cv_base + o;
        putrecord();
        w_int(id);
        w_str(statuses[pick(4)]);
        w_int(900000000 + pick(100000000));
        w_int(1000000000 + pick(100000000));
        w_str(str_upto("owner" + std::to_string(pick(20)), 32));
        w_int(pick(2));
        w_int(pick(2));
        w_str(str_upto("subsys" + std::to_string(o % 11), 48));
        w_str(cvtypes[pick(5)]);
        w_str(str_upto("object-" + std::to_string(id), 180));
        w_str(str_upto(std::to_string(1 + o % 9) + "." + std::to_string(o % 4), 96));
        // From 0102 on, one integer gives way to two nullable ones, the first being the id of a
        // release row. That table is written later, but its ids are fixed by nrel.
        if (L.sn >= 102) {
            w_int_or_null(rel_base + pick((int)nrel), pick(4) == 0);
            w_int_or_null(pick(2), pick(4) == 0);
        } else {
            w_int(pick(1000));
        }
        w_text_class(false);
        w_int(1 + pick(30));
        w_int(pick(2) ? 0 : cv_base + pick((int)objects));
        w_int_or_null(cv_base + pick((int)objects), pick(3) == 0);
        for (int k = 0; k < ncols; k++) {
            bool used = k < nkeys && pick(3) != 0;
            // Column k refers to one of the four acckeys rows of key k: for k = 2 the ids are
            // 40009 to 40012. The acckeys table below must use the same formula.
            w_int_or_null(ak_base + (long)k * values_per_key + pick(values_per_key), !used);
        }
        putrecend();
    }
    puttblend("compver");

    puttable("control");
    {
        auto row = [&](long id, bool nextid_null, long nextid, const std::string &info) {
            putrecord();
            w_int(id);
            w_int_or_null(nextid, nextid_null);
            w_text(info);
            putrecend();
        };
        // Row 1 repeats the version header and row 3 the schemaversion header, so a release layout
        // has no row 3.
        row(1, false, 0, L.release);
        row(2, true, 0, "/vog/db/" + std::string(plain ? "bench" : "sample"));
        if (!L.schema.empty())
            row(3, false, 0, L.schema);
        // The same names in the same order as in the key sections at the head of the dump: rows 10
        // to 18 for the default keys, from 50 on for the custom ones.
        if (L.sn >= 112) {
            for (int k = 0; k < 9; k++)
                row(10 + k, false, 0, dflt_acc_attrs[k]);
            for (int k = 9; k < nkeys; k++)
                row(50 + (k - 9), false, 0, acc_attr(k));
        }
        row(100, false, 42, "");
    }
    puttblend("control");

    if (L.elem_prod) {
        puttable("element");
        // The + 1 gives at least one row even with no objects; product does the same.
        for (long e = 0; e < objects / 4 + 1; e++) {
            putrecord();
            w_int(e + 1);
            w_int(cv_base + pick((int)objects + 1));
            w_int_or_null(pick(100), pick(3) == 0);
            w_str_or_null("element" + std::to_string(e), pick(3) == 0);
            w_str_or_null("kind", pick(3) == 0);
            w_text_class(false);
            w_int(pick(10));
            w_int_or_null(pick(10), pick(3) == 0);
            w_int_or_null(pick(10), pick(3) == 0);
            w_int_or_null(pick(10), pick(3) == 0);
            putrecend();
        }
        puttblend("element");
        puttable("product");
        for (long p = 0; p < objects / 8 + 1; p++) {
            putrecord();
            w_int(p + 1);
            w_int(pick(10));
            w_int(pick(10));
            w_int_or_null(pick(10), pick(2) == 0);
            w_int_or_null(pick(10), pick(2) == 0);
            w_text_class(false);
            w_text_class(false);
            w_int(pick(10));
            putrecend();
        }
        puttblend("product");
    }

    static const char *const relnames[] = {"successor", "fix", "a_relate_name_of_32_characters_x"};
    puttable("relate");
    // Links each object to the next one, the first two names taking turns. Every fifth object gets
    // a second row that skips one ahead under the 32-character name: 10001 goes to 10002 and
    // 10003. Fewer than two objects give an empty table.
    for (long o = 0; o + 1 < objects; o++) {
        for (int r = 0; r < (o % 5 == 0 ? 2 : 1); r++) {
            putrecord();
            w_str(relnames[r == 0 ? (o % 2) : 2]);
            w_int(cv_base + o);
            w_int(cv_base + o + 1 + r);
            if (L.sn >= 100)
                w_int(1000000000 + pick(100000000));
            putrecend();
        }
    }
    puttblend("relate");

    if (L.sn >= 102) {
        puttable("release");
        for (long r = 0; r < nrel; r++) {
            putrecord();
            w_int(rel_base + r);
            // Row 0 has a null name and row 1 a name of 188 characters; from row 2 on the names
            // are like "release-2".
            if (r == 0)
                putstr(nullptr);
            else
                w_str(r == 1 ? std::string(188, 'r') : "release-" + std::to_string(r));
            putrecend();
        }
        puttblend("release");
    }

    if (L.sn >= 105) {
        puttable("acckeys");
        for (int k = 0; k < nkeys; k++) {
            for (int v = 0; v < values_per_key; v++) {
                putrecord();
                w_int_or_null(ak_base + (long)k * values_per_key + v, false);
                w_str(acc_attr(k));
                // The fourth value of a key is 700 copies of one letter, a different letter for
                // each key, so these long values stay distinct. With plain it is short like the
                // rest: key 2, value 1 is "value-2-1".
                std::string val = v == 3 && !plain ? std::string(700, (char)('a' + k))
                                                   : "value-" + std::to_string(k) + "-" + std::to_string(v);
                w_str(val);
                putrecend();
            }
        }
        puttblend("acckeys");
    }

    // Output is buffered, so a full disk may show only at this flush. ferror also reports a
    // failure from an earlier write, which keeps a cut-off dump from ending with status 0.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vogdb_mkdump: write error\n");
        return 1;
    }
    return 0;
}
