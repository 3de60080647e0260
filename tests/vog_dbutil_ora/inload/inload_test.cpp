/*
 * inload_test.cpp - the dump loader vogdb_load_ora, run as a child process
 * against repositories made by vogdb_mkrepo in the sandbox server.
 *
 * The loaded rows are read back with libpq and compared field by field
 * with the dump, which this test parses on its own (not with the loader's
 * reader), so a fault in either shows.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <postgresql/libpq-fe.h>

#include "dbtest.h"
#include "inload.h"
#include "oraclient.h"
#include "testsupport.h"

using vogtest::RunResult;
using Val = std::optional<std::string>;
using Rows = std::vector<std::vector<Val>>;

namespace {

// Most tests start this program as a process of its own; load_in_process calls inload_main in a
// fork of the test program instead, where faults can be injected.
std::string loader() { return vogtest::build_dir() + "/home/bin/dbutil/vogdb_load_ora"; }

// The tests count on the contents of these samples, such as the 3 compver and 6 attrib records of
// demo-0114.dump, and on exact lines they search for. A changed sample needs changed tests.
std::string example(const char *name)
{
    return vogtest::slurp(vogtest::source_dir() + "/examples/" + name);
}

// A failing generator is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller then goes on with whatever was printed.
std::string mkdump(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{vogtest::tool_path("vogdb_mkdump")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = vogtest::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

/* ---- an independent reading of a dump ------------------------------------ */

struct Field {
    char kind;        /* i f s t b */
    // Set when the letter after the kind is "n", as in "sn". This keeps a null apart from an empty
    // value, which several columns store differently.
    bool null;
    std::string v;    /* decoded bytes */
};
using Record = std::vector<Field>;
// A table that appears in the dump without records still has an entry in tables, so count() tells
// whether the dump has the table at all.
struct Dump {
    std::map<std::string, std::string> header;
    // Index 0 holds the lines of the section "DEFAULT ACC_KEYS", index 1 those of the other
    // sections, without their first two characters.
    std::vector<std::string> sections[2];
    std::map<std::string, std::vector<Record>> tables;
};

// Walks the dump line by line with two pieces of state: the open section and the current table.
// "rs" opens a record and the following lines add its fields: "i:30001" gives the value 30001,
// "sn" a null string, and "tx9" announces a text of 9 bytes on the next lines, closed by "te".
Dump parse_dump(const std::string &raw)
{
    // Carriage returns go first, so a copy with CR LF line ends reads the same as the plain one.
    // One that belongs to a text value must therefore be written as an escape.
    std::string s;
    for (char c : raw)
        if (c != '\r')
            s += c;
    Dump d;
    size_t pos = 0;
    // Takes the next line without its newline and moves pos behind it. The last line of the dump
    // must end with a newline too.
    auto line = [&]() {
        size_t e = s.find('\n', pos);
        std::string l = s.substr(pos, e - pos);
        pos = e + 1;
        return l;
    };
    // Collects n decoded bytes, over several lines if need be; the line breaks between them are
    // not part of the value. The length counts decoded bytes, not the characters written in the
    // dump.
    auto decode = [&](char kind, size_t n) {
        std::string out;
        while (out.size() < n) {
            std::string l = line();
            for (size_t i = 0; i < l.size(); i++) {
                if (kind == 't') {
                    if (l[i] == '\\') {
                        char c = l[++i];
                        // An escape stores the byte plus 32: "\*" is 42 - 32 = 10, a newline, and
                        // "\-" is 45 - 32 = 13, a carriage return. A doubled backslash stands for
                        // itself and must be tested first.
                        out += c == '\\' ? '\\' : (char)(((unsigned char)c - 32) & 0xff);
                    } else {
                        out += l[i];
                    }
                } else {
                    // Two letters from A to P make one byte, the high half first: "EB" is 16 * 4 +
                    // 1 = 65.
                    out += (char)(16 * (l[i] - 'A') + (l[i + 1] - 'A'));
                    i++;
                }
            }
        }
        // A value of length 0 still has an empty line before its end mark. The loop above does not
        // run for it, so the line is taken here; otherwise it would be read as the end mark.
        if (n == 0)
            line();
        return out;
    };
    std::string cur;
    int section = -1;
    while (pos < s.size()) {
        std::string l = line();
        // Comes before the other tests, because inside a section a line is data whatever it looks
        // like, up to "Section END".
        if (section >= 0) {
            if (l == "Section END")
                section = -1;
            else
                d.sections[section].push_back(l.substr(2));
        } else if (l.rfind("Section START ", 0) == 0) {
            section = l == "Section START DEFAULT ACC_KEYS" ? 0 : 1;
        } else if (l.rfind("table ", 0) == 0) {
            cur = l.substr(6);
            // Makes the entry even if no record follows. Without it, at() would throw for an empty
            // table.
            d.tables[cur];
        } else if (l.rfind("tblend", 0) == 0) {
            cur.clear();
        } else if (l == "rs") {
            d.tables[cur].emplace_back();
        } else if (l == "re") {
        } else if (cur.empty()) {
            // Outside tables a line is a header entry, split at the first blank. A line without a
            // blank becomes both key and value, as npos + 1 wraps to 0.
            size_t b = l.find(' ');
            d.header[l.substr(0, b)] = l.substr(b + 1);
        } else {
            Record &r = d.tables[cur].back();
            char k = l[0];
            // Must precede the branch for texts and binaries: "tn" and "bn" carry no length, and
            // stoul would throw on the empty rest.
            if (l[1] == 'n') {
                r.push_back({k, true, ""});
            } else if (k == 't' || k == 'b') {
                size_t n = std::stoul(l.substr(2));
                std::string v = decode(k, n);
                line();   /* te / be */
                r.push_back({k, false, v});
            } else {
                r.push_back({k, false, l.substr(2)});
            }
        }
    }
    return d;
}

// Turns "0114" into 114 and a release such as "4.2" into -1. Old releases thus lie below every
// threshold, and one comparison like sn >= 102 serves both kinds of version.
int schema_number(const std::string &v)
{
    return v.empty() || v[0] != '0' ? -1 : atoi(v.c_str());
}

// Writes bytes the way PostgreSQL prints a bytea value in its hex format, with lower-case digits,
// so the result can be compared with the query text directly. No bytes give just "\x".
std::string hex(const std::string &b)
{
    static const char hx[] = "0123456789abcdef";
    std::string o = "\\x";
    for (unsigned char c : b) {
        o += hx[c >> 4];
        o += hx[c & 15];
    }
    return o;
}

/* What a string or strval field becomes: the empty string is NULL. */
Val str_val(const Field &f)
{
    if (f.null || f.v.empty())
        return std::nullopt;
    return f.v;
}
Val int_val(const Field &f)
{
    if (f.null)
        return std::nullopt;
    // Going through a number brings the text into the form the server prints: "007" becomes "7".
    return std::to_string(atol(f.v.c_str()));
}
/* A text into a CLOB: null and empty leave an empty CLOB. */
Val clob_val(const Field &f) { return f.null ? std::string() : f.v; }
/* A binary into the BLOB: the 4-byte length and the bytes; empty for 0. */
Val blob_val(const Field &f)
{
    if (f.null || f.v.empty())
        return hex("");
    // The length is stored with its highest byte first: 5 bytes of data get the prefix 00 00 00 05
    // and make 9 bytes in the column.
    std::string p(4, '\0');
    uint32_t n = (uint32_t)f.v.size();
    p[0] = (char)(n >> 24); p[1] = (char)(n >> 16); p[2] = (char)(n >> 8); p[3] = (char)n;
    return hex(p + f.v);
}

/* ---- a repository in the sandbox ---------------------------------------- */

