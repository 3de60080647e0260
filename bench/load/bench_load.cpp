/*
 * bench_load - the dump loader's speed against PostgreSQL's COPY on the
 * same rows, measured in one run.
 *
 *   bench_load [--objects N] [--attrs K] [--keep]
 *
 * Makes a dump with vogdb_mkdump (--plain; N objects of K attributes each,
 * default 100000 x 10: about one million attrib rows), loads it with
 * vogdb_load_ora into a fresh repository made by vogdb_mkrepo, then loads
 * the same rows with COPY into tables of the same shape (one column per
 * dump field, the identifier indexes the repository has), and prints both
 * times, rows per second, the ratio and the loader's peak memory, also for
 * a dump of a tenth of the size (peak memory must not grow with the dump).
 * Never asserts on time; the exit status says only whether both loads ran.
 *
 * Needs the sandbox's environment (PGHOST, ORACLE_SID, VOG_ORA_USER,
 * VOG_ORA_PASSWD) and the build tree it lies in.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <postgresql/libpq-fe.h>

#include "dbu_dump.h"
#include "message.h"

namespace {

std::string build_dir;

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

const char *env_or(const char *name, const char *dflt)
{
    const char *v = getenv(name);
    return v && *v ? v : dflt;
}

/* Runs argv with stdin from in_path and stdout to out_path (either may be
 * empty: inherited), stderr to err_path; gives the exit status and the
 * child's peak resident size in kB. */
int run(const std::vector<std::string> &argv, const std::string &in_path,
        const std::string &out_path, const std::string &err_path, long *maxrss_kb)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!in_path.empty()) {
            int fd = open(in_path.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0)
                _exit(127);
        }
        if (!out_path.empty()) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(127);
        }
        if (!err_path.empty()) {
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 2) < 0)
                _exit(127);
        }
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) < 0)
        return -1;
    if (maxrss_kb)
        *maxrss_kb = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string find_tool(const char *name)
{
    for (std::string p : {build_dir + "/tools/" + name, build_dir + "/home/bin/util/" + name,
                          build_dir + "/home/bin/dbutil/" + name})
        if (access(p.c_str(), X_OK) == 0)
            return p;
    return "";
}

PGconn *connect_db()
{
    const char *keys[] = {"dbname", "user", "password", "client_encoding", nullptr};
    const char *vals[] = {env_or("ORACLE_SID", "vog"), env_or("VOG_ORA_USER", "system"),
                          env_or("VOG_ORA_PASSWD", ""), "WIN1252", nullptr};
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        fprintf(stderr, "bench_load: cannot connect: %s", PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    PQclear(PQexec(c, "set client_min_messages = warning"));
    return c;
}

bool sql(PGconn *c, const std::string &q)
{
    PGresult *r = PQexec(c, q.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        fprintf(stderr, "bench_load: %s: %s", q.c_str(), PQerrorMessage(c));
    PQclear(r);
    return ok;
}

/* ---- the COPY baseline ---------------------------------------------------- */

/* Appends a value in COPY text form. */
void copy_escape(std::string &out, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = (unsigned char)s[i];
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += (char)ch;
        }
    }
}

struct CopyStats {
    long rows = 0, attrib_rows = 0;
};

/* One table of the dump in COPY text form. */
struct TableData {
    std::string name, cols, data;
};

/* Reads the dump on standard input generically (field kinds from their
 * tags) into COPY text, table by table. */
