/*
 * oldschema.h - repositories of older schema generations for the upgrade
 * tests.
 *
 * The catalogue knows only the current shape of the repository, so the
 * older shapes come from statement files under tests/fixtures/oldschema/,
 * one per generation ("r421" for release 4.2.1 without a schema version,
 * then "0100", "0102", "0104", "0105", "0106", "0109", "0111", "0112",
 * "0113").  Their statements are in the repository's own Oracle dialect and
 * run through the client runtime, so they are translated exactly as the
 * system's own statements are.
 *
 * File format: one statement per line, ending with ";"; lines beginning
 * with "--" are comments, except these markers:
 *   -- @set NAME=value   default of the variable ${NAME}
 *   -- @shape            old tables, indexes and sequences (in place only)
 *   -- @data             rows, in place and after a load
 *   -- @inplace          rows of tables that a load does not carry
 *   -- @loaded           statements run after a load only
 * A statement may use ${NAME} and {{N*text}} (text repeated N times).
 *
 * In place the loader runs the old shape and the rows.  After a load it
 * builds what the loader finds instead: the catalogue's current tables with
 * only the three identifier indexes, then the rows.  In both modes every
 * identifier sequence that exists is then moved past the largest id, and
 * the work is committed.
 *
 * The connection must be open with the test's schema current (dbtest.h).
 */
#ifndef OLDSCHEMA_H
#define OLDSCHEMA_H

#include <map>
#include <string>
#include <vector>

namespace vogtest {

/* The generations there are fixtures for, oldest first. */
std::vector<std::string> oldschema_generations();

/* Path of a generation's statement file. */
std::string oldschema_file(const std::string &gen);

/* The statements a generation runs in the given mode, variables and
 * repetitions expanded (vars override the file's @set defaults).  An empty
 * list when the file cannot be read. */
std::vector<std::string> oldschema_statements(const std::string &gen, bool after_load,
                                              const std::map<std::string, std::string> &vars = {});

/* Builds the repository of a generation in the current schema.  Returns the
 * empty text on success, else what failed (the statement and the client's
 * error text). */
std::string oldschema_load(const std::string &gen, bool after_load,
                           const std::map<std::string, std::string> &vars = {});

/* Runs statements one by one through the client runtime and commits;
 * returns the empty text or what failed. */
std::string oldschema_run(const std::vector<std::string> &statements);

/* ---- small query helpers for the upgrade tests ---- */

/* Every row of a query of ncols columns, each column as text ("<null>" for
 * NULL); a failing query gives one row {"ERROR", code}. */
std::vector<std::vector<std::string>> sql_rows(const std::string &query, int ncols);
/* The one integer of a query such as "select count(*) from relate";
 * SQL_NONE when it is NULL or the query fails. */
long sql_long(const std::string &query);
const long SQL_NONE = -999999999L;
/* Runs one statement and commits: the empty text or what failed. */
std::string sql_exec(const std::string &stmt);
/* Whether the current schema (its name given) holds the index or table. */
bool index_exists(const std::string &schema, const std::string &index);
bool table_exists(const std::string &table);

/* Collects everything sent through the message channel while it lives
 * (type and text), and writes nothing. */
class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;
    struct Entry {
        int type;
        std::string text;
    };
    const std::vector<Entry> &entries() const;
    /* All texts of one type (-1: of every type) joined. */
    std::string text(int type = -1) const;
    /* How many messages of that type equal text exactly. */
    int count(int type, const std::string &text) const;
    /* Whether some message of that type contains the piece. */
    bool has(int type, const std::string &piece) const;
    void clear();
};

} // namespace vogtest

#endif
