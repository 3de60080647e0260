/*
 * Oracle's transaction and value rules as the client runtime gives them on
 * PostgreSQL, each against the sandbox server.
 */
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <postgresql/libpq-fe.h>

#include "dbtest.h"
#include "oraclient.h"

using vogtest::DbTest;
using vogtest::db_count;
using vogtest::db_exec;
using vogtest::db_query;

namespace {

#define SQLOK(x) ASSERT_EQ((x), 0) << sqlca.sqlerrm.sqlerrmc

class Rules : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        SQLOK(db_exec("create table t (id number(10), name varchar2(32), v varchar2(72))"));
        SQLOK(ora_commit());
    }
};

/* A second session on the same server sees only what is committed. */
long seen_by_other_session(const std::string &schema, const std::string &query)
{
    std::string cmd = "psql -X -A -t -q -d \"$ORACLE_SID\" -U \"$VOG_ORA_USER\" -c 'set search_path=" + schema +
                      "' -c \"" + query + "\" 2>/dev/null";
    setenv("PGPASSWORD", getenv("VOG_ORA_PASSWD"), 1);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -2;
    char buf[64] = "";
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
    unsetenv("PGPASSWORD");
    if (!buf[0]) return -1;
    return std::strtol(buf, nullptr, 10);
}

/* A second session of the sandbox's user, for locks and views of its own. */
class OtherSession {
public:
    explicit OtherSession(const std::string &schema)
    {
        conn_ = vogtest::db_pq_connect();
        if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(conn_);
        else exec("set search_path = " + schema);
    }
    ~OtherSession() { PQfinish(conn_); }
    OtherSession(const OtherSession &) = delete;
    OtherSession &operator=(const OtherSession &) = delete;
    bool exec(const std::string &sql)
    {
        PGresult *r = PQexec(conn_, sql.c_str());
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok) ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
        PQclear(r);
        return ok;
    }
private:
    PGconn *conn_ = nullptr;
};

TEST_F(Rules, DdlOnATableAnotherSessionHoldsFailsWithResourceBusy)
{
    const std::string busy = std::string("ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired")
                                 .substr(0, 70);
    OtherSession other(schema().name());
    ASSERT_TRUE(other.exec("begin"));
    ASSERT_TRUE(other.exec("insert into t (id) values (9)"));   /* holds the table as a writer does */
    SQLOK(db_exec("insert into t (id) values (1)"));
    const char *ddl[] = {"alter table t add (x number(10))", "create index t_id on t (id)"};
    for (const char *d : ddl) {
        EXPECT_EQ(db_exec(d), -54) << d;
        EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, busy.c_str()) << d;
    }
    /* the work before it was committed, as by any DDL; the limit is the DDL's own */
    EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t"), 1);
    EXPECT_EQ(db_query("select current_setting('lock_timeout') from dual"), "0");
    ASSERT_TRUE(other.exec("commit"));
    SQLOK(db_exec("alter table t add (x number(10))"));
    SQLOK(db_exec("insert into t (id, x) values (2, 2)"));
    SQLOK(ora_commit());
}

TEST_F(Rules, DdlCommitsTheOpenTransactionAlsoWhenItFails)
{
    SQLOK(db_exec("insert into t (id) values (1)"));
    EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t"), 0);
    /* a failing DDL statement still commits what came before */
    EXPECT_EQ(db_exec("create table t (x number(10))"), -955);
    EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t"), 1);
    SQLOK(db_exec("insert into t (id) values (2)"));
    SQLOK(db_exec("create table t2 (x number(10))"));
    SQLOK(ora_rollback());
    /* the table and the row before it stay */
    EXPECT_EQ(db_count("select count(*) from t2"), 0);
    EXPECT_EQ(db_count("select count(*) from t"), 2);
    /* the storage statements are DDL too: they commit, and check the table */
    SQLOK(db_exec("insert into t (id) values (3)"));
    SQLOK(db_exec("alter table t NOLOGGING"));
    EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t"), 3);
    EXPECT_EQ(db_exec("alter table missing LOGGING"), -942);
    EXPECT_EQ(db_exec("alter table missing modify lob (textval) (cache)"), -942);
    SQLOK(db_exec("alter table t modify next size 16384"));
}

