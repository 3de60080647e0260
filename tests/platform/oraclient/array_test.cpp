/*
 * Array execution (FOR :n), temporary LOBs and the sequence paths of the
 * client runtime, against the sandbox server: an array leaves exactly what
 * executing its rows one by one leaves.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbtest.h"
#include "oraclient.h"

using vogtest::DbTest;
using vogtest::db_count;
using vogtest::db_exec;
using vogtest::db_query;

namespace {

#define SQLOK(x) ASSERT_EQ((x), 0) << sqlca.sqlerrm.sqlerrmc

struct Row {
    int32_t id;
    short name_ind;
    char name[33];
    int32_t n;
};

class Arrays : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char *t : {"a", "b"}) {
            SQLOK(db_exec(std::string("create table ") + t +
                          " (id number(10) not null, name varchar2(32), n number(10) check (n >= 0))"));
            SQLOK(db_exec(std::string("create unique index ") + t + "_id on " + t + " (id)"));
        }
    }

    /* rows with a name that needs escaping in COPY, a NULL by indicator
     * and the empty string (NULL as well) */
    static std::vector<Row> rows(int count)
    {
        std::vector<Row> v((size_t)count);
        for (int i = 0; i < count; i++) {
            Row &r = v[(size_t)i];
            r.id = i + 1;
            r.n = i;
            r.name_ind = i % 7 == 3 ? -1 : 0;
            snprintf(r.name, sizeof r.name, i % 5 == 1 ? "" : "r%d\t\\x\n%d", i, i);
        }
        return v;
    }

    static std::vector<OraHa> cols(std::vector<Row> &v)
    {
        Row *r = v.data();
        return {ora_column(ora_int(&r->id), sizeof(Row)),
                ora_column(ora_str(r->name, sizeof r->name, &r->name_ind), sizeof(Row)),
                ora_column(ora_int(&r->n), sizeof(Row))};
    }

    /* Row by row into table b, as the array runs into a: the code of the
     * first failing row and the rows done before it. */
    static int one_by_one(std::vector<Row> &v, int *done)
    {
        *done = 0;
        for (Row &r : v) {
            OraHv hv[] = {ora_int(&r.id), ora_str(r.name, sizeof r.name, &r.name_ind), ora_int(&r.n)};
            int rc = ora_exec("insert into b (id, name, n) values (:1, :2:i, :3)", hv, 3);
            if (rc != 0) return rc;
            ++*done;
        }
        return 0;
    }

    static std::string table(const char *t)
    {
        return db_query(std::string("select string_agg(id || ':' || coalesce(name, '<null>') || ':' || n, '|' "
                                    "order by id) from ") + t);
    }
};

