/*
 * Dynamic strings, binary buffers and dynamic arrays: exact growth, moves
 * that keep the contents, slices and truncation, appending and assigning a
 * block to itself, array growth and element contexts, and the failure
 * paths through the allocator hook.
 */
#include "bnry.h"
#include "dary.h"
#include "dstr.h"
#include "dutl.h"
#include "estack.h"
#include "mtx.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Ctx : public ::testing::Test {
protected:
    int m = MTXID_BAD;
    void SetUp() override { m = MTX_OPEN(); estk_ring_clear(); }
    void TearDown() override
    {
        Mtx_fail_nth(0, 0);
        Mtx_close(m);
    }
    std::string bytes(const Bnry *b)
    {
        return std::string(reinterpret_cast<const char *>(Bnry_getptr(b)), (size_t)Bnry_length(b));
    }
};

using DstrTest = Ctx;
using BnryTest = Ctx;
using DaryTest = Ctx;

TEST_F(DstrTest, CreateAndExactGrowth)
{
    Dstr *d = Dstr_create(m, "abc", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Dstr_length(d), 3);
    EXPECT_EQ(Dstr_capacity(d), 8);
    d = Dstr_catstr(m, d, "defghi", 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Dstr_capacity(d), 10);
    EXPECT_STREQ(Dstr_getstr(d), "abcdefghi");
    EXPECT_EQ(Dstr_catstr(m, d, "", 0), d);
    Dstr *e = Dstr_create(m, nullptr, 100);
    EXPECT_EQ(Dstr_length(e), 0);
    EXPECT_EQ(Dstr_capacity(e), 101);
    e = Dstr_catchr(m, e, 'x');
    e = Dstr_catchr(m, e, '\0');
    e = Dstr_catchr(m, e, 'y');
    EXPECT_EQ(Dstr_length(e), 3);
    EXPECT_STREQ(Dstr_getstr(e), "x");
    Dstr *c = Dstr_copy(m, d);
    EXPECT_STREQ(Dstr_getstr(c), "abcdefghi");
    Dstr_clear(c);
    EXPECT_EQ(Dstr_length(c), 0);
    EXPECT_EQ(Dstr_capacity(c), 10);
    EXPECT_EQ(Dstr_create(m, "abcdef", 3) != nullptr, true);
    EXPECT_STREQ(Dstr_getstr(Dstr_create(m, "abcdef", 3)), "abc");
}

TEST_F(DstrTest, GrowthThatMovesKeepsContentsAndSelfAppendWorks)
{
    Dstr *d = Dstr_create(m, "0123456789", 0);
    std::string expect = "0123456789";
    for (int i = 0; i < 12; i++) {
        /* Append the block's own text: it must survive the move. */
        d = Dstr_catstr(m, d, Dstr_getstr(d), Dstr_length(d));
        ASSERT_NE(d, nullptr);
        expect += expect;
    }
    EXPECT_EQ(std::string(Dstr_getstr(d)), expect);
    EXPECT_EQ(Mtx_block_count(m), 1);
}

TEST_F(DstrTest, FailedAppendLeavesTheBlockValid)
{
    Dstr *d = Dstr_create(m, "abc", 0);
    d = Dstr_catstr(m, d, "12345", 0);   /* exactly full */
    vogtest::Capture err(2);
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Dstr_catstr(m, d, "more", 0), nullptr);
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Dstr_catchr(m, d, 'z'), nullptr);
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Dstr_create(m, "x", 0), nullptr);
    Mtx_fail_nth(0, 0);
    err.text();
    EXPECT_STREQ(Dstr_getstr(d), "abc12345");
    EXPECT_EQ(Dstr_free(m, d), 1);
    EXPECT_EQ(Mtx_block_count(m), 0);
}