/* Index builds side by side end each as ora_exec_immediate ends it: the
 * same code and text per statement, a fault injected on one of them,
 * the indexes there afterwards.  Inside a transaction they run on the
 * connection, which commits the work before them as any DDL does. */
TEST_F(Rules, IndexBuildsSideBySideEndAsOneByOne)
{
    for (int i = 1; i <= 200; i++)
        SQLOK(db_exec(("insert into t (id, name, v) values (" + std::to_string(i) + ", 'n" +
                       std::to_string(i % 50) + "', 'v')").c_str()));
    SQLOK(ora_commit());
    const char *texts[] = {
        "create index t_id on t (id) nologging",
        "create unique index t_name on t (name)",   /* duplicate keys */
        "create index m_x on missing (x)",
        "create index t_v on t (v, id) parallel 2 nologging",
        "create index t_name2 on t (name, id)",     /* a fault of the test's own */
        "create index t_id_name on t (id, name) nologging",
    };
    const int n = sizeof texts / sizeof texts[0];
    auto outcome = [&](bool side_by_side) {
        std::string got;
        if (side_by_side) {
            ora_fault_inject("t_name2", 1, -1031);
            int bad = ora_exec_immediate_parallel(texts, n, 3);
            got += "bad " + std::to_string(bad) + "\n";
            for (int i = 0; i < n; i++)
                got += std::to_string(ora_parallel_outcome(i)) + " " + sqlca.sqlerrm.sqlerrmc + "\n";
        } else {
            ora_fault_inject("t_name2", 1, -1031);
            int bad = 0;
            std::string lines;
            for (int i = 0; i < n; i++) {
                if (ora_exec_immediate(texts[i]) < 0) bad++;
                lines += std::to_string(sqlca.sqlcode) + " " + sqlca.sqlerrm.sqlerrmc + "\n";
            }
            got += "bad " + std::to_string(bad) + "\n" + lines;
        }
        ora_fault_clear();
        got += db_query("select string_agg(indexname, ',' order by indexname) from pg_indexes where "
                        "schemaname = current_schema()");
        for (const char *x : {"t_id", "t_v", "t_id_name"})
            db_exec((std::string("drop index ") + x).c_str());
        return got;
    };
    std::string one_by_one = outcome(false);
    EXPECT_EQ(outcome(true), one_by_one);
    /* they did go side by side, on sessions of their own */
    EXPECT_GE(db_count("select count(*) from pg_stat_activity where application_name like '% ddl'"), 2);
    EXPECT_NE(one_by_one.find("bad 3\n"), std::string::npos) << one_by_one;
    EXPECT_NE(one_by_one.find("t_id,t_id_name,t_v"), std::string::npos) << one_by_one;

    /* inside a transaction: on the connection, committing what came before */
    SQLOK(db_exec("insert into t (id) values (999)"));
    const char *two[] = {"create index t_id on t (id)", "create index t_v on t (v)"};
    EXPECT_EQ(ora_exec_immediate_parallel(two, 2, 2), 0);
    EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t where id = 999"), 1);
    EXPECT_EQ(db_count("select count(*) from pg_indexes where schemaname = current_schema() and "
                       "indexname in ('t_id', 't_v')"), 2);
}

TEST_F(Rules, DdlThatDoesNotParseCommitsNothing)
{
    SQLOK(db_exec("insert into t (id) values (1)"));
    const char *bad[] = {"create table t3 (x number(10)", "drop tabel t", "alter table t add x number(10) ,"};
    for (const char *b : bad) {
        EXPECT_LT(db_exec(b), 0) << b;
        EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t"), 0) << b;
    }
    /* the transaction is still open and whole */
    SQLOK(db_exec("insert into t (id) values (2)"));
    SQLOK(ora_rollback());
    EXPECT_EQ(db_count("select count(*) from t"), 0);
}