bool parse_dump(std::vector<TableData> *out, CopyStats *st)
{
    std::vector<char> buf(2000001);
    char *text = (char *)malloc(2000001);
    int cap = 2000000;
    std::vector<char> bin(2000004);

    getversion();
    getplatform();
    const char *sv = getschemaversion();
    int sn = (sv && sv[0] == '0') ? atoi(sv) : -1;
    if (sn >= 112) {
        for (const char *sec : {"DEFAULT ACC_KEYS", "CUSTOM ACC_KEYS"}) {
            get_section_start(sec);
            while (get_next_section_item(buf.data(), 500, (int)buf.size()) == 1) {
            }
        }
    }
    for (;;) {
        int ch = nextchr();
        if (ch == EOF)
            break;
        unnextchr(ch);
        reqstr("table ");
        TableData t;
        while ((ch = nextchr()) != '\n' && ch != EOF)
            t.name += (char)ch;
        while (getrecord()) {
            std::string cols;
            int ncol = 0;
            for (;;) {
                int tag = nextchr();
                unnextchr(tag);
                if (tag == 'r')
                    break;
                if (ncol)
                    t.data += '\t';
                const char *type = "text";
                int rc;
                switch (tag) {
                case 'i':
                    type = "numeric(10)";
                    rc = getinteger(buf.data(), (int)buf.size());
                    if (rc == 0) t.data += "\\N"; else t.data += buf.data();
                    break;
                case 'f':
                    type = "double precision";
                    rc = getfloat(buf.data(), (int)buf.size());
                    if (rc == 0) t.data += "\\N"; else t.data += buf.data();
                    break;
                case 's':
                    type = "varchar(700)";
                    rc = getstr(buf.data(), (int)buf.size());
                    if (rc == 0 || buf[0] == '\0') t.data += "\\N";
                    else copy_escape(t.data, buf.data(), strlen(buf.data()));
                    break;
                case 't': {
                    int n = gettext(&text, &cap);
                    copy_escape(t.data, text, (size_t)n);
                    break;
                }
                case 'b': {
                    type = "bytea";
                    int n = getbinary(bin.data(), (int)bin.size());
                    static const char hx[] = "0123456789abcdef";
                    t.data += "\\\\x";
                    for (int i = 0; n > 0 && i < n + 4; i++) {
                        t.data += hx[(unsigned char)bin[i] >> 4];
                        t.data += hx[(unsigned char)bin[i] & 15];
                    }
                    break;
                }
                default:
                    reqchr('?');   /* the reader's illegal-data stop */
                }
                cols += (ncol ? ", c" : "c") + std::to_string(ncol) + " " + type;
                ncol++;
            }
            getrecend();
            t.data += '\n';
            if (t.cols.empty())
                t.cols = cols;
            st->rows++;
            if (t.name == "attrib")
                st->attrib_rows++;
        }
        gettblend();
        if (!t.cols.empty())
            out->push_back(std::move(t));
    }
    free(text);
    return true;
}

/* Creates each table (with the identifier indexes the repository has) and
 * COPYs its rows, one transaction per table. */
bool copy_tables(PGconn *c, const std::string &schema, const std::vector<TableData> &tables)
{
    for (const TableData &t : tables) {
        if (!sql(c, "create table " + schema + "." + t.name + " (" + t.cols + ")"))
            return false;
        if (t.name == "attrib" || t.name == "bsite" || t.name == "compver")
            if (!sql(c, "create unique index on " + schema + "." + t.name + " (c0)"))
                return false;
        PGresult *r = PQexec(c, ("copy " + schema + "." + t.name + " from stdin").c_str());
        bool ok = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!ok) {
            fprintf(stderr, "bench_load: copy %s: %s", t.name.c_str(), PQerrorMessage(c));
            return false;
        }
        for (size_t off = 0; off < t.data.size(); off += 1 << 20) {
            size_t n = std::min(t.data.size() - off, (size_t)1 << 20);
            if (PQputCopyData(c, t.data.data() + off, (int)n) != 1)
                return false;
        }
        PQputCopyEnd(c, nullptr);
        r = PQgetResult(c);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            fprintf(stderr, "bench_load: copy %s: %s", t.name.c_str(), PQerrorMessage(c));
        PQclear(r);
        while ((r = PQgetResult(c)) != nullptr)
            PQclear(r);
        if (!ok)
            return false;
    }
    return true;
}

/* The reader's progress stays quiet; its errors go to standard error. */
void quiet_message_out(const char *text, int type)
{
    if (type >= MESSAGE_WARNING)
        fputs(text, stderr);
}

long number_arg(const char *s)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < 1 || v > 10000000) {
        fprintf(stderr, "bench_load: bad number '%s'\n", s);
        exit(2);
    }
    return v;
}

struct LoadRun {
    double seconds = 0;
    long maxrss_kb = 0;
    int status = -1;
};

LoadRun load_once(const std::string &dump, const std::string &dbname, const std::string &log)
{
    LoadRun lr;
    std::string mkrepo = find_tool("vogdb_mkrepo");
    if (mkrepo.empty() || run({mkrepo, dbname, "--replace"}, "/dev/null", "/dev/null", log + ".mkrepo", nullptr) != 0) {
        fprintf(stderr, "bench_load: vogdb_mkrepo %s failed (see %s.mkrepo)\n", dbname.c_str(), log.c_str());
        return lr;
    }
    std::string loader = build_dir + "/home/bin/dbutil/vogdb_load_ora";
    double t0 = now();
    lr.status = run({loader, dbname}, dump, "/dev/null", log, &lr.maxrss_kb);
    lr.seconds = now() - t0;
    if (lr.status != 0)
        fprintf(stderr, "bench_load: vogdb_load_ora exited %d (see %s)\n", lr.status, log.c_str());
    return lr;
}

} // namespace