TEST_F(Arrays, InsertLeavesWhatRowByRowLeaves)
{
    struct Case {
        const char *what;
        int count, bad_row;      /* bad_row: 0-based row made to fail, -1 none */
        bool duplicate;          /* the failure: a duplicate id, else a check */
    } cases[] = {
        {"all rows", 1200, -1, false},
        {"duplicate in the middle", 1200, 700, true},
        {"check fails on the first row", 50, 0, false},
        {"check fails on the last row", 50, 49, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        db_exec("delete from a");
        db_exec("delete from b");
        SQLOK(ora_commit());
        std::vector<Row> v = rows(c.count);
        if (c.bad_row >= 0) {
            if (c.duplicate) v[(size_t)c.bad_row].id = 5;
            else v[(size_t)c.bad_row].n = -1;
        }
        /* inside a transaction that already holds a row */
        SQLOK(db_exec("insert into a (id, n) values (100000, 1)"));
        SQLOK(db_exec("insert into b (id, n) values (100000, 1)"));
        std::vector<OraHa> ha = cols(v);
        int rc = ora_exec_array("insert into a (id, name, n) values (:1, :2:i, :3)", ha.data(), 3, c.count);
        int done_array = sqlca.sqlerrd[2];
        std::string msg = sqlca.sqlerrm.sqlerrmc;
        int done_rows;
        int rc_rows = one_by_one(v, &done_rows);
        EXPECT_EQ(rc, rc_rows);
        EXPECT_EQ(done_array, done_rows);
        EXPECT_EQ(done_array, c.bad_row >= 0 ? c.bad_row : c.count);
        if (c.duplicate) EXPECT_NE(msg.find("A_ID"), std::string::npos) << msg;
        EXPECT_EQ(table("a"), table("b"));
        /* the transaction goes on and commits both */
        SQLOK(ora_commit());
        EXPECT_EQ(db_count("select count(*) from a"), (c.bad_row >= 0 ? c.bad_row : c.count) + 1);
        EXPECT_EQ(db_count("select count(*) from a where name = ''"), 0) << "'' is NULL";
    }
}

TEST_F(Arrays, UpdatesAndFaultsRowByRow)
{
    std::vector<Row> v = rows(300);
    std::vector<OraHa> ha = cols(v);
    SQLOK(ora_exec_array("insert into a (id, name, n) values (:1, :2:i, :3)", ha.data(), 3, 300));
    EXPECT_EQ(sqlca.sqlerrd[2], 300);
    /* an UPDATE array: rows touching none are no failure; the count is the sum */
    std::vector<int32_t> ids{1, 2, 99999, 3};
    SQLOK(ora_exec_array("update a set n = n + 1000 where id = :1",
                         std::vector<OraHa>{ora_column(ora_int(ids.data()), sizeof(int32_t))}.data(), 1, 4));
    EXPECT_EQ(sqlca.sqlerrd[2], 3);
    EXPECT_EQ(ora_exec_array("update a set n = n where id = :1",
                             std::vector<OraHa>{ora_column(ora_int(&ids[2]), sizeof(int32_t))}.data(), 1, 1),
              1403);
    /* a failing UPDATE row: the rows before stay updated */
    std::vector<int32_t> deltas{5, 6, -100000, 7};
    Row *r0 = v.data();
    std::vector<OraHa> up{ora_column(ora_int(deltas.data()), sizeof(int32_t)),
                          ora_column(ora_int(&r0[10].id), sizeof(Row))};
    EXPECT_EQ(ora_exec_array("update a set n = n + :1 where id = :2", up.data(), 2, 4), -2290);
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    EXPECT_EQ(db_count("select n from a where id = 11"), 15);
    EXPECT_EQ(db_count("select n from a where id = 12"), 17);
    EXPECT_EQ(db_count("select n from a where id = 13"), 12);
    SQLOK(ora_rollback());
    EXPECT_EQ(db_count("select count(*) from a"), 0) << "rolled back with its transaction";

    /* a view takes INSERT but refuses COPY: the rows go as executions */
    SQLOK(db_exec("create view av as select * from a"));
    std::vector<Row> w = rows(50);
    for (Row &r : w) r.id += 1000;
    std::vector<OraHa> hw = cols(w);
    SQLOK(ora_exec_array("insert into av (id, name, n) values (:1, :2:i, :3)", hw.data(), 3, 50));
    EXPECT_EQ(sqlca.sqlerrd[2], 50);
    EXPECT_EQ(db_count("select count(*) from a where id > 1000"), 50);
    SQLOK(ora_rollback());

        /* an injected fault on row k: the rows before are done, row k fails */
    SQLOK(ora_prepare("ins", "insert into a (id, name, n) values (:1, :2:i, :3)"));
    ora_trace_start();
    ora_fault_inject("insert into a", 120, -1);
    EXPECT_EQ(ora_execute_array("ins", ha.data(), 3, 300), -1);
    ora_trace_stop();
    EXPECT_EQ(sqlca.sqlerrd[2], 119);
    EXPECT_EQ(ora_trace_count(), 120) << "one statement per row up to the failing one";
    EXPECT_EQ(db_count("select count(*) from a"), 119);
    SQLOK(ora_rollback());
}

/* An UPDATE that sets placeholders by one key goes as one statement over
 * all rows when no key comes twice, and leaves what the rows one by one
 * leave: the count of rows touched, NULLs, a key twice (the last row
 * wins), a failing row with the rows before it done. */
TEST_F(Arrays, KeyedUpdatesLeaveWhatRowByRowLeaves)
{
    struct Case {
        const char *what;
        int dup_row, bad_row;   /* -1: none */
        bool one_statement;
    } cases[] = {
        {"distinct keys", -1, -1, true},
        {"a key twice", 40, -1, false},
        {"a check fails", -1, 30, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Row> v = rows(300);
        std::vector<OraHa> ha = cols(v);
        for (const char *t : {"a", "b"}) {
            db_exec(std::string("delete from ") + t);
            SQLOK(ora_exec_array((std::string("insert into ") + t + " (id, name, n) values (:1, :2:i, :3)").c_str(),
                                 ha.data(), 3, 300));
        }
        SQLOK(ora_commit());
        std::vector<Row> u = rows(120);
        for (Row &r : u) {
            r.id = r.id * 3 - 1;   /* ids up to 359: some touch none */
            r.n = r.n + 7;
        }
        if (c.dup_row >= 0) u[(size_t)c.dup_row].id = u[5].id;
        if (c.bad_row >= 0) u[(size_t)c.bad_row].n = -1;
        Row *r0 = u.data();
        std::vector<OraHa> up{ora_column(ora_str(r0->name, sizeof r0->name, &r0->name_ind), sizeof(Row)),
                              ora_column(ora_int(&r0->n), sizeof(Row)),
                              ora_column(ora_int(&r0->id), sizeof(Row))};
        int rc = ora_exec_array("update a set name = :1:i, n = :2 where id = :3", up.data(), 3, 120);
        int done = sqlca.sqlerrd[2];
        std::string batch = ora_test_last_batch();
        int rc_rows = 0, done_rows = 0;
        for (Row &r : u) {
            OraHv hv[] = {ora_str(r.name, sizeof r.name, &r.name_ind), ora_int(&r.n), ora_int(&r.id)};
            rc_rows = ora_exec("update b set name = :1:i, n = :2 where id = :3", hv, 3);
            if (rc_rows != 0 && rc_rows != 1403) break;
            rc_rows = 0;
            done_rows += (int)sqlca.sqlerrd[2];
        }
        EXPECT_EQ(rc, rc_rows);
        if (c.bad_row < 0) EXPECT_EQ(done, done_rows);
        else EXPECT_EQ(done, c.bad_row);
        if (c.one_statement) EXPECT_NE(batch.find("unnest"), std::string::npos) << batch;
        EXPECT_EQ(table("a"), table("b"));
        SQLOK(ora_rollback());
    }
}

/* The set form of a PREPAREd keyed UPDATE is parsed on the server once
 * for all its batches, and released with the name when it is PREPAREd
 * again. */
TEST_F(Arrays, SetFormKeptOnceAndReleasedWithItsName)
{
    std::vector<Row> v = rows(300);
    std::vector<OraHa> ha = cols(v);
    SQLOK(ora_exec_array("insert into a (id, name, n) values (:1, :2:i, :3)", ha.data(), 3, 300));
    SQLOK(ora_commit());
    Row *r0 = v.data();
    std::vector<OraHa> up{ora_column(ora_int(&r0->n), sizeof(Row)), ora_column(ora_int(&r0->id), sizeof(Row))};
    const char *count = "select count(*) from pg_prepared_statements";
    long kept = 0;
    for (int round = 0; round < 2; round++) {
        SQLOK(ora_prepare("upd", "update a set n = :1 where id = :2"));
        for (int i = 0; i < 3; i++) {
            SQLOK(ora_execute_array("upd", up.data(), 2, 300));
            EXPECT_EQ(sqlca.sqlerrd[2], 300);
            if (round == 0 && i == 0) kept = db_count(count);
            EXPECT_EQ(db_count(count), kept) << "round " << round << ", batch " << i;
        }
    }
    SQLOK(ora_commit());
    EXPECT_EQ(db_count("select count(*) from a where n = id - 1"), 300);
}

/* A value read by a subquery of another table goes in the one statement
 * too, and gives what the rows one by one give (NULL for no row); a
 * subquery that finds two rows fails as the row does. */
TEST_F(Arrays, KeyedUpdatesWithASubqueryLeaveWhatRowByRowLeaves)
{
    std::vector<Row> v = rows(200);
    std::vector<OraHa> ha = cols(v);
    for (const char *t : {"a", "b"})
        SQLOK(ora_exec_array((std::string("insert into ") + t + " (id, name, n) values (:1, :2:i, :3)").c_str(),
                             ha.data(), 3, 200));
    SQLOK(db_exec("create table c (id number(10), m number(10))"));
    SQLOK(db_exec("insert into c (id, m) select id, id * 2 from a where id <= 150"));
    SQLOK(ora_commit());
    std::vector<int32_t> src(200), ids(200);
    for (int i = 0; i < 200; i++) {
        src[(size_t)i] = 200 - i;   /* ids above 150 have no row in c */
        ids[(size_t)i] = i + 1;
    }
    std::vector<OraHa> up{ora_column(ora_int(src.data()), sizeof(int32_t)),
                          ora_column(ora_int(ids.data()), sizeof(int32_t))};
    SQLOK(ora_exec_array("update a set n = (select c.m from c where c.id = :1) where id = :2", up.data(), 2, 200));
    EXPECT_EQ(sqlca.sqlerrd[2], 200);
    EXPECT_NE(std::string(ora_test_last_batch()).find("unnest"), std::string::npos) << ora_test_last_batch();
    for (int i = 0; i < 200; i++) {
        OraHv hv[] = {ora_int(&src[(size_t)i]), ora_int(&ids[(size_t)i])};
        ASSERT_EQ(ora_exec("update b set n = (select c.m from c where c.id = :1) where id = :2", hv, 2), 0);
    }
    EXPECT_EQ(table("a"), table("b"));
    SQLOK(db_exec("insert into c (id, m) values (3, 0)"));
    EXPECT_EQ(ora_exec_array("update a set n = (select c.m from c where c.id = :1) where id = :2", up.data(), 2, 200),
              -1427);
    EXPECT_EQ(sqlca.sqlerrd[2], 197) << "the rows before the one that finds two";
    SQLOK(ora_rollback());
}

/* Rows committed one by one, many to a round trip: a failing row leaves
 * the rows before it committed, itself rolled back and nothing after it
 * run; an injected fault stops at its row the same way. */
TEST_F(Arrays, RowsCommittedEachStopAtTheFirstFailure)
{
    std::vector<Row> v = rows(600);
    std::vector<OraHa> ha = cols(v);
    SQLOK(ora_exec_array("insert into a (id, name, n) values (:1, :2:i, :3)", ha.data(), 3, 600));
    SQLOK(ora_commit());
    const char *upd = "update a set n = n + :1 where id = :2";
    std::vector<int32_t> delta(600, 1000), ids(600);
    for (int i = 0; i < 600; i++) ids[(size_t)i] = i + 1;
    ids[7] = 99999;   /* touches none: no failure */
    delta[400] = -100000;   /* fails the check */
    std::vector<OraHa> up{ora_column(ora_int(delta.data()), sizeof(int32_t)),
                          ora_column(ora_int(ids.data()), sizeof(int32_t))};
    EXPECT_EQ(ora_exec_array_committed(upd, up.data(), 2, 600, 0), -2290);
    EXPECT_EQ(sqlca.sqlerrd[2], 400);
    SQLOK(ora_rollback());
    EXPECT_EQ(db_count("select count(*) from a where n >= 1000"), 399) << "committed, each";
    EXPECT_EQ(db_count("select n from a where id = 401"), 400);

    delta[400] = 1;
    ora_trace_start();
    ora_fault_inject("update a set n", 50, -1);
    EXPECT_EQ(ora_exec_array_committed(upd, up.data(), 2, 600, 0), -1);
    ora_trace_stop();
    EXPECT_EQ(sqlca.sqlerrd[2], 49);
    EXPECT_EQ(ora_trace_count(), 99) << "the statement and a commit per row";
    ora_fault_clear();
    EXPECT_EQ(db_count("select count(*) from a where n >= 2000"), 48);

    /* with none_fails, the row touching none fails with 1403 and ends it */
    EXPECT_EQ(ora_exec_array_committed(upd, up.data(), 2, 600, 1), 1403);
    EXPECT_EQ(sqlca.sqlerrd[2], 7);
    SQLOK(ora_rollback());
    EXPECT_EQ(db_count("select count(*) from a where n >= 3000"), 7);
    EXPECT_EQ(db_count("select count(*) from a where id > 8 and n >= 3000"), 0) << "nothing after it ran";
    /* every row touching one: all of them, over several round trips of the
     * form kept for none_fails, beside the plain form of the same text */
    ids[7] = 8;
    long sum = db_count("select sum(n) from a");
    SQLOK(ora_exec_array_committed(upd, up.data(), 2, 600, 1));
    EXPECT_EQ(sqlca.sqlerrd[2], 600);
    SQLOK(ora_exec_array_committed(upd, up.data(), 2, 600, 0));
    EXPECT_EQ(sqlca.sqlerrd[2], 600);
    EXPECT_EQ(db_count("select sum(n) from a"), sum + 599L * 2000 + 2) << "delta[400] is 1";

    SQLOK(db_exec("insert into a (id, n) values (100000, 1)"));
    EXPECT_EQ(ora_exec_array_committed(upd, up.data(), 2, 600, 0), -3001) << "inside a transaction";
    SQLOK(ora_rollback());
}

TEST_F(Arrays, StartedArraysGiveTheirOutcomeAtTheWait)
{
    std::vector<Row> v = rows(3000), w = rows(40);
    std::vector<OraHa> ha = cols(v), hw = cols(w);
    SQLOK(ora_prepare("ins", "insert into a (id, name, n) values (:1, :2:i, :3)"));
    SQLOK(ora_execute_array_start("ins", ha.data(), 3, 3000));
    SQLOK(ora_array_wait());
    EXPECT_EQ(sqlca.sqlerrd[2], 3000);
    /* a duplicate at row 10: the outcome waits for the wait, also across
     * another statement, which first reads it */
    for (Row &r : w) r.id += 5000;
    w[10].id = 7;
    SQLOK(ora_execute_array_start("ins", hw.data(), 3, 40));
    EXPECT_EQ(db_count("select count(*) from a"), 3010) << "the rows before the failing one";
    EXPECT_EQ(ora_array_wait(), -1);
    EXPECT_EQ(sqlca.sqlerrd[2], 10);
    SQLOK(ora_commit());
    EXPECT_EQ(db_count("select count(*) from a"), 3010);
    /* a statement that is not a COPY runs at once; its outcome waits too */
    std::vector<int32_t> ids{1, 2};
    SQLOK(ora_exec_array_start("update a set n = 0 where id = :1",
                               std::vector<OraHa>{ora_column(ora_int(ids.data()), sizeof(int32_t))}.data(), 1, 2));
    SQLOK(ora_array_wait());
    EXPECT_EQ(sqlca.sqlerrd[2], 2);
    SQLOK(ora_rollback());
}

TEST_F(Arrays, TemporaryLobsBoundAtInsert)
{
    SQLOK(db_exec("create table l (id number(10), c clob, b blob)"));
    const int n = 4;
    OraLob *c[n], *b[n];
    int32_t ids[n];
    const std::string big(300000, 'x');
    for (int i = 0; i < n; i++) {
        c[i] = ora_lob_allocate();
        b[i] = ora_lob_allocate();
        ids[i] = i;
        SQLOK(ora_lob_create_temporary(c[i], ORA_HV_CLOB));
        SQLOK(ora_lob_create_temporary(b[i], ORA_HV_BLOB));
    }
    /* row 0 empty; row 1 written in two pieces with a gap; row 2 large; row 3
     * has a binary with zero bytes */
    SQLOK(ora_lob_write(c[1], 1, "hello world", 11));
    SQLOK(ora_lob_write(c[1], 7, "there", 5));
    SQLOK(ora_lob_write(c[1], 15, "!", 1));
    SQLOK(ora_lob_write(c[2], 1, big.data(), (uint32_t)big.size()));
    SQLOK(ora_lob_write(b[3], 1, "\0\1\0", 3));
    EXPECT_EQ(ora_lob_write(c[3], 1, "a\0b", 3), -911) << "a CLOB holds no NUL";
    uint32_t len = 0;
    SQLOK(ora_lob_length(c[1], &len));
    EXPECT_EQ(len, 15u);
    std::vector<OraHa> ha{ora_column(ora_int(ids), sizeof(int32_t)), ora_lob_column(ORA_HV_CLOB, c),
                          ora_lob_column(ORA_HV_BLOB, b)};
    SQLOK(ora_exec_array("insert into l (id, c, b) values (:1, :2, :3)", ha.data(), 3, n));
    /* the same through the pipeline form (an expression in VALUES) */
    SQLOK(ora_exec_array("insert into l (id, c, b) values (:1 + 10, :2, :3)", ha.data(), 3, n));
    SQLOK(ora_commit());
    for (int off : {0, 10}) {
        SCOPED_TRACE(off);
        std::string w = " where id = " + std::to_string(off);
        EXPECT_EQ(db_query("select coalesce(c, '<null>') || '/' || coalesce(encode(b, 'hex'), '<null>') from l" + w), "/");
        w = " where id = " + std::to_string(off + 1);
        EXPECT_EQ(db_query("select c from l" + w), "hello there   !");
        w = " where id = " + std::to_string(off + 2);
        EXPECT_EQ(db_count("select length(c) from l" + w), 300000);
        w = " where id = " + std::to_string(off + 3);
        EXPECT_EQ(db_query("select encode(b, 'hex') from l" + w), "000100");
    }
    /* creating it again empties it */
    SQLOK(ora_lob_create_temporary(c[1], ORA_HV_CLOB));
    SQLOK(ora_lob_length(c[1], &len));
    EXPECT_EQ(len, 0u);
    for (int i = 0; i < n; i++) {
        ora_lob_free(c[i]);
        ora_lob_free(b[i]);
    }
}

/* A started array binds its rows while they are sent: a row that does not
 * bind (a locator never created) still fails alone, after the rows before
 * it; locators keyed on a row, whose values need a statement, are bound
 * before the COPY opens. */
TEST_F(Arrays, StartedArraysBindWhileSending)
{
    SQLOK(db_exec("create table l (id number(10), c clob)"));
    const int n = 3000, bad = 2100;
    std::vector<OraLob *> c((size_t)n);
    std::vector<int32_t> ids((size_t)n);
    for (int i = 0; i < n; i++) {
        c[(size_t)i] = ora_lob_allocate();
        ids[(size_t)i] = i;
        if (i == bad) continue;
        SQLOK(ora_lob_create_temporary(c[(size_t)i], ORA_HV_CLOB));
        std::string v = "v" + std::to_string(i) + std::string(400, 'x');
        SQLOK(ora_lob_write(c[(size_t)i], 1, v.data(), (uint32_t)v.size()));
    }
    std::vector<OraHa> ha{ora_column(ora_int(ids.data()), sizeof(int32_t)), ora_lob_column(ORA_HV_CLOB, c.data())};
    SQLOK(ora_exec_array_start("insert into l (id, c) values (:1, :2)", ha.data(), 2, n));
    EXPECT_EQ(ora_array_wait(), -22275);
    EXPECT_EQ(sqlca.sqlerrd[2], bad);
    EXPECT_EQ(db_count("select count(*) from l"), bad);
    EXPECT_EQ(db_count("select count(*) from l where c = 'v' || id || repeat('x', 400)"), bad);
    SQLOK(ora_commit());

    /* locators keyed on rows of l, inserted again as ids + 10000 */
    const int k = 5;
    std::vector<OraLob *> keyed((size_t)k);
    std::vector<int32_t> again((size_t)k);
    for (int i = 0; i < k; i++) {
        keyed[(size_t)i] = ora_lob_allocate();
        int32_t id = i * 100, got = 0;
        OraHv hv[] = {ora_clob(keyed[(size_t)i]), ora_int(&got), ora_int(&id)};
        SQLOK(ora_exec("select c, id into :c, :i from l where id = :1", hv, 3));
        again[(size_t)i] = id + 10000;
    }
    std::vector<OraHa> hk{ora_column(ora_int(again.data()), sizeof(int32_t)),
                          ora_lob_column(ORA_HV_CLOB, keyed.data())};
    SQLOK(ora_exec_array_start("insert into l (id, c) values (:1, :2)", hk.data(), 2, k));
    SQLOK(ora_array_wait());
    EXPECT_EQ(sqlca.sqlerrd[2], k);
    SQLOK(ora_commit());
    EXPECT_EQ(db_count("select count(*) from l a join l b on b.id = a.id + 10000 and b.c = a.c"), k);
    for (OraLob *l : c) ora_lob_free(l);
    for (OraLob *l : keyed) ora_lob_free(l);
}

TEST_F(Arrays, OneViewOfASequence)
{
    SQLOK(db_exec("create sequence s start with 1 increment by 1 cache 20"));
    auto next = [] {
        int32_t v = 0;
        OraHv hv[] = {ora_int(&v)};
        EXPECT_EQ(ora_exec("select S.nextval into :v from dual", hv, 1), 0);
        return v;
    };
    /* after 100 draws the runtime draws ahead */
    int32_t last = 0;
    for (int i = 0; i < 101; i++) last = next();
    EXPECT_EQ(last, 101);
    /* a move through a cursor's NEXTVAL is seen by the next draw */
    SQLOK(ora_prepare("nv", "SELECT S.NEXTVAL from DUAL"));
    SQLOK(ora_declare("nvc", "nv"));
    int32_t moved = 0;
    for (int i = 0; i < 50; i++) {
        OraHv hv[] = {ora_int(&moved)};
        SQLOK(ora_open("nvc", nullptr, 0));
        SQLOK(ora_fetch("nvc", hv, 1));
        SQLOK(ora_close("nvc"));
    }
    EXPECT_GT(moved, last);
    EXPECT_GT(next(), moved) << "never a value below a move";
    /* a NEXTVAL inside another statement is another way of drawing too */
    SQLOK(db_exec("create table q (v number(10))"));
    SQLOK(db_exec("insert into q (v) values (s.nextval)"));
    int32_t in_insert = (int32_t)db_count("select v from q");
    EXPECT_GT(next(), in_insert);

    /* the array form: consecutive values after the last, in one round trip */
    int32_t vals[30];
    SQLOK(ora_exec_array("select S.nextval into :v from dual",
                         std::vector<OraHa>{ora_column(ora_int(vals), sizeof(int32_t))}.data(), 1, 30));
    EXPECT_EQ(sqlca.sqlerrd[2], 30);
    for (int i = 1; i < 30; i++) EXPECT_EQ(vals[i], vals[i - 1] + 1);
    EXPECT_NE(std::string(ora_test_last_batch()).find("FROM generate_series(1, $2::int)"), std::string::npos)
        << "one round trip: " << ora_test_last_batch();
    /* the 20 unused ones go back: the next draw continues after the 10th */
    SQLOK(ora_seq_put_back("S", vals + 10, 20));
    EXPECT_EQ(next(), vals[10]);
    /* values that are no longer the last drawn stay drawn */
    SQLOK(ora_exec_array("select S.nextval into :v from dual",
                         std::vector<OraHa>{ora_column(ora_int(vals), sizeof(int32_t))}.data(), 1, 5));
    int32_t after = next();
    SQLOK(ora_seq_put_back("S", vals, 5));
    EXPECT_GT(next(), after);
}

/* The array form of the draw while a started array has the connection:
 * the values come at once (the array's outcome still waits for the wait)
 * and go back as any others; a sequence that does not count by 1 gives
 * its values in the order drawn. */
TEST_F(Arrays, DrawsWhileAStartedArrayIsOnItsWay)
{
    SQLOK(db_exec("create sequence s2 start with 1 increment by 1"));
    SQLOK(db_exec("create sequence s3 start with 100 increment by -3 minvalue 1 maxvalue 100"));
    auto draw = [](const char *text, int32_t *vals, int n) {
        return ora_exec_array(text, std::vector<OraHa>{ora_column(ora_int(vals), sizeof(int32_t))}.data(), 1, n);
    };
    std::vector<Row> v = rows(3000);
    v[2000].id = 9;
    std::vector<OraHa> ha = cols(v);
    SQLOK(ora_prepare("ins", "insert into a (id, name, n) values (:1, :2:i, :3)"));
    SQLOK(ora_execute_array_start("ins", ha.data(), 3, 3000));
    int32_t vals[50], down[5];
    SQLOK(draw("select S2.nextval into :v from dual", vals, 50));
    EXPECT_EQ(sqlca.sqlerrd[2], 50);
    for (int i = 0; i < 50; i++) EXPECT_EQ(vals[i], i + 1);
    SQLOK(draw("select S3.nextval into :v from dual", down, 5));
    for (int i = 0; i < 5; i++) EXPECT_EQ(down[i], 100 - 3 * i);
    EXPECT_EQ(ora_array_wait(), -1);
    EXPECT_EQ(sqlca.sqlerrd[2], 2000);
    EXPECT_EQ(db_count("select count(*) from a"), 2000);
    SQLOK(ora_seq_put_back("S2", vals + 20, 30));
    int32_t next = 0;
    SQLOK(draw("select S2.nextval into :v from dual", &next, 1));
    EXPECT_EQ(next, 21) << "the values put back are drawn again";
    SQLOK(ora_rollback());
}

} // namespace
