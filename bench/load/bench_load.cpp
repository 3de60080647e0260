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
 * It also tells where the loader's time goes: the CPU time of the loader
 * (client), of its server process and of the side session that draws the
 * attrib ids beside the rows being stored (read from /proc while it runs,
 * the server being local), the rest being waits; and the round trips per row,
 * counted on the load of the tenth, whose connection goes through a relay
 * of this program's own (a round trip: the client sending after the server
 * has answered).
 * Never asserts on time; the exit status says only whether both loads ran.
 *
 * Needs the sandbox's environment (PGHOST, ORACLE_SID, VOG_ORA_USER,
 * VOG_ORA_PASSWD) and the build tree it lies in.
 */
#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <postgresql/libpq-fe.h>

#include "dbu_dump.h"
#include "message.h"

#include "benchpg.h"

namespace {

using benchpg::connect_db;
using benchpg::env_or;
using benchpg::now;
using benchpg::sql;

std::string build_dir;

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

/* Records of a dump file (its "rs" lines). */
long count_records(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    long n = 0;
    char line[256];
    bool at_start = true;
    while (fgets(line, sizeof line, f) != nullptr) {
        size_t len = strlen(line);
        if (at_start && strcmp(line, "rs\n") == 0)
            n++;
        at_start = len > 0 && line[len - 1] == '\n';
    }
    fclose(f);
    return n;
}

/* ---- where the time goes ------------------------------------------------ */

/* CPU seconds of a process (user + system), or -1 when it is gone. */
double cpu_seconds(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *p = strrchr(buf, ')');
    if (p == nullptr)
        return -1;
    /* fields after the name: state (3) ... utime (14), stime (15) */
    unsigned long long ut = 0, st = 0;
    int field = 2;
    for (const char *q = p + 1; *q && field < 15; q++) {
        if (*q == ' ') {
            field++;
            if (field == 14)
                ut = strtoull(q + 1, nullptr, 10);
            else if (field == 15)
                st = strtoull(q + 1, nullptr, 10);
        }
    }
    return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

/* Follows the server process of the session named `app` (its name until
 * the loader sets its current schema) or `app2` (its name afterwards) while
 * the load runs: its last CPU time seen. */
struct ServerWatch {
    std::atomic<bool> stop{false};
    double seconds = 0;
    std::thread t;

    void start(const std::string &app, const std::string &app2)
    {
        /* connected here, before the loader's name and the relay are set
         * for the loader: no watch finds another, nor is counted */
        PGconn *c = connect_db();
        if (c == nullptr)
            return;
        t = std::thread([this, app, app2, c] {
            int pid = 0;
            while (!stop) {
                if (pid == 0) {
                    const char *v[] = {app.c_str(), app2.c_str()};
                    PGresult *r = PQexecParams(c, "select pid from pg_stat_activity where application_name in ($1, $2) and pid <> pg_backend_pid()",
                                               2, nullptr, v, nullptr, nullptr, 0);
                    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
                        pid = atoi(PQgetvalue(r, 0, 0));
                    PQclear(r);
                }
                if (pid != 0) {
                    double s = cpu_seconds(pid);
                    if (s >= 0)
                        seconds = s;
                }
                usleep(20000);
            }
            PQfinish(c);
        });
    }
    void finish()
    {
        stop = true;
        if (t.joinable())
            t.join();
    }
    ~ServerWatch() { finish(); }
};

/* A relay between the loader and the server on a socket of its own,
 * counting round trips. */
struct Relay {
    std::string dir, path;
    int listen_fd = -1;
    long round_trips = 0;
    std::thread t;

    bool start(const std::string &server_socket)
    {
        char tmpl[] = "/tmp/bench_relay_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir = tmpl;
        path = dir + server_socket.substr(server_socket.rfind('/'));
        listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (listen_fd < 0 || bind(listen_fd, (sockaddr *)&a, sizeof a) != 0 || listen(listen_fd, 4) != 0)
            return false;
        t = std::thread([this, server_socket] {
            /* pairs of (client, server) descriptors; a new connection
             * (the loader may connect more than once) gets its own pair */
            std::vector<std::pair<int, int>> pairs;
            std::vector<bool> answered;
            std::vector<char> buf(1 << 16);
            for (;;) {
                std::vector<pollfd> p{{listen_fd, POLLIN, 0}};
                for (auto &pr : pairs) {
                    p.push_back({pr.first, POLLIN, 0});
                    p.push_back({pr.second, POLLIN, 0});
                }
                if (poll(p.data(), p.size(), -1) < 0)
                    break;
                if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                    break;
                if (p[0].revents & POLLIN) {
                    int cfd = accept(listen_fd, nullptr, nullptr);
                    if (cfd < 0)
                        break;
                    int sfd = socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un s{};
                    s.sun_family = AF_UNIX;
                    snprintf(s.sun_path, sizeof s.sun_path, "%s", server_socket.c_str());
                    if (connect(sfd, (sockaddr *)&s, sizeof s) != 0) {
                        close(cfd);
                        close(sfd);
                        continue;
                    }
                    pairs.emplace_back(cfd, sfd);
                    answered.push_back(true);   /* the first sending is a round trip */
                    continue;
                }
                for (size_t k = 0; k < pairs.size(); k++) {
                    bool done = false;
                    for (int i = 0; i < 2 && !done; i++) {
                        const pollfd &q = p[1 + 2 * k + (size_t)i];
                        if (!(q.revents & (POLLIN | POLLHUP | POLLERR)))
                            continue;
                        ssize_t n = read(q.fd, buf.data(), buf.size());
                        if (n <= 0) {
                            done = true;
                            break;
                        }
                        if (i == 0 && answered[k]) {
                            round_trips++;
                            answered[k] = false;
                        } else if (i == 1) {
                            answered[k] = true;
                        }
                        int to = i == 0 ? pairs[k].second : pairs[k].first;
                        for (ssize_t off = 0; off < n;) {
                            ssize_t w = write(to, buf.data() + off, (size_t)(n - off));
                            if (w <= 0) {
                                done = true;
                                break;
                            }
                            off += w;
                        }
                    }
                    if (done) {
                        close(pairs[k].first);
                        close(pairs[k].second);
                        pairs.erase(pairs.begin() + (long)k);
                        answered.erase(answered.begin() + (long)k);
                        break;
                    }
                }
            }
            for (auto &pr : pairs) {
                close(pr.first);
                close(pr.second);
            }
        });
        return true;
    }
    void finish()
    {
        if (listen_fd >= 0)
            shutdown(listen_fd, SHUT_RDWR);
        if (t.joinable())
            t.join();
        if (listen_fd >= 0)
            close(listen_fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
};

struct LoadRun {
    double seconds = 0;
    double client_s = 0, server_s = 0, side_s = 0;
    long maxrss_kb = 0;
    long round_trips = -1;
    int status = -1;
};

LoadRun load_once(const std::string &dump, const std::string &dbname, const std::string &log, bool relay = false)
{
    LoadRun lr;
    std::string mkrepo = find_tool("vogdb_mkrepo");
    if (mkrepo.empty() || run({mkrepo, dbname, "--replace"}, "/dev/null", "/dev/null", log + ".mkrepo", nullptr) != 0) {
        fprintf(stderr, "bench_load: vogdb_mkrepo %s failed (see %s.mkrepo)\n", dbname.c_str(), log.c_str());
        return lr;
    }
    std::string loader = build_dir + "/home/bin/dbutil/vogdb_load_ora";
    std::string app = "bench_load_" + std::to_string(getpid()) + "_" + dbname.substr(0, dbname.find('@'));
    std::string schema_upper = dbname.substr(0, dbname.find('@'));
    for (char &ch : schema_upper)
        ch = (char)toupper((unsigned char)ch);
    ServerWatch w, side;
    w.start(app, "vogdb_load_ora/" + schema_upper);
    side.start("vogdb_load_ora/" + schema_upper + " ids", "vogdb_load_ora/" + schema_upper + " ids");
    setenv("PGAPPNAME", app.c_str(), 1);
    Relay r;
    std::string server_socket = std::string(env_or("PGHOST", "/tmp")) + "/.s.PGSQL." + env_or("PGPORT", "5432");
    std::string pghost = env_or("PGHOST", "");
    if (relay) {
        if (!r.start(server_socket)) {
            fprintf(stderr, "bench_load: cannot start the relay\n");
            return lr;
        }
        setenv("PGHOST", r.dir.c_str(), 1);
    }
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    double t0 = now();
    lr.status = run({loader, dbname}, dump, "/dev/null", log, &lr.maxrss_kb);
    lr.seconds = now() - t0;
    getrusage(RUSAGE_CHILDREN, &after);
    w.finish();
    side.finish();
    lr.server_s = w.seconds;
    lr.side_s = side.seconds;
    auto secs = [](const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    lr.client_s = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
    if (relay) {
        r.finish();
        lr.round_trips = r.round_trips;
        setenv("PGHOST", pghost.c_str(), 1);
    }
    unsetenv("PGAPPNAME");
    if (lr.status != 0)
        fprintf(stderr, "bench_load: vogdb_load_ora exited %d (see %s)\n", lr.status, log.c_str());
    return lr;
}

} // namespace

int main(int argc, char **argv)
{
    benchpg::prog = "bench_load";
    long objects = 100000, attrs = 10;
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--objects") && i + 1 < argc) objects = benchpg::number_arg(argv[++i], 1);
        else if (!strcmp(argv[i], "--attrs") && i + 1 < argc) attrs = benchpg::number_arg(argv[++i], 1);
        else if (!strcmp(argv[i], "--keep")) keep = true;
        else {
            fprintf(stderr, "usage: bench_load [--objects N] [--attrs K] [--keep]\n");
            return 2;
        }
    }

    Message_register_out(quiet_message_out);
    build_dir = benchpg::build_dir_of_self();
    if (build_dir.empty())
        return 2;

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
    long small_rows = count_records(small);

    const char *sid = env_or("ORACLE_SID", "vog");
    std::string repo = "bench_load_" + tag;
    std::string copy_schema = "bench_copy_" + tag;
    int rc = 0;

    LoadRun big = load_once(dump, repo + "@" + sid, log);
    LoadRun little = load_once(small, repo + "s@" + sid, log + ".small", true);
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
        printf("  loader's time: client %.2f s, server %.2f s, waiting %.2f s; beside them: ids drawn %.2f s\n",
               big.client_s, big.server_s, std::max(0.0, big.seconds - big.client_s - big.server_s), big.side_s);
        printf("  round trips per row (at a tenth): %.4f (%ld round trips for %ld rows)\n",
               small_rows > 0 ? (double)little.round_trips / (double)small_rows : 0.0, little.round_trips,
               small_rows);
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