TEST_F(DstrTest, StringOfAValue)
{
    DVAL v;
    Dstr *d = Dstr_create(m, "txt", 0);
    void *pv = d;
    Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, m, &pv);
    EXPECT_STREQ(Dstr_dval2str(&v), "txt");
    int32_t zero = 0;
    Dval_fill(&v, BT_STRING, 0, m, &zero);
    EXPECT_EQ(Dstr_dval2str(&v), nullptr);
    Dval_fill(&v, BT_INTEGER, DVF_INIT, MTXID_BAD, &zero);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Dstr_dval2str(&v), "BT_STRING");
}

TEST_F(BnryTest, CreateSliceTruncate)
{
    Bnry *b = Bnry_create(m, "\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(Bnry_capacity(b), 8);
    EXPECT_EQ(Bnry_length(b), 5);
    EXPECT_EQ(Bnry_getptr(b)[7], 0);   /* zero-filled capacity */
    struct {
        int start, len;
        std::string want;
    } cases[] = {
        {3, -1, "\x04\x05"}, {7, -1, ""}, {0, 2, "\x01\x02"}, {1, 100, std::string("\x02\x03\x04\x05")},
        {5, 1, ""}, {2, 0, ""},
    };
    for (auto &c : cases) {
        Bnry *s = Bnry_slice(m, b, c.start, c.len);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(bytes(s), c.want) << c.start << "," << c.len;
    }
    EXPECT_EQ(Bnry_truncate(b, 5), 0);
    EXPECT_EQ(Bnry_length(b), 5);
    EXPECT_EQ(Bnry_truncate(b, 2), 1);
    EXPECT_EQ(Bnry_length(b), 2);
    EXPECT_EQ(Bnry_truncate(b, -4), 1);
    EXPECT_EQ(Bnry_length(b), 0);
    EXPECT_EQ(Bnry_set_used_size(b, 8), 1);
    EXPECT_EQ(Bnry_set_used_size(b, 9), 0);
    EXPECT_EQ(Bnry_length(b), 8);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Bnry_slice(m, b, -1, 1), "start >= 0");
}

TEST_F(BnryTest, GrowthAndSelfAppend)
{
    Bnry *b = Bnry_create(m, "ab", 2);
    std::string expect = "ab";
    for (int i = 0; i < 10; i++) {
        b = Bnry_catbnry(m, b, b);
        ASSERT_NE(b, nullptr);
        expect += expect;
        EXPECT_EQ(Bnry_capacity(b) >= Bnry_length(b), true);
    }
    EXPECT_EQ(bytes(b), expect);
    EXPECT_EQ(Bnry_capacity(b), 2048);   /* exact growth */
    /* Setting a block from its own tail. */
    b = Bnry_setptr(m, b, Bnry_getptr(b) + 2044, 4);
    EXPECT_EQ(bytes(b), "abab");
    EXPECT_EQ(Bnry_setbnry(m, b, b), b);
    EXPECT_EQ(bytes(b), "abab");
    Bnry_clear(b);
    EXPECT_EQ(Bnry_length(b), 0);
    EXPECT_EQ(Bnry_getptr(b)[0], 0);
    EXPECT_EQ(Bnry_catptr(m, b, "x", 0), b);
}

TEST_F(BnryTest, HexHelpers)
{
    Dstr *d = Dstr_create(m, "0aFf", 0);
    Bnry *b = Bnry_from_dstr(m, d);
    EXPECT_EQ(bytes(b), "\x0a\xff");
    Dstr *odd = Dstr_create(m, "414", 0);
    EXPECT_EQ(bytes(Bnry_from_dstr(m, odd)), "A");
    DVAL v;
    void *pv = b;
    Dval_fill(&v, BT_BINARY, DVF_INIT | DVF_ABSP, m, &pv);
    Dstr *h = Bnry_to_dstr(m, nullptr, &v);
    EXPECT_STREQ(Dstr_getstr(h), "0AFF");
    EXPECT_EQ(Dstr_capacity(h), 101);
    Dstr *r = Bnry_to_nondstr(m, nullptr, &v);
    EXPECT_EQ(std::string(Dstr_getstr(r), 2), "\x0a\xff");
    EXPECT_EQ(bnry_size(&v), Bnry_capacity(b) + 8 + 16);
    EXPECT_EQ(Bnry_dval2ptr(&v), Bnry_getptr(b));
}

