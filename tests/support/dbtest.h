/*
 * dbtest.h - database tests on the private server (scripts/vogdb-sandbox).
 *
 * The sandbox's environment (PGHOST, PGPORT, ORACLE_SID, VOG_ORA_USER,
 * VOG_ORA_PASSWD) must be set: `eval "$(scripts/vogdb-sandbox env)"`, which
 * scripts/test does.  Every test works in a schema of its own, named after
 * the process id and a counter, so that tests of several programs and of both
 * build configurations can run on the one server at the same time.
 *
 *     TEST_F(DbTest, Something) {            // or: class MyTest : public vogtest::DbTest
 *         ASSERT_EQ(ora_exec_immediate("create table t (id number(10))"), 0);
 *         ...                                  // schema().name() is the current schema
 *     }
 */
#ifndef DBTEST_H
#define DBTEST_H

#include <string>

#include <gtest/gtest.h>

typedef struct pg_conn PGconn;

namespace vogtest {

/* 1 when the sandbox's variables are set. */
bool db_configured();

/* What a database test says, skipped or failed, when they are not set: how
 * to start the server and bring its variables into the environment. */
extern const char no_sandbox[];

/* The sandbox's database name: ORACLE_SID, "vog" when unset or empty. */
std::string db_sid();

/* A libpq session of the test's own to the sandbox's database as the
 * privileged user, notices below warnings silenced: what a test reads or
 * sets up beside the code under test.  client_encoding when given.  The
 * caller checks PQstatus and owns the session (PQfinish). */
PGconn *db_pq_connect(const char *client_encoding = nullptr);

/* The sandbox's variables are not set: the test is skipped, saying how to
 * set them. */
#define NEED_SANDBOX()                                                                             \
    do {                                                                                           \
        if (!vogtest::db_configured())                                                             \
            GTEST_SKIP() << vogtest::no_sandbox;                                                   \
    } while (0)

/* Connects through the client runtime as the privileged user (VOG_ORA_USER,
 * VOG_ORA_PASSWD) unless connected; 0 or the sqlcode of the CONNECT. */
int db_connect();

/* A fresh schema "vogt_<pid>_<n>[_tag]", made the current schema of the
 * runtime's connection; dropped with everything in it when the object goes
 * (reconnecting first if the code under test has closed the connection). */
class DbSchema {
public:
    explicit DbSchema(const std::string &tag = "");
    ~DbSchema();
    DbSchema(const DbSchema &) = delete;
    DbSchema &operator=(const DbSchema &) = delete;
    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }  /* lower case */
    std::string upper() const;                          /* as Oracle shows it */
    /* "<schema>@<ORACLE_SID>": a database name for the programs. */
    std::string dbname() const;
    /* Makes it the current schema again (after a reconnect). */
    int use() const;
private:
    std::string name_;
    bool ok_ = false;
};

/* Runs a statement without host variables; sqlcode. */
int db_exec(const std::string &sql);
/* First column of the first row as text ("" for NULL or no row; sets
 * *code to the sqlcode when given). */
std::string db_query(const std::string &sql, int *code = nullptr);
/* First column of the first row as a number (-1 for NULL, no row, error). */
long db_count(const std::string &sql);

/* Fixture: connected, in a fresh schema; rolls back, clears the trace and
 * the injected faults, drops the schema at the end. */
class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    DbSchema &schema() { return *schema_; }
private:
    DbSchema *schema_ = nullptr;
};

} // namespace vogtest

#endif
