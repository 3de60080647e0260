/*
 * The value text and raw forms: canonical texts read and written back byte
 * for byte, escapes of every byte, float bit patterns, values back to back,
 * malformed and hostile texts (which must fail cleanly with their message
 * code), a deterministic mutation run, interning, the failure paths through
 * the allocator hook, and the conversions between arrays and plain lists.
 */
#include "bnry.h"
#include "dary.h"
#include "dstr.h"
#include "dutl.h"
#include "estack.h"
#include "gnrc.h"
#include "mtx.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class Form : public ::testing::Test {
protected:
    int m = MTXID_BAD;
    void SetUp() override
    {
        m = MTX_OPEN();
        estk_ring_clear();
    }
    void TearDown() override
    {
        Mtx_fail_nth(0, 0);
        Mtx_close(m);
    }
    /* The text form of any value (generics through their own writer). */
    std::string asc(const DVAL *v)
    {
        Dstr *d = Dval_get_basetype(v) == BT_GENERIC ? Gnrc_dval2asc(m, nullptr, v) : Dutl_dval2asc(m, nullptr, v);
        if (d == nullptr)
            return "<write failed>";
        return std::string(Dstr_getstr(d), (size_t)Dstr_length(d));
    }
    std::string raw(const DVAL *v)
    {
        Dstr *d = Dutl_dval2nonasc(m, nullptr, v);
        return std::string(Dstr_getstr(d), (size_t)Dstr_length(d));
    }
    std::string str(const DVAL *v)
    {
        const char *t = Dstr_dval2str(v);
        return t ? t : "<null>";
    }
    std::string bin(const DVAL *v)
    {
        const Bnry *b = static_cast<const Bnry *>(Dval_get_ptr(v));
        return std::string(reinterpret_cast<const char *>(Bnry_getptr(b)), (size_t)Bnry_length(b));
    }
};

using FormTest = Form;
using ArrayConversionTest = Form;