TEST_F(BnryTest, AssignByCopyAndByMove)
{
    int other = MTX_OPEN();
    DVAL src, dst;
    Bnry *sb = Bnry_create(m, "hello", 5);
    void *pv = sb;
    Dval_fill(&src, BT_BINARY, DVF_INIT | DVF_ABSP, m, &pv);
    int32_t zero = 0;
    Dval_fill(&dst, BT_BINARY, 0, other, &zero);

    ASSERT_EQ(Bnry_assign(&dst, &src, 1), 1);
    EXPECT_EQ(Dval_get_dvflags(&dst), DVF_INIT | DVF_ABSP);
    EXPECT_NE(Dval_get_ptr(&dst), Dval_get_ptr(&src));
    EXPECT_EQ(bytes(static_cast<Bnry *>(Dval_get_ptr(&dst))), "hello");
    EXPECT_EQ(Mtx_block_count(other), 1);

    /* By move: dst's old block is freed after the move, src gives it up. */
    ASSERT_EQ(Bnry_assign(&dst, &src, 0), 1);
    EXPECT_EQ(Dval_get_ptr(&dst), (void *)sb);
    EXPECT_EQ(Dval_get_ptr(&src), nullptr);
    EXPECT_EQ(Mtx_block_count(other), 1);
    EXPECT_EQ(Mtx_block_count(m), 0);

    /* Both values share one block: nothing moves, nothing is freed. */
    DVAL alias = dst;
    EXPECT_EQ(Bnry_assign(&alias, &dst, 0), 1);
    EXPECT_EQ(Bnry_assign(&dst, &dst, 0), 1);
    EXPECT_EQ(bytes(static_cast<Bnry *>(Dval_get_ptr(&dst))), "hello");
    EXPECT_EQ(Mtx_block_count(other), 1);

    /* An unset source is refused. */
    EXPECT_EQ(Bnry_assign(&dst, &src, 0), 0);
    Mtx_close(other);
}

TEST_F(BnryTest, AssignMoveFailureLeavesBothValues)
{
    int other = MTX_OPEN();
    for (int i = 0; i < 5; i++)
        Mtx_alloc(other, 1);
    DVAL src, dst;
    void *pv = Bnry_create(m, "abc", 3);
    Dval_fill(&src, BT_BINARY, DVF_INIT | DVF_ABSP, m, &pv);
    void *dv = Bnry_create(other, "zz", 2);
    Dval_fill(&dst, BT_BINARY, DVF_INIT | DVF_ABSP, other, &dv);
    ASSERT_EQ(Mtx_block_count(other), Mtx_block_capacity(other));   /* the next block needs growth */
    vogtest::Capture err(2);
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Bnry_assign(&dst, &src, 0), 0);
    Mtx_fail_nth(0, 0);
    err.text();
    EXPECT_EQ(Dval_get_ptr(&src), pv);
    EXPECT_EQ(Dval_get_ptr(&dst), dv);
    EXPECT_EQ(bytes(static_cast<Bnry *>(dv)), "zz");
    Mtx_close(other);
}

TEST_F(BnryTest, Concatenate)
{
    DVAL dst, src;
    int32_t zero = 0;
    Dval_fill(&dst, BT_BINARY, 0, m, &zero);
    void *pv = Bnry_create(m, "12", 2);
    Dval_fill(&src, BT_BINARY, DVF_INIT | DVF_ABSP, m, &pv);
    ASSERT_EQ(Bnry_concatenate(&dst, &src), 1);
    ASSERT_EQ(Bnry_concatenate(&dst, &dst), 1);
    EXPECT_EQ(bytes(static_cast<Bnry *>(Dval_get_ptr(&dst))), "1212");
    EXPECT_EQ(Dval_get_basetype(&dst), BT_BINARY);
    void *before = Dval_get_ptr(&dst);
    vogtest::Capture err(2);
    Mtx_fail_nth(1, 1);
    /* Capacity 8 holds 4 bytes; 8 more need growth. */
    Bnry_concatenate(&dst, &dst);
    EXPECT_EQ(Bnry_concatenate(&dst, &dst), 0);
    Mtx_fail_nth(0, 0);
    err.text();
    EXPECT_EQ(bytes(static_cast<Bnry *>(Dval_get_ptr(&dst))), "12121212");
    (void)before;
}

