/*
 * ora_errors.cpp - the Oracle error texts of the client runtime and the
 * communication area they are reported in.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "ora_int.h"

struct sqlca_t sqlca;

namespace ora {
namespace {

struct Msg {
    int code;
    const char *with;     /* text with the object named (%s) */
    const char *without;  /* text when no object is known */
};

const Msg msgs[] = {
    {1403, nullptr, "no data found"},
    {-1, "unique constraint (%s) violated", "unique constraint violated"},
    {-54, nullptr, "resource busy and acquire with NOWAIT specified or timeout expired"},
    {-60, nullptr, "deadlock detected while waiting for resource"},
    {-900, nullptr, "invalid SQL statement"},
    {-903, nullptr, "invalid table name"},
    {-904, "%s: invalid identifier", "invalid identifier"},
    {-907, nullptr, "missing right parenthesis"},
    {-911, nullptr, "invalid character"},
    {-922, nullptr, "missing or invalid option"},
    {-988, nullptr, "missing or invalid password(s)"},
    {-925, nullptr, "missing INTO keyword"},
    {-942, nullptr, "table or view does not exist"},
    {-946, nullptr, "missing TO keyword"},
    {-953, nullptr, "missing or invalid index name"},
    {-955, nullptr, "name is already used by an existing object"},
    {-1001, nullptr, "invalid cursor"},
    {-1002, nullptr, "fetch out of sequence"},
    {-1003, nullptr, "no statement parsed"},
    {-1007, nullptr, "variable not in select list"},
    {-1008, nullptr, "not all variables bound"},
    {-1012, nullptr, "not logged on"},
    {-1013, nullptr, "user requested cancel of current operation"},
    {-1017, nullptr, "invalid username/password; logon denied"},
    {-1031, nullptr, "insufficient privileges"},
    {-1400, "cannot insert NULL into (%s)", "cannot insert NULL"},
    {-1405, nullptr, "fetched column value is NULL"},
    {-1406, nullptr, "fetched column value was truncated"},
    {-1407, "cannot update (%s) to NULL", "cannot update to NULL"},
    {-1418, nullptr, "specified index does not exist"},
    {-1422, nullptr, "exact fetch returns more than requested number of rows"},
    {-1427, nullptr, "single-row subquery returns more than one row"},
    {-1435, nullptr, "user does not exist"},
    {-1438, nullptr, "value larger than specified precision allowed for this column"},
    {-1453, nullptr, "SET TRANSACTION must be first statement of transaction"},
    {-1455, nullptr, "converting column overflows integer datatype"},
    {-1476, nullptr, "divisor is equal to zero"},
    {-1722, nullptr, "invalid number"},
    {-1740, nullptr, "missing double quote in identifier"},
    {-1756, nullptr, "quoted string not properly terminated"},
    {-1861, nullptr, "literal does not match format string"},
    {-1917, "user or role '%s' does not exist", "user or role does not exist"},
    {-1918, "user '%s' does not exist", "user does not exist"},
    {-1920, "user name '%s' conflicts with another user or role name",
            "user name conflicts with another user or role name"},
    {-2091, nullptr, "transaction rolled back"},
    {-2289, nullptr, "sequence does not exist"},
    {-2290, "check constraint (%s) violated", "check constraint violated"},
    {-2291, "integrity constraint (%s) violated - parent key not found",
            "integrity constraint violated - parent key not found"},
    {-2292, "integrity constraint (%s) violated - child record found",
            "integrity constraint violated - child record found"},
    {-3001, nullptr, "unimplemented feature"},
    {-3113, nullptr, "end-of-file on communication channel"},
    {-3114, nullptr, "not connected to ORACLE"},
    {-4043, "object %s does not exist", "object does not exist"},
    {-8103, nullptr, "object no longer exists"},
    {-8177, nullptr, "can't serialize access for this transaction"},
    {-12154, nullptr, "TNS:could not resolve the connect identifier specified"},
    {-12541, nullptr, "TNS:no listener"},
    {-12704, nullptr, "character set mismatch"},
    {-12705, nullptr, "Cannot access NLS data files or invalid environment specified"},
    {-12899, nullptr, "value too large for column"},
    {-22275, nullptr, "invalid LOB locator specified"},
    {-29275, nullptr, "partial multibyte character"},
};

} // namespace

std::string error_text(int code, const std::string &arg)
{
    char head[32];
    std::snprintf(head, sizeof head, "ORA-%05d: ", code < 0 ? -code : code);
    for (const Msg &m : msgs) {
        if (m.code != code) continue;
        if (m.with && !arg.empty()) {
            char buf[512];
            std::snprintf(buf, sizeof buf, m.with, arg.c_str());
            return head + std::string(buf);
        }
        return head + std::string(m.without);
    }
    if (!arg.empty()) return head + arg;
    return head + std::string("error during the execution of a statement");
}

int set_sqlca_text(int code, const std::string &text)
{
    sqlca.sqlcode = code;
    std::memset(sqlca.sqlerrd, 0, sizeof sqlca.sqlerrd);
    if (code == 0) {
        sqlca.sqlerrm.sqlerrml = 0;
        sqlca.sqlerrm.sqlerrmc[0] = 0;
        return 0;
    }
    size_t n = text.size();
    if (n > 70) n = 70;
    std::memcpy(sqlca.sqlerrm.sqlerrmc, text.data(), n);
    sqlca.sqlerrm.sqlerrmc[n] = 0;
    sqlca.sqlerrm.sqlerrml = (unsigned short)n;
    return code;
}

int set_sqlca(int code, const std::string &arg)
{
    if (code == 0) return set_sqlca_text(0, "");
    return set_sqlca_text(code, error_text(code, arg));
}

} // namespace ora
