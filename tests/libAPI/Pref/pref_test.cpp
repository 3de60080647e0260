// Preference sets and preference files: the reader's line forms, the write
// flags of the set modes, the writer, and writes that fail.
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../forkcheck.h"
#include "Pref.h"
#include "testsupport.h"

namespace {

/* Sets live for the life of the process (there is no operation that
 * destroys one): kept reachable here for the leak check. */
std::vector<Pref_t *> *sets = new std::vector<Pref_t *>;

Pref_t *fresh()
{
    Pref_t *p = nullptr;
    EXPECT_EQ(Pref_Create(&p, static_cast<const char *>(nullptr)), 1);
    sets->push_back(p);
    return p;
}

/* Reads text as a file with the given default section and mode. */
Pref_t *read_text(const std::string &text, const char *section, int mode, Pref_t *p = nullptr)
{
    vogtest::TempDir t;
    std::string path = t.write("in.ini", text);
    if (p == nullptr)
        p = fresh();
    EXPECT_EQ(Pref_List_Read(p, path.c_str(), section, mode), 1);
    return p;
}

std::string written(Pref_t *p)
{
    vogtest::TempDir t;
    std::string path = t.path() + "/out.ini";
    EXPECT_EQ(Pref_List_Write(p, path.c_str()), 1);
    return vogtest::slurp(path);
}

} // namespace

TEST(PrefFile, LineFormsOfTheReader)
{
    Pref_t *p = read_text("; before any section\n"
                          "orphan = 1\n"
                          "[Options]\n"
                          "Database = /x/db\n"
                          " continued\n"
                          "\t\n"
                          "a : b = c\n"
                          "no separator here\n"
                          "; a comment\n"
                          "[]\n"
                          "[   ]\n"
                          "after = brackets\n"
                          "[ Two Words ]\n"
                          "x=1\n"
                          "[two words]\n"
                          "y = 2\n",
                          nullptr, 1);
    EXPECT_STREQ(Pref_Member_Get(p, "options", "database"), "/x/db continued");
    EXPECT_STREQ(Pref_Member_Get(p, "Options", "a"), "b = c");
    EXPECT_STREQ(Pref_Member_Get(p, "Options", "after"), "brackets");
    EXPECT_EQ(Pref_Member_IsThere(p, "Options", "orphan"), 0);
    EXPECT_EQ(Pref_Member_Count(p, "Options"), 4);   // the comment counts
    EXPECT_STREQ(Pref_Member_GetOffsetName(p, "Options", 2), "#Comment");
    EXPECT_STREQ(Pref_Member_GetOffsetValue(p, "Options", 2), "; a comment");
    EXPECT_EQ(Pref_Member_GetOffsetName(p, "Options", 4), nullptr);
    EXPECT_STREQ(Pref_Member_GetOffset(p, "Two Words", 1), "y=2");
    EXPECT_EQ(Pref_Member_Count(p, "Missing"), 0);

    EXPECT_EQ(written(p), "[Options]\n"
                          "Database = /x/db continued\n"
                          "a = b = c\n"
                          "; a comment\n"
                          "after = brackets\n"
                          "\n"
                          "[Two Words]\n"
                          "x = 1\n"
                          "y = 2\n");
}

TEST(PrefFile, LongLinesAreReadInPiecesAndLongContinuationsDropped)
{
    std::string value(5000, 'v');
    std::string cont(4090, 'c');
    Pref_t *p = read_text("long = " + value + "\n"
                          "short = s\n"
                          " " + cont + "\n"
                          " tail\n",
                          "Options", 1);
    // The first 4096 characters are the entry; the rest is a line of its
    // own without a separator.
    EXPECT_EQ(std::string(Pref_Member_Get(p, "Options", "long")), std::string(4096 - 7, 'v'));
    EXPECT_STREQ(Pref_Member_Get(p, "Options", "short"), "s tail");
    vogtest::TempDir t;
    EXPECT_EQ(Pref_List_Read(p, (t.path() + "/missing.ini").c_str(), "Options", 1), 0);
}

