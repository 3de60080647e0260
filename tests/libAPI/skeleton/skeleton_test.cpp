// The staged installation home carries the installation's version files.
#include <gtest/gtest.h>
#include "testsupport.h"

TEST(Home, VersionFiles)
{
    std::string h = vogtest::home_dir();
    EXPECT_EQ(vogtest::slurp(h + "/etc/release"), "6.2\n");
    EXPECT_EQ(vogtest::slurp(h + "/etc/dbschema.ver"), "0114\n");
    EXPECT_EQ(vogtest::slurp(h + "/etc/vog_nls_lang"), ".WE8MSWIN1252\n");
}
