/*
 * home_test.cpp - the start-up warning of vogdb_update_ora and
 * vogdb_load_ora about the installation home: a missing home, or a missing
 * file of it that the programs read, is named in one warning before
 * anything else; the programs then go on as before (the same exit status,
 * the defaults standing in), and a complete home gives no warning.
 */
#include <unistd.h>

#include "updtest.h"

using namespace updtest;

namespace {

size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

} // namespace

TEST(InstallationHome, MissingHomeOrFileIsNamed)
{
    NEED_SANDBOX();
    const std::string nls = vogtest::slurp(vogtest::home_dir() + "/etc/vog_nls_lang");
    vogtest::TempDir empty, no_release, no_nls;
    no_release.write("etc/dbschema.ver", "0114\n");
    no_release.write("etc/vog_nls_lang", nls);
    no_nls.write("etc/dbschema.ver", "0114\n");
    no_nls.write("etc/release", "6.2\n");
    const std::string gone = empty.path() + "/gone";
    const std::string prefix = "WARNING:  The installation home '";

    struct Case {
        std::string env;      /* the child's VOG_HOME entry ("VOG_HOME" alone: unset) */
        std::string warning;  /* "" for none */
        int update_status;    /* of the upgrade of a repository of schema 0114 */
    } cases[] = {
        {"VOG_HOME=" + gone,
         prefix + gone + "' does not exist (from VOG_HOME): etc/dbschema.ver is not read and the "
                         "installation's schema version is the default 5.0.1.\n",
         1},
        {"VOG_HOME",
         prefix + "/usr/local/vog' does not exist (VOG_HOME is not set): etc/dbschema.ver is "
                  "not read and the installation's schema version is the default 5.0.1.\n",
         1},
        {"VOG_HOME=" + empty.path(),
         prefix + empty.path() + "' (from VOG_HOME) has no etc/dbschema.ver: the installation's "
                                 "schema version is the default 5.0.1.\n",
         1},
        {"VOG_HOME=" + no_release.path(),
         prefix + no_release.path() + "' (from VOG_HOME) has no etc/release: the installation's "
                                      "release is the default 5.0.1.\n",
         0},
        {"VOG_HOME=" + no_nls.path(),
         prefix + no_nls.path() + "' (from VOG_HOME) has no etc/vog_nls_lang: the client "
                                  "character set is the default .WE8MSWIN1252.\n",
         0},
        {"VOG_HOME=" + vogtest::home_dir(), "", 0},
    };
    const std::string dump42 = vogtest::slurp(vogtest::source_dir() + "/examples/demo-4.2.dump");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env);
        if (c.env == "VOG_HOME" && access("/usr/local/vog", F_OK) == 0)
            continue;  /* an installation at the default home */
        Repo updated("homeu", true), loaded("homel", true);
        RunResult u = update({updated.name()}, {c.env});
        EXPECT_EQ(u.status, c.update_status) << u.out << u.err;
        RunResult l = load(loaded.name(), dump42, {c.env});
        EXPECT_EQ(l.status, 0) << l.err;
        for (const RunResult *r : {&u, &l}) {
            if (c.warning.empty()) {
                EXPECT_EQ(occurrences(r->err, prefix), 0u) << r->err;
            } else {
                /* first on standard error, once */
                EXPECT_EQ(r->err.compare(0, c.warning.size(), c.warning), 0) << r->err;
                EXPECT_EQ(occurrences(r->err, prefix), 1u) << r->err;
            }
        }
        /* without a schema number the release 4.2 dump is left as loaded */
        EXPECT_EQ(contains(l.err, "dbversion: 6.2  dump file version: 4.2.\n"), c.update_status != 0)
            << l.err;
        EXPECT_EQ(loaded.control(3), c.update_status != 0 ? "4.2" : "0114");
    }
}
