/*
 * String hash table: the hash, bucket splits up to 1024 buckets, insert,
 * replace, fetch, delete, traversal, clear and reuse, the signature checks
 * and the failure paths through the allocator hook.
 */
#include "htbl.h"
#include "mtx.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Each test starts with an empty table that has no parent context, so TearDown has to release it
// with Htbl_free.
class HtblTest : public ::testing::Test {
protected:
    // Stays HTBLID_BAD when creation fails; TearDown runs even then and must not free it.
    HTBL *t = HTBLID_BAD;
    void SetUp() override
    {
        t = Htbl_create(MTXID_BAD);
        ASSERT_NE(t, HTBLID_BAD);
    }
    void TearDown() override
    {
        // Disarmed first, because a fatal assertion can leave a test while a failure is still
        // pending.
        Mtx_fail_nth(0, 0);
        if (t != HTBLID_BAD)
            Htbl_free(t);
    }
    HTBL_STATS stats()
    {
        HTBL_STATS s;
        Htbl_stats(t, &s);
        return s;
    }
    static std::string key(int i) { return "key-" + std::to_string(i); }
};

TEST_F(HtblTest, HashOfAbcAndItsBucket)
{
    // The value fits multiplying by 37 and xoring in the character less 32: 65, then 2405 ^ 66 =
    // 2343, then 86691 ^ 67 = 86752. That is 32 * 2711, hence bucket 0 of 32.
    EXPECT_EQ(htbl_hash("abc"), 86752u);
    EXPECT_EQ(htbl_bucket(t, "abc"), 0);
    EXPECT_EQ(htbl_hash(""), 0u);
    /* Control bytes wrap below 32. */
    EXPECT_EQ(htbl_hash("\x01"), (uint32_t)(1u - 32u) % 1048583u);
}

TEST_F(HtblTest, SplitsOneBucketAtATimeUpTo1024)
{
    // 160 keys in 32 buckets average exactly five, which does not split yet; the 161st key does.
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(Htbl_insert(t, key(i).c_str(), (uintptr_t)i + 1), 1);
    EXPECT_EQ(stats().buckets, 32);
    ASSERT_EQ(Htbl_insert(t, key(160).c_str(), 161), 1);
    HTBL_STATS s = stats();
    EXPECT_EQ(s.buckets, 33);
    // p counts the buckets already split in this round, so the total is maxp + p = 32 + 1. Bucket
    // 33 no longer fits the first segment of 32.
    EXPECT_EQ(s.p, 1u);
    EXPECT_EQ(s.maxp, 32u);
    EXPECT_EQ(s.segments, 2);
    for (int i = 161; i < 8000; i++)
        ASSERT_EQ(Htbl_insert(t, key(i).c_str(), (uintptr_t)i + 1), 1);
    s = stats();
    // The rounds have doubled maxp from 32 to 1024 and the last one is complete, so p is back at
    // 0.
    EXPECT_EQ(s.buckets, 1024);
    EXPECT_EQ(s.maxp, 1024u);
    EXPECT_EQ(s.p, 0u);
    EXPECT_EQ(s.segments, 32);
    EXPECT_EQ(s.keys, 8000);
    // Splits move entries between buckets, so every value is fetched again after them.
    for (int i = 0; i < 8000; i++)
        ASSERT_EQ(Htbl_fetch(t, key(i).c_str()), (uintptr_t)i + 1) << i;
    for (int i = 8000; i < 9000; i++)
        ASSERT_EQ(Htbl_insert(t, key(i).c_str(), 1), 1);
    // At 1024 buckets further keys only lengthen the chains.
    EXPECT_EQ(stats().buckets, 1024);
    /* Every key is in the bucket its hash names now. */
    int misplaced = 0;
    htbl_tv *tv = Htbl_traverse(t);
    const char *k;
    uintptr_t v;
    std::map<std::string, int> seen;
    // Starts below bucket 0 so that the first entry passes; keys sharing a bucket repeat its
    // number, so only a step backwards counts as misplaced.
    int bucket_order = -1;
    while (Htbl_next(tv, &k, &v)) {
        int b = htbl_bucket(t, k);
        if (b < bucket_order)
            misplaced++;
        bucket_order = b;
        seen[k]++;
    }
    EXPECT_EQ(misplaced, 0);   /* buckets come in directory order */
    EXPECT_EQ(seen.size(), 9000u);
    for (auto &e : seen)
        ASSERT_EQ(e.second, 1);
}

TEST_F(HtblTest, ReplaceFetchDelete)
{
    int dummy;
    // An address fills the whole uintptr_t, so a value cut to a narrower type would not compare
    // equal.
    uintptr_t wide = (uintptr_t)&dummy;
    ASSERT_EQ(Htbl_insert(t, "a", wide), 1);
    // A stored 0 and a missing key both fetch as 0; only the key count tells them apart.
    ASSERT_EQ(Htbl_insert(t, "zero", 0), 1);
    ASSERT_EQ(Htbl_insert(t, "a", wide + 8), 1);
    EXPECT_EQ(stats().keys, 2);
    EXPECT_EQ(Htbl_fetch(t, "a"), wide + 8);   /* pointer-wide values */
    EXPECT_EQ(Htbl_fetch(t, "zero"), 0u);
    EXPECT_EQ(Htbl_fetch(t, "missing"), 0u);
    EXPECT_EQ(Htbl_fetch(t, "A"), 0u);   /* exact comparison */
    EXPECT_EQ(Htbl_delete(t, "missing"), 0);
    EXPECT_EQ(Htbl_delete(t, "a"), 1);
    EXPECT_EQ(Htbl_delete(t, "a"), 0);
    EXPECT_EQ(Htbl_fetch(t, "a"), 0u);
    EXPECT_EQ(stats().keys, 1);
    /* Deleting from the middle of a chain keeps the rest. */
    for (int i = 0; i < 300; i++)
        Htbl_insert(t, key(i).c_str(), (uintptr_t)i);
    // The 150 odd keys and "zero" remain, which gives the 151 below.
    for (int i = 0; i < 300; i += 2)
        ASSERT_EQ(Htbl_delete(t, key(i).c_str()), 1);
    for (int i = 1; i < 300; i += 2)
        ASSERT_EQ(Htbl_fetch(t, key(i).c_str()), (uintptr_t)i);
    EXPECT_EQ(stats().keys, 151);
}

