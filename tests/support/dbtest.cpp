/*
 * dbtest.cpp - schemas of their own for database tests (see dbtest.h).
 */
#include "dbtest.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <postgresql/libpq-fe.h>

#include "oraclient.h"

namespace vogtest {

namespace {
int schema_counter = 0;

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}
} // namespace

const char no_sandbox[] =
    "no database server in this environment: start it with scripts/vogdb-sandbox up, then "
    "eval \"$(scripts/vogdb-sandbox env)\" and run the test again";

bool db_configured()
{
    return !env("VOG_ORA_USER").empty() && !env("VOG_ORA_PASSWD").empty() && !env("PGHOST").empty();
}

std::string db_sid()
{
    std::string s = env("ORACLE_SID");
    return s.empty() ? "vog" : s;
}

PGconn *db_pq_connect(const char *client_encoding)
{
    std::string sid = db_sid(), user = env("VOG_ORA_USER"), password = env("VOG_ORA_PASSWD");
    const char *keys[] = {"dbname", "user", "password", client_encoding ? "client_encoding" : nullptr, nullptr};
    const char *vals[] = {sid.c_str(), user.c_str(), password.c_str(), client_encoding, nullptr};
    PGconn *c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) == CONNECTION_OK)
        PQclear(PQexec(c, "set client_min_messages = warning"));
    return c;
}

int db_connect()
{
    if (ora_connected()) return 0;
    return ora_connect_user(env("VOG_ORA_USER").c_str(), env("VOG_ORA_PASSWD").c_str(), 0);
}

int db_exec(const std::string &sql)
{
    return ora_exec_immediate(sql.c_str());
}

std::string db_query(const std::string &sql, int *code)
{
    char buf[4096];
    short ind = 0;
    buf[0] = 0;
    /* the caller's text has no INTO: fetch through a cursor */
    int rc = ora_declare_text("dbtest_query", sql.c_str());
    if (rc == 0) rc = ora_open("dbtest_query", nullptr, 0);
    if (rc == 0) {
        OraHv hv = ora_str(buf, sizeof buf, &ind);
        rc = ora_fetch("dbtest_query", &hv, 1);
        ora_close("dbtest_query");
    }
    if (code) *code = rc;
    if (rc != 0 || ind < 0) return "";
    return buf;
}

long db_count(const std::string &sql)
{
    int code = 0;
    std::string v = db_query(sql, &code);
    if (code != 0 || v.empty()) return -1;
    return std::strtol(v.c_str(), nullptr, 10);
}

/* Drops the schemas that test processes no longer running left behind
 * (a crashed or killed test); once per process. */
static void drop_stale_schemas()
{
    static bool done = false;
    if (done) return;
    done = true;
    if (ora_declare_text("dbtest_stale", "select nspname from pg_namespace where nspname like 'vogt\\_%'") != 0 ||
        ora_open("dbtest_stale", nullptr, 0) != 0)
        return;
    std::vector<std::string> stale;
    char name[128];
    OraHv hv = ora_str(name, sizeof name);
    while (ora_fetch("dbtest_stale", &hv, 1) == 0) {
        long pid = std::strtol(name + 5, nullptr, 10);
        if (pid > 0 && kill((pid_t)pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ora_close("dbtest_stale");
    for (auto &s : stale) db_exec("drop schema if exists " + s + " cascade");
}

DbSchema::DbSchema(const std::string &tag)
{
    name_ = "vogt_" + std::to_string((long)getpid()) + "_" + std::to_string(++schema_counter);
    if (!tag.empty()) name_ += "_";
    for (char c : tag) name_ += (std::isalnum((unsigned char)c) ? (char)std::tolower((unsigned char)c) : '_');
    if (name_.size() > 30) name_.resize(30);
    if (db_connect() != 0) return;
    ora_rollback();
    drop_stale_schemas();
    db_exec("drop schema if exists " + name_ + " cascade");
    if (db_exec("create schema " + name_) != 0) return;
    db_exec("grant usage on schema " + name_ + " to vog_root");
    ok_ = use() == 0;
}

int DbSchema::use() const
{
    if (db_connect() != 0) return sqlca.sqlcode;
    return db_exec("alter session set current_schema=" + name_);
}

std::string DbSchema::upper() const
{
    std::string u = name_;
    for (auto &c : u) c = (char)std::toupper((unsigned char)c);
    return u;
}

std::string DbSchema::dbname() const
{
    std::string sid = env("ORACLE_SID");
    return name_ + "@" + (sid.empty() ? std::string("vog") : sid);
}

DbSchema::~DbSchema()
{
    if (name_.empty()) return;
    if (db_connect() != 0) return;
    ora_rollback();
    db_exec("drop schema if exists " + name_ + " cascade");
}

void DbTest::SetUp()
{
#ifdef VOG_TEST_HOOKS
    ora_fault_clear();
    ora_trace_stop();
    ora_trace_clear();
#endif
    ASSERT_TRUE(db_configured()) << no_sandbox;
    ASSERT_EQ(db_connect(), 0) << sqlca.sqlerrm.sqlerrmc;
    schema_ = new DbSchema();
    ASSERT_TRUE(schema_->ok()) << sqlca.sqlerrm.sqlerrmc;
}

void DbTest::TearDown()
{
#ifdef VOG_TEST_HOOKS
    ora_fault_clear();
    ora_trace_stop();
    ora_trace_clear();
#endif
    delete schema_;
    schema_ = nullptr;
}

} // namespace vogtest
