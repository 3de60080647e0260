/*
 * ora_hooks.cpp - the test hooks: statement trace, fault injection, the last
 * round trip's texts and the parse count.  In the programs' build only
 * note() remains, and it does nothing.
 */
#include <cctype>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "ora_int.h"

namespace ora {

#ifdef VOG_TEST_HOOKS
std::string last_batch;
int parse_count = 0;

namespace {

bool trace_on = false;
std::vector<std::string> trace_log;
struct Fault { std::string pattern; int nth; int code; int seen; };
std::vector<Fault> faults;

bool contains_nocase(const std::string &hay, const std::string &needle)
{
    if (needle.empty()) return true;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
        size_t j = 0;
        while (j < needle.size() &&
               std::tolower((unsigned char)hay[i + j]) == std::tolower((unsigned char)needle[j])) j++;
        if (j == needle.size()) return true;
    }
    return false;
}

} // namespace
#endif

/* Records a statement and tells whether a fault was injected for it (the
 * code, else 0).  A PREPARE entry is hit only by a pattern that begins with
 * "PREPARE ". */
int note(const std::string &text)
{
#ifdef VOG_TEST_HOOKS
    std::string entry = hide_password(text);
    if (trace_on) trace_log.push_back(entry);
    bool prep = entry.compare(0, 8, "PREPARE ") == 0;
    for (size_t i = 0; i < faults.size(); i++) {
        Fault &f = faults[i];
        bool fprep = f.pattern.compare(0, 8, "PREPARE ") == 0 || f.pattern.compare(0, 8, "prepare ") == 0;
        if (prep != fprep) continue;
        if (!contains_nocase(entry, f.pattern)) continue;
        f.seen++;
        if (f.nth == 0 || f.seen == f.nth) {
            int code = f.code;
            if (f.nth != 0) faults.erase(faults.begin() + (long)i);
            return code;
        }
    }
#else
    (void)text;
#endif
    return 0;
}

int injected(int code)
{
    return set_sqlca_text(code, error_text(code));
}

} // namespace ora

using namespace ora;

#ifdef VOG_TEST_HOOKS
void ora_trace_start(void) { trace_on = true; }
void ora_trace_stop(void) { trace_on = false; }
int ora_trace_count(void) { return (int)trace_log.size(); }
const char *ora_trace_get(int i)
{
    if (i < 0 || (size_t)i >= trace_log.size()) return nullptr;
    return trace_log[(size_t)i].c_str();
}
void ora_trace_clear(void) { trace_log.clear(); }
void ora_fault_inject(const char *pattern, int nth, int code)
{
    faults.push_back(Fault{pattern ? pattern : "", nth, code, 0});
}
void ora_fault_clear(void) { faults.clear(); }
const char *ora_test_last_batch(void) { return last_batch.c_str(); }
int ora_test_parse_count(void) { return parse_count; }
int ora_test_raw(const char *sql)
{
    if (!conn) return set_sqlca(-1012);
    Results res;
    if (!run_ops({text_op(sql ? sql : "")}, res)) return sqlca.sqlcode;
    in_tx = PQtransactionStatus(conn) != PQTRANS_IDLE;
    if (failed(res.r[0])) return report(res.r[0], nullptr);
    return set_sqlca(0);
}
#endif