class Repo {
public:
    // Process id and counter keep schemas apart between test programs and within one, as in
    // "inl1234_2k". Keep the tag short: the loader refuses database names of more than 32
    // characters, server included.
    explicit Repo(const std::string &tag)
    {
        static int n = 0;
        schema_ = "inl" + std::to_string(getpid()) + "_" + std::to_string(++n) + tag;
        dbname_ = schema_ + "@" + vogtest::db_sid();
        conn_ = vogtest::db_pq_connect("WIN1252");
        // A constructor cannot use ASSERT, so a failure is recorded and the object is still made.
        // The test then runs on and fails at its own checks.
        if (PQstatus(conn_) != CONNECTION_OK)
            ADD_FAILURE() << PQerrorMessage(conn_);
        RunResult r = vogtest::run({vogtest::tool_path("vogdb_mkrepo"), dbname_, "--replace"});
        if (r.status != 0)
            ADD_FAILURE() << "vogdb_mkrepo: " << r.out << r.err;
    }
    // Runs on an early return from a failed ASSERT too, so the schema does not stay behind. The
    // drop needs the connection and comes before PQfinish.
    ~Repo()
    {
        exec("drop schema if exists " + schema_ + " cascade");
        PQfinish(conn_);
    }
    const std::string &name() const { return dbname_; }
    const std::string &schema() const { return schema_; }

    // Returns the values as text, with SQL NULL as an empty optional so that it differs from the
    // empty string. A failed query is recorded and gives no rows; callers check the size before
    // they index.
    Rows query(const std::string &q)
    {
        Rows rows;
        PGresult *r = PQexec(conn_, q.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << q << ": " << PQerrorMessage(conn_);
        } else {
            for (int i = 0; i < PQntuples(r); i++) {
                rows.emplace_back();
                for (int j = 0; j < PQnfields(r); j++)
                    rows.back().push_back(PQgetisnull(r, i, j)
                                              ? Val()
                                              : Val(std::string(PQgetvalue(r, i, j),
                                                                (size_t)PQgetlength(r, i, j))));
            }
        }
        PQclear(r);
        return rows;
    }
    // Gives -1 when the query failed, so that a test expecting 0 rows does not pass because of a
    // failure.
    long count(const std::string &table, const std::string &where = "")
    {
        Rows r = query("select count(*) from " + schema_ + "." + table +
                       (where.empty() ? "" : " where " + where));
        return r.empty() || !r[0][0] ? -1 : atol(r[0][0]->c_str());
    }
    bool exec(const std::string &q)
    {
        PGresult *r = PQexec(conn_, q.c_str());
        // Statements with and without result rows both count as success, as exec serves either
        // kind.
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok)
            ADD_FAILURE() << q << ": " << PQerrorMessage(conn_);
        PQclear(r);
        return ok;
    }
    PGconn *conn() { return conn_; }

private:
    std::string schema_, dbname_;
    PGconn *conn_ = nullptr;
};

// The dump is passed as the standard input of the loader, which is why missing credentials can be
// answered by lines put in front of it.
RunResult load(const std::string &dbname, const std::string &input,
               const std::vector<std::string> &extra_args = {},
               const std::vector<std::string> &env = {})
{
    std::vector<std::string> argv{loader(), dbname};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return vogtest::run(argv, input, env);
}

/* An installation home whose schema version is `schema_version`: a load
 * of a dump of that version ends without an upgrade, so what the loader
 * wrote can be compared with the dump as it stands. */
class Home {
public:
    explicit Home(const std::string &schema_version)
    {
        // The loader takes its version and character set from files like these. The .keep file has
        // no content that matters; writing it makes the directory bin/dbutil.
        dir_.write("etc/release", "6.2\n");
        dir_.write("etc/dbschema.ver", schema_version + "\n");
        dir_.write("etc/vog_nls_lang", ".WE8MSWIN1252\n");
        dir_.write("lib/buildnum", "1\n");
        dir_.write("bin/dbutil/.keep", "");
    }
    // Names the temporary directory, so the Home object has to live until the load has ended.
    std::string env() const { return "VOG_HOME=" + dir_.path(); }

private:
    vogtest::TempDir dir_;
};

/* The schema version text of a dump: its header, else its release. */
std::string dump_schema_version(const Dump &d)
{
    if (d.header.count("schemaversion"))
        return d.header.at("schemaversion");
    return d.header.count("version") ? d.header.at("version") : "";
}

/* ---- field-by-field comparison -------------------------------------------- */

std::string show(const Val &v) { return v ? "'" + *v + "'" : "NULL"; }

// Compares cell by cell, except for two marks that the expected side may hold: "float:" in front
// of a number, and "negative" for an unknown value below 0. A failed ASSERT leaves this function
// but not the test that called it.
void expect_rows(const char *table, const Rows &want, const Rows &got)
{
    ASSERT_EQ(want.size(), got.size()) << table << ": row count";
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(want[i].size(), got[i].size());
        for (size_t j = 0; j < want[i].size(); j++) {
            if (want[i][j] && want[i][j]->rfind("float:", 0) == 0) {
                // The value is dereferenced below, so a NULL has to stop the comparison here.
                ASSERT_TRUE(got[i][j].has_value()) << table << " row " << i << " col " << j;
                /* Bound through a single-precision host variable: the
                 * stored value reads back as the same float. */
                float w = strtof(want[i][j]->c_str() + 6, nullptr);
                // Both sides are narrowed to float before they are compared: the stored value may
                // read back with more digits than the dump has. The offset of 6 skips "float:".
                EXPECT_EQ(w, (float)strtod(got[i][j]->c_str(), nullptr))
                    << table << " row " << i << " col " << j << ": " << *got[i][j];
            } else if (want[i][j] && *want[i][j] == "negative") {
                ASSERT_TRUE(got[i][j].has_value());
                // Tests the sign alone, because the loader picks a random negative number where
                // the dump has a null.
                EXPECT_LE(atol(got[i][j]->c_str()), -1) << table << " row " << i;
            } else {
                EXPECT_EQ(show(want[i][j]), show(got[i][j]))
                    << table << " row " << i << " col " << j;
            }
        }
    }
}

// Marks the number so that expect_rows compares it as a float; the text of the dump and the text
// of the server need not agree digit by digit.
Val float_val(const Field &f) { return f.null ? Val() : Val("float:" + f.v); }