TEST_F(Rules, AFailedStatementUndoesOnlyItself)
{
    SQLOK(db_exec("create unique index t_id on t (id)"));
    SQLOK(db_exec("insert into t (id) values (1)"));
    EXPECT_EQ(db_exec("insert into t (id) values (1)"), -1);
    EXPECT_EQ(db_exec("insert into nosuch values (1)"), -942);
    EXPECT_EQ(db_exec("select nosuchcol from t"), -904);
    SQLOK(db_exec("insert into t (id) values (2)"));
    SQLOK(ora_commit());
    EXPECT_EQ(db_count("select count(*) from t"), 2);
    /* the first statement of a transaction failing leaves nothing behind */
    EXPECT_EQ(db_exec("insert into t (id) values (2)"), -1);
    SQLOK(db_exec("insert into t (id) values (3)"));
    SQLOK(ora_commit());
    EXPECT_EQ(db_count("select count(*) from t"), 3);
}

TEST_F(Rules, CommitOfAnAbortedTransactionFails)
{
    SQLOK(db_exec("insert into t (id) values (1)"));
    /* a server-side abort the runtime itself never lets happen */
    EXPECT_NE(ora_test_raw("select 1/0"), 0);
    EXPECT_EQ(ora_commit(), -2091);
    EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, "ORA-02091: transaction rolled back");
    EXPECT_EQ(db_count("select count(*) from t"), 0);
    /* and the session goes on */
    SQLOK(db_exec("insert into t (id) values (2)"));
    SQLOK(ora_commit());
    EXPECT_EQ(db_count("select count(*) from t"), 1);
}

TEST_F(Rules, EmptyStringIsNull)
{
    char empty[] = "";
    int32_t id = 1;
    OraHv hv[] = {ora_int(&id), ora_cstr(empty)};
    SQLOK(ora_exec("insert into t (id, name) values (:b0, :b1)", hv, 2));
    EXPECT_EQ(db_count("select count(*) from t where name is null"), 1);
    SQLOK(db_exec("insert into t (id, name) values (2, '')"));
    EXPECT_EQ(db_count("select count(*) from t where name is null"), 2);
    /* Oracle: setting '' where NULL is a change to nothing */
    SQLOK(db_exec("update t set v = 'x'"));
    SQLOK(db_exec("update t  set v='' where (id=1 and v is not null )"));
    EXPECT_EQ(db_count("select count(*) from t where v is null"), 1);
    /* a stored '' (written by someone else) reads as NULL */
    ASSERT_EQ(ora_test_raw("update t set name = '' where id = 2"), 0);
    char out[40];
    short ind = 0;
    OraHv o[] = {ora_str(out, sizeof out, &ind)};
    SQLOK(ora_exec("select name into :b0:b1 from t where id = 2", o, 1));
    EXPECT_EQ(ind, -1);
    /* empty LOBs are values, not NULL */
    SQLOK(db_exec("create table l (id number(10), c clob, b blob)"));
    SQLOK(db_exec("insert into l values (1, empty_clob(), empty_blob())"));
    EXPECT_EQ(db_count("select count(*) from l where c is not null and b is not null"), 1);
}

TEST_F(Rules, CursorsGoOnAfterCommit)
{
    for (int i = 1; i <= 700; i++)
        SQLOK(db_exec("insert into t (id) values (" + std::to_string(i) + ")"));
    SQLOK(ora_commit());
    SQLOK(ora_declare_text("cc", "select id from t order by id"));
    SQLOK(ora_open("cc", nullptr, 0));
    int32_t id = 0;
    OraHv o[] = {ora_int(&id)};
    int n = 0, rc;
    while ((rc = ora_fetch("cc", o, 1)) == 0) {
        n++;
        ASSERT_EQ(id, n);
        if (n % 100 == 0) {
            /* the loop updates and commits while the cursor stays open */
            SQLOK(db_exec("update t set v = 'seen' where id = " + std::to_string(id)));
            SQLOK(ora_commit());
        }
    }
    EXPECT_EQ(rc, 1403);
    EXPECT_EQ(n, 700);
    SQLOK(ora_close("cc"));
    EXPECT_EQ(db_count("select count(*) from t where v = 'seen'"), 7);
}