/* An unset array of the given template, created in context m. */
void unset_array(DVAL *arr, int m, const DVAL *tmpl)
{
    void *pv = const_cast<DVAL *>(tmpl);
    Dval_fill(arr, BT_ARRAY, DVF_ABSP, m, &pv);
}

TEST_F(DaryTest, GrowthByAQuarterAndTemplateCopies)
{
    DVAL tmpl, arr;
    int32_t seven = 7;
    Dval_fill(&tmpl, BT_INTEGER, DVF_INIT, MTXID_BAD, &seven);
    unset_array(&arr, m, &tmpl);
    EXPECT_EQ(Dary_size(&arr), 0);
    EXPECT_EQ(Dary_basetype(&arr), BT_INTEGER);
    ASSERT_EQ(Dary_initialize(&arr, 0), 1);
    DARY *d = static_cast<DARY *>(Dval_get_ptr(&arr));
    EXPECT_EQ(d->capacity, 4);
    ASSERT_NE(Dary_index(&arr, 3, 1), nullptr);
    d = static_cast<DARY *>(Dval_get_ptr(&arr));
    EXPECT_EQ(d->capacity, 6);
    EXPECT_EQ(Dary_size(&arr), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Dval_get_int(Dary_index(&arr, i, 0)), 7);
    EXPECT_EQ(Dary_elmtmtxid(&arr), MTXID_BAD);
}

TEST_F(DaryTest, ExtendUnsetAndIndexErrors)
{
    DVAL tmpl, arr;
    int32_t zero = 0;
    Dval_fill(&tmpl, BT_INTEGER, 0, MTXID_BAD, &zero);
    unset_array(&arr, m, &tmpl);
    EXPECT_EQ(Dary_index(&arr, 0, 0), nullptr);
    EXPECT_EQ(estk_last_code(), 4400);
    EXPECT_EQ(Dary_index(&arr, -1, 1), nullptr);
    EXPECT_EQ(estk_last_code(), 4402);
    DVAL *e = Dary_index(&arr, 5, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Dary_size(&arr), 6);
    int32_t v = 99;
    Dval_fill(e, BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Dval_get_dvflags(Dary_index(&arr, i, 0)), 0);
    EXPECT_EQ(Dary_index(&arr, 6, 0), nullptr);
    EXPECT_EQ(estk_last_code(), 4401);
    EXPECT_EQ(Dary_index(&arr, -1, 1), nullptr);
    ESTK_ENTRY ent;
    estk_ring_get(0, &ent);
    EXPECT_EQ(ent.code, 4402);
    EXPECT_EQ(ent.severity, ESTK_SEVERE);
}

TEST_F(DaryTest, RepeatedGrowthKeepsElements)
{
    DVAL tmpl, arr;
    int32_t zero = 0;
    Dval_fill(&tmpl, BT_INTEGER, 0, MTXID_BAD, &zero);
    unset_array(&arr, m, &tmpl);
    for (int i = 0; i < 5000; i++) {
        DVAL *e = Dary_index(&arr, i, 1);
        ASSERT_NE(e, nullptr);
        int32_t v = i * 3;
        Dval_fill(e, BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    }
    ASSERT_EQ(Dary_size(&arr), 5000);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(Dval_get_int(Dary_index(&arr, i, 0)), i * 3);
    EXPECT_EQ(Mtx_block_count(m), 1);
    /* A failed growth leaves the array as it was. */
    vogtest::Capture err(2);
    DARY *d = static_cast<DARY *>(Dval_get_ptr(&arr));
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Dary_index(&arr, d->capacity + 10, 1), nullptr);
    Mtx_fail_nth(0, 0);
    err.text();
    EXPECT_EQ(Dary_size(&arr), 5000);
    EXPECT_EQ(Dval_get_int(Dary_index(&arr, 4999, 0)), 4999 * 3);
}