TEST_F(FormTest, CanonicalTextsReadAndWriteBack)
{
    struct Case {
        const char *text;
        int bt;      /* Dval_get_basetype */
        int flags;
    } cases[] = {
        {"a42", BT_INTEGER, DVF_INIT},         {"A", BT_INTEGER, 0},
        {"a-5", BT_INTEGER, DVF_INIT},         {"b1", BT_BOOLEAN, DVF_INIT},
        {"j1700000000", BT_TIME, DVF_INIT},    {"J", BT_TIME, 0},
        {"a2147483647", BT_INTEGER, DVF_INIT}, {"a-2147483648", BT_INTEGER, DVF_INIT},
        {"k0.5", BT_FLOAT, DVF_INIT},          {"K", BT_FLOAT, 0},
        {"k-2.25", BT_FLOAT, DVF_INIT},        {"k3", BT_FLOAT, DVF_INIT},
        {"l4,it'Gs", BT_STRING, DVF_INIT | DVF_ABSP},
        {"l0,", BT_STRING, DVF_INIT | DVF_ABSP},
        {"l3,a'*b", BT_STRING, DVF_INIT | DVF_ABSP},
        {"l4,caf`i", BT_STRING, DVF_INIT | DVF_ABSP},
        {"L", BT_STRING, 0},
        {"m3,1Aa5a7", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"ML", BT_ARRAY, DVF_ABSP},
        {"MMA", BT_ARRAY, DVF_ABSP},
        {"m3,1Ll3,abcL", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"m2,1MAm1,1A", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"m3,1m1,1Am2,1Aa1m3,1Aa2a3", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"m3,1Ooa3ol2,hi", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"m2,1Ss2,00FF", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"m1,1K", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"m4,1Kkinfk-infk2", BT_ARRAY, DVF_INIT | DVF_ABSP},   /* infinities inside a form */
        {"m2,1Kknan", BT_ARRAY, DVF_INIT | DVF_ABSP},
        {"s2,00FF", BT_BINARY, DVF_INIT | DVF_ABSP},
        {"s0,", BT_BINARY, DVF_INIT | DVF_ABSP},
        {"S", BT_BINARY, 0},
        {"q", BT_VOID, DVF_INIT},              {"Q", BT_VOID, 0},
        {"oa3", BT_GENERIC, DVF_INIT},         {"O", BT_GENERIC, 0},
        {"ol1,x", BT_GENERIC, DVF_INIT | DVF_ABSP},
        {"om2,1Aa9", BT_GENERIC, DVF_INIT | DVF_ABSP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DVAL v;
        const char *end = Dutl_asc2dval(m, c.text, &v);
        ASSERT_NE(end, nullptr) << estk_last_code();
        EXPECT_EQ(end, c.text + strlen(c.text));
        EXPECT_EQ(Dval_get_basetype(&v), c.bt);
        EXPECT_EQ(Dval_get_dvflags(&v), c.flags);
        EXPECT_EQ(asc(&v), c.text);
    }
}

TEST_F(FormTest, FieldsOfReadValues)
{
    DVAL v;
    ASSERT_NE(Dutl_asc2dval(m, "a-5", &v), nullptr);
    EXPECT_EQ(Dval_get_int(&v), -5);
    EXPECT_EQ(Dval_get_utlval(&v), MTXID_BAD);
    ASSERT_NE(Dutl_asc2dval(m, "l3,a'*b", &v), nullptr);
    EXPECT_EQ(str(&v), "a\nb");
    EXPECT_EQ(Dval_get_utlval(&v), m);
    ASSERT_NE(Dutl_asc2dval(m, "l4,caf`i", &v), nullptr);
    EXPECT_EQ(str(&v), "caf\xE9");
    ASSERT_NE(Dutl_asc2dval(m, "L", &v), nullptr);
    EXPECT_EQ(Dval_get_utlval(&v), m);
    EXPECT_EQ(Dval_get_ptr(&v), nullptr);
    ASSERT_NE(Dutl_asc2dval(m, "s2,00ff", &v), nullptr);   /* either case */
    EXPECT_EQ(bin(&v), std::string("\x00\xFF", 2));
    ASSERT_NE(Dutl_asc2dval(m, "oa3", &v), nullptr);
    EXPECT_EQ(Dval_get_basetype(&v), BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(&v), BT_INTEGER);
    EXPECT_EQ(Dval_get_int(&v), 3);
    ASSERT_NE(Dutl_asc2dval(m, "O", &v), nullptr);
    EXPECT_EQ(Dval_get_gnrcbt(&v), BT_VOID);
    EXPECT_EQ(Dval_get_utlval(&v), m);

    ASSERT_NE(Dutl_asc2dval(m, "m3,1Aa5a7", &v), nullptr);
    EXPECT_EQ(Dary_size(&v), 2);
    EXPECT_EQ(Dval_get_int(Dary_index(&v, 1, 0)), 7);
    EXPECT_EQ(Dary_elmtmtxid(&v), MTXID_BAD);   /* integers carry no payload */

    ASSERT_NE(Dutl_asc2dval(m, "m3,1Ll3,abcL", &v), nullptr);
    int elmt = Dary_elmtmtxid(&v);
    ASSERT_NE(elmt, MTXID_BAD);
    EXPECT_EQ(Mtx_parent(elmt), m);
    EXPECT_EQ(Dval_get_utlval(Dary_index(&v, 0, 0)), elmt);
    EXPECT_EQ(str(Dary_index(&v, 0, 0)), "abc");
    EXPECT_EQ(Dval_get_dvflags(Dary_index(&v, 1, 0)), 0);
    EXPECT_EQ(Dutl_free(&v), 1);
    EXPECT_FALSE(Mtx_is_open(elmt));
}

TEST_F(FormTest, PositionsAndNumbers)
{
    struct Case {
        const char *text;
        size_t consumed;
    } cases[] = {
        {"a12b", 3},          {"k1e+20k2", 6},     {"k1.5E-3x", 7},
        {"k-0.25.", 6},       {"l3,a' bxyz", 7},   {"a+5", 1},
        {"a--5q", 4},         {"qq", 1},           {"ABC", 1},
    };
    for (auto &c : cases) {
        DVAL v;
        const char *end = Dutl_asc2dval(m, c.text, &v);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.consumed) << c.text;
    }
    DVAL v;
    Dutl_asc2dval(m, "a12b", &v);
    EXPECT_EQ(Dval_get_int(&v), 12);
    Dutl_asc2dval(m, "a+5", &v);
    EXPECT_EQ(Dval_get_int(&v), 5);
    Dutl_asc2dval(m, "k1e+20", &v);
    EXPECT_EQ(Dval_get_float(&v), 1e20f);
    Dutl_asc2dval(m, "l3,a' b", &v);
    EXPECT_EQ(str(&v), "a");   /* a decoded NUL ends the text */
    /* Out of range numbers have defined results. */
    Dutl_asc2dval(m, "a99999999999999999999", &v);
    EXPECT_EQ(Dval_get_int(&v), INT32_MAX);
    Dutl_asc2dval(m, "a-99999999999", &v);
    EXPECT_EQ(Dval_get_int(&v), INT32_MIN);
    Dutl_asc2dval(m, "k1e300", &v);
    EXPECT_TRUE(std::isinf(Dval_get_float(&v)));
    Dutl_asc2dval(m, "k-1e39", &v);
    EXPECT_EQ(Dval_get_float(&v), -HUGE_VALF);
    Dutl_asc2dval(m, "k1e-300", &v);
    EXPECT_EQ(Dval_get_float(&v), 0.0f);
    ASSERT_NE(Dutl_asc2dval(m, "m3,1Kk1e+20k2", &v), nullptr);
    EXPECT_EQ(Dary_size(&v), 2);
    EXPECT_EQ(Dval_get_float(Dary_index(&v, 1, 0)), 2.0f);
}