TEST_F(Rules, CursorOpenedOutsideATransactionSurvivesItsRollback)
{
    SQLOK(db_exec("insert into t (id) values (1)"));
    SQLOK(ora_commit());
    SQLOK(ora_prepare("s1", "select id from t"));
    SQLOK(ora_declare("c1", "s1"));
    SQLOK(ora_open("c1", nullptr, 0));
    SQLOK(db_exec("insert into t (id) values (2)"));     /* a transaction starts */
    ora_fault_inject("CLOSE c1", 1, -604);
    EXPECT_EQ(ora_close("c1"), -604);
    SQLOK(ora_rollback());
    ora_fault_clear();
    int32_t id = 0;
    OraHv o[] = {ora_int(&id)};
    SQLOK(ora_fetch("c1", o, 1));
    EXPECT_EQ(id, 1);
    /* opened again without a close: the old one goes */
    SQLOK(ora_prepare("s1", "select id from t"));
    SQLOK(ora_declare("c1", "s1"));
    SQLOK(ora_open("c1", nullptr, 0));
    SQLOK(ora_open("c1", nullptr, 0));
    SQLOK(ora_fetch("c1", o, 1));
    SQLOK(ora_close("c1"));
}

TEST_F(Rules, CursorOpenedInsideATransactionSurvivesItsRollback)
{
    for (int i = 1; i <= 5; i++) SQLOK(db_exec("insert into t (id) values (" + std::to_string(i) + ")"));
    SQLOK(ora_commit());
    SQLOK(db_exec("insert into t (id) values (6)"));     /* a transaction starts */
    SQLOK(ora_declare_text("ci", "select id from t order by id"));
    SQLOK(ora_open("ci", nullptr, 0));
    int32_t id = 0;
    OraHv o[] = {ora_int(&id)};
    SQLOK(ora_fetch("ci", o, 1));
    EXPECT_EQ(id, 1);
    SQLOK(ora_rollback());
    /* the rows as the cursor saw them when it was opened */
    for (int want = 2; want <= 6; want++) {
        SQLOK(ora_fetch("ci", o, 1));
        EXPECT_EQ(id, want);
    }
    EXPECT_EQ(ora_fetch("ci", o, 1), 1403);
    SQLOK(ora_close("ci"));
    EXPECT_EQ(db_count("select count(*) from t"), 5);
}

TEST_F(Rules, ACursorsBadRowFailsItsFetchNeverTheCommit)
{
    for (int i = 1; i <= 5; i++) SQLOK(db_exec("insert into t (id) values (" + std::to_string(i) + ")"));
    SQLOK(ora_commit());
    int32_t v = 0;
    OraHv o[] = {ora_int(&v)};
    /* opened inside a transaction: its rows are computed at the COMMIT */
    SQLOK(db_exec("insert into t (id) values (6)"));
    SQLOK(ora_declare_text("bad", "select 10 / (id - 3) from t order by id"));
    SQLOK(ora_open("bad", nullptr, 0));
    SQLOK(ora_declare_text("good", "select id from t order by id"));
    SQLOK(ora_open("good", nullptr, 0));
    SQLOK(ora_fetch("good", o, 1));
    EXPECT_EQ(v, 1);
    SQLOK(ora_commit());
    EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t"), 6);
    EXPECT_EQ(ora_fetch("bad", o, 1), -1476);
    EXPECT_EQ(ora_fetch("bad", o, 1), -1002);
    for (int want = 2; want <= 6; want++) {
        SQLOK(ora_fetch("good", o, 1));
        EXPECT_EQ(v, want);
    }
    EXPECT_EQ(ora_fetch("good", o, 1), 1403);
    /* opened outside a transaction: computed at the OPEN, failed at the FETCH */
    SQLOK(ora_open("bad", nullptr, 0));
    EXPECT_EQ(ora_fetch("bad", o, 1), -1476);
    /* the same within a transaction that then rolls back */
    SQLOK(db_exec("insert into t (id) values (7)"));
    SQLOK(ora_open("bad", nullptr, 0));
    SQLOK(ora_rollback());
    EXPECT_EQ(ora_fetch("bad", o, 1), -1476);
    ora_close("bad");
    ora_close("good");
    EXPECT_EQ(db_count("select count(*) from t"), 6);
}

