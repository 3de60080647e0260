/*
 * The load driver against the sandbox: the loader run through the shell on
 * a plain, a gzip-compressed and a standard-input dump, then every other
 * index; the command texts; failures that run nothing further; corrupt
 * compressed dumps that commit nothing; hostile dump names that must run
 * nothing; the legacy drivers and their failure paths on this DBMS, shown
 * through the statement trace, and their answers file against a name taken
 * in between.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Env.h"
#include "db_index.h"
#include "dbtest.h"
#include "dbu_load.h"
#include "dbu_util.h"
#include "interrupt.h"
#include "message.h"
#include "oraclient.h"
#include "testsupport.h"

using vogtest::db_count;
using vogtest::db_query;

namespace {

// The texts captured since the last clear, run together in the order sent. Each one starts with
// its type number and a colon, so a test can check type, wording and order with one string search,
// as in "3:Cannot load database.\n".
std::string messages;

// Adds no separator. The newline that ends a text is what puts the next type number at the start
// of a line, and the searches below rely on that.
void capture(const char *text, int type)
{
    messages += std::to_string(type) + ":" + text;
}

// Copies the client's trace into a vector so that a test can compare the whole statement list at
// once, order and length included.
std::vector<std::string> trace()
{
    std::vector<std::string> t;
    for (int i = 0; i < ora_trace_count(); i++) t.push_back(ora_trace_get(i));
    return t;
}

// Looks at what was traced since the trace was last started or cleared, so a test that loops over
// cases clears the trace before each load.
bool traced_connect()
{
    for (auto &s : trace())
        if (s.compare(0, 7, "CONNECT") == 0) return true;
    return false;
}

// The loader's path as the driver is expected to spell it in its command texts.
std::string loader()
{
    return vogtest::home_dir() + "/bin/dbutil/vogdb_load_ora";
}

/* A dump of the maker's default layout. */
std::string make_dump(int objects = 4)
{
    // Failures here are reported with EXPECT because the ASSERT macros return without a value and
    // do not compile in a function that returns a string. The caller runs on with whatever output
    // there was.
    auto r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_mkdump", "--objects", std::to_string(objects)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string gzip(const std::string &plain)
{
    // Compresses through a pipe, so no temporary file is needed and the result can be altered in
    // memory before a test writes it out.
    auto r = vogtest::run({"/bin/gzip", "-c"}, plain);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Shared by stored_gzip and stored_offset, which must agree on it. A stored block keeps its length
// in 16 bits, so the value may not exceed 65535.
const size_t STORED_BLOCK = 16384;

/* A gzip member of stored (uncompressed) deflate blocks: the plain bytes
 * lie in it as they are, byte p at stored_offset(p). */
std::string stored_gzip(const std::string &plain)
{
    // The length 10 is given explicitly because the literal holds zero bytes, at which a plain C
    // string would end. The header has no optional fields, so the first block starts at offset 10.
    std::string z("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // The exit is in the middle, so empty input still yields one final block of length 0. Input of
    // exactly 32768 bytes gives two full blocks, the second marked last, with no empty block after
    // it.
    for (size_t at = 0;; at += STORED_BLOCK) {
        size_t n = std::min(STORED_BLOCK, plain.size() - at);
        bool last = at + n == plain.size();
        // The low bit marks the final block. The two type bits above it are zero, which means
        // stored, and the rest pads to a byte boundary.
        z += (char)(last ? 1 : 0);
        // The length goes out low byte first, followed by its complement, which a decompressor
        // checks. A full block of 16384 (0x4000) gives the bytes 00 40 ff bf.
        z += (char)(n & 0xff);
        z += (char)(n >> 8);
        z += (char)(~n & 0xff);
        z += (char)((~n >> 8) & 0xff);
        z.append(plain, at, n);
        if (last) break;
    }
    // The CRC-32 that gzip prescribes, computed bit by bit: it starts with all ones and is
    // inverted at the end.
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : plain) {
        crc ^= b;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in just for a set bit, without a branch.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    crc ^= 0xffffffffu;
    // The trailer is eight bytes, the check sum and then the plain length, each low byte first.
    // Both are needed for the member to be accepted as whole.
    for (uint32_t v : {crc, (uint32_t)plain.size()})
        for (int k = 0; k < 4; k++) z += (char)((v >> (8 * k)) & 0xff);
    return z;
}

size_t stored_offset(size_t p)
{
    // Ten header bytes, five bytes for each block begun up to and including the one holding p,
    // then p itself. Byte 0 lies at 15, and byte 16384, the first of the second block, at 10 + 2 *
    // 5 + 16384 = 16404.
    return 10 + (p / STORED_BLOCK + 1) * 5 + p;
}

/* Another user's file placed under a temporary name at the moment a
 * unique-name check has found it free, before the caller creates it: the
 * check's last look (lstat) is where the name is taken.  `always`: every
 * such name is taken. */
struct Planter {
    // The lstat below acts while armed is set. After a file is planted armed takes the value of
    // always, so by default one name is taken and the next is left free.
    bool armed = false, always = false;
    // Names outside this prefix are left alone. The object outlives a test, so one that changes
    // the prefix has to put it back.
    std::string prefix = "/tmp/T_";
    // The files this process created itself. Tests read them to see that they were left untouched,
    // and clear() removes them.
    std::vector<std::string> planted;
    // Leaves armed, always and prefix as they are, so a test disarms separately.
    void clear()
    {
        for (auto &p : planted) std::remove(p.c_str());
        planted.clear();
    }
} planter;

} // namespace

// Takes the place of the C library's lstat for code in this process; programs started by the
// driver keep their own. The signature, with noexcept, has to match the system header's
// declaration or it does not compile.
extern "C" int lstat(const char *__restrict path, struct stat *__restrict st) noexcept
{
    using real_t = int (*)(const char *, struct stat *);
    // RTLD_NEXT finds the definition that follows this one in the search order. Calling lstat by
    // name here would recurse without end. The static keeps the lookup to one time.
    static real_t real = (real_t)dlsym(RTLD_NEXT, "lstat");
    int rc = real(path, st);
    // ENOENT is the one failure that tells a caller the name is free; other errors pass through
    // unchanged.
    if (rc != 0 && errno == ENOENT && planter.armed && std::strncmp(path, planter.prefix.c_str(), planter.prefix.size()) == 0) {
        // O_EXCL makes sure that a file already there is neither overwritten nor recorded as
        // planted, since clear() deletes what is recorded.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, "planted\n", 8) == 8) planter.planted.push_back(path);
            close(fd);
        }
        planter.armed = planter.always;
        // open, write and close may have changed errno. The caller must still see "no such file",
        // with rc still the failure from before the planting, so that it goes on to create the
        // name.
        errno = ENOENT;
    }
    return rc;
}

namespace {

/* The fixture's schema as an empty repository with the id indexes, a
 * database path naming it, messages captured, the credential source
 * registered. */
class LoadDriver : public vogtest::DbTest {
protected:
    void SetUp() override
    {
        vogtest::DbTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the setup would go on without a usable schema.
        if (HasFatalFailure()) return;
        auto r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_mkrepo", schema().dbname(), "--replace"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The last component is the schema's name, because the driver takes the database name from
        // there: the command texts show it as name@sid.
        dbpath = dir.path() + "/" + schema().name();
        messages.clear();
        Message_register_out(capture);
        Dbu_get_user_password(nullptr, nullptr, 8);
        Dbu_register_user_password(Dbu_get_user_password);
        ora_rollback();
        // Started last, so that the statements of the setup do not show up in what a test
        // compares.
        ora_trace_start();
    }
    void TearDown() override
    {
        // The planter and the interrupt flag belong to the process, not to the fixture. They are
        // reset here too because a failed ASSERT leaves a test before its own cleanup.
        planter.armed = false;
        planter.clear();
        ora_trace_stop();
        Interrupt_reset();
        vogtest::DbTest::TearDown();
    }
    long rows(const char *table)
    {
        // The schema is made current first and the table name is qualified, so the count does not
        // depend on what the test ran before.
        schema().use();
        return db_count("select count(*) from " + schema().name() + "." + table);
    }
    /* Index names of the schema, upper case, sorted. */
    std::set<std::string> schema_indexes()
    {
        std::set<std::string> s;
        schema().use();
        // The index table is read from 1 to 50. An index that the schema lacks is left out of the
        // set and is no failure here, so the caller decides what should be there. Names and owner
        // are upper case because the data dictionary stores them so.
        for (int i = 1; i <= 50; i++) {
            std::string n = indexes[i].name;
            std::transform(n.begin(), n.end(), n.begin(), ::toupper);
            if (db_count("select count(*) from all_indexes where owner = '" + schema().upper() +
                         "' and index_name = '" + n + "'") == 1)
                s.insert(n);
        }
        return s;
    }
    // The expected counterpart of schema_indexes(), built from the same table with the same
    // upper-casing, so that the two sets compare directly.
    std::set<std::string> catalogue_indexes()
    {
        std::set<std::string> s;
        for (int i = 1; i <= 50; i++) {
            std::string n = indexes[i].name;
            std::transform(n.begin(), n.end(), n.begin(), ::toupper);
            s.insert(n);
        }
        return s;
    }
    // Empty when no command was announced, which lets a test compare or search it without checking
    // first.
    std::string command_line() { return commands().empty() ? "" : commands()[0]; }
    std::vector<std::string> commands()
    {
        // The commands are taken from the driver's own announcements, each running up to its
        // newline. "0:About to execute command: a < b\n" gives "a < b".
        const std::string key = "0:About to execute command: ";
        std::vector<std::string> c;
        for (size_t p = messages.find(key); p != std::string::npos; p = messages.find(key, p + 1)) {
            size_t e = messages.find('\n', p);
            c.push_back(messages.substr(p + key.size(), e - p - key.size()));
        }
        return c;
    }
    /* The file the decompressor wrote and the loader read: the name after
     * the first command's last "> ". */
    std::string decompressed_file()
    {
        std::string c = command_line();
        size_t p = c.rfind(" > ");
        // Empty when no command was announced or the first one redirects no output. The 3 skips
        // the blank, the sign and the blank.
        return p == std::string::npos ? "" : c.substr(p + 3);
    }
    /* The stand-ins of the second DBMS's tools under DUNMARLEDIR, recording
     * into dun/record. */
    void dunmarle_tools(const vogtest::TempDir &dun)
    {
        // One script is installed under both tool names; its record tells the runs apart by their
        // "== dmimport" and "== dmarchive" lines.
        std::string src = vogtest::source_dir() + "/platform/dmimport/dmimport";
        for (const char *tool : {"dmimport", "dmarchive"}) {
            std::string p = dun.write(std::string("BIN/") + tool, vogtest::slurp(src));
            chmod(p.c_str(), 0755);
        }
        Env_Set("DUNMARLEDIR", dun.path().c_str());
        Env_Set("DM_RECORD", (dun.path() + "/record").c_str());
        // Exit statuses of 0 are the starting point; a test sets others to make one of the tools
        // fail.
        Env_Set("DMIMPORT_STATUS", "0");
        Env_Set("DMARCHIVE_STATUS", "0");
        Env_Set("PGUSER", std::getenv("VOG_ORA_USER"));
        Env_Set("PGPASSWORD", std::getenv("VOG_ORA_PASSWD"));
        // With standard input at end of file, anything that reads it gets nothing instead of
        // waiting at a terminal.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    vogtest::TempDir dir;
    std::string dbpath;
};

} // namespace

TEST_F(LoadDriver, CompressedDumpLoadsAndEveryIndexIsBuilt)
{
    std::string dump = dir.write("demo.dump.gz", gzip(make_dump()));
    ASSERT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), dump.c_str(), 1), 1) << messages;
    std::string name = schema().name() + "@" + vogtest::db_sid();
    /* decompressed whole into a file of its own, then loaded from it */
    std::string plain = decompressed_file();
    // rfind with position 0 tests whether the string starts with "/tmp/".
    EXPECT_EQ(plain.rfind("/tmp/", 0), 0u) << messages;
    // Comparing the whole list shows both the order, decompressor first, and that nothing else was
    // run.
    EXPECT_EQ(commands(), (std::vector<std::string>{vogtest::home_dir() + "/bin/util/vog_unzip < " + dump + " > " +
                                                        plain,
                                                    loader() + " " + name + " < " + plain}));
    // The decompressed copy must be gone once the driver returns.
    EXPECT_NE(access(plain.c_str(), F_OK), 0);
    EXPECT_NE(messages.find("\n1:Loading database.\n0:About to execute command: "), std::string::npos);
    size_t open_at = messages.find("0:About to open database " + name + ".\n");
    EXPECT_NE(open_at, std::string::npos) << messages;
    EXPECT_GT(messages.find("0:About to create indices.\n"), open_at);
    EXPECT_NE(messages.find("0:Successfully created indices.\n0:About to close database.\n"), std::string::npos);
    EXPECT_EQ(messages.find("3:"), std::string::npos) << messages;
    EXPECT_EQ(rows("compver"), 4);
    // Equal sets rule out both a missing index and a name that does not match the table.
    EXPECT_EQ(schema_indexes(), catalogue_indexes());
    EXPECT_FALSE(Dbu_is_open());
}