TEST_F(FormTest, EveryByteOfAStringSurvivesAndEscapesArePrintable)
{
    std::string all;
    for (int b = 1; b <= 255; b++)
        all.push_back((char)b);
    DVAL v;
    void *pv = Dstr_create(m, all.c_str(), 0);
    Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, m, &pv);
    std::string text = asc(&v);
    EXPECT_EQ(text.substr(0, 5), "l255,");
    for (char c : text)
        EXPECT_TRUE((unsigned char)c >= 0x20 && (unsigned char)c <= 0x7f) << (int)(unsigned char)c;
    DVAL back;
    const char *end = Dutl_asc2dval(m, text.c_str(), &back);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(str(&back), all);
    EXPECT_EQ(raw(&v), text);   /* strings are the same in the raw form */

    const char special[] = "\x27\x22\x60\x85\xE9";
    pv = Dstr_create(m, special, 0);
    Dval_fill(&v, BT_STRING, DVF_INIT | DVF_ABSP, m, &pv);
    EXPECT_EQ(asc(&v), "l5,'G'B\"@\"e`i");
}

TEST_F(FormTest, FloatBitPatternsRoundTrip)
{
    float values[] = {0.1f, -0.0f, 0.0f, FLT_MIN, FLT_MAX, -FLT_MAX, 1e-45f, 1.0f / 3.0f,
                      123456.789f, -1.5e-10f, 16777217.0f, 3.4e38f, HUGE_VALF, -HUGE_VALF};
    for (float f : values) {
        DVAL v;
        Dval_fill(&v, BT_FLOAT, DVF_INIT, MTXID_BAD, &f);
        std::string text = asc(&v);
        DVAL back;
        const char *end = Dutl_asc2dval(m, text.c_str(), &back);
        ASSERT_NE(end, nullptr) << text;
        float g = Dval_get_float(&back);
        uint32_t a, b;
        memcpy(&a, &f, 4);
        memcpy(&b, &g, 4);
        EXPECT_EQ(a, b) << text;
        if (std::isfinite(f)) {
            EXPECT_EQ(*end, '\0') << text;
        }
    }
}

TEST_F(FormTest, ValuesBackToBackWithoutSeparators)
{
    const char *parts[] = {"a42", "l3,a'*b", "m3,1Aa5a7", "s2,00FF", "q", "k0.5", "ML", "oa3", "A", "l0,"};
    std::string all;
    for (const char *p : parts)
        all += p;
    const char *pos = all.c_str();
    Dstr *out = Dstr_create(m, nullptr, 0);
    for (const char *p : parts) {
        DVAL v;
        const char *next = Dutl_asc2dval(m, pos, &v);
        ASSERT_NE(next, nullptr) << p;
        EXPECT_EQ(std::string(pos, (size_t)(next - pos)), p);
        out = Dval_get_basetype(&v) == BT_GENERIC ? Gnrc_dval2asc(m, out, &v) : Dutl_dval2asc(m, out, &v);
        pos = next;
    }
    EXPECT_EQ(*pos, '\0');
    EXPECT_EQ(Dstr_getstr(out), all);
}

