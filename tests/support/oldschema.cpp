/*
 * oldschema.cpp - builds repositories of older schema generations from the
 * statement files under tests/fixtures/oldschema/ (see oldschema.h).
 */
#include "oldschema.h"

#include <stdint.h>
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "db_index.h"
#include "message.h"
#include "db_table.h"
#include "oraclient.h"
#include "testsupport.h"

namespace vogtest {

std::vector<std::string> oldschema_generations()
{
    return {"r421", "0100", "0102", "0104", "0105", "0106", "0109", "0111", "0112", "0113"};
}

std::string oldschema_file(const std::string &gen)
{
    return source_dir() + "/tests/fixtures/oldschema/" + gen + ".sql";
}

/* ${NAME} and {{N*text}} expanded. */
static std::string expand(const std::string &line, const std::map<std::string, std::string> &vars)
{
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "${") == 0) {
            size_t end = line.find('}', i);
            if (end != std::string::npos) {
                auto it = vars.find(line.substr(i + 2, end - i - 2));
                if (it != vars.end()) {
                    out += it->second;
                    i = end + 1;
                    continue;
                }
            }
        } else if (line.compare(i, 2, "{{") == 0) {
            size_t end = line.find("}}", i);
            size_t star = line.find('*', i);
            if (end != std::string::npos && star != std::string::npos && star < end) {
                long n = strtol(line.substr(i + 2, star - i - 2).c_str(), nullptr, 10);
                std::string piece = line.substr(star + 1, end - star - 1);
                for (long k = 0; k < n; k++)
                    out += piece;
                i = end + 2;
                continue;
            }
        }
        out += line[i++];
    }
    return out;
}