TEST(PrefSet, ModesDecideTheWriteFlag)
{
    Pref_t *p = nullptr;
    ASSERT_EQ(Pref_Create(&p, "Options", "kept", "v", "Options", "changed", "v", "Options", "other", "o",
                          static_cast<const char *>(nullptr)),
              1);
    sets->push_back(p);
    EXPECT_EQ(Pref_Member_Set(p, "Options", "kept", "v", 2), 1);        // same value: stays 0
    EXPECT_EQ(Pref_Member_Set(p, "Options", "changed", "w", 2), 1);     // other value: 1
    EXPECT_EQ(Pref_Member_Set(p, "Options", "fresh2", "n", 2), 1);      // new: 0
    EXPECT_EQ(Pref_Member_Set(p, "Options", "fresh3", "n", 3), 1);      // new: 0
    EXPECT_EQ(Pref_Member_Set(p, "Options", "one", "1", 1), 1);
    EXPECT_EQ(Pref_Member_Set(p, "Options", "one", "1b", 3), 1);        // unchanged: still 1
    EXPECT_EQ(Pref_Member_Set(p, "Options", "changed", "w2", 1), 1);    // moves to the end
    EXPECT_EQ(Pref_Member_Set(p, "Empty", "name", nullptr, 1), 1);      // only the section
    EXPECT_EQ(Pref_Section_IsThere(p, "empty"), 1);
    EXPECT_EQ(written(p), "[Options]\none = 1b\nchanged = w2\n");

    Pref_t *q = fresh();
    ASSERT_EQ(Pref_Member_Set(q, "Options", "Database", "/q", 0), 1);
    EXPECT_EQ(Pref_List_Add(q, p), 1);
    EXPECT_STREQ(Pref_Member_Get(q, "Options", "one"), "1b");
    EXPECT_EQ(Pref_Member_IsThere(q, "Options", "kept"), 0);
    EXPECT_EQ(written(q), "[Options]\none = 1b\nchanged = w2\n");
}

TEST(PrefSet, DatabaseIsWrittenWithoutItsDbDirectory)
{
    struct Case {
        const char *section, *name, *value, *line;
    } cases[] = {
        {"Options", "database", "/vol/repo/db", "database = /vol/repo\n"},
        {"Options", "database", "db", "database = db\n"},
        {"Options", "database", "/vol/repo", "database = /vol/repo\n"},
        {"Options", "Database", "/vol/repo/db", "Database = /vol/repo/db\n"},
        {"options", "database", "/vol/repo/db", "database = /vol/repo/db\n"},
    };
    for (const Case &c : cases) {
        Pref_t *p = fresh();
        ASSERT_EQ(Pref_Member_Set(p, c.section, c.name, c.value, 1), 1);
        EXPECT_EQ(written(p), "[" + std::string(c.section) + "]\n" + c.line) << c.name << " " << c.value;
    }
}

TEST(PrefSet, TypedValues)
{
    Pref_t *p = fresh();
    ASSERT_EQ(Pref_Member_SetBoolean(p, "T", "b", 5, 0), 1);
    EXPECT_STREQ(Pref_Member_Get(p, "T", "b"), "TRUE");
    ASSERT_EQ(Pref_Member_SetFloat(p, "T", "f", 0.1, 0), 1);
    EXPECT_STREQ(Pref_Member_Get(p, "T", "f"), "0.100000");
    ASSERT_EQ(Pref_Member_SetInteger(p, "T", "i", -42, 0), 1);
    EXPECT_EQ(Pref_Member_GetInteger(p, "T", "i"), -42);
    EXPECT_EQ(Pref_Member_GetIntegerDefault(p, "T", "none", 9), 9);
    EXPECT_FLOAT_EQ(Pref_Member_GetFloat(p, "T", "f"), 0.1f);
    EXPECT_FLOAT_EQ(Pref_Member_GetFloatDefault(p, "T", "none", 2.5), 2.5f);
    EXPECT_STREQ(Pref_Member_GetDefault(p, "T", "none", "d"), "d");

    struct Case {
        const char *value;
        int boolean, type;
    } cases[] = {
        {"true", 1, 2}, {"False", 0, 2}, {"yes", 0, 1}, {"12", 0, 3}, {"-3", 0, 3},
        {"1.5", 0, 4}, {".5", 0, 4}, {"0x10", 0, 4}, {"12abc", 0, 4}, {"", 0, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Pref_Member_Set(p, "T", "v", c.value, 0), 1);
        EXPECT_EQ(Pref_Member_GetBooleanDefault(p, "T", "v", 7), c.boolean) << c.value;
        EXPECT_EQ(Pref_Member_GetType(p, "T", "v"), c.type) << c.value;
    }
    EXPECT_EQ(Pref_Member_GetBooleanDefault(p, "T", "none", 7), 7);
    EXPECT_EQ(Pref_Member_GetType(p, "T", "none"), 0);
}