TEST_F(Rules, ForUpdateCursorEndsWithTheTransaction)
{
    SQLOK(db_exec("insert into t (id) values (1)"));
    SQLOK(db_exec("insert into t (id) values (2)"));
    SQLOK(ora_commit());
    SQLOK(ora_declare_text("fu", "select id from t for update of v "));
    SQLOK(ora_open("fu", nullptr, 0));
    int32_t id;
    OraHv o[] = {ora_int(&id)};
    SQLOK(ora_fetch("fu", o, 1));
    SQLOK(ora_commit());
    /* as on Oracle: fetch out of sequence */
    EXPECT_EQ(ora_fetch("fu", o, 1), -1002);
    ora_close("fu");
}

/* What a cursor's calls report, as one line: the OPEN's code, or the rows
 * fetched (their count and sum) and the code of the FETCH after the last
 * row; `then` gets the code of the FETCH after that.  `between` runs after
 * the OPEN, before the first FETCH.  `with_open`: the OPEN's round trip
 * had a FETCH (or undid one that failed). */
std::string cursor_outcome(const char *cursor, const char *between, int *then, bool *with_open)
{
    int rc = ora_open(cursor, nullptr, 0);
    std::string sent = ora_test_last_batch();
    *with_open = sent.find("FETCH FORWARD") != std::string::npos || sent.find("ROLLBACK TO") != std::string::npos;
    *then = 0;
    if (rc) return "open " + std::to_string(rc);
    if (!std::strcmp(between, "commit")) rc = ora_commit();
    if (!std::strcmp(between, "rollback")) rc = ora_rollback();
    if (rc) return "between " + std::to_string(rc);
    int32_t v = 0;
    OraHv o[] = {ora_int(&v)};
    long n = 0, sum = 0;
    while ((rc = ora_fetch(cursor, o, 1)) == 0) { n++; sum += v; }
    *then = ora_fetch(cursor, o, 1);
    return std::to_string(n) + " rows, sum " + std::to_string(sum) + ", " + std::to_string(rc);
}

TEST_F(Rules, ACursorOpenedAgainReportsEachCallAsAtItsFirstOpen)
{
    SQLOK(db_exec("insert into t (id) select x from generate_series(1, 300) x"));
    SQLOK(ora_commit());
    /* in the order of the rows on disk: the first fails in the first batch, the other after it */
    const char *early = "select id from t where 10 / (id - 3) is not null";
    const char *late = "select id from t where 10 / (id - 299) is not null";
    const char *good = "select id from t order by id";
    const char *fu = "select id from t order by id for update of v";
    const struct {
        const char *query;
        bool in_tx;
        const char *between;
        const char *outcome;
    } cases[] = {
        {early, false, "", "0 rows, sum 0, -1476"},
        {late, false, "", "0 rows, sum 0, -1476"},
        {early, true, "", "0 rows, sum 0, -1476"},
        {late, true, "", "256 rows, sum 32896, -1476"},
        {early, true, "commit", "0 rows, sum 0, -1476"},
        {late, true, "commit", "0 rows, sum 0, -1476"},
        {early, true, "rollback", "0 rows, sum 0, -1476"},
        {late, true, "rollback", "0 rows, sum 0, -1476"},
        {good, false, "", "300 rows, sum 45150, 1403"},
        {good, false, "commit", "300 rows, sum 45150, 1403"},
        {good, true, "commit", "300 rows, sum 45150, 1403"},
        {good, true, "rollback", "300 rows, sum 45150, 1403"},
        {"select nosuch from t", false, "", "open -904"},
        {"select nosuch from t", true, "", "open -904"},
        {fu, false, "commit", "0 rows, sum 0, -1002"},
        {fu, true, "", "300 rows, sum 45150, 1403"},
    };
    int i = 0;
    for (const auto &k : cases) {
        std::string cursor = "again" + std::to_string(i++);
        std::string what = std::string(k.query) + (k.in_tx ? " in a transaction, " : ", ") + k.between;
        SQLOK(ora_declare_text(cursor.c_str(), k.query));
        int then[2];
        for (int pass = 0; pass < 2; pass++) {
            if (k.in_tx) SQLOK(db_exec("lock table t in share mode"));
            bool with_open = false;
            EXPECT_EQ(cursor_outcome(cursor.c_str(), k.between, &then[pass], &with_open), k.outcome)
                << what << ", open " << pass + 1;
            /* opened again, a held cursor's first rows come with the OPEN */
            if (k.query != fu && std::strstr(k.query, "nosuch") == nullptr)
                EXPECT_EQ(with_open, pass == 1) << what << ", open " << pass + 1;
            ora_close(cursor.c_str());
            SQLOK(ora_rollback());
        }
        EXPECT_EQ(then[1], then[0]) << what;
    }
}

