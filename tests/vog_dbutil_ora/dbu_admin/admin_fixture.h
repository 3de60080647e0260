/*
 * admin_fixture.h - what the administrator login tests share: the
 * fixture's schema made an empty repository, messages captured as
 * "<type>:<text>", the statement trace on, the connection closed at the end.
 */
#ifndef ADMIN_FIXTURE_H
#define ADMIN_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbtest.h"
#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "testsupport.h"

namespace admintest {

inline std::string messages;

inline void capture(const char *text, int type)
{
    messages += std::to_string(type) + ":" + text;
}

/* The captured messages above debug level. */
inline std::string shown()
{
    std::string r;
    size_t p = 0;
    while (p < messages.size()) {
        size_t e = messages.find('\n', p);
        e = e == std::string::npos ? messages.size() : e + 1;
        if (messages.compare(p, 2, "0:") != 0) r += messages.substr(p, e - p);
        p = e;
    }
    return r;
}

inline std::vector<std::string> trace()
{
    std::vector<std::string> t;
    for (int i = 0; i < ora_trace_count(); i++) t.push_back(ora_trace_get(i));
    return t;
}

class AdminFixture : public vogtest::DbTest {
protected:
    void SetUp() override
    {
        vogtest::DbTest::SetUp();
        if (HasFatalFailure()) return;
        auto r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_mkrepo", schema().dbname(), "--replace"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Message_register_out(capture);
        messages.clear();
        ora_trace_start();
    }
    void TearDown() override
    {
        ora_trace_stop();
        if (Dbu_is_open()) Dbu_close();
        vogtest::DbTest::TearDown();
    }
};

} // namespace admintest

#endif