TEST(PrefSet, SectionCopies)
{
    Pref_t *p = fresh();
    ASSERT_EQ(Pref_Member_Set(p, "S", "a", "1", 0), 1);
    ASSERT_EQ(Pref_Member_Set(p, "S", "b", "2", 0), 1);
    char **all = Pref_Member_GetSection(p, "S");
    ASSERT_NE(all, nullptr);
    EXPECT_STREQ(all[0], "a=1");
    EXPECT_STREQ(all[1], "b=2");
    EXPECT_EQ(all[2], nullptr);
    EXPECT_EQ(Pref_Member_FreeSection(all), 1);
    char **none = Pref_Member_GetSection(p, "Missing");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    Pref_Member_FreeSection(none);
}

TEST(PrefFile, WriteReplacesTheFileAndKeepsItsMode)
{
    vogtest::TempDir t;
    std::string path = t.write("user.ini", "old contents\n");
    chmod(path.c_str(), 0640);
    Pref_t *p = fresh();
    ASSERT_EQ(Pref_Member_Set(p, "Options", "verbosity", "2", 1), 1);
    ASSERT_EQ(Pref_List_Write(p, path.c_str()), 1);
    EXPECT_EQ(vogtest::slurp(path), "[Options]\nverbosity = 2\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the file is left in the directory.
    std::string listing = vogtest::run({"/bin/ls", "-A", t.path()}).out;
    EXPECT_EQ(listing, "user.ini\n");
    errno = 0;
    EXPECT_EQ(Pref_List_Write(p, (t.path() + "/no/such/dir/x.ini").c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PrefFile, WriteIntoAFullOrReadOnlyDirectoryFailsAndKeepsTheOldFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs file systems of its own (root: a mount namespace)";
    in_child([] {
        vogtest::TempDir t;
        std::string dir = t.path() + "/fs";
        mkdir(dir.c_str(), 0755);
        if (unshare(CLONE_NEWNS) != 0) {
            printf("no mount namespace of our own (%s): nothing to test\n", strerror(errno));
            return;
        }
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
        std::string path = dir + "/user.ini";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("[Options]\nold = 1\n", f);
        fclose(f);
        Pref_t *p = fresh();
        ASSERT_EQ(Pref_Member_Set(p, "Options", "big", std::string(3000, 'b').c_str(), 1), 1);
        for (int i = 0; i < 40; i++)
            Pref_Member_Set(p, "Options", ("k" + std::to_string(i)).c_str(), std::string(3000, 'k').c_str(), 1);

        // Full: the old file stays, no temporary file is left.
        EXPECT_EQ(Pref_List_Write(p, path.c_str()), 0);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(vogtest::slurp(path), "[Options]\nold = 1\n");
        EXPECT_EQ(vogtest::run({"/bin/ls", "-A", dir}).out, "user.ini\n");

        // Read-only.
        Pref_t *small = fresh();
        ASSERT_EQ(Pref_Member_Set(small, "Options", "new", "1", 1), 1);
        ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
        EXPECT_EQ(Pref_List_Write(small, path.c_str()), 0);
        EXPECT_EQ(errno, EROFS);
        EXPECT_EQ(vogtest::slurp(path), "[Options]\nold = 1\n");
        umount(dir.c_str());
    });
}