TEST_F(Rules, TraceAndFaultsOfACursorAreTheSameWhenItsRowsComeWithTheOpen)
{
    SQLOK(db_exec("insert into t (id) select x from generate_series(1, 3) x"));
    SQLOK(ora_commit());
    SQLOK(ora_declare_text("fc", "select id from t order by id"));
    std::vector<std::string> traces[2];
    for (int pass = 0; pass < 2; pass++) {
        ora_trace_clear();
        ora_trace_start();
        int32_t id = 0;
        OraHv o[] = {ora_int(&id)};
        ora_fault_inject("from t order by", 1, -604);
        EXPECT_EQ(ora_open("fc", nullptr, 0), -604);
        EXPECT_EQ(ora_fetch("fc", o, 1), -1001);
        SQLOK(ora_open("fc", nullptr, 0));
        ora_fault_inject("FETCH fc", 1, -604);
        EXPECT_EQ(ora_fetch("fc", o, 1), -604);
        SQLOK(ora_fetch("fc", o, 1));
        EXPECT_EQ(id, 1);
        ora_fault_inject("CLOSE fc", 1, -604);
        EXPECT_EQ(ora_close("fc"), -604);
        SQLOK(ora_fetch("fc", o, 1));
        EXPECT_EQ(id, 2);
        SQLOK(ora_close("fc"));
        ora_trace_stop();
        for (int i = 0; i < ora_trace_count(); i++) traces[pass].push_back(ora_trace_get(i));
    }
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(traces[1].size(), 8u);
}

TEST_F(Rules, ACursorsCloseGoesWithTheNextRoundTripAndTouchesNothingElse)
{
    SQLOK(db_exec("insert into t (id) select x from generate_series(1, 3) x"));
    SQLOK(ora_commit());
    SQLOK(ora_declare_text("cl", "select id from t order by id"));
    int32_t id = 0;
    OraHv o[] = {ora_int(&id)};
    for (int in_tx = 0; in_tx < 2; in_tx++) {
        for (int pass = 0; pass < 2; pass++) {
            if (in_tx) SQLOK(db_exec("insert into t (id) values (10)"));
            SQLOK(ora_open("cl", nullptr, 0));
            SQLOK(ora_fetch("cl", o, 1));
            EXPECT_EQ(id, 1);
            std::string sent = ora_test_last_batch();
            /* a cursor opened again, fetched once and closed: one round trip */
            SQLOK(ora_close("cl"));
            EXPECT_EQ(ora_test_last_batch(), sent);
            int32_t n = -1;
            OraHv nh[] = {ora_int(&n)};
            SQLOK(ora_exec("select count(*) into :n from pg_cursors where name like 'ora_c_cl_%'", nh, 1));
            EXPECT_EQ(n, 0);
            EXPECT_NE(std::string(ora_test_last_batch()).find("CLOSE ora_c_cl_"), std::string::npos);
            if (pass == 1) {
                /* the cursor gone on the server behind the runtime's back: its
                 * CLOSE fails there, and the statement after it does not */
                SQLOK(ora_open("cl", nullptr, 0));
                SQLOK(ora_test_raw("CLOSE ALL"));
                SQLOK(ora_close("cl"));
                SQLOK(db_exec("insert into t (id) values (20)"));
                EXPECT_NE(std::string(ora_test_last_batch()).find("CLOSE ora_c_cl_"), std::string::npos);
                SQLOK(ora_commit());
                EXPECT_EQ(seen_by_other_session(schema().name(), "select count(*) from t where id >= 10"),
                          in_tx ? 4 : 1);
            }
        }
    }
    SQLOK(ora_commit());
}