/* Compares every loaded table with the dump. */
void verify_load(Repo &repo, const Dump &d, time_t t0, time_t t1)
{
    const std::string S = repo.schema() + ".";
    const std::string rel = d.header.count("version") ? d.header.at("version") : "";
    // Dumps without a schemaversion header are known by their release. This text is also what the
    // loader has to leave in control row 3, checked further down.
    const std::string sv = d.header.count("schemaversion") ? d.header.at("schemaversion") : rel;
    const int sn = schema_number(sv);
    auto begins = [&](const char *p) { return rel.compare(0, strlen(p), p) == 0; };
    // The bind record grew over the releases: 4 fields in 4.0 and 4.0.1, 6 with create_time and
    // sync_time up to 4.4, and 7 with wa_time after that. These two flags say which fields to
    // expect.
    const bool ct_st = !(rel == "4.0" || rel == "4.0.1");
    const bool wa = !(begins("4.0") || begins("4.1") || begins("4.2") || begins("4.3") || begins("4.4"));

    Rows want;
    // The first field of the record is not compared, since the loader numbers the rows from
    // ATTRIB_SEQ. Ordering by id therefore gives back the order of the dump.
    for (const Record &r : d.tables.at("attrib"))
        want.push_back({str_val(r[1]), int_val(r[2]), clob_val(r[3]), blob_val(r[4]),
                        str_val(r[5]), int_val(r[6]), float_val(r[7]), int_val(r[8]),
                        int_val(r[9])});
    expect_rows("attrib", want,
                repo.query("select name, modify_time, textval, binval, strval, intval, floatval, "
                           "is_attr_of, has_attype from " + S + "attrib order by id"));

    Rows got = repo.query("select has_asm, has_bound_bs, has_child, has_parent, create_time, "
                          "sync_time, wa_time from " + S + "bind order by has_bound_bs");
    want.clear();
    for (const Record &r : d.tables.at("bind")) {
        size_t i = 4;
        std::vector<Val> row{int_val(r[0]), int_val(r[1]), int_val(r[2]), int_val(r[3])};
        // Fields that the layout lacks are not read, so i stays where it is. The mark "start"
        // stands for the time of the load, which is known only as a range.
        row.push_back(ct_st ? int_val(r[i++]) : Val("start"));
        row.push_back(ct_st ? int_val(r[i++]) : Val("0"));
        row.push_back(wa ? int_val(r[i++]) : Val("0"));
        // Shows that the flags above account for the whole record: a field left over or read twice
        // would leave i different from the size.
        EXPECT_EQ(i, r.size()) << "bind record layout";
        want.push_back(row);
    }
    // Puts the expected rows into the order of the query, by has_bound_bs, compared as a number.
    std::sort(want.begin(), want.end(), [](auto &a, auto &b) { return atol(a[1]->c_str()) < atol(b[1]->c_str()); });
    // Replaces the mark by the stored time once that lies within t0 and t1, so that expect_rows
    // can then compare the cell as usual. Both sizes bound the loop because the row counts have
    // not been compared yet.
    for (size_t i = 0; i < want.size() && i < got.size(); i++)
        if (want[i][4] == Val("start")) {
            long t = got[i][4] ? atol(got[i][4]->c_str()) : 0;
            EXPECT_TRUE(t >= t0 && t <= t1) << "bind create_time is the loader's start time";
            want[i][4] = got[i][4];
        }
    expect_rows("bind", want, got);

    want.clear();
    // A null has_next_bs is expected as "negative", any other value as it stands.
    for (const Record &r : d.tables.at("bsite"))
        want.push_back({int_val(r[0]), str_val(r[1]), str_val(r[2]), clob_val(r[3]),
                        int_val(r[4]), int_val(r[5]),
                        r[6].null ? Val("negative") : int_val(r[6])});
    expect_rows("bsite", want,
                repo.query("select id, tag, info, ui_info, is_bsite_of, has_bstype, has_next_bs "
                           "from " + S + "bsite order by id"));

    std::string cvcols = "id, status, create_time, modify_time, owner, is_asm, is_model, subsystem, "
                         "cvtype, name, version, release, is_product, ui_info, has_cvtype, "
                         "has_model, has_super_type";
    for (int k = 0; k < 20; k++)
        cvcols += ", acc_key_" + std::to_string(k);
    want.clear();
    // The record is read from left to right with i, while the row gets one cell per column of
    // cvcols. Layout 4.2, for example, has 11 + 1 + 1 + 3 = 16 fields, and 0114 has 11 + 2 + 1 + 3
    // + 20 = 37.
    for (const Record &r : d.tables.at("compver")) {
        std::vector<Val> row;
        size_t i = 0;
        // The first 11 fields are the columns id to version, the same in the layouts handled here.
        // The kind letter decides how a field is converted.
        for (int k = 0; k < 11; k++, i++)
            row.push_back(r[i].kind == 's' ? str_val(r[i]) : int_val(r[i]));
        // From 0102 on, release and is_product are in the record. Older dumps have one other field
        // in this place, which is not stored; it is skipped and both columns are NULL.
        if (sn >= 102) {
            row.push_back(int_val(r[i++]));
            row.push_back(int_val(r[i++]));
        } else {
            i++;
            row.push_back(std::nullopt);
            row.push_back(std::nullopt);
        }
        row.push_back(clob_val(r[i++]));
        for (int k = 0; k < 3; k++)
            row.push_back(int_val(r[i++]));
        // The number of acceleration keys depends on the schema: 20 from 0113, 10 from 0105, none
        // before. Columns past that number must be NULL, such as acc_key_10 to acc_key_19 for
        // 0112.
        int nacc = sn >= 113 ? 20 : sn >= 105 ? 10 : 0;
        for (int k = 0; k < 20; k++)
            row.push_back(k < nacc ? int_val(r[i++]) : Val());
        EXPECT_EQ(i, r.size()) << "compver record layout";
        want.push_back(row);
    }
    expect_rows("compver", want, repo.query("select " + cvcols + " from " + S + "compver order by id"));

    /* control: each dump row once (row 3 carries the stamp). */
    for (const Record &r : d.tables.at("control")) {
        std::string id = r[0].v;
        Rows c = repo.query("select nextid, info from " + S + "control where id=" + id);
        ASSERT_EQ(c.size(), 1u) << "control row " << id << " exactly once";
        if (id == "3")
            continue;
        EXPECT_EQ(show(int_val(r[1])), show(c[0][0])) << "control " << id;
        EXPECT_EQ(show(str_val(r[2])), show(c[0][1])) << "control " << id;
    }
    Rows c3 = repo.query("select info from " + S + "control where id=3");
    ASSERT_EQ(c3.size(), 1u);
    EXPECT_EQ(show(sv), show(c3[0][0])) << "schema stamp";

    want.clear();
    for (const Record &r : d.tables.at("relate")) {
        EXPECT_EQ(r.size(), sn >= 100 ? 4u : 3u) << "relate record layout";
        // Relations have a create_time from 0100 on; for older dumps the column is expected to be
        // 0.
        want.push_back({str_val(r[0]), int_val(r[1]), int_val(r[2]),
                        sn >= 100 ? int_val(r[3]) : Val("0")});
    }
    // Must order exactly as the query does: two numbers, then the name by bytes. That is why the
    // query asks for the collation "C"; another one could swap rows that differ only in the name.
    std::sort(want.begin(), want.end(), [](auto &a, auto &b) {
        long fa = atol(a[1]->c_str()), fb = atol(b[1]->c_str());
        long ta = atol(a[2]->c_str()), tb = atol(b[2]->c_str());
        return fa != fb ? fa < fb : ta != tb ? ta < tb : *a[0] < *b[0];
    });
    expect_rows("relate", want,
                repo.query("select name, from_cv, to_cv, create_time from " + S +
                           "relate order by from_cv, to_cv, name collate \"C\""));

    if (sn >= 102) {
        want.clear();
        for (const Record &r : d.tables.at("release"))
            want.push_back({int_val(r[0]), str_val(r[1])});
        expect_rows("release", want, repo.query("select id, name from " + S + "release order by id"));
    } else {
        // Makes sure that a dump this old has no release table, so leaving out the comparison
        // hides nothing.
        EXPECT_EQ(d.tables.count("release"), 0u);
    }
    if (sn >= 105) {
        want.clear();
        // An empty attr_value becomes NULL, and a longer one is expected to be cut after 700
        // bytes.
        for (const Record &r : d.tables.at("acckeys"))
            want.push_back({int_val(r[0]), str_val(r[1]),
                            r[2].v.empty() ? Val() : Val(r[2].v.substr(0, 700))});
        expect_rows("acckeys", want,
                    repo.query("select acc_key, attr_name, attr_value from " + S +
                               "acckeys order by acc_key"));
    }
}

} // namespace

/* ---- command line: every refusal comes before any connection ------------- */