TEST_F(FormTest, MalformedTextsFailWithTheirCode)
{
    std::string deep_generic(1000, 'o');
    deep_generic += "a1";
    std::string deep_unset(1000, 'M');
    deep_unset += "A";
    std::string deep_set;
    for (int i = 0; i < 200; i++)
        deep_set += "m2,1A";
    deep_set += "A";
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"", 5300}, {"x", 5300}, {"@", 5300}, {"N", 5300}, {"n", 5300}, {"P", 5300},
        {"R", 5300}, {"t", 5300}, {"~", 5300}, {"\x7f", 5300}, {"o", 5300},
        {"l3abc", 5400}, {"l", 5400}, {"l,", 5400}, {"l5,abc", 5400}, {"l1,'", 5400},
        {"l2,a`", 5400}, {"l2,a\"", 5400}, {"l-1,", 5400}, {"l99999999999999999999,a", 5400},
        {"l2147483647,a", 5400}, {"s2,00F", 5400}, {"s", 5400}, {"s-1,", 5400},
        {"s3", 5400}, {"s99999999999,00", 5400},
        {"m0,1", 4404}, {"m", 4404}, {"m1", 4404}, {"m1,", 4404}, {"m1,2A", 4404},
        {"m1,0A", 4404}, {"m-1,1A", 4404}, {"m1,1", 4404}, {"m3,1Aa5", 4404},
        {"m2,1Al3,abc", 4404}, {"m2,1Ab1", 4404}, {"m2,1Os2,0AFF", 4404},
        {"m99999,1A", 4404}, {"m2147483647,1A", 4404}, {"M", 4404},
        {"m3,1Aa5x", 5300}, {"ox", 5300}, {"Mx", 5300}, {"m2,1Ll3,ab", 5400},
        {deep_generic, 5300}, {deep_unset, 5300}, {deep_set, 5300},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        estk_ring_clear();
        DVAL v;
        EXPECT_EQ(Dutl_asc2dval(m, c.text.c_str(), &v), nullptr);
        EXPECT_EQ(estk_last_code(), c.code);
    }
    DVAL v;
    estk_ring_clear();
    EXPECT_EQ(Dutl_asc2dval(m, nullptr, &v), nullptr);
    EXPECT_EQ(estk_last_code(), 5300);
    /* A text cut short inside a bounded buffer never reads past it. */
    const char *text = "l5,abcde";
    for (size_t n = 1; n < strlen(text); n++) {
        std::vector<char> buf(text, text + n);   /* no terminator */
        EXPECT_EQ(Dutl_nonasc2dval_n(m, buf.data(), buf.size(), &v), nullptr) << n;
    }
}

TEST_F(FormTest, RawForm)
{
    DVAL v;
    std::string bytes("\x00\xFF", 2);
    void *pv = Bnry_create(m, bytes.data(), 2);
    Dval_fill(&v, BT_BINARY, DVF_INIT | DVF_ABSP, m, &pv);
    EXPECT_EQ(raw(&v), std::string("s2,\x00\xFF", 5));
    EXPECT_EQ(asc(&v), "s2,00FF");
    std::string form = raw(&v);
    DVAL back;
    const char *end = Dutl_nonasc2dval_n(m, form.data(), form.size(), &back);
    ASSERT_EQ(end, form.data() + form.size());
    EXPECT_EQ(bin(&back), bytes);
    /* Without a length the text ends at its NUL: the binary is refused. */
    EXPECT_EQ(Dutl_nonasc2dval(m, form.c_str(), &back), nullptr);

    /* Arrays: elements in raw form, integers as in the text form. */
    std::string arr = std::string("m3,1Ss1,") + '\x01' + "s2,ab";
    end = Dutl_nonasc2dval_n(m, arr.data(), arr.size(), &back);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(Dary_size(&back), 2);
    EXPECT_EQ(raw(&back), arr);
    EXPECT_EQ(asc(&back), "m3,1Ss1,01s2,6162");
    ASSERT_NE(Dutl_nonasc2dval(m, "m3,1Aa5a7", &back), nullptr);
    EXPECT_EQ(raw(&back), "m3,1Aa5a7");
    /* The raw reader takes no generic at the top. */
    estk_ring_clear();
    EXPECT_EQ(Dutl_nonasc2dval(m, "oa3", &back), nullptr);
    EXPECT_EQ(estk_last_code(), 5300);
    /* An array holding generics is written and read back. */
    ASSERT_NE(Dutl_asc2dval(m, "m2,1Ooa3", &back), nullptr);
    std::string g = raw(&back);
    EXPECT_EQ(g, "m2,1Ooa3");
    ASSERT_NE(Dutl_nonasc2dval(m, g.c_str(), &v), nullptr);
}