TEST_F(Rules, UniqueIndexOverSeveralColumnsTreatsPartlyNullKeysAsEqual)
{
    SQLOK(db_exec("create unique index t_name on t (name, v) nologging"));
    SQLOK(db_exec("insert into t (id, name) values (1, 'a')"));
    EXPECT_EQ(db_exec("insert into t (id, name) values (2, 'a')"), -1);
    /* wholly NULL keys are not in the index */
    SQLOK(db_exec("insert into t (id) values (3)"));
    SQLOK(db_exec("insert into t (id) values (4)"));
    SQLOK(db_exec("insert into t (id, name, v) values (5, 'a', 'b')"));
    EXPECT_EQ(db_exec("insert into t (id, name, v) values (6, 'a', 'b')"), -1);
    EXPECT_NE(std::string(sqlca.sqlerrm.sqlerrmc).find("ORA-00001: unique constraint ("), std::string::npos);
    /* the index is seen under its upper-case name */
    EXPECT_EQ(db_count("select count(*) from ALL_INDEXES where INDEX_NAME='T_NAME' and OWNER='" +
                       schema().upper() + "'"), 1);
    SQLOK(db_exec("alter index t_name logging"));
    /* parallel n: that many workers for the build, then the setting as before */
    SQLOK(db_exec("create  index t_v on t (v) parallel 3 nologging"));
    std::string sent = ora_test_last_batch();
    EXPECT_NE(sent.find("SET max_parallel_maintenance_workers = 3; create  index t_v on t (v) "), std::string::npos)
        << sent;
    EXPECT_NE(sent.find("; RESET max_parallel_maintenance_workers"), std::string::npos) << sent;
    EXPECT_EQ(db_query("select current_setting('max_parallel_maintenance_workers') from dual"), "2");
    EXPECT_EQ(db_exec("alter index nosuch logging"), -1418);
    EXPECT_EQ(db_exec("drop index nosuch"), -1418);
}

TEST_F(Rules, CurrentSchema)
{
    EXPECT_EQ(db_exec("alter session set current_schema=nosuch_schema_x"), -1435);
    EXPECT_STREQ(sqlca.sqlerrm.sqlerrmc, "ORA-01435: user does not exist");
    /* still in our schema */
    SQLOK(db_exec("insert into t (id) values (1)"));
    vogtest::DbSchema other("other");
    ASSERT_TRUE(other.ok());
    SQLOK(db_exec("create table t (id number(10))"));       /* lands in other */
    SQLOK(db_exec("insert into t (id) values (1)"));
    SQLOK(db_exec("alter session set current_schema=" + schema().name()));
    SQLOK(db_exec("insert into t (id) values (2)"));
    /* the rollback undoes the rows, not the session's schema */
    SQLOK(ora_rollback());
    SQLOK(db_exec("create table here (id number(10))"));
    EXPECT_EQ(db_count("select count(*) from pg_tables where tablename = 'here' and schemaname = '" +
                       schema().name() + "'"), 1);
    /* a schema of upper-case spelling finds the schema */
    SQLOK(db_exec("alter session set current_schema=" + schema().upper()));
}

