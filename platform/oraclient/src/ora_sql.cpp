/*
 * ora_sql.cpp - turns an Oracle statement text into the PostgreSQL text
 * that the client runtime sends, and tells the runtime what kind of
 * statement it is and which host variables are inputs and outputs.
 *
 * The text is cut into tokens (words, quoted names, string literals,
 * numbers, host variables ":name" or ":name:indicator", punctuation and
 * blanks); the rewrites work on the tokens, so that nothing inside a string
 * literal is ever taken for a host variable or a keyword, and the server's
 * text keeps the caller's spacing where nothing changed.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ora_int.h"

namespace ora {
namespace {

enum class T { Space, Word, QIdent, Str, Num, Ph, Punct };

struct Tok {
    T t;
    std::string s;      /* text as sent (may be rewritten; empty = removed) */
    std::string u;      /* upper-case form of a word */
    int depth = 0;      /* parenthesis depth at the token */
    int ph = -1;        /* placeholder number */
};

std::string upper(std::string s)
{
    for (auto &c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

std::string lower(std::string s)
{
    for (auto &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

bool is_word_start(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool is_word_char(char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#'; }

/* Cuts the text into tokens; 0 or an Oracle error code. */
int tokenize(const char *p, std::vector<Tok> &toks)
{
    int depth = 0, nph = 0;
    while (*p) {
        Tok k;
        const char *s = p;
        if (std::isspace((unsigned char)*p)) {
            while (*p && std::isspace((unsigned char)*p)) p++;
            k.t = T::Space;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') p++;
            k.t = T::Space;
        } else if (p[0] == '/' && p[1] == '*') {
            const char *e = std::strstr(p + 2, "*/");
            if (!e) return -1756;
            p = e + 2;
            k.t = T::Space;
        } else if (*p == '\'') {
            p++;
            for (;;) {
                if (!*p) return -1756;      /* quoted string not properly terminated */
                if (*p == '\'') {
                    if (p[1] == '\'') { p += 2; continue; }
                    p++;
                    break;
                }
                p++;
            }
            k.t = T::Str;
        } else if (*p == '"') {
            const char *e = std::strchr(p + 1, '"');
            if (!e) return -1740;           /* missing double quote in identifier */
            p = e + 1;
            k.t = T::QIdent;
        } else if (is_word_start(*p)) {
            while (is_word_char(*p)) p++;
            k.t = T::Word;
        } else if (std::isdigit((unsigned char)*p) || (*p == '.' && std::isdigit((unsigned char)p[1]))) {
            while (std::isdigit((unsigned char)*p) || *p == '.') p++;
            if ((*p == 'e' || *p == 'E') && (std::isdigit((unsigned char)p[1]) ||
                ((p[1] == '+' || p[1] == '-') && std::isdigit((unsigned char)p[2])))) {
                p += 2;
                while (std::isdigit((unsigned char)*p)) p++;
            }
            k.t = T::Num;
        } else if (*p == ':' && (std::isalnum((unsigned char)p[1]) || p[1] == '_')) {
            p++;
            while (std::isalnum((unsigned char)*p) || *p == '_') p++;
            /* ":value:indicator" or ":value INDICATOR :indicator" is one place */
            if (*p == ':' && (std::isalnum((unsigned char)p[1]) || p[1] == '_')) {
                p++;
                while (std::isalnum((unsigned char)*p) || *p == '_') p++;
            } else {
                const char *q = p;
                while (std::isspace((unsigned char)*q)) q++;
                if (strncasecmp(q, "indicator", 9) == 0 && !is_word_char(q[9])) {
                    const char *r = q + 9;
                    while (std::isspace((unsigned char)*r)) r++;
                    if (*r == ':' && (std::isalnum((unsigned char)r[1]) || r[1] == '_')) {
                        r++;
                        while (std::isalnum((unsigned char)*r) || *r == '_') r++;
                        p = r;
                    }
                }
            }
            k.t = T::Ph;
            k.ph = nph++;
        } else {
            if ((p[0] == '<' && (p[1] == '>' || p[1] == '=')) || (p[0] == '>' && p[1] == '=') ||
                (p[0] == '!' && p[1] == '=') || (p[0] == '|' && p[1] == '|') || (p[0] == ':' && p[1] == ':'))
                p += 2;
            else
                p++;
            k.t = T::Punct;
        }
        k.s.assign(s, (size_t)(p - s));
        if (k.t == T::Word) k.u = upper(k.s);
        if (k.t == T::Punct && k.s == ")") depth--;
        k.depth = depth;
        if (k.t == T::Punct && k.s == "(") depth++;
        toks.push_back(std::move(k));
    }
    return 0;
}

/* Index of the next token that is not a blank, from i on; size() if none. */
size_t next(const std::vector<Tok> &v, size_t i)
{
    while (i < v.size() && (v[i].t == T::Space || v[i].s.empty())) i++;
    return i;
}

bool word(const std::vector<Tok> &v, size_t i, const char *w)
{
    return i < v.size() && v[i].t == T::Word && v[i].u == w;
}

bool punct(const std::vector<Tok> &v, size_t i, const char *p)
{
    return i < v.size() && v[i].t == T::Punct && v[i].s == p;
}

/* Name of an identifier token: quoted as written, else lower case. */
std::string ident_name(const Tok &k)
{
    if (k.t == T::QIdent) return k.s.substr(1, k.s.size() - 2);
    return lower(k.s);
}

std::string join(const std::vector<Tok> &v, size_t from = 0, size_t to = (size_t)-1)
{
    std::string r;
    for (size_t i = from; i < v.size() && i < to; i++) r += v[i].s;
    return r;
}

void erase(std::vector<Tok> &v, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < v.size(); i++) v[i].s.clear();
}

/* Index of the ")" closing the "(" at i. */
size_t close_paren(const std::vector<Tok> &v, size_t i)
{
    int d = v[i].depth;
    for (size_t j = i + 1; j < v.size(); j++)
        if (v[j].t == T::Punct && v[j].s == ")" && v[j].depth == d) return j;
    return v.size();
}

/* Oracle data types in a table definition. */
void rewrite_types(std::vector<Tok> &v, size_t from)
{
    for (size_t i = from; i < v.size(); i++) {
        if (v[i].t != T::Word) continue;
        const std::string &u = v[i].u;
        size_t n = next(v, i + 1);
        bool paren = punct(v, n, "(");
        if (u == "NUMBER") {
            v[i].s = "numeric";
            /* NUMBER(*) and NUMBER(*,s) are numeric without a precision */
            if (paren) {
                size_t a = next(v, n + 1);
                if (punct(v, a, "*")) erase(v, n, close_paren(v, n) + 1);
            }
        } else if (u == "VARCHAR2" || u == "NVARCHAR2") {
            v[i].s = "varchar";
            if (paren) {  /* VARCHAR2(10 BYTE) / (10 CHAR) */
                size_t c = close_paren(v, n);
                for (size_t j = n; j < c; j++)
                    if (v[j].t == T::Word && (v[j].u == "BYTE" || v[j].u == "CHAR")) v[j].s.clear();
            }
        } else if (u == "CLOB" || u == "NCLOB" || u == "LONG") {
            v[i].s = "text";
        } else if (u == "BLOB") {
            v[i].s = "bytea";
        } else if (u == "RAW") {
            v[i].s = "bytea";
            if (paren) erase(v, n, close_paren(v, n) + 1);
        } else if (u == "FLOAT") {
            if (paren) {
                size_t a = next(v, n + 1);
                if (a < v.size() && v[a].t == T::Num && std::atoi(v[a].s.c_str()) > 53) {
                    v[i].s = "double precision";
                    erase(v, n, close_paren(v, n) + 1);
                }
            } else {
                v[i].s = "double precision";
            }
        } else if (u == "DATE") {
            /* Oracle's DATE holds a time of day */
            size_t prev = i;
            while (prev > 0 && v[prev - 1].t == T::Space) prev--;
            if (prev > 0 && (v[prev - 1].t == T::Word || v[prev - 1].t == T::QIdent))
                v[i].s = "timestamp(0)";
        }
    }
}

/* Storage clauses after a table or index definition: dropped. */
void drop_storage(std::vector<Tok> &v, size_t from, int depth)
{
    for (size_t i = from; i < v.size(); i++) {
        if (v[i].t != T::Word || v[i].depth != depth) continue;
        const std::string &u = v[i].u;
        if (u == "NOLOGGING" || u == "LOGGING" || u == "NOPARALLEL" || u == "ONLINE" ||
            u == "NOCOMPRESS" || u == "NOCACHE" || u == "CACHE" || u == "PURGE") {
            v[i].s.clear();
        } else if (u == "COMPUTE") {
            size_t n = next(v, i + 1);
            if (word(v, n, "STATISTICS")) { erase(v, i, n + 1); }
        } else if (u == "PARALLEL" || u == "TABLESPACE" || u == "PCTFREE" || u == "PCTUSED" ||
                   u == "INITRANS" || u == "MAXTRANS") {
            size_t n = next(v, i + 1);
            v[i].s.clear();
            if (n < v.size() && (v[n].t == T::Num || v[n].t == T::Word || v[n].t == T::QIdent))
                v[n].s.clear();
        } else if (u == "STORAGE") {
            size_t n = next(v, i + 1);
            v[i].s.clear();
            if (punct(v, n, "(")) erase(v, n, close_paren(v, n) + 1);
        }
    }
}

/* Sequence options that PostgreSQL spells otherwise or lacks. */
void rewrite_sequence(std::vector<Tok> &v, size_t from)
{
    for (size_t i = from; i < v.size(); i++) {
        if (v[i].t != T::Word) continue;
        const std::string &u = v[i].u;
        if (u == "NOORDER" || u == "ORDER") {
            v[i].s.clear();
        } else if (u == "NOCYCLE") {
            v[i].s = "NO CYCLE";
        } else if (u == "NOMAXVALUE") {
            v[i].s = "NO MAXVALUE";
        } else if (u == "NOMINVALUE") {
            v[i].s = "NO MINVALUE";
        } else if (u == "NOCACHE") {
            v[i].s = "CACHE 1";
        } else if (u == "CACHE") {
            /* a cache makes the values drawn after ALTER SEQUENCE jump */
            size_t n = next(v, i + 1);
            if (n < v.size() && v[n].t == T::Num) v[n].s = "1";
        } else if (u == "MAXVALUE" || u == "MINVALUE") {
            size_t n = next(v, i + 1);
            bool neg = false;
            size_t m = n;
            if (punct(v, n, "-")) { neg = true; m = next(v, n + 1); }
            if (m < v.size() && v[m].t == T::Num) {
                const std::string &d = v[m].s;
                bool big = d.size() > 18 && (d.size() > 19 || d > "9223372036854775807");
                if (big) {
                    /* beyond a 64-bit sequence: the type's own bound */
                    v[i].s = "NO " + u;
                    erase(v, i + 1, m + 1);
                    (void)neg;
                }
            }
        }
    }
}

int classify(const std::vector<Tok> &v, Translated &out, size_t &first)
{
    first = next(v, 0);
    if (first >= v.size() || v[first].t != T::Word) return -900;
    const std::string &w = v[first].u;
    out.first_word = w;
    if (w == "SELECT" || w == "WITH") out.kind = Kind::Query;
    else if (w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "MERGE") out.kind = Kind::Dml;
    else if (w == "LOCK") out.kind = Kind::Lock;
    else if (w == "SET") out.kind = Kind::SetTx;
    else if (w == "COMMIT") out.kind = Kind::Commit;
    else if (w == "ROLLBACK") out.kind = Kind::Rollback;
    else if (w == "CREATE" || w == "DROP" || w == "ALTER" || w == "GRANT" || w == "REVOKE" ||
             w == "TRUNCATE" || w == "RENAME" || w == "COMMENT" || w == "ANALYZE")
        out.kind = Kind::Ddl;
    else
        return -900;
    return 0;
}

/* SELECT ... INTO :a, :b FROM ...: marks the outputs and removes the list.
 * Returns the index where the INTO list stood (to add a key column). */
size_t take_into(std::vector<Tok> &v, size_t from, Translated &out, std::vector<bool> &is_out,
                 size_t *list_start)
{
    int d = v[from].depth;
    for (size_t i = from + 1; i < v.size(); i++) {
        if (v[i].depth != d || v[i].t != T::Word) continue;
        if (v[i].u == "FROM") return (size_t)-1;
        if (v[i].u != "INTO") continue;
        size_t j = next(v, i + 1), last = i;
        bool any = false;
        while (j < v.size() && v[j].t == T::Ph) {
            is_out[(size_t)v[j].ph] = true;
            out.out_hv.push_back(v[j].ph);
            any = true;
            last = j;
            size_t c = next(v, j + 1);
            if (!punct(v, c, ",")) break;
            j = next(v, c + 1);
        }
        if (!any) return (size_t)-1;
        /* remove "INTO :a, :b" together with the blank before it */
        size_t s = i;
        if (s > 0 && v[s - 1].t == T::Space) s--;
        erase(v, s, last + 1);
        *list_start = s;
        return i;
    }
    return (size_t)-1;
}

/* Column names of a select or returning list between two token indexes. */
void list_columns(const std::vector<Tok> &v, size_t from, size_t to, std::vector<std::string> &cols)
{
    std::vector<size_t> items;
    size_t start = from;
    int d = -1;
    for (size_t i = from; i < to; i++) {
        if (v[i].t == T::Space || v[i].s.empty()) continue;
        if (d < 0) d = v[i].depth;
        if (punct(v, i, ",") && v[i].depth == d) {
            items.push_back(start);
            items.push_back(i);
            start = i + 1;
        }
    }
    items.push_back(start);
    items.push_back(to);
    for (size_t k = 0; k + 1 < items.size(); k += 2) {
        std::vector<size_t> idx;
        for (size_t i = items[k]; i < items[k + 1]; i++)
            if (v[i].t != T::Space && !v[i].s.empty()) idx.push_back(i);
        std::string name;
        if (idx.size() == 1 && (v[idx[0]].t == T::Word || v[idx[0]].t == T::QIdent))
            name = ident_name(v[idx[0]]);
        else if (idx.size() == 3 && punct(v, idx[1], ".") && (v[idx[2]].t == T::Word || v[idx[2]].t == T::QIdent))
            name = ident_name(v[idx[2]]);
        cols.push_back(name);
    }
}

/* The one table after FROM (or INTO, UPDATE) at index i, or "". */
std::string single_table(const std::vector<Tok> &v, size_t i)
{
    size_t n = next(v, i);
    if (n >= v.size() || (v[n].t != T::Word && v[n].t != T::QIdent)) return "";
    std::string name = ident_name(v[n]);
    size_t m = next(v, n + 1);
    if (punct(v, m, ".")) {      /* schema.table */
        size_t t = next(v, m + 1);
        if (t >= v.size() || (v[t].t != T::Word && v[t].t != T::QIdent)) return "";
        name += "." + ident_name(v[t]);
        m = next(v, t + 1);
    }
    if (m < v.size() && (punct(v, m, ",") || word(v, m, "JOIN") || word(v, m, "INNER") ||
                         word(v, m, "LEFT") || word(v, m, "NATURAL") || word(v, m, "CROSS")))
        return "";
    /* an alias may follow: "from attrib a" */
    if (m < v.size() && v[m].t == T::Word && v[m].u != "WHERE" && v[m].u != "FOR" &&
        v[m].u != "GROUP" && v[m].u != "ORDER" && v[m].u != "SET" && v[m].u != "VALUES" &&
        v[m].u != "HAVING" && v[m].u != "RETURNING" && v[m].u != "UNION" && v[m].u != "SELECT" &&
        v[m].u != "CONNECT" && v[m].u != "START") {
        size_t a = next(v, m + 1);
        if (punct(v, a, ",")) return "";
    }
    return name;
}

/* True when the statement carries a password: IDENTIFIED BY anywhere. */
bool has_password(const std::vector<Tok> &v)
{
    for (size_t i = 0; i < v.size(); i++)
        if (word(v, i, "IDENTIFIED") && word(v, next(v, i + 1), "BY")) return true;
    return false;
}

/* CREATE USER u IDENTIFIED BY pw / ALTER USER u IDENTIFIED BY pw, the
 * password unquoted or in double quotes.  The runtime sends a verifier in
 * place of the password, so no other form may reach the server as written:
 * a password in single quotes is ORA-00988 as on Oracle, anything after the
 * password (or in place of it) is ORA-00922 or ORA-00988. */
int translate_password(const std::vector<Tok> &v, size_t user_kw, Translated &out)
{
    size_t u = next(v, user_kw + 1);
    size_t id = next(v, u + 1);
    size_t by = next(v, id + 1);
    size_t pw = next(v, by + 1);
    if (!has_password(v)) return 0;   /* sent as written */
    out.kind = Kind::AlterUser;
    out.create_user = v[next(v, 0)].u == "CREATE";
    if (u >= v.size() || (v[u].t != T::Word && v[u].t != T::QIdent)) return has_password(v) ? -988 : -922;
    if (!word(v, id, "IDENTIFIED") || !word(v, by, "BY")) return has_password(v) ? -988 : -922;
    if (pw >= v.size() || (v[pw].t != T::Word && v[pw].t != T::QIdent && v[pw].t != T::Num)) return -988;
    if (next(v, pw + 1) < v.size()) return -922;
    out.object = ident_name(v[u]);
    out.secret = v[pw].t == T::QIdent ? v[pw].s.substr(1, v[pw].s.size() - 2) : v[pw].s;
    return 0;
}

int translate_ddl(std::vector<Tok> &v, size_t first, Translated &out)
{
    const std::string &w = v[first].u;
    size_t n1 = next(v, first + 1);
    std::string w1 = n1 < v.size() && v[n1].t == T::Word ? v[n1].u : "";

    if (w == "CREATE") {
        if (w1 == "USER") return translate_password(v, n1, out);
        size_t k = n1;
        bool unique = false;
        if (w1 == "UNIQUE" || w1 == "BITMAP") { unique = w1 == "UNIQUE"; k = next(v, n1 + 1); }
        if (word(v, k, "INDEX")) {
            /* create [unique] index i on t (c, ...) [parallel n] nologging */
            size_t on = k;
            while (on < v.size() && !word(v, on, "ON")) on++;
            size_t open = on;
            while (open < v.size() && !punct(v, open, "(")) open++;
            if (open >= v.size()) return 0;
            size_t close = close_paren(v, open);
            if (close >= v.size()) return -907;    /* missing right parenthesis */
            for (size_t i = close + 1; i < v.size(); i++)
                if (word(v, i, "PARALLEL")) {
                    size_t n = next(v, i + 1);
                    if (n < v.size() && v[n].t == T::Num) out.parallel = std::atoi(v[n].s.c_str());
                }
            drop_storage(v, close + 1, v[open].depth);
            if (unique) {
                std::vector<std::string> cols;
                list_columns(v, open + 1, close, cols);
                bool plain = cols.size() >= 2;
                for (auto &c : cols) if (c.empty()) plain = false;
                if (plain) {
                    /* Oracle: keys that are partly NULL compare equal, keys
                     * that are wholly NULL are not in the index */
                    std::string where = " NULLS NOT DISTINCT WHERE (";
                    for (size_t i = 0; i < cols.size(); i++) {
                        if (i) where += " OR ";
                        where += "\"" + cols[i] + "\" IS NOT NULL";
                    }
                    where += ")";
                    std::string tail = join(v, close + 1);
                    erase(v, close + 1, v.size());
                    v[close].s += where + tail;
                }
            }
            return 0;
        }
        if (word(v, k, "TABLE") || (word(v, k, "GLOBAL") )) {
            rewrite_types(v, k);
            /* storage clauses after the column list */
            size_t open = k;
            while (open < v.size() && !punct(v, open, "(") && !word(v, open, "AS")) open++;
            if (punct(v, open, "(")) {
                size_t close = close_paren(v, open);
                if (close < v.size()) drop_storage(v, close + 1, v[open].depth);
            }
            return 0;
        }
        if (word(v, k, "SEQUENCE")) {
            rewrite_sequence(v, k + 1);
            return 0;
        }
        return 0;
    }
    if (w == "ALTER") {
        if (w1 == "SESSION") {
            /* alter session set current_schema = s */
            size_t s = next(v, n1 + 1);
            size_t c = next(v, s + 1);
            if (word(v, s, "SET") && word(v, c, "CURRENT_SCHEMA")) {
                size_t eq = next(v, c + 1);
                size_t nm = next(v, eq + 1);
                if (!punct(v, eq, "=") || nm >= v.size() || (v[nm].t != T::Word && v[nm].t != T::QIdent))
                    return -922;                    /* missing or invalid option */
                if (next(v, nm + 1) < v.size()) return -922;
                out.kind = Kind::AlterSession;
                out.object = v[nm].t == T::QIdent ? ident_name(v[nm]) : v[nm].s;
                out.object_quoted = v[nm].t == T::QIdent;
                return 0;
            }
            /* other session settings have no counterpart: accepted */
            out.kind = Kind::AlterSession;
            out.no_effect = true;
            return 0;
        }
        if (w1 == "USER") return translate_password(v, n1, out);
        if (w1 == "INDEX") {
            size_t i = next(v, n1 + 1);
            if (i >= v.size() || (v[i].t != T::Word && v[i].t != T::QIdent)) return -953;
            out.kind = Kind::IndexCheck;
            out.object = ident_name(v[i]);
            return 0;
        }
        if (w1 == "TABLE") {
            size_t t = next(v, n1 + 1);
            if (t >= v.size() || (v[t].t != T::Word && v[t].t != T::QIdent)) return -903;
            size_t a = next(v, t + 1);
            if (a < v.size() && v[a].t == T::Word) {
                const std::string &u = v[a].u;
                size_t b = next(v, a + 1);
                bool storage = u == "NOLOGGING" || u == "LOGGING" || u == "STORAGE" || u == "PCTFREE" ||
                               u == "CACHE" || u == "NOCACHE" || u == "PARALLEL" || u == "NOPARALLEL" ||
                               u == "MOVE" || u == "ALLOCATE" || u == "DEALLOCATE";
                if (u == "MODIFY" && (word(v, b, "LOB") || word(v, b, "NEXT") || word(v, b, "STORAGE") ||
                                      word(v, b, "DEFAULT")))
                    storage = true;
                if (storage) {
                    out.kind = Kind::TableCheck;
                    out.table = ident_name(v[t]);
                    out.sql = "SELECT 1 FROM " + join(v, t, t + 1) + " LIMIT 0";
                    return 1;   /* the text is made */
                }
                if (u == "ADD") {
                    /* add (c type, ...) -> add c type, add ... */
                    size_t o = next(v, a + 1);
                    if (punct(v, o, "(")) {
                        size_t c = close_paren(v, o);
                        if (c >= v.size()) return -907;
                        v[o].s.clear();
                        v[c].s.clear();
                        for (size_t j = o + 1; j < c; j++)
                            if (punct(v, j, ",") && v[j].depth == v[o].depth + 1) v[j].s = ", ADD";
                    }
                    rewrite_types(v, a);
                } else if (u == "MODIFY") {
                    /* modify (c type) / modify c type -> alter column c type type */
                    size_t o = next(v, a + 1);
                    size_t s = o, e = v.size();
                    if (punct(v, o, "(")) {
                        e = close_paren(v, o);
                        v[o].s.clear();
                        if (e < v.size()) v[e].s.clear();
                        s = next(v, o + 1);
                    }
                    if (s < v.size() && (v[s].t == T::Word || v[s].t == T::QIdent)) {
                        v[a].s = "ALTER COLUMN";
                        v[s].s += " TYPE";
                    }
                    rewrite_types(v, s + 1);
                }
            }
            return 0;
        }
        if (w1 == "SEQUENCE") {
            rewrite_sequence(v, n1 + 1);
            return 0;
        }
        return 0;
    }
    if (w == "DROP") {
        if (w1 == "INDEX") out.drop_index = true;
        if (w1 == "TABLE") {
            for (size_t i = n1; i < v.size(); i++) {
                if (word(v, i, "CASCADE")) {
                    size_t c = next(v, i + 1);
                    if (word(v, c, "CONSTRAINTS")) v[c].s.clear();
                } else if (word(v, i, "PURGE")) {
                    v[i].s.clear();
                }
            }
        }
        return 0;
    }
    if (w == "GRANT" || w == "REVOKE") {
        out.grant = true;
        return 0;
    }
    if (w == "RENAME") {
        /* rename a to b -> alter table a rename to b */
        v[first].s = "ALTER TABLE";
        size_t to = next(v, n1 + 1);
        if (!word(v, to, "TO")) return -946;   /* missing TO keyword */
        v[to].s = "RENAME " + v[to].s;
        return 0;
    }
    if (w == "ANALYZE") {
        /* analyze table t compute statistics -> analyze t */
        size_t t = n1;
        if (w1 == "TABLE" || w1 == "INDEX") { v[n1].s.clear(); t = next(v, n1 + 1); }
        if (t < v.size()) erase(v, t + 1, v.size());
        return 0;
    }
    return 0;
}

} // namespace

int translate(const char *text, const OraHv *hv, int nhv, Translated &out)
{
    out = Translated();
    if (!text) return -900;
    std::vector<Tok> v;
    int rc = tokenize(text, v);
    if (rc) return rc;
    size_t first;
    rc = classify(v, out, first);
    if (rc) return rc;

    int nph = 0;
    for (auto &k : v) if (k.t == T::Ph) nph++;
    out.nplaceholders = nph;
    std::vector<bool> is_out((size_t)nph, false);

    if (out.kind == Kind::Commit || out.kind == Kind::Rollback) return 0;

    if (out.kind == Kind::Ddl) {
        rc = translate_ddl(v, first, out);
        if (rc < 0) return rc;
        if (out.kind != Kind::AlterUser && has_password(v)) return -988;
        if (rc == 1) return 0;   /* text made by the rule */
        if (out.kind == Kind::AlterSession || out.kind == Kind::AlterUser || out.kind == Kind::IndexCheck)
            return 0;
    }

    /* Outputs: SELECT ... INTO and RETURNING ... INTO. */
    if (out.kind == Kind::Query && v[first].u == "SELECT") {
        size_t list_start = 0;
        size_t into = take_into(v, first, out, is_out, &list_start);
        if (into != (size_t)-1) {
            out.has_into = true;
            list_columns(v, first + 1, list_start, out.out_cols);
            /* the FROM of the outer query */
            for (size_t i = into; i < v.size(); i++)
                if (v[i].t == T::Word && v[i].u == "FROM" && v[i].depth == v[first].depth) {
                    out.table = single_table(v, i + 1);
                    break;
                }
            bool lob_out = false;
            for (int h : out.out_hv)
                if (hv && h < nhv && (hv[h].type == ORA_HV_CLOB || hv[h].type == ORA_HV_BLOB)) lob_out = true;
            if (lob_out && !out.table.empty()) {
                /* the locators are keyed on the row's id */
                v[list_start].s = ", id" + v[list_start].s;
                out.key_col = true;
            }
        }
    }
    if (out.kind == Kind::Dml) {
        size_t n = next(v, first + 1);
        if (v[first].u == "INSERT" && word(v, n, "INTO")) out.table = single_table(v, n + 1);
        else if (v[first].u == "UPDATE") out.table = single_table(v, first + 1);
        else if (v[first].u == "DELETE") out.table = word(v, n, "FROM") ? single_table(v, n + 1)
                                                                         : single_table(v, first + 1);
        for (size_t i = first; i < v.size(); i++) {
            if (!(v[i].t == T::Word && v[i].depth == 0 && (v[i].u == "RETURNING" || v[i].u == "RETURN")))
                continue;
            size_t list_start = 0;
            size_t into = take_into(v, i, out, is_out, &list_start);
            if (into == (size_t)-1) return -925;    /* missing INTO keyword */
            v[i].s = "RETURNING";
            out.returning = true;
            list_columns(v, i + 1, list_start, out.out_cols);
            if (!out.table.empty()) {
                v[list_start].s = ", id" + v[list_start].s;
                out.key_col = true;
            }
            break;
        }
    }

    /* Inputs: every other place, in order, becomes $k. */
    for (auto &k : v) {
        if (k.t != T::Ph || k.s.empty()) continue;
        if (is_out[(size_t)k.ph]) { k.s.clear(); continue; }
        out.in_hv.push_back(k.ph);
        k.s = "$" + std::to_string(out.in_hv.size());
    }

    /* Rewrites of the dialect. */
    int nextvals = 0;
    std::string seq_name;
    for (size_t i = 0; i < v.size(); i++) {
        Tok &k = v[i];
        if (k.s.empty()) continue;
        if (k.t == T::Str && k.s == "''") {
            k.s = "NULL";            /* Oracle's empty string is NULL */
        } else if (k.t == T::Word && k.u == "SELECT") {
            size_t n = next(v, i + 1);
            if (word(v, n, "UNIQUE")) v[n].s = "DISTINCT";
        } else if (k.t == T::Word && (k.u == "NEXTVAL" || k.u == "CURRVAL")) {
            /* seq.NEXTVAL -> nextval('seq') */
            size_t d = i;
            while (d > 0 && v[d - 1].t == T::Space) d--;
            if (d == 0 || !punct(v, d - 1, ".")) continue;
            size_t s = d - 1;
            while (s > 0 && v[s - 1].t == T::Space) s--;
            if (s == 0 || (v[s - 1].t != T::Word && v[s - 1].t != T::QIdent)) continue;
            size_t name_at = s - 1;
            std::string name = ident_name(v[name_at]);
            /* schema.seq.NEXTVAL */
            size_t p = name_at;
            if (p >= 2 && punct(v, p - 1, ".") && (v[p - 2].t == T::Word || v[p - 2].t == T::QIdent)) {
                name = ident_name(v[p - 2]) + "." + name;
                p -= 2;
            }
            std::string lit;
            for (char c : name) { if (c == '\'') lit += '\''; lit += c; }
            erase(v, p, i);
            k.s = (k.u == "NEXTVAL" ? "nextval('" : "currval('") + lit + "')";
            if (out.nextval || k.u != "NEXTVAL") nextvals = 99;
            else if (p == name_at) seq_name = name;
            nextvals++;
            out.nextval = true;
        } else if (k.t == T::Word && k.u == "FOR" && out.kind == Kind::Query) {
            size_t n = next(v, i + 1);
            if (!word(v, n, "UPDATE")) continue;
            out.for_update = true;
            size_t o = next(v, n + 1);
            if (word(v, o, "OF")) {
                /* PostgreSQL locks by table, not by column: the rows of
                 * the statement's tables are locked either way */
                size_t e = o + 1;
                while (e < v.size() && !(v[e].t == T::Word && (v[e].u == "NOWAIT" || v[e].u == "WAIT" ||
                                                                v[e].u == "SKIP")))
                    e++;
                size_t s = o;
                if (s > 0 && v[s - 1].t == T::Space) s--;
                erase(v, s, e);
                if (e < v.size()) v[s].s = " ";
            }
        }
    }

    out.sql = join(v);
    if (out.kind == Kind::Query && out.has_into && nextvals == 1 && !seq_name.empty() && out.in_hv.empty() &&
        out.out_hv.size() == 1 && out.table == "dual" && out.out_cols.size() == 1 && out.out_cols[0] == "nextval")
        out.seq_only = seq_name;
    return 0;
}

std::string hide_password(const std::string &text)
{
    std::string up = text;
    for (auto &c : up) c = (char)std::toupper((unsigned char)c);
    if (up.find("IDENTIFIED") == std::string::npos) return text;
    std::vector<Tok> v;
    if (tokenize(text.c_str(), v)) return "<statement with a password>";
    for (size_t i = 0; i < v.size(); i++) {
        if (!word(v, i, "IDENTIFIED")) continue;
        size_t by = next(v, i + 1);
        if (!word(v, by, "BY")) continue;
        size_t pw = next(v, by + 1);
        if (pw < v.size()) v[pw].s = "*****";
    }
    return join(v);
}

} // namespace ora