TEST_F(HtblTest, TraversalClearAndReuse)
{
    htbl_tv *tv = Htbl_traverse(t);
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(Htbl_next(tv, nullptr, nullptr), 0);   /* empty: ends at once */
    // Well past 160 keys, so the table has split and its grown shape can be compared after the
    // clear.
    for (int i = 0; i < 500; i++)
        Htbl_insert(t, key(i).c_str(), (uintptr_t)i);
    HTBL_STATS grown = stats();
    tv = Htbl_traverse(t);
    const char *k;
    EXPECT_EQ(Htbl_next(tv, &k, nullptr), 1);
    // A cursor left before its end is closed explicitly; the loops that run until Htbl_next
    // returns 0 do not do this.
    EXPECT_EQ(Htbl_end_traverse(tv), 1);
    ASSERT_EQ(Htbl_clear(t), 1);
    HTBL_STATS s = stats();
    EXPECT_EQ(s.keys, 0);
    EXPECT_EQ(s.buckets, grown.buckets);
    EXPECT_EQ(s.p, grown.p);
    EXPECT_EQ(Htbl_fetch(t, key(3).c_str()), 0u);
    ASSERT_EQ(Htbl_insert(t, "again", 7), 1);
    EXPECT_EQ(Htbl_fetch(t, "again"), 7u);
    // Counts what the traversal meets: any entry surviving the clear would make it more than one.
    int n = 0;
    tv = Htbl_traverse(t);
    uintptr_t v;
    while (Htbl_next(tv, &k, &v))
        n++;
    EXPECT_EQ(n, 1);
}

TEST_F(HtblTest, TableUnderAParentGoesWithIt)
{
    int parent = MTX_OPEN();
    HTBL *u = Htbl_create(parent);
    ASSERT_NE(u, HTBLID_BAD);
    for (int i = 0; i < 100; i++)
        Htbl_insert(u, key(i).c_str(), 1);
    Mtx_close(parent);   /* header, segments and entries with it */
}

TEST_F(HtblTest, FailedAllocations)
{
    vogtest::Capture err(2);
    // The first argument picks which coming allocation fails, the second how many fail in a row;
    // 0, 0 disarms the hook.
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Htbl_insert(t, "x", 1), 0);
    Mtx_fail_nth(0, 0);
    EXPECT_EQ(stats().keys, 0);
    EXPECT_EQ(Htbl_fetch(t, "x"), 0u);
    /* A split whose segment cannot be allocated is skipped. */
    for (int i = 0; i < 160; i++)
        Htbl_insert(t, key(i).c_str(), 1);
    // The insert's first allocation succeeds and the second, for the segment of bucket 33, fails.
    // The key is still stored, and the next insert makes the split.
    Mtx_fail_nth(2, 1);
    EXPECT_EQ(Htbl_insert(t, key(160).c_str(), 1), 1);
    Mtx_fail_nth(0, 0);
    EXPECT_EQ(stats().buckets, 32);
    EXPECT_EQ(Htbl_insert(t, key(161).c_str(), 1), 1);
    EXPECT_EQ(stats().buckets, 33);
    for (int i = 0; i < 162; i++)
        ASSERT_EQ(Htbl_fetch(t, key(i).c_str()), 1u);
    /* Creation fails cleanly at each of its allocations. */
    int created = 0;
    // While nth is within the number of allocations creation makes, it fails; beyond that it
    // succeeds. The bounds below require both outcomes among the 11 rounds.
    for (int nth = 1; nth < 12; nth++) {
        Mtx_fail_nth(nth, 1);
        HTBL *u = Htbl_create(MTXID_BAD);
        // Disarmed before the table is used, or a failure creation did not reach would hit the
        // insert.
        Mtx_fail_nth(0, 0);
        if (u != HTBLID_BAD) {
            created++;
            EXPECT_EQ(Htbl_insert(u, "k", 2), 1);
            Htbl_free(u);
        }
    }
    EXPECT_GT(created, 0);
    EXPECT_LT(created, 11);
    err.text();
}

TEST_F(HtblTest, SignaturesCatchWhatIsNotATableOrCursor)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(16) static char not_a_table[1024];   /* zero: no signature */
    HTBL *fake = reinterpret_cast<HTBL *>(not_a_table);
    EXPECT_DEATH(Htbl_fetch(fake, "a"), "signature == HTBL_SIGNATURE");
    EXPECT_DEATH(Htbl_insert(fake, "a", 1), "signature == HTBL_SIGNATURE");
    EXPECT_DEATH(Htbl_next(reinterpret_cast<htbl_tv *>(not_a_table), nullptr, nullptr), "signature == HTBL_SIGNATURE");
    // The counterpart with a genuine cursor: it still passes the check after an insert made while
    // it was open.
    htbl_tv *tv = Htbl_traverse(t);
    Htbl_insert(t, "a", 1);
    EXPECT_EQ(Htbl_end_traverse(tv), 1);
}

} // namespace