TEST_F(LoadDriver, PlainDumpStandardInputAndTheTool)
{
    // The three loads use 3, 2 and 5 objects and a schema each, so every count can come from its
    // own dump alone.
    std::string dump = dir.write("plain.dump", make_dump(3));
    ASSERT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), dump.c_str(), 0), 1) << messages;
    EXPECT_EQ(command_line(), loader() + " " + schema().name() + "@" + vogtest::db_sid() + " < " + dump);
    EXPECT_EQ(rows("compver"), 3);

    /* "stdin": the loader reads this process's standard input */
    vogtest::DbSchema in("stdin");
    ASSERT_TRUE(in.ok());
    auto r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_mkrepo", in.dbname(), "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reopening stdin changes the descriptor that the loader inherits, which is why the command
    // text expected below has no "<" part.
    ASSERT_NE(std::freopen(dir.write("stdin.dump", make_dump(2)).c_str(), "r", stdin), nullptr);
    messages.clear();
    ASSERT_EQ(Dundbut_load((dir.path() + "/" + in.name()).c_str(), vogtest::db_sid().c_str(), "stdin", 0), 1) << messages;
    EXPECT_EQ(command_line(), loader() + " " + in.name() + "@" + vogtest::db_sid());
    in.use();
    EXPECT_EQ(db_count("select count(*) from " + in.name() + ".compver"), 2);

    /* the tool on a compressed dump, the credentials answered at the prompt */
    vogtest::DbSchema other("tool");
    ASSERT_TRUE(other.ok());
    r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_mkrepo", other.dbname(), "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string answers = std::string(std::getenv("VOG_ORA_USER")) + "\n" + std::getenv("VOG_ORA_PASSWD") + "\n";
    std::string z = dir.write("tool.dump.gz", gzip(make_dump(5)));
    r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_loaddrv", dir.path() + "/" + other.name(), vogtest::db_sid(), z,
                      "--compressed"},
                     answers, {"VOG_ORA_USER", "VOG_ORA_PASSWD", "VOG_DEBUG=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The temporary file's name differs from run to run, so the texts are compared up to "/tmp/".
    EXPECT_NE(r.err.find("About to execute command: " + vogtest::home_dir() + "/bin/util/vog_unzip < " + z + " > /tmp/"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("About to execute command: " + loader() + " " + other.name() + "@" + vogtest::db_sid() + " < /tmp/"),
              std::string::npos) << r.err;
    other.use();
    EXPECT_EQ(db_count("select count(*) from " + other.name() + ".compver"), 5);
    EXPECT_EQ(db_count("select count(*) from all_indexes where owner = '" + other.upper() + "'"), 50);

    // Without a dump argument the tool exits with 2, its usage status, not the 0 of a finished
    // load.
    r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_loaddrv", dbpath, vogtest::db_sid()});
    EXPECT_EQ(r.status, 2);
}

TEST_F(LoadDriver, FailedOrCanceledLoadsOpenNoConnection)
{
    std::string plain = make_dump(2);
    std::string z = gzip(plain);
    std::string bad_crc = z;
    // The last eight bytes are the check sum and the length, four each, so size - 6 is the third
    // byte of the check sum. The compressed data stays intact and the error shows only at the end.
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    struct Case {
        const char *what;
        std::string file;
        int compressed;
        bool interrupt;
        const char *tail;
    } cases[] = {
        {"loader exit status 1", dir.write("bad.dump", "this is no dump\n"), 0, false, "3:Cannot load database.\n"},
        {"missing dump", dir.path() + "/missing.dump", 0, false, "3:Cannot load database.\n"},
        {"corrupt gzip check sum", dir.write("crc.dump.gz", bad_crc), 1, false, "3:Cannot load database.\n"},
        {"truncated gzip", dir.write("cut.dump.gz", z.substr(0, z.size() / 2)), 1, false, "3:Cannot load database.\n"},
        {"interrupted", dir.write("good.dump", plain), 0, true, "1:Database load canceled.\n"},
    };
    for (const Case &c : cases) {
        messages.clear();
        ora_trace_clear();
        // Set before the call, so the load meets the interrupt however fast it runs. The reset
        // after the call keeps it from reaching the next case.
        if (c.interrupt) Interrupt_set();
        EXPECT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), c.file.c_str(), c.compressed), 0) << c.what;
        Interrupt_reset();
        // Checked before the substr, since the unsigned subtraction would wrap on a shorter text
        // and substr would throw.
        ASSERT_GE(messages.size(), std::strlen(c.tail)) << c.what;
        EXPECT_EQ(messages.substr(messages.size() - std::strlen(c.tail)), c.tail) << c.what << "\n" << messages;
        // Asked before rows() runs a query of its own.
        EXPECT_FALSE(traced_connect()) << c.what;
        // This can fail for the interrupted case alone. The count after the loop covers all five,
        // because the repository is not made anew between them.
        EXPECT_EQ(rows("compver") > 0 && c.interrupt, false) << c.what;
    }
    /* nothing was loaded by the canceled run */
    EXPECT_EQ(rows("compver"), 0);
}

