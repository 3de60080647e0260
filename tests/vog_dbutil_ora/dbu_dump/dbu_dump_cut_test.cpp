/*
 * The dump reader against a dump cut short: for every byte offset a child
 * process reads the first offset bytes of a dump on its real standard input
 * with the reader's real stop.  Each child must end with the illegal-data
 * message and exit status 1: never a hang (an alarm would end it with a
 * signal), never a crash, never a normal end.  The whole dump reads to its
 * end with status 0.
 */
#include "dump_io.h"
#include "../../fuzz/dump_walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dumptest;

namespace {

struct ChildEnd {
    int status;        /* exit status, or 128 + signal */
    std::string err;   /* what the child wrote to standard error */
};

std::string read_fd(int fd)
{
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}

/* Runs body in a child whose standard input holds input, with the message
 * channel's default writer, standard output thrown away and standard error
 * kept. */
template <typename Body>
ChildEnd run_child(const std::string &input, Body body)
{
    FILE *in = tmpfile();
    FILE *err = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    fflush(in);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        lseek(fileno(in), 0, SEEK_SET);
        dup2(fileno(in), 0);
        dup2(fileno(err), 2);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        clearerr(stdin);
        body();
        exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ChildEnd end;
    end.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    end.err = read_fd(fileno(err));
    fclose(in);
    fclose(err);
    return end;
}

/* A dump with every element and field kind, as the writer writes it. */
std::string sample_dump()
{
    char item1[] = "name";
    char item2[] = "colour";
    char str[] = "a value";
    std::string bin("\0\0\0\x03\x00\x7f\xff", 7);
    Output out;
    cntoutput = 0;
    putversion("6.2");
    putplatform("UNIX");
    putschemaversion("0114");
    put_section_start("DEFAULT ACC_KEYS");
    put_section_item(item1);
    put_section_end();
    put_section_start("CUSTOM ACC_KEYS");
    put_section_item(item2);
    put_section_end();
    puttable("attrib");
    putrecord();
    putinteger("12");
    putstr(str);
    putfloat("0.25");
    puttext((std::string(85, 't') + "\\\n\x01").c_str());
    putbinary(bin.data());
    putrecend();
    putrecord();
    putinteger(nullptr);
    putstr(nullptr);
    putfloat(nullptr);
    puttext(nullptr);
    putbinary(nullptr);
    puttext("");
    putrecend();
    puttblend("attrib");
    puttable("bind");
    putrecord();
    putinteger("1");
    putrecend();
    puttblend("bind");
    cntoutput = 1;
    return out.text();
}

std::string with_crlf(const std::string &s)
{
    std::string r;
    for (char c : s) {
        if (c == '\n')
            r += '\r';
        r += c;
    }
    return r;
}

void read_two_tables()
{
    dumpwalk::walk(2);
}

void check_every_cut(const std::string &dump)
{
    ChildEnd whole = run_child(dump, read_two_tables);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(whole.err, "");

    int failures = 0;
    for (size_t cut = 0; cut < dump.size() && failures < 5; cut++) {
        ChildEnd end = run_child(dump.substr(0, cut), read_two_tables);
        if (end.status != 1 || end.err != "ERROR:  " + illegal) {
            failures++;
            ADD_FAILURE() << "dump cut at offset " << cut << " of " << dump.size()
                          << ": status " << end.status << ", standard error: " << end.err;
        }
    }
}

TEST(DumpCut, EveryCutOfAnLfDumpStopsWithIllegalData)
{
    std::string dump = sample_dump();
    ASSERT_GT(dump.size(), 200u);
    check_every_cut(dump);
}

TEST(DumpCut, EveryCutOfACrLfDumpStopsWithIllegalData)
{
    check_every_cut(with_crlf(sample_dump()));
}

/* The real stop of the reader, outside the cut loop: a wrong character in
 * the middle of a dump. */
TEST(DumpCut, WrongCharacterStopsTheProcessWithStatusOne)
{
    std::string dump = sample_dump();
    size_t pos = dump.find("re\n");
    ASSERT_NE(pos, std::string::npos);
    dump[pos + 1] = 'x';
    ChildEnd end = run_child(dump, read_two_tables);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "ERROR:  " + illegal);
}

#if defined(__SANITIZE_ADDRESS__)
#define DUMP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DUMP_UNDER_ASAN 1
#endif
#endif

/* A text buffer that cannot grow stops with the out-of-memory message. */
TEST(DumpCut, TextBufferThatCannotGrowStops)
{
#ifdef DUMP_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not combine with the sanitizer's shadow memory";
#else
    ChildEnd end = run_child("tx900000000\n", [] {
        struct rlimit lim = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &lim);
        int capacity = 16;
        static char *buf;
        buf = (char *)malloc(capacity + 1);
        gettext(&buf, &capacity);
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "ERROR:  Out of memory, cannot gettext\n");
#endif
}

} // namespace