TEST(InloadCommandLine, RefusedBeforeConnecting)
{
    // No sandbox is asked for in this test, since none of the cases may get as far as a server.
    const std::string usage = "ERROR:  usage: inload <dbname> [ -{t|x} <tabname> ]\n";
    // The cases cover a wrong number of arguments, an unknown option, tables that cannot be
    // selected and names that do not fit. acckeys is a real table but takes no part in the
    // selection; 30 letters and "@vog" make 34 characters, over the limit of 32.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"a@b", "-t"}, usage},
        {{"a@b", "-t", "attrib", "extra"}, usage},
        {{"a@b", "-y", "attrib"}, usage},
        {{"a@b", "-t", "acckeys"}, "ERROR:  Table acckeys does not exist!\n\n"},
        {{"a@b", "-x", "element"}, "ERROR:  Table element does not exist!\n\n"},
        {{"noserver"},
         "ERROR:  Database name noserver is not supported: it must be <schema>@<server> of at "
         "most 32 characters.\n"},
        {{std::string(30, 's') + "@vog"},
         "ERROR:  Database name " + std::string(30, 's') +
             "@vog is not supported: it must be <schema>@<server> of at most 32 characters.\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{loader()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        /* No credentials and no input: a connection attempt would prompt. */
        RunResult r = vogtest::run(argv, "", {"VOG_ORA_USER", "VOG_ORA_PASSWD", "PGHOST=/nonexistent"});
        EXPECT_EQ(r.status, 1) << c.args.size();
        // The whole error text is compared, so a prompt or a connection message in addition to the
        // refusal would fail the test.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

/* ---- credentials ------------------------------------------------------------ */

TEST(InloadCredentials, EnvironmentOrAnswerLines)
{
    NEED_SANDBOX();
    const std::string dump = example("demo-0114.dump");
    // Both variables must be set for this test program. Their values also serve as the answer
    // lines of the cases that take them away from the loader.
    const std::string user = getenv("VOG_ORA_USER"), pw = getenv("VOG_ORA_PASSWD");
    // In env, a bare name takes the variable out of the loader's environment. What is left out is
    // then read from the input, the user before the password, and the dump starts right after
    // these lines.
    struct Case {
        const char *what;
        std::vector<std::string> env;
        std::string input;
    } cases[] = {
        {"both set", {}, dump},
        {"only the user", {"VOG_ORA_PASSWD"}, pw + "\n" + dump},
        {"neither", {"VOG_ORA_USER", "VOG_ORA_PASSWD"}, user + "\n" + pw + "\n" + dump},
    };
    for (const Case &c : cases) {
        // Each case loads into a repository of its own, because the counts below hold for a single
        // load.
        Repo repo("c");
        RunResult r = load(repo.name(), c.input, {}, c.env);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(repo.count("compver"), 3) << c.what;
        EXPECT_EQ(repo.count("attrib"), 6) << c.what;
        EXPECT_EQ(r.err.find(pw), std::string::npos) << c.what << ": password shown";
    }
}

/* ---- every layout, field by field ------------------------------------------- */

class InloadLayout : public ::testing::TestWithParam<const char *> {};

// Generates a dump in the given layout, loads it and compares the tables with the test's own
// reading of it. The Home has the dump's version, so no upgrade alters the rows before they are
// compared.
TEST_P(InloadLayout, LoadsEveryFieldAsWritten)
{
    NEED_SANDBOX();
    std::string dump = mkdump({"--layout", GetParam(), "--objects", "12", "--attrs", "12",
                               "--seed", "7"});
    Dump d = parse_dump(dump);
    Repo repo("l");
    Home home(dump_schema_version(d));
    // The two times enclose the load; verify_load needs them for layouts whose bind records have
    // no create_time.
    time_t t0 = time(nullptr);
    RunResult r = load(repo.name(), dump, {}, {home.env()});
    time_t t1 = time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    verify_load(repo, d, t0, t1);
    // Whether the dump has an element table depends on the layout. The loader has no such table to
    // fill and says that it passes over it.
    if (d.tables.count("element")) {
        EXPECT_NE(r.err.find("skipping table element...\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, InloadLayout,
                         ::testing::Values("4.0", "4.0.1", "4.2", "4.3", "4.5", "0100", "0102",
                                           "0105", "0112", "0113", "0114"),
                         [](const auto &info) {
                             // Test names may hold letters, digits and underscores, so "4.0.1"
                             // becomes "L4_0_1".
                             std::string n = std::string("L") + info.param;
                             for (char &c : n)
                                 if (c == '.')
                                     c = '_';
                             return n;
                         });

TEST(InloadSamples, HandWrittenDumpsAndCrLfCopy)
{
    NEED_SANDBOX();
    for (const char *name : {"demo-0114.dump", "demo-4.2.dump"}) {
        std::string dump = example(name);
        std::string crlf;
        // Builds the copy by putting a carriage return before each newline.
        for (char c : dump) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        Home home(dump_schema_version(parse_dump(dump)));
        // Both inputs are checked against the reading of the plain dump, so the copy with CR LF
        // has to leave the same rows.
        for (const std::string *in : {&dump, &crlf}) {
            Repo repo("s");
            time_t t0 = time(nullptr);
            RunResult r = load(repo.name(), *in, {}, {home.env()});
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
            verify_load(repo, parse_dump(dump), t0, time(nullptr));
        }
    }
    /* The edge values of the sample, spelled out. */
    Repo repo("e");
    ASSERT_EQ(load(repo.name(), example("demo-0114.dump")).status, 0);
    // Ordered by name, row 0 is "checksum" and row 1 is "size"; the checks below rely on that.
    Rows a = repo.query("select textval, length(binval), strval, floatval from " + repo.schema() +
                        ".attrib where name='size' or name='checksum' order by name");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(show(a[0][1]), "'9'") << "a binval of length 5 stores 9 bytes";
    EXPECT_EQ(show(a[1][0]), "''") << "an empty text leaves an empty CLOB";
    EXPECT_EQ(show(a[1][2]), "NULL") << "strval of length 0 is NULL";
    EXPECT_EQ((float)strtod(a[1][3]->c_str(), nullptr), 0.1f);
    // 0.1 is not exact in binary. Stored through a float it comes back as about 0.10000000149,
    // which equals 0.1f as a float but differs from 0.1 as a double.
    EXPECT_NE(strtod(a[1][3]->c_str(), nullptr), 0.1) << "floatval keeps single precision";
}

/* ---- control rows: the dump's row replaces the target's ---------------------- */

TEST(InloadControl, DumpRowsReplaceTargetRows)
{
    NEED_SANDBOX();
    Repo repo("k");
    // The row must be there before the load, or the test would show an insert and not a
    // replacement.
    EXPECT_EQ(repo.count("control", "id=1"), 1);
    // Gives the target's row a text that differs from the "6.2" of the dump, so that a surviving
    // old row can be told from the new one.
    ASSERT_EQ(repo.exec("update " + repo.schema() + ".control set info='6.1' where id=1"), true);
    RunResult r = load(repo.name(), example("demo-0114.dump"));
    ASSERT_EQ(r.status, 0) << r.err;
    Rows c = repo.query("select id, info from " + repo.schema() + ".control where id in (1,3) order by id");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(show(c[0][1]), "'6.2'");
    EXPECT_EQ(show(c[1][1]), "'0114'");
    // Looks at the ids of the whole table, as a duplicate may also arise in rows that the checks
    // above do not read.
    Rows dup = repo.query("select id from " + repo.schema() +
                          ".control group by id having count(*) > 1");
    EXPECT_TRUE(dup.empty()) << "one row per control id";
    /* A second load of the same dump still leaves one row per id. */
    ASSERT_EQ(load(repo.name(), example("demo-0114.dump"), {"-t", "control"}).status, 0);
    EXPECT_EQ(repo.count("control", "id=1"), 1);
    EXPECT_EQ(repo.count("control", "id=3"), 1);
}

/* ---- table selection ---------------------------------------------------------- */

TEST(InloadSelection, OnlyAndExcept)
{
    NEED_SANDBOX();
    std::string dump = example("demo-0114.dump");
    {
        Repo repo("t");
        RunResult r = load(repo.name(), dump, {"-t", "release"});
        ASSERT_EQ(r.status, 0) << r.err;
        // With -t the named table is filled and the others stay empty, apart from acckeys. The
        // unselected tables are still read, since the input can only be passed through in order.
        EXPECT_EQ(repo.count("release"), 2);
        EXPECT_EQ(repo.count("acckeys"), 2) << "acckeys ignore the selection";
        for (const char *t : {"attrib", "bind", "bsite", "compver", "relate"})
            EXPECT_EQ(repo.count(t), 0) << t;
        EXPECT_NE(r.err.find("6 records.\n"), std::string::npos) << "attrib still read";
    }
    {
        Repo repo("x");
        // Taken before the load, because a new repository already has control rows and their
        // number is not fixed here.
        long before = repo.count("control");
        RunResult r = load(repo.name(), dump, {"-x", "control"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(repo.count("compver"), 3);
        EXPECT_EQ(repo.count("relate"), 2);
        /* Only the stamp and the acceleration-key rows of the sections. */
        EXPECT_EQ(repo.count("control", "id=2"), 0);
        // Rows may be added by the stamp and the acceleration keys, but the rows that were there
        // must not be lost.
        EXPECT_GE(repo.count("control"), before);
    }
}

/* ---- refusals of bad records: nothing of the record is written -------------- */

TEST(InloadRefusals, BadFieldsEndTheLoad)
{
    NEED_SANDBOX();
    const std::string base = example("demo-0114.dump");
    // Changes the first place where the text occurs. If the sample no longer has it, a failure is
    // recorded; otherwise the unchanged dump would be loaded and the case would test nothing.
    auto replace_once = [](std::string s, const std::string &from, const std::string &to) {
        size_t p = s.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        return p == std::string::npos ? s : s.replace(p, from.size(), to);
    };
    // Each dump differs from the sample in one field that is just over its limit: 181 characters
    // against 180, 73 against 72, or 4294967296, which is 2^32. For the strval the announced
    // length changes along with the text, so the record stays well formed and only the limit is
    // broken.
    struct Case2 {
        std::string what, dump, message, table_without_rows;
    } c2[] = {
        {"compver name of 181 characters",
         replace_once(base, "s:hello.c\n", "s:" + std::string(181, 'n') + "\n"),
         "ERROR:  Record 1 of table compver: name is longer than 180 characters, terminating\n",
         "compver"},
        {"null owner", replace_once(base, "s:alice\n", "sn\n"),
         "ERROR:  Record 1 of table compver: owner is null where no null is allowed, terminating\n",
         "compver"},
        {"integer without a number", replace_once(base, "i:30001\ns:src", "i:x1\ns:src"),
         "ERROR:  Record 1 of table bsite: id is not a 32-bit integer, terminating\n", "bsite"},
        {"integer beyond 32 bits", replace_once(base, "i:30001\ns:src", "i:4294967296\ns:src"),
         "ERROR:  Record 1 of table bsite: id is not a 32-bit integer, terminating\n", "bsite"},
        {"strval over 72", replace_once(base, "tx9\nintegrate\nte\n",
                                        "tx73\n" + std::string(73, 'v') + "\nte\n"),
         "ERROR:  Record 1 of table attrib: strval is longer than 72 characters, terminating\n",
         "attrib"},
    };
    for (const Case2 &c : c2) {
        Repo repo("r");
        RunResult r = load(repo.name(), c.dump);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // The refused record is the first of its table, so the table has to be empty.
        EXPECT_EQ(repo.count(c.table_without_rows), 0) << c.what;
    }
}

/* ---- failures: what stays committed ----------------------------------------- */

TEST(InloadFailures, MalformedDump)
{
    NEED_SANDBOX();
    std::string dump = example("demo-0114.dump");
    // The first input ends 40 bytes after the start of the compver table. The second is cut at a
    // table boundary and goes on with a line that is no table start.
    for (std::string bad : {dump.substr(0, dump.find("table compver") + 40),
                            dump.substr(0, dump.find("table bsite")) + "xx\n"}) {
        Repo repo("m");
        RunResult r = load(repo.name(), bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Illegal data in input stream, aborting\n"), std::string::npos) << r.err;
        EXPECT_EQ(repo.count("compver"), 0);
    }
}

TEST(InloadFailures, FailedInsertKeepsEarlierTables)
{
    NEED_SANDBOX();
    /* Two compver records with one id: the second insert breaks cv_id. */
    std::string dump = example("demo-0114.dump");
    // The search includes the next field, so that it finds the id of the second compver record and
    // not a reference to it elsewhere.
    size_t p = dump.find("i:10002\ns:working");
    ASSERT_NE(p, std::string::npos);
    // Old and new id have the same length, so the rest of the dump stays in place.
    dump.replace(p, 7, "i:10001");
    Repo repo("f");
    RunResult r = load(repo.name(), dump);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to add record to table compver ("), std::string::npos) << r.err;
    // attrib, bind and bsite come before compver and are committed table by table, so they keep
    // their rows when compver fails.
    EXPECT_EQ(repo.count("attrib"), 6);
    EXPECT_EQ(repo.count("bind"), 2);
    EXPECT_EQ(repo.count("bsite"), 2);
    EXPECT_EQ(repo.count("compver"), 0) << "the failing table has none of its rows";
}

/* release and acckeys commit every 100 rows: a refusal at the 250th row
 * keeps the first 200. */
TEST(InloadFailures, ReleaseAndAcckeysKeepCommittedHundreds)
{
    NEED_SANDBOX();
    const std::string base = example("demo-0114.dump");
    // Builds a whole table in dump form, from the table line to tblend with its count. Row `bad`
    // gets a name one character over the limit: 33 for attr_name and 189 for the release name.
    auto table = [](const char *name, int rows, int bad, bool acckeys) {
        std::string t = std::string("table ") + name + "\n";
        for (int i = 1; i <= rows; i++) {
            t += "rs\ni:" + std::to_string(50000 + i) + "\n";
            std::string v = i == bad ? std::string(acckeys ? 33 : 189, 'z') : "v" + std::to_string(i);
            t += acckeys ? "s:" + v + "\ns:value\n" : "s:" + v + "\n";
            t += "re\n";
        }
        return t + "tblend " + name + " (" + std::to_string(rows) + ")\n";
    };
    struct Case {
        const char *table, *message;
        bool acckeys;
    } cases[] = {
        {"release", "Record 250 of table release: name is longer than 188 characters", false},
        {"acckeys", "Record 250 of table acckeys: attr_name is longer than 32 characters", true},
    };
    for (const Case &c : cases) {
        std::string dump = base;
        size_t p = dump.find(std::string("table ") + c.table + "\n");
        ASSERT_NE(p, std::string::npos);
        // q is the start of the line after tblend, so the replacement covers the table with both
        // of its frame lines.
        size_t q = dump.find("\n", dump.find(std::string("tblend ") + c.table, p)) + 1;
        dump.replace(p, q - p, table(c.table, 300, 250, c.acckeys));
        Repo repo("h");
        RunResult r = load(repo.name(), dump);
        EXPECT_EQ(r.status, 1) << c.table;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Commits follow rows 100 and 200. Rows 201 to 249 were accepted but not yet committed
        // when row 250 is refused, so they are lost.
        EXPECT_EQ(repo.count(c.table), 200) << c.table;
        EXPECT_EQ(repo.count("compver"), 3) << "earlier tables stay committed";
    }
}

/* Runs the loader with the dump fed through a pipe; `part` bytes first,
 * then waits for ready() and kills the loader (SIGKILL) or lets
 * act() do something else; returns the exit status. */
static int run_interrupted(const std::string &dbname, const std::string &dump, size_t part,
                           const std::function<bool()> &ready, const std::function<void(pid_t)> &act,
                           const std::vector<std::string> &env, std::string *err)
{
    // One pipe feeds the dump to the loader and the other brings back its error output. Standard
    // output is not redirected.
    int in[2], errp[2];
    if (pipe(in) != 0 || pipe(errp) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(errp[1], 2);
        // The child must not keep the write end of its own input open, or it would not see the end
        // of the dump when the parent closes its end.
        close(in[1]);
        close(errp[0]);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        execl(loader().c_str(), loader().c_str(), dbname.c_str(), (char *)nullptr);
        // Reached only if execl failed. _exit leaves without the exit handlers and buffered output
        // that the child inherited from the test program.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this end, the read loop below would not come to an end.
    close(errp[1]);
    // If the loader has already ended, write then returns an error and the loop stops; the default
    // action would end the test program. The setting stays in force for the tests that follow.
    signal(SIGPIPE, SIG_IGN);
    size_t off = 0;
    // A pipe takes a limited number of bytes at a time, so this loop moves on as the loader reads.
    while (off < part) {
        ssize_t w = write(in[1], dump.data() + off, part - off);
        if (w <= 0)
            break;
        off += (size_t)w;
    }
    // Asks every 0.1 seconds, at most 600 times, which is about a minute. After that act() runs in
    // any case, and the caller's checks show whether the state was reached.
    for (int i = 0; i < 600 && !ready(); i++)
        usleep(100000);
    // Runs while the input is still open: the loader waits for more of the table and has not met
    // an end of input.
    act(pid);
    close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(errp[0], buf, sizeof buf)) > 0)
        err->append(buf, (size_t)n);
    close(errp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported as the shell does it, 128 plus the signal number, so SIGKILL
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InloadFailures, KilledInTheMiddleOfATable)
{
    NEED_SANDBOX();
    std::string dump = mkdump({"--layout", "0114", "--objects", "300", "--attrs", "2", "--plain"});
    Dump d = parse_dump(dump);
    // Moves on to the 100th record start in the compver table. The input stops there, in the
    // middle of the table, after 99 complete records.
    size_t part = dump.find("table compver\n");
    for (int i = 0; i < 100; i++)
        part = dump.find("rs\n", part + 1);
    Repo repo("kill");
    std::string err;
    // Seen from this second connection, the full number of bsite rows appears once the loader has
    // committed that table, which means that compver is next.
    long bsites = (long)d.tables["bsite"].size();
    int status = run_interrupted(
        repo.name(), dump, part, [&] { return repo.count("bsite") == bsites; },
        [&](pid_t pid) {
            usleep(300000);   /* let it insert some compver rows */
            kill(pid, SIGKILL);
        },
        {}, &err);
    EXPECT_EQ(status, 128 + SIGKILL);
    // 300 objects with 2 attributes each give 600 rows, committed before the kill.
    EXPECT_EQ(repo.count("attrib"), 600);
    EXPECT_EQ(repo.count("bsite"), bsites);
    EXPECT_EQ(repo.count("compver"), 0) << "the interrupted table has none of its rows";
}

TEST(InloadFailures, ConnectionLostDuringALoad)
{
    NEED_SANDBOX();
    std::string dump = mkdump({"--layout", "0114", "--objects", "300", "--attrs", "2", "--plain"});
    Dump d = parse_dump(dump);
    size_t part = dump.find("table compver\n");
    for (int i = 0; i < 100; i++)
        part = dump.find("rs\n", part + 1);
    Repo repo("lost");
    // libpq takes the application name of a session from PGAPPNAME. With the process id in it, the
    // query below ends this loader's session and not that of another test run.
    std::string app = "inload_test_" + std::to_string(getpid());
    std::string env = "PGAPPNAME=" + app;
    long bsites = (long)d.tables["bsite"].size();
    std::string err;
    int status = run_interrupted(
        repo.name(), dump, part, [&] { return repo.count("bsite") == bsites; },
        [&](pid_t) {
            /* The server ends the loader's session, as when it stops. */
            repo.query("select pg_terminate_backend(pid) from pg_stat_activity where "
                       "application_name = '" + app + "'");
        },
        {env}, &err);
    /* The rest of the dump follows; the next statement meets the lost
     * connection. */
    EXPECT_EQ(status, 1) << err;
    // The wording depends on which statement notices the loss first, so only the start of an error
    // line is required.
    EXPECT_NE(err.find("ERROR:  "), std::string::npos) << err;
    EXPECT_EQ(repo.count("compver"), 0);
}

/* ---- the schema stamp and the sequence moves are checked -------------------- */

TEST(InloadStamp, FailedSequenceMoveFailsTheLoad)
{
    NEED_SANDBOX();
    Repo repo("q");
    // Without the sequence, moving it past the loaded identifiers has to fail. The load must
    // report that, even though the rows themselves can be stored.
    ASSERT_TRUE(repo.exec("drop sequence " + repo.schema() + ".bsite_seq"));
    RunResult r = load(repo.name(), example("demo-0114.dump"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to move the identifier sequences past the loaded identifiers, "
                         "terminating\n"),
              std::string::npos) << r.err;
}

TEST(InloadStamp, FailedSchemaStampFailsTheLoad)
{
    NEED_SANDBOX();
    Repo repo("w");
    const std::string S = repo.schema();
    // The trigger rejects the row with id 3, the one that holds the schema version, and lets other
    // control rows through.
    ASSERT_TRUE(repo.exec("create function " + S + ".refuse3() returns trigger language plpgsql as "
                          "$$begin if new.id = 3 then raise exception 'row 3 refused'; end if; "
                          "return new; end$$"));
    ASSERT_TRUE(repo.exec("create trigger refuse3 before insert or update on " + S +
                          ".control for each row execute function " + S + ".refuse3()"));
    // With control left out, the dump's own row 3 is not written, so it is the stamp that runs
    // into the trigger.
    RunResult r = load(repo.name(), example("demo-0114.dump"), {"-x", "control"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to set the schema version 0114, terminating\n"), std::string::npos)
        << r.err;
}

TEST(InloadStamp, SequencesPassTheLoadedIdentifiers)
{
    NEED_SANDBOX();
    Repo repo("n");
    RunResult r = load(repo.name(), example("demo-0114.dump"));
    ASSERT_EQ(r.status, 0) << r.err;
    Rows a = repo.query("select nextval('" + repo.schema() + ".compver_seq'), (select max(id) from " +
                        repo.schema() + ".compver)");
    ASSERT_EQ(a.size(), 1u);
    // The next identifier must lie above the highest loaded one, or a new compver row could get an
    // id that is taken.
    EXPECT_GT(atol(a[0][0]->c_str()), atol(a[0][1]->c_str()));
}

/* ---- the benchmark runs (a smoke test; no time is asserted) ---------------- */

TEST(InloadBench, SmallRun)
{
    NEED_SANDBOX();
    // A few objects are enough to show that the benchmark runs through and prints its result line.
    RunResult r = vogtest::run({vogtest::build_dir() + "/bench/bench_load", "--objects", "50",
                                "--attrs", "4"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ratio loader/COPY"), std::string::npos) << r.out;
}

/* ---- schema numbers and the generator's determinism ------------------------ */

#include "inload.h"

TEST(InloadSchemaNumber, Table)
{
    // A leading "0" makes a schema number and what follows the digits is ignored, so "0113x" is
    // 113. Releases, the empty text and a null pointer give -1. The schema_number function above
    // follows the same rule.
    struct {
        const char *text;
        int n;
    } cases[] = {{"0112", 112}, {"0100", 100}, {"0114", 114}, {"0", 0},     {"0113x", 113},
                 {"", -1},      {"4.2.1", -1}, {"6.2", -1},   {"5.0.1", -1}, {nullptr, -1}};
    for (auto &c : cases)
        EXPECT_EQ(inload_schema_number(c.text), c.n) << (c.text ? c.text : "(null)");
}

TEST(InloadMkdump, DeterministicPerSeed)
{
    // The two argument lists differ in the seed alone, so a difference between the dumps comes
    // from it.
    std::vector<std::string> a{"--layout", "0113", "--objects", "20", "--seed", "3"};
    std::vector<std::string> b{"--layout", "0113", "--objects", "20", "--seed", "4"};
    std::string d1 = mkdump(a), d2 = mkdump(a), d3 = mkdump(b);
    EXPECT_EQ(d1, d2);
    EXPECT_NE(d1, d3);
    Dump d = parse_dump(d1);
    EXPECT_EQ(d.tables["compver"].size(), 20u);
    // No --attrs is given; 160 records for 20 objects mean 8 attributes per object by default.
    EXPECT_EQ(d.tables["attrib"].size(), 160u);
    EXPECT_EQ(d.sections[1].size(), 2u);
    // The dump goes to standard output, so a progress line there would become part of the data.
    // With -v these lines have to go to the error output.
    RunResult r = vogtest::run({vogtest::tool_path("vogdb_mkdump"), "--layout", "4.2", "-v"});
    EXPECT_EQ(r.out.find("records."), std::string::npos) << "progress stays off the dump";
    EXPECT_NE(r.err.find("records."), std::string::npos);
}

/* ---- batches: the same load as one record after the other ------------------ */

namespace {

/* What a load left: its exit status, its output, and every table read
 * back (in the order the rows lie in the table, and by key). */
struct Outcome {
    int status = -1;
    std::string out, err;
    // Each table has two entries: its name followed by " as stored" for the physical order, and
    // the plain name for the order by content.
    std::map<std::string, Rows> tables;
    std::string attrib_seq;
};

/* Runs the loader in a child of this test program (the test build of the
 * client runtime), with `batch_rows` rows per array execution and the
 * faults `inject` sets up. */
RunResult load_in_process(const std::string &dbname, const std::string &dump, int batch_rows,
                          const std::function<void()> &inject, const std::string &home_env)
{
    // Input and output are files and not pipes, so neither process can block on the other, and the
    // output can be read after the child has ended.
    vogtest::TempDir dir;
    std::string in = dir.write("dump", dump);
    std::string out = dir.path() + "/out", err = dir.path() + "/err";
    // Output still in the buffers would be copied by fork and written a second time when the child
    // flushes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd0 = open(in.c_str(), O_RDONLY);
        int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd0 < 0 || fd1 < 0 || fd2 < 0 || dup2(fd0, 0) < 0 || dup2(fd1, 1) < 0 || dup2(fd2, 2) < 0)
            _exit(127);
        putenv(const_cast<char *>(home_env.c_str()));
        // Switches on the debug lines, so that the comparison of two loads covers them as well.
        setenv("VOG_DEBUG", "1", 1);
        // Set after the fork, like the faults below: the change stays in the child, and the next
        // load starts from the unchanged values.
        inload_batch_rows = batch_rows;
        if (inject)
            inject();
        // argv needs text that may be written to, hence the copy of the constant name.
        std::string name = dbname;
        char prog[] = "vogdb_load_ora";
        char *argv[] = {prog, name.data(), nullptr};
        int rc = inload_main(2, argv);
        // _exit does not write out buffered output, so the last messages of the loader would be
        // lost without this call.
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = vogtest::slurp(out);
    r.err = vogtest::slurp(err);
    return r;
}

// Loads into a new repository and takes down what is left there. Two outcomes come from schemas
// with different names, so the output can only be equal if it does not contain the name.
Outcome load_outcome(const std::string &dump, int batch_rows, const std::function<void()> &inject = {})
{
    Dump d = parse_dump(dump);
    Home home(dump_schema_version(d));
    Repo repo("b");
    RunResult r = load_in_process(repo.name(), dump, batch_rows, inject, home.env());
    Outcome o;
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    const std::string S = repo.schema() + ".";
    std::string cv = "id, status, create_time, modify_time, owner, is_asm, is_model, subsystem, cvtype, name, "
                     "version, release, is_product, ui_info, has_cvtype, has_model, has_super_type";
    for (int k = 0; k < 20; k++)
        cv += ", acc_key_" + std::to_string(k);
    // bind is read with its create_time. That works for dumps that carry this field; for 4.0 and
    // 4.0.1 it is the time of the load and would differ between two runs.
    const std::pair<const char *, std::string> tables[] = {
        {"attrib", "id, name, modify_time, textval, encode(binval, 'hex'), strval, intval, floatval, is_attr_of, "
                   "has_attype"},
        {"bind", "*"},
        /* a null has_next_bs becomes a random negative number */
        {"bsite", "id, tag, info, ui_info, is_bsite_of, has_bstype, greatest(has_next_bs, -1)"},
        {"compver", cv},
        {"control", "*"},
        {"relate", "*"},
        {"release", "*"},
        {"acckeys", "*"},
    };
    for (const auto &t : tables) {
        // ctid is the physical place of a row, so this order shows whether batches write the rows
        // in the sequence of the dump. The second query sorts by content and shows whether the
        // rows are the same at all.
        o.tables[std::string(t.first) + " as stored"] =
            repo.query("select " + t.second + " from " + S + t.first + " order by ctid");
        o.tables[t.first] = repo.query("select " + t.second + " from " + S + t.first + " x order by x::text");
    }
    // A rollback does not take back values drawn from a sequence. If a batch draws more numbers
    // than the single-row load before a failure, it shows here and not in the tables.
    Rows seq = repo.query("select last_value from " + S + "attrib_seq");
    o.attrib_seq = seq.empty() || !seq[0][0] ? "" : *seq[0][0];
    return o;
}

/* The two loads left the same: status, output, tables, ATTRIB_SEQ. */
void expect_same(const Outcome &batched, const Outcome &one_by_one, const std::string &what)
{
    EXPECT_EQ(batched.status, one_by_one.status) << what;
    EXPECT_EQ(batched.out, one_by_one.out) << what;
    EXPECT_EQ(batched.err, one_by_one.err) << what;
    EXPECT_EQ(batched.attrib_seq, one_by_one.attrib_seq) << what << ": ATTRIB_SEQ";
    // Goes by the tables of the single-row load, which is the reference.
    for (const auto &t : one_by_one.tables) {
        auto it = batched.tables.find(t.first);
        ASSERT_NE(it, batched.tables.end());
        // Wrapped in EXPECT_TRUE so that a difference prints the two row counts and not both
        // tables in full.
        EXPECT_TRUE(it->second == t.second) << what << ": table " << t.first << " differs ("
                                            << it->second.size() << " rows against " << t.second.size() << ")";
    }
}

/* A table of `rows` release or acckeys records. */
std::string small_table(const char *name, int rows, bool acckeys)
{
    // Ids start at 50001 and names carry the row number, so no two rows of the table are alike.
    std::string t = std::string("table ") + name + "\n";
    for (int i = 1; i <= rows; i++) {
        t += "rs\ni:" + std::to_string(50000 + i) + "\n";
        t += acckeys ? "s:a" + std::to_string(i) + "\ns:value\n" : "s:v" + std::to_string(i) + "\n";
        t += "re\n";
    }
    return t + "tblend " + name + " (" + std::to_string(rows) + ")\n";
}

/* A dump of the newest layout with several batches of 64 rows per table
 * and release and acckeys tables of 300 rows. */
std::string batch_dump()
{
    // 150 objects with 3 attributes give 450 attrib rows, which is 7 batches of 64 and a rest of
    // 2. The 300 rows of release and acckeys pass the commits at 100 and 200, which do not fall on
    // a multiple of 64.
    std::string dump = mkdump({"--layout", "0114", "--objects", "150", "--attrs", "3", "--seed", "11"});
    for (const char *t : {"release", "acckeys"}) {
        // Looked up anew for each table, since the first replacement moves what lies behind it.
        size_t p = dump.find(std::string("table ") + t + "\n");
        size_t q = dump.find("\n", dump.find(std::string("tblend ") + t, p)) + 1;
        dump.replace(p, q - p, small_table(t, 300, std::string(t) == "acckeys"));
    }
    return dump;
}

} // namespace

TEST(InloadBatches, SameTablesAndOutputAsOneRecordAfterTheOther)
{
    NEED_SANDBOX();
    for (const char *layout : {"0114", "0105", "4.2"}) {
        std::string dump = layout == std::string("0114")
                               ? batch_dump()
                               : mkdump({"--layout", layout, "--objects", "80", "--attrs", "3", "--seed", "5"});
        // One row per batch is the reference that the larger batches must match.
        Outcome one = load_outcome(dump, 1);
        ASSERT_EQ(one.status, 0) << one.err;
        // Makes sure that the debug lines are really in the output; otherwise comparing it would
        // say nothing about them.
        EXPECT_NE(one.err.find("records have been inserted so far"), std::string::npos) << "debug lines shown";
        expect_same(load_outcome(dump, 64), one, std::string(layout) + ", 64 rows per batch");
        expect_same(load_outcome(dump, INLOAD_BATCH_ROWS), one, std::string(layout) + ", whole tables");
    }
}

/* A failure at row k of a batch: the same message, exit status, committed
 * rows and ATTRIB_SEQ as loading one record after the other. */
TEST(InloadBatches, FailureAtARowOfABatch)
{
    NEED_SANDBOX();
    const std::string dump = batch_dump();
    struct Case {
        const char *pattern;
        // nth counts the executions of the matching statement. The values lie around the batch
        // size of 64: 64 is the last row of the first batch, 65 the first of the second, 129 the
        // first of the third. 150 and 201 lie between and right after the commits every 100 rows.
        int nth, code;
        const char *message;
    } cases[] = {
        {"insert into attrib", 70, -1, "Failed to add record to table attrib (-1), terminating\n"},
        {"insert into attrib", 1, -1, "Failed to add record to table attrib (-1), terminating\n"},
        {"ATTRIB_SEQ", 129, -2289, "get nextval from ATTRIB_SEQ failed (-2289)\n"},
        {"LOB WRITE", 90, -22275, " lob write failed (-22275)\n"},
        {"LOB WRITE", 1, -22275, " lob write failed (-22275)\n"},
        {"LOB WRITE", 2, -22275, " lob write failed (-22275)\n"},
        {"insert into bind", 64, -1, "Failed to add record to table bind (-1), terminating\n"},
        {"insert into bsite", 65, -1400, "Failed to add record to table bsite (-1400), terminating\n"},
        {"insert into compver", 100, -1, "Failed to add record to table compver (-1), terminating\n"},
        {"insert into relate", 3, -2291, "Failed to add record to table relate (-2291), terminating\n"},
        {"insert into release", 150, -1, "Failed to add record to table release (-1), terminating\n"},
        {"insert into acckeys", 201, -1, "Failed to add record to table acckeys (-1), terminating\n"},
        {"COMMIT WORK", 2, -3113, "commit work failed (-3113)\n"},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.pattern) + " #" + std::to_string(c.nth);
        // The fault is set up in the child, so the same function can be used for both loads of a
        // case.
        auto inject = [&c] { ora_fault_inject(c.pattern, c.nth, c.code); };
        Outcome one = load_outcome(dump, 1, inject);
        // The single-row load is checked on its own first: two loads that both ran through would
        // also compare as equal.
        EXPECT_EQ(one.status, 1) << what;
        EXPECT_NE(one.err.find(c.message), std::string::npos) << what << ": " << one.err;
        expect_same(load_outcome(dump, 64, inject), one, what + ", 64 rows per batch");
    }
    /* committed every 100 rows: a failure at the 150th release row keeps 100 */
    Outcome r = load_outcome(dump, 64, [] { ora_fault_inject("insert into release", 150, -1); });
    // The failing row 150 lies after the commit at 100, so rows 101 to 149 are rolled back.
    EXPECT_EQ(r.tables["release"].size(), 100u);
    EXPECT_EQ(r.tables["attrib"].size(), 450u) << "earlier tables stay committed";
}

/* A record the loader refuses, or a stop of the reader, after a failing
 * row of the same batch: the failing row's message, as one record after
 * the other gives it. */
TEST(InloadBatches, RefusalAfterAFailingRowOfTheBatch)
{
    NEED_SANDBOX();
    std::string base = batch_dump();
    /* compver record 20 takes the id of record 10 */
    size_t p = base.find("table compver\n");
    // Start positions of the first 40 compver records; recs[9] is record 10 and recs[19] is record
    // 20.
    std::vector<size_t> recs;
    for (size_t q = base.find("rs\n", p); q != std::string::npos && recs.size() < 40; q = base.find("rs\n", q + 1))
        recs.push_back(q);
    // Takes the id line of record 10, such as "i:" and a number. The offset of 3 skips the "rs"
    // line with its newline.
    std::string id10 = base.substr(recs[9] + 3, base.find('\n', recs[9] + 3) - recs[9] - 3);
    std::string dup = base;
    size_t e20 = dup.find('\n', recs[19] + 3);
    dup.replace(recs[19] + 3, e20 - recs[19] - 3, id10);
    /* then record 30 is refused, or the input breaks off in record 30 */
    size_t r30 = dup.find("rs\n", dup.find(id10, recs[19]) + 1);
    // The id lines may differ in length, so positions found before the replacement no longer hold.
    // The search above starts in record 20 and finds record 21; nine steps more lead to record 30.
    for (int i = 0; i < 9; i++)
        r30 = dup.find("rs\n", r30 + 1);
    // Keeps 10 bytes of record 30, the "rs" line and 7 more, and then ends the input with letters
    // that complete no record.
    std::string refused = dup, broken = dup.substr(0, r30 + 10) + "zz\n";
    // The id of record 30 becomes "i:x", which is no number.
    size_t nm = refused.find("i:", r30);
    refused.replace(nm, refused.find('\n', nm) - nm, "i:x");
    for (const auto &c : {std::make_pair("refused record", refused), std::make_pair("broken input", broken)}) {
        // One by one, the loader fails at record 20 and does not get to record 30. With 64 rows
        // per batch it has already read record 30 when the insert fails, and still has to report
        // record 20 first.
        Outcome one = load_outcome(c.second, 1);
        EXPECT_EQ(one.status, 1) << c.first;
        EXPECT_NE(one.err.find("Failed to add record to table compver (-1), terminating\n"), std::string::npos)
            << c.first << ": " << one.err;
        expect_same(load_outcome(c.second, 64), one, c.first);
    }
}