TEST_F(FormTest, UnsetArrayTemplatesAreInternedOnce)
{
    DVAL a, b;
    ASSERT_NE(Dutl_asc2dval(m, "ML", &a), nullptr);
    ASSERT_NE(Dutl_asc2dval(m, "ML", &b), nullptr);
    EXPECT_EQ(Dval_get_ptr(&a), Dval_get_ptr(&b));
    EXPECT_EQ(Dary_basetype(&a), BT_STRING);
    ASSERT_NE(Dutl_asc2dval(m, "MA", &b), nullptr);
    EXPECT_NE(Dval_get_ptr(&a), Dval_get_ptr(&b));
    /* A template with a payload keeps its own copy. */
    ASSERT_NE(Dutl_asc2dval(m, "Ml3,abc", &a), nullptr);
    ASSERT_NE(Dutl_asc2dval(m, "Mm2,1Ll2,xy", &b), nullptr);
    Mtx_clear(m);
    EXPECT_EQ(asc(&a), "Ml3,abc");
    EXPECT_EQ(asc(&b), "Mm2,1Ll2,xy");
    const DVAL *t = static_cast<const DVAL *>(Dval_get_ptr(&a));
    EXPECT_EQ(Dval_get_utlval(t), dutl_mtxid());
    ASSERT_NE(Dutl_asc2dval(m, "MO", &a), nullptr);   /* a generic template */
    EXPECT_EQ(asc(&a), "MO");
    /* An unset array read from text can be extended from its template. */
    ASSERT_NE(Dutl_asc2dval(m, "Ml3,abc", &a), nullptr);
    DVAL *e = Dary_index(&a, 2, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(str(e), "abc");
    EXPECT_EQ(asc(&a), "m4,1l3,abcl3,abcl3,abcl3,abc");
    EXPECT_EQ(Dutl_free(&a), 1);
    EXPECT_EQ(Dutl_asc2dval(m, "Ml3,abc", &b) != nullptr, true);
    EXPECT_EQ(asc(&b), "Ml3,abc");   /* the interned template is intact */
}

TEST_F(FormTest, WritersStopOnGenericsAndBadBasetypes)
{
    DVAL v;
    ASSERT_NE(Dutl_asc2dval(m, "oa3", &v), nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Dutl_dval2asc(m, nullptr, &v), "Assertion failed");
    EXPECT_DEATH(Dutl_dval2nonasc(m, nullptr, &v), "Assertion failed");
    int32_t zero = 0;
    Dval_fill(&v, BT_TABLE, DVF_INIT, MTXID_BAD, &zero);
    EXPECT_DEATH(Dutl_dval2asc(m, nullptr, &v), "Assertion failed");
}

TEST_F(FormTest, FailedWriteLeavesTheCallersBlock)
{
    DVAL v;
    ASSERT_NE(Dutl_asc2dval(m, "m3,1Ll5,hellol9,123456789", &v), nullptr);
    vogtest::Capture err(2);
    for (int nth = 1; nth < 40; nth++) {
        Dstr *out = Dstr_create(m, "prefix:", 0);
        Mtx_fail_nth(nth, 1);
        Dstr *res = Dutl_dval2asc(m, out, &v);
        Mtx_fail_nth(0, 0);
        if (res == nullptr)
            EXPECT_STREQ(Dstr_getstr(out), "prefix:") << nth;   /* still valid, unchanged */
        else
            EXPECT_STREQ(Dstr_getstr(res), "prefix:m3,1Ll5,hellol9,123456789") << nth;
        Mtx_clear(m);
        ASSERT_NE(Dutl_asc2dval(m, "m3,1Ll5,hellol9,123456789", &v), nullptr);
    }
    err.text();
}

TEST_F(FormTest, FailedReadsAtEveryAllocation)
{
    const char *texts[] = {"m3,1Ll5,hellol1,x", "Mm2,1Ll2,xy", "om3,1Oos1,00ol1,a", "m2,1MLm2,1Ll1,z"};
    vogtest::Capture err(2);
    for (const char *text : texts) {
        bool succeeded = false;
        for (int nth = 1; nth < 100 && !succeeded; nth++) {
            DVAL v;
            long before = Mtx_alloc_attempts();
            Mtx_fail_nth(nth, 1);
            const char *end = Dutl_asc2dval(m, text, &v);
            Mtx_fail_nth(0, 0);
            bool hook_fired = Mtx_alloc_attempts() - before >= nth;
            if (hook_fired) {
                EXPECT_EQ(end, nullptr) << text << " " << nth;
            } else {
                ASSERT_NE(end, nullptr) << text << " code " << estk_last_code();
                EXPECT_EQ(asc(&v), text);
                succeeded = true;
            }
            Mtx_clear(m);
        }
        EXPECT_TRUE(succeeded) << text;
    }
    err.text();
}

/* Mutations of the canonical texts, with a fixed seed: nothing may crash or
 * read out of bounds (the sanitizer build checks), and whatever reads must
 * write a form that reads back to the same form. */
TEST_F(FormTest, DeterministicMutationRun)
{
    std::vector<std::string> corpus = {
        "a42", "A", "k0.5", "l4,it'Gs", "l0,", "l3,a'*b", "l4,caf`i", "m3,1Aa5a7", "ML", "s2,00FF",
        "q", "oa3", "O", "m3,1Ll3,abcL", "m2,1MAm1,1A", "m3,1Ooa3ol2,hi", "Mm2,1Ll2,xy", "k1e+20",
        "m3,1m1,1Am2,1Aa1m3,1Aa2a3", "s0,", "om2,1Aa9",
    };
    std::mt19937 rng(20261218);
    const char alphabet[] = "aAkKlLmMoOqQsSjJ0123456789,-+.eE'\"`@ \x01\xff";
    int readable = 0;
    for (int iter = 0; iter < 20000; iter++) {
        std::string t = corpus[rng() % corpus.size()];
        int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; k++) {
            size_t pos = t.empty() ? 0 : rng() % (t.size() + 1);
            switch (rng() % 5) {
            case 0:
                if (!t.empty() && pos < t.size()) t[pos] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            case 1:
                t.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            case 2:
                if (pos < t.size()) t.erase(pos, 1 + rng() % 3);
                break;
            case 3:
                t = t.substr(0, pos);
                break;
            case 4:
                t.insert(pos, corpus[rng() % corpus.size()]);
                break;
            }
        }
        DVAL v;
        std::vector<char> exact(t.begin(), t.end());   /* no terminator */
        const char *end = exact.empty() ? nullptr : Dutl_nonasc2dval_n(m, exact.data(), exact.size(), &v);
        if (end != nullptr) {
            ASSERT_TRUE(end > exact.data() && end <= exact.data() + exact.size());
        }
        end = Dutl_asc2dval(m, t.c_str(), &v);
        if (end != nullptr) {
            readable++;
            ASSERT_TRUE(end > t.c_str() && end <= t.c_str() + t.size());
            std::string w = asc(&v);
            DVAL again;
            const char *e2 = Dutl_asc2dval(m, w.c_str(), &again);
            ASSERT_NE(e2, nullptr) << "from " << t << " wrote " << w;
            EXPECT_EQ(asc(&again), w) << "from " << t;
            Dutl_free(&v);
        }
        Mtx_clear(m);
    }
    EXPECT_GT(readable, 1000);
}

