/*
 * Memory contexts: id reuse order, clearing, re-parenting, the
 * out-of-memory retry protocol through the allocator hook, and the fatal
 * assertions on broken calls.
 */
#include "estack.h"
#include "mtx.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/* Switches the allocator hook and the handler off whatever a test did. */
class MtxTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Mtx_fail_nth(0, 0);
        Mtx_reg_hndlr(nullptr);
    }
};

// Shared by the tests that register recording_handler; each clears the list and sets the answer
// before arming a failure.
std::vector<int> handler_first_tries;
int handler_answer = 1;

// Records whether the allocator reports this as the first call for the waiting allocation.
// Returning 1 asks for another attempt, 0 gives up.
int recording_handler(void)
{
    handler_first_tries.push_back(Mtx_first_try());
    return handler_answer;
}

TEST_F(MtxTest, FirstOpenOfProcessIsZeroAndTableGrowsByHalf)
{
    // The table belongs to the process and other tests open contexts in it, so the checks run in a
    // child that has opened none. Sizes go 32, 48, 72, each half as large again; id 32 forces the
    // first growth and id 48 the second. The exit code names the check that failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    /* Runs in a fresh process: the table does not exist yet. */
    EXPECT_EXIT(
        {
            int code = 0;
            if (Mtx_table_size() != 0) code = 1;
            if (Mtx_open(__FILE__, __LINE__) != 0) code = 2;
            if (Mtx_table_size() != 32) code = 3;
            for (int i = 1; i < 32; i++)
                if (Mtx_open(__FILE__, __LINE__) != i) code = 4;
            if (Mtx_table_size() != 32) code = 5;
            if (Mtx_open(__FILE__, __LINE__) != 32) code = 6;
            if (Mtx_table_size() != 48) code = 7;
            for (int i = 33; i < 49; i++) Mtx_open(__FILE__, __LINE__);
            if (Mtx_table_size() != 72) code = 8;
            exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MtxTest, ClosedTreeIdsComeBackInReverseOfPreOrder)
{
    // The tree is a over b and c, with b1 under b and c1 under c. Blocks in a leaf and in a middle
    // context give the close something to free at both depths.
    int a = MTX_OPEN(), b = MTX_OPEN(), c = MTX_OPEN(), b1 = MTX_OPEN(), c1 = MTX_OPEN();
    ASSERT_EQ(Mtx_attach(a, b), 1);
    ASSERT_EQ(Mtx_attach(a, c), 1);
    ASSERT_EQ(Mtx_attach(b, b1), 1);
    ASSERT_EQ(Mtx_attach(c, c1), 1);
    ASSERT_NE(Mtx_alloc(b1, 10), nullptr);
    ASSERT_NE(Mtx_alloc(c, 10), nullptr);
    ASSERT_EQ(Mtx_close(a), 1);
    for (int id : {a, b, c, b1, c1})
        EXPECT_FALSE(Mtx_is_open(id));
    /* Children are kept newest first, so pre-order is a, c, c1, b, b1. */
    std::vector<int> reopened;
    // The id released last is handed out first, so reopening walks the closing order backwards.
    for (int i = 0; i < 5; i++)
        reopened.push_back(MTX_OPEN());
    EXPECT_EQ(reopened, (std::vector<int>{b1, b, c1, c, a}));
    for (int id : reopened) {
        EXPECT_EQ(Mtx_parent(id), MTXID_BAD);   /* links are reset on reuse */
        Mtx_close(id);
    }
}

TEST_F(MtxTest, ClearFreesBlocksClosesChildrenKeepsIdAndParent)
{
    // A chain p, c, g: clearing the middle one must close g below it yet leave the link to p above
    // it intact.
    int p = MTX_OPEN(), c = MTX_OPEN(), g = MTX_OPEN();
    Mtx_attach(p, c);
    Mtx_attach(c, g);
    for (int i = 0; i < 5; i++)
        ASSERT_NE(Mtx_alloc(c, 100), nullptr);
    ASSERT_NE(Mtx_alloc(g, 100), nullptr);
    ASSERT_EQ(Mtx_clear(c), 1);
    EXPECT_TRUE(Mtx_is_open(c));
    EXPECT_EQ(Mtx_parent(c), p);
    EXPECT_EQ(Mtx_block_count(c), 0);
    EXPECT_FALSE(Mtx_is_open(g));
    // The cleared context is usable at once; four bytes hold "abc" and its terminator.
    char *blk = static_cast<char *>(Mtx_alloc(c, 4));
    ASSERT_NE(blk, nullptr);
    strcpy(blk, "abc");
    EXPECT_EQ(Mtx_block_count(c), 1);
    /* Closing the parent still closes the cleared child. */
    Mtx_close(p);
    EXPECT_FALSE(Mtx_is_open(c));
}

TEST_F(MtxTest, ClearKeepsSmallBlockArraysOnly)
{
    int m = MTX_OPEN();
    // Each growth adds half, rounded down: 9 + 4 = 13, 13 + 6 = 19, 19 + 9 = 28. The 20th block is
    // the first that 19 slots cannot hold.
    for (int i = 0; i < 20; i++)
        Mtx_alloc(m, 1);
    EXPECT_EQ(Mtx_block_capacity(m), 28);   /* 4, 6, 9, 13, 19, 28 */
    Mtx_clear(m);
    EXPECT_EQ(Mtx_block_capacity(m), 28);
    // One block more than 28 grows the array to 28 + 14 = 42. An array of that size is dropped by
    // the clear, and the next allocation starts again at 4.
    for (int i = 0; i < 29; i++)
        Mtx_alloc(m, 1);
    EXPECT_EQ(Mtx_block_capacity(m), 42);
    Mtx_clear(m);
    EXPECT_EQ(Mtx_block_capacity(m), 0);
    EXPECT_NE(Mtx_alloc(m, 1), nullptr);
    EXPECT_EQ(Mtx_block_capacity(m), 4);
    Mtx_close(m);
}

TEST_F(MtxTest, AttachToSecondParentLeavesTheFirst)
{
    int p1 = MTX_OPEN(), p2 = MTX_OPEN(), c = MTX_OPEN(), d = MTX_OPEN();
    Mtx_attach(p1, d);
    Mtx_attach(p1, c);
    // Attaching a context to itself is accepted and changes nothing, unlike the longer cycles in
    // BrokenCallsStopTheProcess, which are fatal.
    EXPECT_EQ(Mtx_attach(c, c), 1);
    EXPECT_EQ(Mtx_parent(c), p1);
    Mtx_attach(p2, c);
    EXPECT_EQ(Mtx_parent(c), p2);
    // Only d is still below p1. Had the move left c in p1's child list, this close would take c
    // too.
    Mtx_close(p1);
    EXPECT_FALSE(Mtx_is_open(d));
    EXPECT_TRUE(Mtx_is_open(c));
    Mtx_close(p2);
    EXPECT_FALSE(Mtx_is_open(c));
    // Asking for the parent of MTXID_BAD is allowed, while allocating from it is fatal.
    EXPECT_EQ(Mtx_parent(MTXID_BAD), MTXID_BAD);
}

TEST_F(MtxTest, ZeroSizeAllocReallocCopyAndMove)
{
    int a = MTX_OPEN(), b = MTX_OPEN();
    char *z = static_cast<char *>(Mtx_alloc(a, 0));
    ASSERT_NE(z, nullptr);
    // A request for zero bytes still yields a distinct block with room for at least one byte.
    z[0] = 'x';
    char *r = static_cast<char *>(Mtx_realloc(a, z, 1000));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 'x');
    char *cp = static_cast<char *>(Mtx_copy(a, "hello", 6));
    ASSERT_NE(cp, nullptr);
    EXPECT_STREQ(cp, "hello");
    // The destination comes first, then the present owner. The block keeps its address, so cp
    // stays valid; a is left with the reallocated block alone.
    ASSERT_EQ(Mtx_move(b, a, cp), 1);
    EXPECT_EQ(Mtx_block_count(a), 1);
    EXPECT_EQ(Mtx_block_count(b), 1);
    Mtx_close(a);
    EXPECT_STREQ(cp, "hello");   /* now owned by b */
    EXPECT_EQ(Mtx_free(b, cp), 1);
    EXPECT_EQ(Mtx_block_count(b), 0);
    Mtx_close(b);
}

TEST_F(MtxTest, RetryProtocolCallsHandlerUntilTheAllocationSucceeds)
{
    int m = MTX_OPEN();
    // With the block array in place, the next allocation needs memory for the block only, so all
    // three failures fall on that one request.
    ASSERT_NE(Mtx_alloc(m, 1), nullptr);   /* block array exists */
    handler_first_tries.clear();
    handler_answer = 1;
    Mtx_reg_hndlr(recording_handler);
    Mtx_fail_nth(1, 3);   /* the attempt and two retries fail */
    void *b = Mtx_alloc(m, 64);
    EXPECT_NE(b, nullptr);
    // One handler call follows each failure: the first reports a first try, the two after failed
    // retries do not. The third retry succeeds, so there is no fourth call.
    EXPECT_EQ(handler_first_tries, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(Mtx_block_count(m), 2);
    Mtx_close(m);
}

std::vector<int> handler_opened;

// Runs inside the waiting Mtx_alloc. The hook is set to fail once and is used up by then, so these
// opens get their memory.
int opening_handler(void)
{
    /* Enough opens to grow the context table under the failed allocation. */
    for (int i = 0; i < 80; i++)
        handler_opened.push_back(MTX_OPEN());
    return 1;
}

TEST_F(MtxTest, HandlerMayOpenContextsWhileAnAllocationWaits)
{
    // Growing the table can move its entries, so a pointer to m's entry taken before the handler
    // ran would be stale afterwards; the block count and the free below show the new block was
    // recorded in m.
    int m = MTX_OPEN();
    for (int i = 0; i < 4; i++)
        Mtx_alloc(m, 1);   /* the block array is full */
    handler_opened.clear();
    Mtx_reg_hndlr(opening_handler);
    Mtx_fail_nth(1, 1);     /* the block array's growth fails once */
    void *b = Mtx_alloc(m, 32);
    Mtx_reg_hndlr(nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Mtx_block_count(m), 5);
    EXPECT_EQ(Mtx_free(m, b), 1);
    // The handler attached its contexts to nothing, so closing m would not close them.
    for (int id : handler_opened)
        Mtx_close(id);
    Mtx_close(m);
}

TEST_F(MtxTest, HandlerGivingUpFailsSilently)
{
    int m = MTX_OPEN();
    ASSERT_NE(Mtx_alloc(m, 1), nullptr);
    handler_first_tries.clear();
    handler_answer = 0;
    Mtx_reg_hndlr(recording_handler);
    // Emptied so that a count of 0 below proves this failure pushed nothing.
    estk_ring_clear();
    Mtx_fail_nth(1, -1);
    vogtest::Capture err(2);
    void *b = Mtx_alloc(m, 64);
    std::string text = err.text();
    Mtx_fail_nth(0, 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(text, "");
    EXPECT_EQ(estk_ring_count(), 0);
    // A single entry shows that the answer 0 ended the retries at once.
    EXPECT_EQ(handler_first_tries, (std::vector<int>{1}));
    EXPECT_EQ(Mtx_block_count(m), 1);
    Mtx_close(m);
    // The answer is a global that outlives the test, so it is set back to asking for a retry.
    handler_answer = 1;
}

TEST_F(MtxTest, WithoutHandlerOutOfMemoryIsPrintedAndPushed)
{
    int m = MTX_OPEN();
    // The ring is emptied first, so entry 0 can only come from the failure below.
    estk_ring_clear();
    Mtx_fail_nth(1, 1);
    vogtest::Capture err(2);
    void *b = Mtx_alloc(m, 64);
    std::string text = err.text();
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(text, "Out of memory\n");
    ESTK_ENTRY e;
    ASSERT_EQ(estk_ring_get(0, &e), 1);
    EXPECT_EQ(e.code, 101);
    EXPECT_EQ(e.severity, ESTK_SEVERE);
    Mtx_close(m);
}

TEST_F(MtxTest, FailedAllocationsLeaveTheContextUnchanged)
{
    int m = MTX_OPEN(), other = MTX_OPEN();
    std::vector<char *> blocks;
    for (int i = 0; i < 6; i++) {   /* capacity 6: the next block needs growth */
        blocks.push_back(static_cast<char *>(Mtx_alloc(m, 16)));
        // Each block carries its own label, so a later check can tell whether its contents
        // survived.
        snprintf(blocks.back(), 16, "b%d", i);
    }
    ASSERT_EQ(Mtx_block_capacity(m), 6);
    vogtest::Capture err(2);
    /* Each failure point of each operation in turn. */
    for (int nth = 1; nth <= 2; nth++) {
        Mtx_fail_nth(nth, 1);
        EXPECT_EQ(Mtx_alloc(m, 8), nullptr) << nth;
        EXPECT_EQ(Mtx_block_count(m), 6);
    }
    Mtx_fail_nth(1, 1);
    // A failed realloc must leave the old block valid, owned and unchanged, as the label shows.
    EXPECT_EQ(Mtx_realloc(m, blocks[2], 100000), nullptr);
    EXPECT_STREQ(blocks[2], "b2");
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Mtx_copy(m, "xyz", 4), nullptr);
    /* The destination's full block array cannot grow: the block stays. */
    for (int i = 0; i < 4; i++)
        Mtx_alloc(other, 1);
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Mtx_move(other, m, blocks[3]), 0);
    EXPECT_EQ(Mtx_block_count(other), 4);
    Mtx_fail_nth(0, 0);
    err.text();
    // Freeing a block its context does not own is fatal, so this loop also proves that the failed
    // realloc and move lost none.
    for (char *b : blocks)
        EXPECT_EQ(Mtx_free(m, b), 1);   /* every block still owned */
    EXPECT_EQ(Mtx_block_count(m), 0);
    Mtx_close(m);
    Mtx_close(other);
}

TEST_F(MtxTest, FailedOpenLeavesTheTableAsItWas)
{
    // Needs a fresh process, as the first failure must hit the creation of the table. Ids then
    // still start at 0, so the failed open used none up. The second failure hits the growth past
    // 32: the 32 open contexts stay open and the next open gets id 32.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 0;
            vogtest::Capture err(2);
            Mtx_fail_nth(1, 1);
            if (Mtx_open(__FILE__, __LINE__) != MTXID_BAD) code = 1;   /* table */
            for (int i = 0; i < 32; i++)
                if (Mtx_open(__FILE__, __LINE__) != i) code = 2;
            Mtx_fail_nth(1, 1);
            if (Mtx_open(__FILE__, __LINE__) != MTXID_BAD) code = 3;   /* growth */
            if (Mtx_table_size() != 32) code = 4;
            for (int i = 0; i < 32; i++)
                if (!Mtx_is_open(i)) code = 5;
            if (Mtx_open(__FILE__, __LINE__) != 32) code = 6;
            err.text();
            exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

using MtxDeathTest = MtxTest;

// Same fixture under another name: GoogleTest runs suites whose names end in DeathTest before the
// others.
TEST_F(MtxDeathTest, BrokenCallsStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *msg = "Assertion failed: file .*mtx\\.cpp, line [0-9]+";
    // Each death statement runs in a child process, so a, b and blk are unchanged here and serve
    // the next one.
    int a = MTX_OPEN(), b = MTX_OPEN();
    void *blk = Mtx_alloc(a, 8);
    EXPECT_DEATH(Mtx_free(b, blk), msg);
    EXPECT_DEATH(Mtx_realloc(b, blk, 9), msg);
    // Copying zero bytes is fatal, although Mtx_alloc accepts a size of zero.
    EXPECT_DEATH(Mtx_copy(a, "x", 0), msg);
    int c = MTX_OPEN();
    Mtx_close(c);
    EXPECT_DEATH(Mtx_alloc(c, 1), msg);
    EXPECT_DEATH(Mtx_close(c), msg);
    EXPECT_DEATH(Mtx_alloc(MTXID_BAD, 1), msg);
    EXPECT_DEATH(Mtx_attach(a, 123456), msg);
    /* b below a, then a below b's child: a cycle. */
    int d = MTX_OPEN();
    Mtx_attach(a, b);
    Mtx_attach(b, d);
    // d is below b and b below a, so this would close a loop through three contexts; the next line
    // tries the loop of two.
    EXPECT_DEATH(Mtx_attach(d, a), msg);
    EXPECT_DEATH(Mtx_attach(b, a), msg);
    // Closes b and d as well, since both are below a.
    Mtx_close(a);
}

} // namespace
