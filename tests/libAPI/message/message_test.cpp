// The message channel, the interrupt flag and the nil-pointer guard.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <utility>
#include <vector>

#include "../forkcheck.h"
#include "interrupt.h"
#include "message.h"
#include "testsupport.h"

namespace {

// Checks what the message channel delivers by swapping its two global hooks, the allocator and the
// output function, for ones that record into got and sizes. MessageTest installs them before each
// of its tests and restores malloc and the default output afterwards. The MessageDefault tests
// keep the default output and capture descriptors 1 and 2 instead, in a forked child because
// VOG_DEBUG is looked at only on first use. The interrupt test also forks, since it changes the
// handling of SIGINT.
std::vector<std::pair<std::string, int>> got;

// Copies the text, so what the tests compare does not depend on the sender's buffer after the call
// returns.
void record(const char *text, int type)
{
    got.emplace_back(text, type);
}

/* Allocator hook: records sizes; fails every request of at least fail_from
 * bytes (0: never). */
std::vector<size_t> sizes;
size_t fail_from = 0;

// The size is recorded before the decision to fail, so refused requests show up in sizes too.
void *hook_alloc(size_t n)
{
    sizes.push_back(n);
    if (fail_from != 0 && n >= fail_from)
        return nullptr;
    return malloc(n);
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        got.clear();
        sizes.clear();
        fail_from = 0;
        Message_alloc = hook_alloc;
        Message_register_out(record);
    }
    // The hooks are process-wide; left in place, they would swallow the output that later tests
    // expect on the streams.
    void TearDown() override
    {
        Message_alloc = malloc;
        Message_register_out(message_out_dflt);
    }
};

} // namespace

TEST_F(MessageTest, LengthsAroundTheLocalBuffer)
{
    // 1023 characters and the terminator just fill a local buffer of 1024 bytes, so nothing is
    // allocated. One more character asks for 2048, and 5000 characters need two further doublings.
    struct Case {
        size_t len;
        std::vector<size_t> allocs;
    } cases[] = {
        {1023, {}},
        {1024, {2048}},
        {5000, {2048, 4096, 8192}},
    };
    for (const Case &c : cases) {
        got.clear();
        sizes.clear();
        std::string text(c.len, 'x');
        Message_out(MESSAGE_WARNING, "%s", text.c_str());
        ASSERT_EQ(got.size(), 1u) << c.len;
        EXPECT_EQ(got[0].first, text) << c.len;
        EXPECT_EQ(got[0].second, MESSAGE_WARNING);
        EXPECT_EQ(sizes, c.allocs) << c.len;
    }
}