TEST_F(ArrayConversionTest, WordsToArrays)
{
    DVAL v;
    uint32_t ints[] = {7, 0, 9};
    ASSERT_EQ(Dutl_array2dval(m, ints, BT_INTEGER, &v), 1);
    EXPECT_EQ(Dary_size(&v), 1);
    EXPECT_EQ(asc(&v), "m2,1Aa7");
    uint32_t none[] = {0};
    ASSERT_EQ(Dutl_array2dval(m, none, BT_INTEGER, &v), 1);
    EXPECT_EQ(Dary_size(&v), 0);
    EXPECT_EQ(Dval_get_dvflags(&v), DVF_INIT | DVF_ABSP);
    float fl[] = {1.5f, -0.0f, 2.0f, 0.0f};
    uint32_t fw[4];
    memcpy(fw, fl, sizeof fw);
    ASSERT_EQ(Dutl_array2dval(m, fw, BT_FLOAT, &v), 1);
    EXPECT_EQ(Dary_size(&v), 3);   /* -0.0 does not end the list */
    int count = -1;
    float *back = Dutl_dval2arrflt(m, &v, &count);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_TRUE(std::signbit(back[1]));
    ASSERT_EQ(Dutl_array2dval(m, ints, BT_GENERIC, &v), 1);
    EXPECT_EQ(Dary_basetype(&v), BT_GENERIC);
    EXPECT_EQ(Dutl_array2dval(m, ints, BT_STRING, &v), 0);
}