TEST_F(LoadDriver, CorruptCompressedDumpCommitsNothingAndFails)
{
    /* 300 objects: 2,400 attrib rows, a table that ends long before the
     * dump does */
    std::string plain = make_dump(300);
    // In stored blocks one plain byte can be changed without upsetting the structure, so the data
    // still decompresses to full length and the check sum alone gives the change away.
    std::string stored = stored_gzip(plain);
    // Proves that the hand-made member is valid before it is altered, so that the failure below
    // comes from the changed byte.
    auto r = vogtest::run({vogtest::home_dir() + "/bin/util/vog_unzip"}, stored);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.out == plain);
    // The + 1 moves from the "p" to the "q" that is changed below.
    size_t p = plain.find("pqrstuvwxyz ABC") + 1;
    // Keeps the change well ahead of the bind table, so a loader fed while decompression was still
    // running would have met complete tables before the error was known.
    ASSERT_LT(p, plain.find("table bind") / 2);
    std::string changed = stored;
    // Checks the offset calculation against the real bytes before one of them is overwritten.
    ASSERT_EQ(changed[stored_offset(p)], 'q');
    changed[stored_offset(p)] = 'Q';
    // This small member follows a complete valid dump, so the decompressor has written everything
    // the loader needs by the time it finds the error.
    std::string second = gzip("more text\n");
    second[second.size() - 6] ^= 0x55;          /* its trailer's check sum */
    struct Case {
        const char *what;
        std::string file;
    } cases[] = {
        {"one changed byte inside a stored block", dir.write("changed.dump.gz", changed)},
        {"a valid member, then a corrupt one", dir.write("second.dump.gz", gzip(plain) + second)},
    };
    // An empty repository already has control rows, so this table is compared with its earlier
    // count and not with zero.
    long control = rows("control");
    for (const Case &c : cases) {
        messages.clear();
        ora_trace_clear();
        EXPECT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), c.file.c_str(), 1), 0) << c.what;
        const std::string tail = "3:Cannot load database.\n";
        ASSERT_GE(messages.size(), tail.size()) << c.what;
        EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail) << c.what << "\n" << messages;
        EXPECT_EQ(commands().size(), 1u) << c.what << "\n" << messages;   /* the loader never ran */
        EXPECT_FALSE(traced_connect()) << c.what;
        for (const char *t : {"attrib", "bind", "bsite", "compver", "relate", "release", "acckeys"})
            EXPECT_EQ(rows(t), 0) << c.what << ": " << t;
        EXPECT_EQ(rows("control"), control) << c.what;
        std::string file = decompressed_file();
        // An empty name would also fail the access check below and pass for a removed file, so it
        // is ruled out first.
        EXPECT_FALSE(file.empty()) << c.what << "\n" << messages;
        EXPECT_NE(access(file.c_str(), F_OK), 0) << c.what << ": " << file;
    }
    EXPECT_EQ(schema_indexes().size(), 3u);   /* only the id indexes of the empty repository */

    /* no file of its own for the decompressed dump: nothing runs */
    messages.clear();
    // The decompressed dump gets its name under this prefix. With always set each name found free
    // is taken at once, so the driver runs out of attempts.
    planter.prefix = "/tmp/D_";
    planter.always = planter.armed = true;
    EXPECT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), cases[1].file.c_str(), 1), 0);
    planter.armed = false;
    planter.prefix = "/tmp/T_";
    // Shows that names really were taken, so the refusal has the cause the test intends.
    EXPECT_FALSE(planter.planted.empty());
    planter.clear();
    EXPECT_TRUE(commands().empty()) << messages;
    const std::string tail = "3:Could not create temporary file for the decompressed dump.\n";
    ASSERT_GE(messages.size(), tail.size());
    EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail) << messages;
}