TEST_F(MessageTest, ShrinksWhenMemoryRunsShortAndCutsTheText)
{
    fail_from = 1844;                       /* 2048 fails, 1843 succeeds */
    std::string text(3000, 'y');
    Message_out(MESSAGE_INFO, "%s", text.c_str());
    // After a refusal the size drops to nine tenths, rounded down: 2048 gives 1843. That is still
    // too small for 3000 characters, but no larger size is tried again; the text is cut to 1842
    // characters plus the terminator.
    EXPECT_EQ(sizes, (std::vector<size_t>{2048, 1843}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, text.substr(0, 1842));
}

TEST_F(MessageTest, NoMemoryAtAllSendsTheFourNotes)
{
    fail_from = 1;
    std::string text(1500, 'z');
    Message_out(MESSAGE_INFO, "long %s", text.c_str());
    // Each request is nine tenths of the one before, rounded down, and the attempts end with the
    // first size below 1024.
    EXPECT_EQ(sizes, (std::vector<size_t>{2048, 1843, 1658, 1492, 1342, 1207, 1086, 977}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, "Not enough memory to create entire error message.\n");
    EXPECT_EQ(got[1].first, "Format of error message:  ");
    // The format goes out raw, with its %s unexpanded. All four notes carry MESSAGE_ERROR although
    // the message was sent as MESSAGE_INFO.
    EXPECT_EQ(got[2].first, "long %s");
    EXPECT_EQ(got[3].first, "\n\n");
    for (auto &g : got)
        EXPECT_EQ(g.second, MESSAGE_ERROR);
}

TEST_F(MessageTest, FailedFormattingStillSendsATerminatedText)
{
    /* A wide character the C locale cannot convert makes vsnprintf fail. */
    Message_out(MESSAGE_INFO, "a%lsb", L"\x4e2d");
    ASSERT_EQ(got.size(), 1u);
    // Only the length is checked, because what a failed vsnprintf leaves in the buffer is not
    // fixed.
    EXPECT_LT(got[0].first.size(), 1024u);
}

TEST_F(MessageTest, FilePassesThroughInPieces)
{
    vogtest::TempDir t;
    std::string text;
    for (int i = 0; i < 2500; i++)
        text.push_back(static_cast<char>('a' + i % 26));
    std::string path = t.write("f.txt", text);

    Message_out_from_file(MESSAGE_ERROR, path.c_str());
    ASSERT_EQ(got.size(), 3u);
    // 2500 bytes split into 1024, 1024 and 452. For an error, the type comes with the last piece
    // and the earlier ones are marked as continued; for MESSAGE_INFO, each piece carries the type
    // itself.
    EXPECT_EQ(got[0], std::make_pair(text.substr(0, 1024), MESSAGE_CONTINUE));
    EXPECT_EQ(got[1], std::make_pair(text.substr(1024, 1024), MESSAGE_CONTINUE));
    EXPECT_EQ(got[2], std::make_pair(text.substr(2048), MESSAGE_ERROR));

    got.clear();
    Message_out_from_file(MESSAGE_INFO, path.c_str());
    ASSERT_EQ(got.size(), 3u);
    for (auto &g : got)
        EXPECT_EQ(g.second, MESSAGE_INFO);

    got.clear();
    Message_out_from_file(MESSAGE_WARNING, t.write("empty", "").c_str());
    // An empty file still produces one message, so the type is delivered even without text.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(std::string(), MESSAGE_WARNING));

    got.clear();
    std::string missing = t.path() + "/none";
    Message_out_from_file(MESSAGE_WARNING, missing.c_str());
    ASSERT_EQ(got.size(), 1u);
    // The failure to open is reported as an error, whatever type the caller passed.
    EXPECT_EQ(got[0], std::make_pair("Could not open file " + missing + "\n", MESSAGE_ERROR));
}

TEST(MessageDefault, WritesEachTypeToItsStream)
{
    in_child([] {
        // Must come before the first message in this child, since the setting is read then and
        // kept.
        unsetenv("VOG_DEBUG");
        struct Case {
            int type;
            const char *out, *err;
        } cases[] = {
            {MESSAGE_DEBUG, "", ""},
            {MESSAGE_INFO, "t\n", ""},
            {MESSAGE_WARNING, "", "WARNING:  t\n"},
            {MESSAGE_ERROR, "", "ERROR:  t\n"},
            {MESSAGE_FATAL, "", "FATAL ERROR:  t\n"},
            {MESSAGE_CONTINUE, "", "t\n"},
            {9, "", "Unknown message type = 9.\nt\n"},
        };
        for (const Case &c : cases) {
            // Fresh captures in each round keep one message's output from mixing with the next. An
            // unknown type such as 9 is announced on descriptor 2, and its text follows there.
            vogtest::Capture out(1), err(2);
            Message_out(c.type, "t\n");
            EXPECT_EQ(out.text(), c.out) << c.type;
            EXPECT_EQ(err.text(), c.err) << c.type;
        }
        /* Defining VOG_DEBUG after the first use changes nothing. */
        setenv("VOG_DEBUG", "1", 1);
        vogtest::Capture err(2);
        Message_out(MESSAGE_DEBUG, "d\n");
        EXPECT_EQ(err.text(), "");
    });
}

TEST(MessageDefault, DebugShownWhenDefinedAtFirstUse)
{
    in_child([] {
        setenv("VOG_DEBUG", "", 1);
        vogtest::Capture err(2);
        Message_out(MESSAGE_DEBUG, "d %d\n", 7);
        EXPECT_EQ(err.text(), "d 7\n");
    });
}

TEST(MessageDefault, PercentInFinishedTextIsLiteral)
{
    in_child([] {
        vogtest::Capture out(1);
        // The percent signs arrive through an argument. If the finished text were used as a format
        // again, %d and %s would read arguments nobody passed.
        Message_out(MESSAGE_INFO, "%s\n", "100%d %s");
        EXPECT_EQ(out.text(), "100%d %s\n");
    });
}

TEST(Interrupt, FlagAndHandler)
{
    in_child([] {
        EXPECT_EQ(Interrupt_is_set(), 0);
        Interrupt_set();
        EXPECT_EQ(Interrupt_is_set(), 1);
        Interrupt_reset();
        EXPECT_EQ(Interrupt_is_set(), 0);

        EXPECT_EQ(Interrupt_define_handler(Interrupt_dflt_handler), 1);
        vogtest::Capture out(1);
        raise(SIGINT);
        // raise returns only after the handler has run, so the flag can be checked at once.
        EXPECT_EQ(Interrupt_is_set(), 1);
        Interrupt_reset();
        // With a handler that worked only once, this second signal would take the default action
        // and end the child.
        raise(SIGINT);                      /* still in force */
        EXPECT_EQ(Interrupt_is_set(), 1);
        std::string line = "\n*************** Caught signal 2 ***************\n";
        EXPECT_EQ(out.text(), line + line);

        EXPECT_EQ(Interrupt_ignore(), 1);
        Interrupt_reset();
        raise(SIGINT);
        EXPECT_EQ(Interrupt_is_set(), 0);
        EXPECT_EQ(Interrupt_undefine_handler(), 1);
        struct sigaction sa;
        // A null new action only queries the current one.
        sigaction(SIGINT, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_DFL);
    });
}

TEST(NilPointerGuard, PassesAndStops)
{
    int x = 5;
    vogtest::Capture err(2);
    EXPECT_EQ(_PNNF(&x, "src/x", 1), &x);
    EXPECT_EQ(err.text(), "");
    // The death test runs the call in a child process and matches its error output; the file and
    // line are those passed in, not those of this call.
    EXPECT_DEATH(_PNNF(static_cast<int *>(nullptr), "src/dbutil/dbu_util", 42),
                 "Illegal nil pointer: file src/dbutil/dbu_util, line 42\n");
}