std::vector<std::string> oldschema_statements(const std::string &gen, bool after_load,
                                              const std::map<std::string, std::string> &overrides)
{
    std::ifstream in(oldschema_file(gen));
    if (!in)
        return {};
    std::vector<std::string> lines;
    std::map<std::string, std::string> vars;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (line.rfind("-- @set ", 0) == 0) {
            std::string kv = line.substr(8);
            size_t eq = kv.find('=');
            if (eq != std::string::npos)
                vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    for (const auto &kv : overrides)
        vars[kv.first] = kv.second;

    std::vector<std::string> out;
    std::string section;
    for (const std::string &line : lines) {
        if (line.rfind("-- @", 0) == 0) {
            std::string marker = line.substr(4);
            if (marker.rfind("set ", 0) != 0)
                section = marker;
            continue;
        }
        if (line.empty() || line.rfind("--", 0) == 0)
            continue;
        bool run = section == "data" || (section == "shape" && !after_load) ||
                   (section == "inplace" && !after_load) || (section == "loaded" && after_load);
        if (!run)
            continue;
        std::string stmt = expand(line, vars);
        while (!stmt.empty() && (stmt.back() == ' ' || stmt.back() == ';'))
            stmt.pop_back();
        out.push_back(stmt);
    }
    return out;
}

static std::string client_error(const std::string &what)
{
    std::ostringstream os;
    os << what << ": " << sqlca.sqlcode << " " << sqlca.sqlerrm.sqlerrmc;
    return os.str();
}

std::string oldschema_run(const std::vector<std::string> &statements)
{
    for (const std::string &s : statements) {
        if (ora_exec_immediate(s.c_str()) < 0) {
            std::string err = client_error(s);
            ora_rollback();
            return err;
        }
    }
    if (ora_commit() < 0)
        return client_error("commit");
    return "";
}

/* 1 when the table exists in the current schema; the failed probe's status
 * is not left behind. */
static int probe_table(const char *name)
{
    char stmt[200];
    snprintf(stmt, sizeof stmt, "select count(*) into :b0 from %s where 1=0", name);
    int32_t n = 0;
    OraHv hv[1] = {ora_int(&n)};
    int rc = ora_exec(stmt, hv, 1);
    if (rc < 0) {
        OraHv one[1] = {ora_int(&n)};
        ora_exec("select count(*) into :b0 from dual", one, 1);
        return 0;
    }
    return 1;
}

std::string oldschema_load(const std::string &gen, bool after_load,
                           const std::map<std::string, std::string> &vars)
{
    std::vector<std::string> stmts = oldschema_statements(gen, after_load, vars);
    if (stmts.empty())
        return "no fixture " + oldschema_file(gen);
    if (after_load) {
        for (int t = 1; t <= DBTBL_NUM_TABLES; t++)
            if (!Dbtbl_create(t))
                return std::string("Dbtbl_create ") + Dbtbl_name(t);
        for (int ix : {DBINX_ATTRIB_ID, DBINX_BSITE_ID, DBINX_CV_ID})
            if (!Dbinx_create(ix))
                return std::string("Dbinx_create ") + Dbinx_name(ix);
    }
    std::string err = oldschema_run(stmts);
    if (!err.empty())
        return err;
    for (int t = 1; t <= DBTBL_NUM_TABLES; t++) {
        const Dbtbl_entry_t &e = tables[t - 1];
        if (e.id_column == nullptr || !probe_table(e.name))
            continue;
        if (!Dbtbl_set_next_id(t, -1))
            return std::string("Dbtbl_set_next_id ") + e.name;
    }
    if (ora_commit() < 0)
        return client_error("commit");
    return "";
}

/* ---- query helpers ---- */

std::vector<std::vector<std::string>> sql_rows(const std::string &query, int ncols)
{
    std::vector<std::vector<std::string>> rows;
    const char *cur = "oldschema_rows_c";
    if (ora_declare_text(cur, query.c_str()) < 0 || ora_open(cur, nullptr, 0) < 0)
        return {{"ERROR", std::to_string(sqlca.sqlcode)}};
    for (;;) {
        std::vector<std::string> bufs((size_t)ncols, std::string(4001, '\0'));
        std::vector<short> inds((size_t)ncols, 0);
        std::vector<OraHv> hv;
        for (int i = 0; i < ncols; i++)
            hv.push_back(ora_str(&bufs[(size_t)i][0], 4001, &inds[(size_t)i]));
        int rc = ora_fetch(cur, hv.data(), ncols);
        if (rc == 1403)
            break;
        if (rc != 0) {
            ora_close(cur);
            return {{"ERROR", std::to_string(rc)}};
        }
        std::vector<std::string> row;
        for (int i = 0; i < ncols; i++)
            row.push_back(inds[(size_t)i] < 0 ? "<null>" : std::string(bufs[(size_t)i].c_str()));
        rows.push_back(row);
    }
    ora_close(cur);
    return rows;
}

long sql_long(const std::string &query)
{
    auto rows = sql_rows(query, 1);
    if (rows.size() != 1 || rows[0].size() != 1 || rows[0][0] == "<null>")
        return SQL_NONE;
    char *end = nullptr;
    long v = strtol(rows[0][0].c_str(), &end, 10);
    return end && *end == '\0' ? v : SQL_NONE;
}

std::string sql_exec(const std::string &stmt)
{
    return oldschema_run({stmt});
}

static std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

bool index_exists(const std::string &schema, const std::string &index)
{
    return sql_long("select count(*) from ALL_INDEXES where INDEX_NAME='" + upper(index) +
                    "' and OWNER='" + upper(schema) + "'") == 1;
}

bool table_exists(const std::string &table)
{
    return probe_table(table.c_str()) == 1;
}

/* ---- message log ---- */

static std::vector<MessageLog::Entry> log_entries;

static void log_out(const char *text, int type)
{
    log_entries.push_back({type, text});
}

MessageLog::MessageLog()
{
    log_entries.clear();
    Message_register_out(log_out);
}

MessageLog::~MessageLog()
{
    Message_register_out(message_out_dflt);
}

const std::vector<MessageLog::Entry> &MessageLog::entries() const { return log_entries; }

std::string MessageLog::text(int type) const
{
    std::string out;
    for (const auto &e : log_entries)
        if (type < 0 || e.type == type)
            out += e.text;
    return out;
}

int MessageLog::count(int type, const std::string &text) const
{
    int n = 0;
    for (const auto &e : log_entries)
        if (e.type == type && e.text == text)
            n++;
    return n;
}

bool MessageLog::has(int type, const std::string &piece) const
{
    for (const auto &e : log_entries)
        if ((type < 0 || e.type == type) && e.text.find(piece) != std::string::npos)
            return true;
    return false;
}

void MessageLog::clear() { log_entries.clear(); }

} // namespace vogtest
