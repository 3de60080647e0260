/*
 * repo_fixture.h - a fresh repository schema per test for the catalogue,
 * manager, acceleration-key and LOB tests: one connection per test program,
 * a schema named after the process and a counter, made current, and
 * dropped again at the end.  Helpers run plain statements and read single
 * values through the client runtime, and collect the statement trace.
 */
#ifndef H5_REPO_FIXTURE_H
#define H5_REPO_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Env.h"
#include "db_index.h"
#include "db_table.h"
#include "dbi_acckeys.h"
#include "dbtest.h"
#include "dbu_util.h"
#include "oraclient.h"
#include "testsupport.h"

namespace h5 {

/* Runs one statement and commits; the status. */
inline int exec(const std::string &text)
{
    int rc = ora_exec_immediate(text.c_str());
    if (rc >= 0)
        ora_commit();
    else
        ora_rollback();
    return rc;
}

/* One integer of a query "select ... into :b0 from ..."; -1 when NULL or on error. */
inline long value(const std::string &query)
{
    int32_t v = 0;
    short ind = 0;
    OraHv hv[1] = {ora_int(&v, &ind)};
    int rc = ora_exec(query.c_str(), hv, 1);
    if (rc != 0 || ind < 0)
        return -1;
    return v;
}

/* One text of such a query; "<null>" when NULL, "<error N>" on error. */
inline std::string text(const std::string &query)
{
    static char buf[1 << 16];
    short ind = 0;
    OraHv hv[1] = {ora_str(buf, sizeof buf, &ind)};
    int rc = ora_exec(query.c_str(), hv, 1);
    if (rc == 1403)
        return "<none>";
    if (rc != 0)
        return "<error " + std::to_string(rc) + ">";
    if (ind < 0)
        return "<null>";
    return buf;
}

/* What a call wrote to standard output and standard error, with its result
 * (captured only during the call, so that test failures stay visible). */
struct Output {
    long rc;
    std::string out, err;
};
template <class F> Output captured(F f)
{
    vogtest::Capture o(1), e(2);
    long rc = (long)f();
    Output r{rc, "", ""};
    r.out = o.text();
    r.err = e.text();
    return r;
}

/* Env_Unset keeps the unset entry allocated (older results may point into
 * it); keep it reachable so that the leak check does not count it. */
inline void env_unset(const char *name)
{
    static auto *kept = new std::vector<const char *>;   /* never destroyed */
    if (const char *entry = Env_GetTraditional(name))
        kept->push_back(entry);
    Env_Unset(name);
}

/* The statements issued while it lives. */
class Trace {
public:
    Trace() { ora_trace_clear(); ora_trace_start(); }
    ~Trace() { ora_trace_stop(); }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (int i = 0; i < ora_trace_count(); i++)
            out.push_back(ora_trace_get(i));
        return out;
    }
    bool has(const std::string &t)
    {
        for (const auto &s : texts())
            if (s == t)
                return true;
        return false;
    }
    int count_prefix(const std::string &p)
    {
        int n = 0;
        for (const auto &s : texts())
            n += s.compare(0, p.size(), p) == 0;
        return n;
    }
};

/* A fresh schema made current, with the catalogue tables (with their
 * sequences) when tables is true, and only the three identifier indexes
 * when ids is true.  VOG_DBNAME names it. */
class Repo {
public:
    explicit Repo(bool tables = true, bool ids = false)
    {
        EXPECT_TRUE(vogtest::db_configured()) << vogtest::no_sandbox;
        ora_fault_clear();
        ora_trace_stop();
        schema_ = new vogtest::DbSchema("h5");
        EXPECT_TRUE(schema_->ok()) << sqlca.sqlerrm.sqlerrmc;
        Env_Set("VOG_DBNAME", schema_->name().c_str());
        Dbu_reset_acc_attrs_cache();
        if (tables) {
            for (const int *id = Dbtbl_identify_all(); *id; id++) {
                EXPECT_EQ(Dbtbl_create(*id), 1) << Dbtbl_name(*id);
            }
        }
        if (ids) {
            for (int id : {DBINX_ATTRIB_ID, DBINX_BSITE_ID, DBINX_CV_ID}) {
                EXPECT_EQ(Dbinx_create(id), 1);
            }
        }
    }
    ~Repo()
    {
        ora_fault_clear();
        Dbu_set_verbosity(0);
        Dbu_reset_acc_attrs_cache();
        if (Dbu_intransac())
            Dbu_cancel(1);
        delete schema_;
    }
    const std::string &schema() const { return schema_->name(); }
private:
    vogtest::DbSchema *schema_ = nullptr;
};

} // namespace h5

#endif