TEST_F(LoadDriver, HostileNamesRunNothing)
{
    // The names below would touch files by relative path, so the working directory has to be the
    // one searched at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string dump = make_dump(2);
    // Between them the names carry a blank, a semicolon, both kinds of quote, both forms of
    // command substitution, a pipe and an ampersand. They hold no slash, because each has to be a
    // single file name.
    const char *names[] = {
        "a b.dump",
        "x;touch PWNED1;.dump",
        "q'uote\"d $(touch PWNED2) `touch PWNED3`.dump",
        "|touch PWNED4 &.dump",
    };
    std::string subdir = dir.path() + "/dir with 'blank'";
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
    // Alternates from name to name: the first and third dumps are loaded plain, the second and
    // fourth compressed, so both command forms meet special characters.
    int compressed = 0;
    for (const char *n : names) {
        std::string path = dir.write(std::string("dir with 'blank'/") + n, compressed ? gzip(dump) : dump);
        // Empties the repository again, so that the two rows counted below come from this load.
        auto r = vogtest::run({vogtest::build_dir() + "/tools/vogdb_mkrepo", schema().dbname(), "--replace"});
        ASSERT_EQ(r.status, 0) << r.err;
        messages.clear();
        // The load has to succeed: a driver that merely refused such names would not pass.
        EXPECT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), path.c_str(), compressed), 1) << n << messages;
        EXPECT_EQ(rows("compver"), 2) << n;
        compressed = !compressed;
        /* a hostile name that names no file fails the load and runs nothing either */
        messages.clear();
        EXPECT_EQ(Dundbut_load(dbpath.c_str(), vogtest::db_sid().c_str(), (subdir + "/missing " + n).c_str(), 0), 0);
    }
    /* a database path whose last component is no plain name */
    messages.clear();
    std::string hostile_db = dir.path() + "/x;touch PWNED5";
    // This dump exists from the first round of the loop, so the failure comes from the database
    // name.
    EXPECT_EQ(Dundbut_load(hostile_db.c_str(), vogtest::db_sid().c_str(), (subdir + "/a b.dump").c_str(), 0), 0);
    // Name and server must stand inside one pair of single quotes, which makes the semicolon part
    // of an argument to the shell.
    EXPECT_NE(command_line().find("'x;touch PWNED5@" + vogtest::db_sid() + "'"), std::string::npos) << messages;
    for (const char *p : {"PWNED1", "PWNED2", "PWNED3", "PWNED4", "PWNED5"})
        EXPECT_NE(access((dir.path() + "/" + p).c_str(), F_OK), 0) << p;
}