TEST_F(DaryTest, StringArrayOwnsElementContextUnderItsContext)
{
    DVAL tmpl, arr;
    Dstr *ts = Dstr_create(m, "tpl", 0);
    void *pv = ts;
    Dval_fill(&tmpl, BT_STRING, DVF_INIT | DVF_ABSP, m, &pv);
    unset_array(&arr, m, &tmpl);
    ASSERT_EQ(Dary_initialize(&arr, 2), 1);
    int elmt = Dary_elmtmtxid(&arr);
    ASSERT_NE(elmt, MTXID_BAD);
    EXPECT_EQ(Mtx_parent(elmt), m);
    DVAL *e0 = Dary_index(&arr, 0, 1);
    EXPECT_STREQ(Dstr_dval2str(e0), "tpl");
    EXPECT_NE(Dval_get_ptr(e0), pv);   /* the template's text was copied */
    EXPECT_EQ(Dval_get_utlval(e0), elmt);
    for (int i = 0; i < 3; i++) {
        DVAL *e = Dary_index(&arr, i, 1);
        void *s = Dstr_create(elmt, "element", 0);
        Dval_fill(e, BT_STRING, DVF_INIT | DVF_ABSP, elmt, &s);
    }
    EXPECT_EQ(Dary_free(&arr), 1);
    EXPECT_FALSE(Mtx_is_open(elmt));
    /* Closing the array's context frees every string of a second array. */
    DVAL arr2;
    unset_array(&arr2, m, &tmpl);
    ASSERT_NE(Dary_index(&arr2, 10, 1), nullptr);
    int elmt2 = Dary_elmtmtxid(&arr2);
    Mtx_clear(m);
    EXPECT_FALSE(Mtx_is_open(elmt2));
}

TEST_F(DaryTest, InitializeFailurePaths)
{
    DVAL tmpl, arr;
    int32_t zero = 0;
    Dval_fill(&tmpl, BT_STRING, 0, MTXID_BAD, &zero);
    vogtest::Capture err(2);
    for (int nth = 1; nth <= 6; nth++) {
        unset_array(&arr, m, &tmpl);
        int before = Mtx_block_count(m);
        Mtx_fail_nth(nth, 1);
        int ok = Dary_initialize(&arr, 3);
        Mtx_fail_nth(0, 0);
        if (ok) {
            EXPECT_EQ(Dary_size(&arr), 0);
            Dary_free(&arr);
        } else {
            EXPECT_EQ(Dval_get_dvflags(&arr), DVF_ABSP) << nth;   /* still unset */
        }
        EXPECT_EQ(Mtx_block_count(m), before) << nth;
    }
    err.text();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DVAL notarr;
    Dval_fill(&notarr, BT_INTEGER, 0, MTXID_BAD, &zero);
    EXPECT_DEATH(Dary_initialize(&notarr, 0), "BT_ARRAY");
    EXPECT_DEATH(dary_create(MTXID_BAD, 1, 0), "parmtxid != MTXID_BAD");
    EXPECT_DEATH(dary_create(m, 0, 0), "elmt_size > 0");
    EXPECT_DEATH(dary_create(m, 1, -1), "opt_size >= 0");
    DVAL comp;
    Dval_fill(&comp, BT_COMPOSITE, 0, MTXID_BAD, &zero);
    unset_array(&arr, m, &comp);
    EXPECT_DEATH(Dary_initialize(&arr, 0), "Assertion failed");
    /* A broken signature is caught. */
    unset_array(&arr, m, &tmpl);
    Dary_initialize(&arr, 0);
    static_cast<DARY *>(Dval_get_ptr(&arr))->signature = 0;
    EXPECT_DEATH(Dary_size(&arr), "signature == DARY_SIGNATURE");
}

} // namespace