TEST_F(ArrayConversionTest, ArraysToWordsAndTexts)
{
    DVAL v;
    ASSERT_NE(Dutl_asc2dval(m, "m4,1Aa3a0a5", &v), nullptr);
    int count = -1;
    int32_t *ints = Dutl_dval2arrint(m, &v, &count);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<int32_t>(ints, ints + 4), (std::vector<int32_t>{3, 0, 5, 0}));
    /* Values from outside of the wrong shape give null, not a stop. */
    EXPECT_EQ(Dutl_dval2arrflt(m, &v, &count), nullptr);
    EXPECT_EQ(Dutl_dval2arrstr(m, &v, &count), nullptr);
    DVAL s;
    ASSERT_NE(Dutl_asc2dval(m, "l1,x", &s), nullptr);
    EXPECT_EQ(Dutl_dval2arrint(m, &s, &count), nullptr);
    EXPECT_EQ(Dutl_dval2arrbny(m, &s, &count), nullptr);
    ASSERT_NE(Dutl_asc2dval(m, "m2,1Ll1,x", &s), nullptr);
    EXPECT_EQ(Dutl_dval2arrint(m, &s, &count), nullptr);

    const char *texts[] = {"alpha", "", "it's", nullptr};
    ASSERT_EQ(Dutl_arrstr2dval(m, texts, &v), 1);
    EXPECT_EQ(asc(&v), "m4,1Ll5,alphal0,l4,it'Gs");
    char **list = Dutl_dval2arrstr(m, &v, &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(list[0], "alpha");
    EXPECT_STREQ(list[1], "");
    EXPECT_STREQ(list[2], "it's");
    EXPECT_EQ(list[3], nullptr);
    /* An unset string element becomes the empty text. */
    ASSERT_NE(Dutl_asc2dval(m, "m3,1Ll1,yL", &v), nullptr);
    list = Dutl_dval2arrstr(m, &v, &count);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[1], "");
    const char *empty[] = {nullptr};
    ASSERT_EQ(Dutl_arrstr2dval(m, empty, &v), 1);
    EXPECT_EQ(Dary_size(&v), 0);
    list = Dutl_dval2arrstr(m, &v, &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);

    ASSERT_NE(Dutl_asc2dval(m, "m3,1Ss1,01s2,FFFF", &v), nullptr);
    void **blocks = Dutl_dval2arrbny(m, &v, &count);
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Bnry_length(static_cast<Bnry *>(blocks[1])), 2);
    EXPECT_EQ(blocks[2], nullptr);
    /* An unset array gives only the terminator. */
    ASSERT_NE(Dutl_asc2dval(m, "MA", &v), nullptr);
    ints = Dutl_dval2arrint(m, &v, &count);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ints[0], 0);
}

TEST_F(ArrayConversionTest, FailurePathsThroughTheAllocatorHook)
{
    const char *texts[] = {"a", "bb", "ccc", "dddd", "eeeee", nullptr};
    vogtest::Capture err(2);
    int failures = 0;
    for (int nth = 1; nth < 40; nth++) {
        DVAL v;
        Mtx_fail_nth(nth, 1);
        int ok = Dutl_arrstr2dval(m, texts, &v);
        Mtx_fail_nth(0, 0);
        if (ok) {
            EXPECT_EQ(asc(&v), "m6,1Ll1,al2,bbl3,cccl4,ddddl5,eeeee") << nth;
        } else {
            failures++;
        }
        Mtx_fail_nth(nth, 1);
        int count;
        char **list = ok ? Dutl_dval2arrstr(m, &v, &count) : nullptr;
        Mtx_fail_nth(0, 0);
        if (list != nullptr) {
            EXPECT_STREQ(list[4], "eeeee");
        }
        Mtx_clear(m);
    }
    err.text();
    EXPECT_GT(failures, 3);
}

} // namespace