int main(int argc, char **argv)
{
    long objects = 100000, attrs = 10;
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--objects") && i + 1 < argc) objects = number_arg(argv[++i]);
        else if (!strcmp(argv[i], "--attrs") && i + 1 < argc) attrs = number_arg(argv[++i]);
        else if (!strcmp(argv[i], "--keep")) keep = true;
        else {
            fprintf(stderr, "usage: bench_load [--objects N] [--attrs K] [--keep]\n");
            return 2;
        }
    }

    Message_register_out(quiet_message_out);
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 2;
    exe[n] = '\0';
    build_dir = exe;
    build_dir = build_dir.substr(0, build_dir.rfind('/'));   /* <build>/bench */
    build_dir = build_dir.substr(0, build_dir.rfind('/'));   /* <build> */
    setenv("VOG_HOME", (build_dir + "/home").c_str(), 1);

    std::string tmp = env_or("TMPDIR", "/tmp");
    std::string tag = std::to_string(getpid());
    std::string dump = tmp + "/bench_load_" + tag + ".dump";
    std::string small = tmp + "/bench_load_" + tag + "_small.dump";
    std::string log = tmp + "/bench_load_" + tag + ".log";
    std::string mkdump = find_tool("vogdb_mkdump");
    if (mkdump.empty()) {
        fprintf(stderr, "bench_load: vogdb_mkdump not built\n");
        return 2;
    }
    long small_objects = objects / 10 > 0 ? objects / 10 : 1;
    if (run({mkdump, "--plain", "--objects", std::to_string(objects), "--attrs", std::to_string(attrs)},
            "/dev/null", dump, "", nullptr) != 0 ||
        run({mkdump, "--plain", "--objects", std::to_string(small_objects), "--attrs", std::to_string(attrs)},
            "/dev/null", small, "", nullptr) != 0) {
        fprintf(stderr, "bench_load: vogdb_mkdump failed\n");
        return 2;
    }
    struct stat sb{};
    stat(dump.c_str(), &sb);

    const char *sid = env_or("ORACLE_SID", "vog");
    std::string repo = "bench_load_" + tag;
    std::string copy_schema = "bench_copy_" + tag;
    int rc = 0;

    LoadRun big = load_once(dump, repo + "@" + sid, log);
    LoadRun little = load_once(small, repo + "s@" + sid, log + ".small");
    if (big.status != 0 || little.status != 0)
        rc = 1;

    PGconn *c = connect_db();
    CopyStats st;
    double copy_s = 0;
    if (c == nullptr) {
        rc = 1;
    } else {
        sql(c, "drop schema if exists " + copy_schema + " cascade");
        if (!sql(c, "create schema " + copy_schema))
            rc = 1;
        if (rc == 0) {
            std::vector<TableData> tables;
            if (freopen(dump.c_str(), "r", stdin) == nullptr || !parse_dump(&tables, &st)) {
                rc = 1;
            } else {
                /* Only the database's work is timed: the rows are ready in
                 * COPY form before the clock starts. */
                double t0 = now();
                if (!copy_tables(c, copy_schema, tables))
                    rc = 1;
                copy_s = now() - t0;
            }
        }
        sql(c, "drop schema if exists " + copy_schema + " cascade");
        sql(c, "drop schema if exists " + repo + " cascade");
        sql(c, "drop schema if exists " + repo + "s cascade");
        PQfinish(c);
    }

    printf("bench_load: dump of %ld objects x %ld attributes: %ld rows (%ld attrib rows), %.1f MB\n",
           objects, attrs, st.rows, st.attrib_rows, sb.st_size / 1e6);
    if (rc == 0) {
        printf("  vogdb_load_ora : %8.2f s  %10.0f rows/s  peak memory %ld kB\n", big.seconds,
               st.rows / big.seconds, big.maxrss_kb);
        printf("  COPY baseline  : %8.2f s  %10.0f rows/s\n", copy_s, st.rows / copy_s);
        printf("  ratio loader/COPY: %.2f\n", big.seconds / copy_s);
        printf("  peak memory of the loader at a tenth of the dump (%ld objects): %ld kB\n",
               small_objects, little.maxrss_kb);
    } else {
        printf("  a load failed; no figures (logs in %s*)\n", log.c_str());
    }
    if (!keep) {
        unlink(dump.c_str());
        unlink(small.c_str());
        if (rc == 0) {
            unlink(log.c_str());
            unlink((log + ".mkrepo").c_str());
            unlink((log + ".small").c_str());
            unlink((log + ".small.mkrepo").c_str());
        }
    }
    return rc;
}