TEST_F(LoadDriver, DmimportRecordsItsToolsAndTheDatabasePath)
{
    /* the second DBMS's tools, and operating-system authentication given
     * to the client library through its own variables */
    vogtest::TempDir dun;
    dunmarle_tools(dun);

    std::string s = schema().name();
    // The single newline of the answers file shows up as "stdin 1" followed by an empty line;
    // dmarchive is given no input.
    std::string want_import = "== dmimport\narg -t\narg /dev/tape0\narg " + s + "\narg -d\narg vog\nstdin 1\n\n== end\n";
    std::string want_archive = "== dmarchive\narg -s\narg -U\narg " + s + "\nstdin 0\n== end\n";
    // A failed import ends the run before dmarchive and before the path is written. A failed
    // dmarchive comes after the path was written, so the call returns 0 and yet the row is there.
    struct Case {
        const char *import_status, *archive_status;
        int result;
        std::string record, tail;
        bool path_written;
    } cases[] = {
        {"0", "0", 1, want_import + want_archive, "1:changing db mode from No logging to Unbuffered logging.\n", true},
        {"3", "0", 0, want_import, "3:Cannot load database.\n", false},
        {"0", "1", 0, want_import + want_archive,
         "3:failed to change db mode from No logging to Unbuffered logging.\n", true},
    };
    for (const Case &c : cases) {
        // Both tools add to one record, so it is removed before each case.
        std::remove((dun.path() + "/record").c_str());
        schema().use();
        // Without the row, a path found afterwards can only be this run's. The commit makes the
        // deletion visible to the connection that the driver opens itself.
        vogtest::db_exec("delete from control where id = 2");
        ora_commit();
        Env_Set("DMIMPORT_STATUS", c.import_status);
        Env_Set("DMARCHIVE_STATUS", c.archive_status);
        messages.clear();
        ora_trace_clear();
        EXPECT_EQ(Dundbut_dmimport(dbpath.c_str(), vogtest::db_sid().c_str(), "/dev/tape0", nullptr), c.result) << messages;
        EXPECT_EQ(vogtest::slurp(dun.path() + "/record"), c.record);
        EXPECT_NE(messages.find(c.tail), std::string::npos) << messages;
        // The driver connects just to write the path, so connecting and writing go together in
        // these cases.
        EXPECT_EQ(traced_connect(), c.path_written);

        /* the answers file: one newline, private, left in place */
        std::string cmd = command_line();
        std::string answers = cmd.substr(cmd.rfind("< ") + 2);
        // A null last argument to the call gives "-d vog" here.
        EXPECT_EQ(cmd, dun.path() + "/BIN/dmimport -t /dev/tape0 " + s + " -d vog < " + answers);
        struct stat st;
        ASSERT_EQ(stat(answers.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(vogtest::slurp(answers), "\n");
        // The driver leaves the file behind, so the test removes it.
        std::remove(answers.c_str());

        schema().use();
        // A missing row reads as an empty string, which is what the failed import must leave.
        EXPECT_EQ(db_query("select info from control where id = 2"), c.path_written ? dbpath : "");
    }

    /* without the tool */
    Env_Set("DUNMARLEDIR", (dun.path() + "/nothing").c_str());
    messages.clear();
    EXPECT_EQ(Dundbut_dmimport(dbpath.c_str(), vogtest::db_sid().c_str(), "/dev/tape0", "space"), 0);
    // Comparing the complete text shows that no command was announced before the missing program
    // was noticed.
    EXPECT_EQ(messages, "0:Computing database name for " + dbpath + ", server=" + vogtest::db_sid() + "\n3:The program " +
                            dun.path() + "/nothing/BIN/dmimport cannot be found.  The database dmimport cannot "
                            "continue.\n");
}

TEST_F(LoadDriver, DmimportReadsOnlyAnAnswersFileItCreated)
{
    vogtest::TempDir dun;
    dunmarle_tools(dun);
    struct Case {
        const char *what;
        bool always;
        int result;
    } cases[] = {
        {"the name found free is taken before it is created", false, 1},
        {"every name is taken as it is found free", true, 0},
    };
    for (const Case &c : cases) {
        std::remove((dun.path() + "/record").c_str());
        messages.clear();
        // In the first case one name is lost and the driver must succeed with another; in the
        // second each one is lost and it must give up.
        planter.always = c.always;
        planter.armed = true;
        int result = Dundbut_dmimport(dbpath.c_str(), vogtest::db_sid().c_str(), "/dev/tape0", nullptr);
        // Disarmed before the checks, so that no later lookup in this process plants another file.
        planter.armed = false;
        EXPECT_EQ(result, c.result) << c.what << "\n" << messages;
        EXPECT_FALSE(planter.planted.empty()) << c.what;
        EXPECT_EQ(messages.find("Failed to create a temp file"), std::string::npos) << c.what << "\n" << messages;
        // The other user's files keep their content: the driver neither wrote to them nor emptied
        // them.
        for (auto &p : planter.planted) EXPECT_EQ(vogtest::slurp(p), "planted\n") << c.what;
        std::string record = vogtest::slurp(dun.path() + "/record");
        if (c.result) {
            /* the tool read the driver's own file: one newline */
            EXPECT_NE(record.find("arg vog\nstdin 1\n\n== end\n"), std::string::npos) << c.what << "\n" << record;
            std::string cmd = command_line();
            std::string answers = cmd.substr(cmd.rfind("< ") + 2);
            for (auto &p : planter.planted) EXPECT_NE(answers, p) << c.what;
            struct stat st;
            ASSERT_EQ(stat(answers.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_uid, geteuid()) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
            std::remove(answers.c_str());
        } else {
            /* no file of its own: a clear stop, no tool run */
            EXPECT_EQ(record, "") << c.what;
            const std::string tail = "3:Could not create temporary file to simulate input.\n";
            ASSERT_GE(messages.size(), tail.size()) << c.what;
            EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail) << c.what << "\n" << messages;
        }
        // Otherwise the first case's files would still be listed and would satisfy the second
        // case's check that something was planted.
        planter.clear();
    }
}

TEST_F(LoadDriver, LegacyStatementsFailOnThisDbmsWithTheirTexts)
{
    /* the statistics lists, byte for byte */
    struct { const char *table, *high, *low; } t[] = {
        {"attrib", "id, name, intval, is_attr_of, has_attype", "is_attr_of, name, strval"},
        {"bind", "has_asm, has_bound_bs, has_child", "has_asm, has_bound_bs, has_child, has_parent"},
        {"bsite", "id, is_bsite_of, has_bstype, has_next_bs", nullptr},
        {"compver", "id, status, owner, name, cvtype, has_model, has_super_type, release",
         "is_asm, subsystem, cvtype, name, version, is_product, has_cvtype"},
        {"control", "id", nullptr},
        {"relate", "from_cv, to_cv", "name, from_cv, to_cv, create_time"},
        {"release", "id, name", nullptr},
    };
    std::vector<std::string> want = {"UPDATE STATISTICS;"};
    for (auto &e : t) {
        want.push_back(std::string("UPDATE STATISTICS MEDIUM for table ") + e.table + " distributions only;");
        std::string h = e.high;
        // Splits the list at ", ". For "id, name" the first comma is at 2, giving "id"; p moves to
        // 4, no comma follows, the rest "name" is taken and p becomes npos, which ends the loop.
        for (size_t p = 0; p != std::string::npos;) {
            size_t c = h.find(", ", p);
            want.push_back(std::string("UPDATE STATISTICS HIGH for table ") + e.table + "( " +
                           h.substr(p, c == std::string::npos ? c : c - p) + " ) ;");
            p = c == std::string::npos ? c : c + 2;
        }
        if (e.low) want.push_back(std::string("UPDATE STATISTICS LOW for table ") + e.table + "( " + e.low + " ) ;");
    }
    std::vector<std::string> full;
    for (const char *const *p = dbu_statistics_full; *p; p++) full.push_back(*p);
    // 1 general statement, 7 MEDIUM, 25 HIGH (5 + 3 + 4 + 8 + 1 + 2 + 2) and 4 LOW make 37.
    EXPECT_EQ(full.size(), 37u);
    EXPECT_EQ(full, want);
    ASSERT_NE(dbu_statistics_low[0], nullptr);
    EXPECT_STREQ(dbu_statistics_low[0], "UPDATE STATISTICS;");
    EXPECT_EQ(dbu_statistics_low[1], nullptr);

    // With no database open the call must stop at its own check and send no statement.
    EXPECT_EQ(Dbu_is_cm(), 0);
    EXPECT_EQ(messages, "3:Database is not opened yet.\n");
    EXPECT_TRUE(trace().empty());

    // Set by hand, without Dbu's own opening, so it is also cleared by hand at the end of the
    // test.
    dbu_is_db_open = 1;       /* the fixture's connection stands for an opened one */
    messages.clear();
    EXPECT_EQ(Dbu_is_cm(), 0);
    EXPECT_EQ(trace(), std::vector<std::string>{"select count(*)  into :b0  from systables where tabname in "
                                                "(\"attrib\",\"bind\",\"bsite\",\"compver\",\"relate\")"});
    EXPECT_EQ(messages.substr(0, 2), "3:");
    EXPECT_NE(messages.find("\nFunction: dbu_is_cm\n"), std::string::npos) << messages;

    for (int mode : {1, 0}) {
        ora_trace_clear();
        messages.clear();
        EXPECT_EQ(Dbu_update_statistics(mode), 0);
        // Both modes stop at the first refused statement: one entry is traced although the full
        // list has 37.
        EXPECT_EQ(trace(), std::vector<std::string>{"UPDATE STATISTICS;"});
        std::string head = mode == 1 ? "1:Updating statistics ...\n"
                                       "0:UPDATE STATISTICS MEDIUM in every tables.\n"
                                       "0:UPDATE STATISTICS HIGH for the first column in each index of tables.\n"
                                       "0:UPDATE STATISTICS LOW for all columns in each multi-columns index of tables.\n"
                                       "0:UPDATE STATISTICS;\n"
                                     : "1:Updating statistics low ...\n0:UPDATE STATISTICS;\n";
        // The text of the DBMS error stands between head and tail and is not compared.
        std::string tail = mode == 1 ? "\nFunction: dbu_exec\n3:Failed to update statistics on DUNMARLE database \n"
                                     : "\nFunction: dbu_exec\n3:Failed to update statistics low on DUNMARLE database \n";
        EXPECT_EQ(messages.substr(0, head.size()), head);
        ASSERT_GE(messages.size(), tail.size());
        EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail) << messages;
    }
    dbu_is_db_open = 0;
}

TEST_F(LoadDriver, ResetEndsAtTheRefusedConnection)
{
    messages.clear();
    // The path holds no repository, so the call fails while gathering the connection details.
    EXPECT_EQ(Dundbut_reset((dir.path() + "/nowhere").c_str()), 0);
    EXPECT_NE(messages.find("3:Cannot reset database " + dir.path() +
                            "/nowhere since informationneeded to connect to the database server cannot be set.\n"),
              std::string::npos) << messages;

    // These two files give the driver enough to get past that point and on to the connection
    // itself.
    dir.write("repo/db/oracledb", schema().dbname() + "\n");
    dir.write("repo/db/DBINFO", "ORACLE_HOME=" + dir.path() + "\n");
    messages.clear();
    EXPECT_EQ(Dundbut_reset((dir.path() + "/repo").c_str()), 0);
    const std::string tail = "0:connect to Oracle database as user vog_root\n3:Could not connect to Oracle database.\n";
    ASSERT_GE(messages.size(), tail.size());
    EXPECT_EQ(messages.substr(messages.size() - tail.size()), tail) << messages;
    // The connection was announced but refused, so the trace holds no CONNECT entry.
    EXPECT_FALSE(traced_connect());
}