TEST_F(Rules, SequencesAndTheDialect)
{
    SQLOK(db_exec("CREATE SEQUENCE ATTRIB_SEQ MINVALUE 1 MAXVALUE 999999999999999999999999999 INCREMENT BY 1 "
                  "START WITH 10001 CACHE 20 NOORDER NOCYCLE"));
    int32_t v = 0;
    OraHv o[] = {ora_int(&v)};
    /* the catalogue's sequence move draws through a prepared statement:
     * exactly the wanted value next */
    SQLOK(ora_prepare("nv", "SELECT ATTRIB_SEQ.NEXTVAL from DUAL"));
    SQLOK(ora_declare("nvc", "nv"));
    auto draw = [&]() {
        v = 0;
        EXPECT_EQ(ora_open("nvc", nullptr, 0), 0);
        EXPECT_EQ(ora_fetch("nvc", o, 1), 0);
        EXPECT_EQ(ora_close("nvc"), 0);
        return v;
    };
    EXPECT_EQ(draw(), 10001);
    SQLOK(db_exec("alter sequence ATTRIB_SEQ increment by 17"));
    EXPECT_EQ(draw(), 10018);
    SQLOK(db_exec("alter sequence ATTRIB_SEQ increment by 1"));
    EXPECT_EQ(draw(), 10019);
    /* SELECT ... INTO of a new value: one by one at first, then (a bulk
     * load) drawn ahead 20 at a time like Oracle's CACHE 20, in order */
    int32_t want = 10020;
    for (int i = 0; i < 100; i++, want++) {
        SQLOK(ora_exec("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", o, 1));
        ASSERT_EQ(v, want);
    }
    EXPECT_EQ(draw(), want);          /* nothing drawn ahead yet */
    want++;
    for (int i = 0; i < 5; i++, want++) {
        SQLOK(ora_exec("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", o, 1));
        EXPECT_EQ(v, want);
    }
    EXPECT_EQ(draw(), want + 15);     /* a block of 20 was drawn */
    /* the cursor's draw is seen (one view of the sequence): the values drawn
     * ahead below it are never handed out */
    want += 16;
    for (int i = 0; i < 15; i++, want++) {
        SQLOK(ora_exec("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", o, 1));
        EXPECT_EQ(v, want);
    }
    /* a DDL statement forgets what was drawn; another increment: one at a time */
    SQLOK(db_exec("alter sequence ATTRIB_SEQ increment by 5"));
    int32_t last = draw();
    SQLOK(ora_exec("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", o, 1));
    EXPECT_EQ(v, last + 5);
    SQLOK(ora_exec("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", o, 1));
    EXPECT_EQ(v, last + 10);
    EXPECT_EQ(draw(), last + 15);
    EXPECT_EQ(ora_exec("select NOSUCH_SEQ.nextval  into :b0  from DUAL ", o, 1), -2289);
    SQLOK(db_exec("grant all on ATTRIB_SEQ to vog_root"));
    EXPECT_EQ(db_exec("grant all on t to nosuch_role_x"), -1917);

    /* select unique, the catalogue's column types */
    SQLOK(db_exec("create table attrib (id number(10), name varchar2(32), modify_time number(10), textval clob, "
                  "binval blob, strval varchar2(72), intval number(10), floatval float(126), is_attr_of number(10), "
                  "has_attype number(10))"));
    SQLOK(db_exec("insert into attrib (id, name, strval) values (1, 'release', 'r1')"));
    SQLOK(db_exec("insert into attrib (id, name, strval) values (2, 'release', 'r1')"));
    EXPECT_EQ(db_count("select count(*) from (select unique strval  from attrib where attrib.name='release') x"), 1);
    EXPECT_EQ(db_exec("insert into attrib (id) values (12345678901)"), -1438);
    EXPECT_EQ(db_exec("insert into attrib (id) values ('x1')"), -1722);
    /* the legacy second-DBMS statements fail as they would on Oracle */
    EXPECT_LT(db_exec("UPDATE STATISTICS HIGH for table attrib( id ) ;"), 0);
    EXPECT_EQ(db_exec("select count(*) from systables where tabname in ('attrib')"), -942);
}

TEST_F(Rules, SetTransactionMustComeFirst)
{
    SQLOK(db_exec("set transaction isolation LEVEL READ committed"));
    SQLOK(db_exec("insert into t (id) values (1)"));
    EXPECT_EQ(db_exec("set transaction isolation LEVEL repeatable read"), -1453);
    SQLOK(ora_commit());
    SQLOK(db_exec("set transaction isolation LEVEL repeatable read"));
    SQLOK(db_exec("lock table t in share mode"));
    SQLOK(ora_rollback());
}

TEST_F(Rules, DropOfATableWithAnOpenCursor)
{
    SQLOK(db_exec("insert into t (id) values (1)"));
    SQLOK(db_exec("insert into t (id) values (2)"));
    SQLOK(ora_declare_text("dc", "select id from t order by id"));
    SQLOK(ora_open("dc", nullptr, 0));
    int32_t id;
    OraHv o[] = {ora_int(&id)};
    SQLOK(ora_fetch("dc", o, 1));
    /* the table is not "in use" by the session's own cursor: the drop
     * goes through; the cursor keeps the rows it had when opened */
    SQLOK(db_exec("drop table t"));
    SQLOK(ora_fetch("dc", o, 1));
    EXPECT_EQ(id, 2);
    EXPECT_EQ(ora_fetch("dc", o, 1), 1403);
    SQLOK(ora_close("dc"));
}

} // namespace
