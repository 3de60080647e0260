/*
 * The value record: bit layout of word 0, generic values, the payload
 * overloads, the ring of temporary records, byte order, dumps, and the
 * basetype and flavour names.
 */
#include "decl.h"
#include "dval.h"
#include "mtx.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

std::string dump_to_string(const std::function<void(FILE *)> &f)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *s = open_memstream(&buf, &len);
    f(s);
    // Closing the stream flushes it and settles buf and len, so the string is built only
    // afterwards; the buffer belongs to the caller and is released with free.
    fclose(s);
    std::string out(buf, len);
    free(buf);
    return out;
}

TEST(Dval, RecordIsSixteenBytesWithWordZeroLayout)
{
    EXPECT_EQ(Dval_sizeof(), 16);
    EXPECT_EQ(sizeof(DVAL), 16u);
    DVAL d;
    int32_t v = 42;
    Dval_fill(&d, BT_STRING, DVF_INIT | DVF_ABSP | 0x80, 7, &v);
    // The basetype sits in the top byte (BT_STRING is 12) and the flags in bits 16 to 22. An
    // unmasked 0x80 would land on bit 23, the generic bit, and turn the string into a generic.
    EXPECT_EQ(d.word0, (12u << 24) | (0x03u << 16));   /* flags masked to 7 bits */
    EXPECT_EQ(Dval_get_dvflags(&d), DVF_INIT | DVF_ABSP);
    EXPECT_EQ(Dval_get_utlval(&d), 7);
    EXPECT_EQ(Dval_get_int(&d), 42);
}

TEST(Dval, GenericBitAndBasetypeByte)
{
    DVAL d;
    int32_t v = 5;
    Dval_fill(&d, BT_STRING, DVF_INIT, MTXID_BAD, &v);
    Dval_set_generic(&d, 1);
    EXPECT_EQ(Dval_get_basetype(&d), BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(&d), BT_STRING);
    EXPECT_EQ(d.word0 & (1u << 23), 1u << 23);
    Dval_set_generic(&d, 0);
    // Setting the bit left the 12 in the top byte untouched, so clearing it brings the string type
    // back.
    EXPECT_EQ(Dval_get_basetype(&d), BT_STRING);

    /* Typing a set integer generic keeps flags and payload, byte 17. */
    Dval_fill(&d, BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    // Unlike setting the bit, storing BT_GENERIC as the basetype leaves the record generic with no
    // concrete type, hence BT_VOID below.
    Dval_set_basetype(&d, BT_GENERIC);
    EXPECT_EQ(Dval_get_gnrcbt(&d), BT_VOID);
    EXPECT_EQ(Dval_get_basetype(&d), BT_GENERIC);
    EXPECT_EQ(Dval_get_dvflags(&d), DVF_INIT);
    EXPECT_EQ(Dval_get_int(&d), 5);
    Dval_set_gnrcbt(&d, BT_BINARY);
    EXPECT_EQ(Dval_get_basetype(&d), BT_GENERIC);
    // A concrete basetype also clears the generic bit, whereas Dval_set_gnrcbt above kept it.
    Dval_set_basetype(&d, BT_FLOAT);
    EXPECT_EQ(Dval_get_generic(&d), 0);
}

TEST(Dval, PayloadUnionIsZeroedBeforeIntsAndFloats)
{
    DVAL a, b;
    // The two records start with different garbage, so a byte that Dval_fill left unwritten would
    // make the memcmp over all 16 bytes fail.
    memset(&a, 0xAB, sizeof a);
    memset(&b, 0xCD, sizeof b);
    int32_t v = -3;
    Dval_fill(&a, BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    Dval_fill(&b, BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    void *p = &a;
    Dval_set_ptr(&b, p);
    EXPECT_EQ(Dval_get_ptr(&b), p);
    Dval_set_float(&b, 0.5f);
    EXPECT_EQ(Dval_get_float(&b), 0.5f);
    // The float fills only four bytes of the union; without zeroing, the upper half of the pointer
    // stored just before would still be there.
    EXPECT_EQ((uintptr_t)Dval_get_ptr(&b) >> 32, 0u);
    int m = MTX_OPEN();
    DVAL *c = Dval_create(m, BT_FLOAT, DVF_INIT, MTXID_BAD, &b.ptrval);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Dval_get_float(c), 0.5f);
    Mtx_fail_nth(1, 1);
    EXPECT_EQ(Dval_create(m, BT_FLOAT, DVF_INIT, MTXID_BAD, &b.ptrval), nullptr);
    // The injected allocation failure is switched off again so that it cannot reach later
    // allocations.
    Mtx_fail_nth(0, 0);
    Mtx_close(m);
}

TEST(Dval, TemporaryRingHoldsTenRecords)
{
    Dval_tmpclear();
    int32_t v = 9;
    DVAL *t = Dval_cretmp(BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    DVAL *copies[MAX_TMP_DVALS];
    for (int i = 0; i < MAX_TMP_DVALS; i++)
        copies[i] = Dval_tmpcopy(t);
    EXPECT_NE(copies[0], copies[9]);
    EXPECT_EQ(Dval_get_int(copies[9]), 9);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The surplus copies are made in the death test's child process, so they do not advance this
    // process's count of temporaries.
    EXPECT_DEATH(
        {
            for (int i = 0; i < MAX_TMP_DVALS + 1; i++)
                Dval_tmpcopy(t);
        },
        "dval_nexttmp < MAX_TMP_DVALS");
    Dval_tmpclear();
    // Clearing starts again at the first slot, so a later copy overwrites a record handed out
    // before the clear.
    EXPECT_EQ(Dval_tmpcopy(t), copies[0]);
    Dval_tmpclear();
}

TEST(Dval, CopiesAndFatalChecks)
{
    DVAL src[3], dst[3];
    for (int i = 0; i < 3; i++) {
        int32_t v = i + 1;
        Dval_fill(&src[i], BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    }
    EXPECT_EQ(Dval_copymult(src, dst, 3), 1);
    EXPECT_EQ(Dval_get_int(Dval_reldval(dst, 2)), 3);
    // GoogleTest restores its flags after each test, so every test with death checks sets the
    // style itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Dval_copy(nullptr, dst), "Assertion failed");
    EXPECT_DEATH(Dval_set_utlval(dst, -1), "Assertion failed");
}

TEST(Dval, ByteOrderRoundTrip)
{
    DVAL recs[2];
    int32_t v = 0x01020304;
    Dval_fill(&recs[0], BT_INTEGER, DVF_INIT, 5, &v);
    Dval_fill(&recs[1], BT_TIME, 0, 6, &v);
    DVAL orig[2];
    // Dval_hton converts the records in place, so the host-order originals must be kept for
    // comparison.
    memcpy(orig, recs, sizeof recs);
    DVAL_SEGMENT seg = {1, (int)sizeof(DVAL), 2, recs};
    Dval_hton(&seg);
    EXPECT_EQ(recs[0].word0, htonl(orig[0].word0));
    EXPECT_EQ(recs[1].utlval, (int32_t)htonl(6));
    EXPECT_EQ(recs[0].ptrval.ival, (int32_t)htonl(0x01020304));
    Dval_ntoh(&seg);
    EXPECT_EQ(memcmp(recs, orig, sizeof recs), 0);
}

TEST(Dval, DumpsUseRealWidths)
{
    DVAL recs[2];
    int32_t v = 3;
    Dval_fill(&recs[0], BT_INTEGER, DVF_INIT, MTXID_BAD, &v);
    Dval_fill(&recs[1], BT_STRING, DVF_INIT | DVF_ABSP, 0, &v);
    Dval_set_generic(&recs[1], 1);
    DVAL_SEGMENT seg = {4, (int)sizeof(DVAL), 2, recs};
    std::string out = dump_to_string([&](FILE *s) { Dval_dump(&seg, s); });
    EXPECT_EQ(out.substr(0, 29), "  Dump of DVAL segment (4):\n ");
    EXPECT_NE(out.find("    dval(0x0): bt = integer  uval = 0x7fffffff flags = INIT  ptrval = 0x3"), std::string::npos) << out;
    EXPECT_NE(out.find("dval(0x1): bt = generic string   uval = 0x0 flags = INIT ABSP "), std::string::npos) << out;
    // A record address has the segment number in the upper 16 bits and the index in the lower:
    // 0x40001 is record 1 of segment 4.
    std::string one = dump_to_string([&](FILE *s) { Dval_dumpone(&seg, (4u << 16) | 1u, s); });
    EXPECT_NE(one.find("dval(0x1)"), std::string::npos);
    DVAL none;
    Dval_fill(&none, BT_VOID, 0, MTXID_BAD, &v);
    EXPECT_STREQ(dval_flagstr(&none), "(none)");
    std::string addr = dump_to_string([&](FILE *s) { Dval_dumpaddr(&recs[0], 2, s); });
    EXPECT_EQ(addr.substr(0, 5), "     ");
    EXPECT_NE(addr.find("mtx = 2147483647 (2147483647)"), std::string::npos) << addr;
}

TEST(Decl, BasetypeNames)
{
    EXPECT_STREQ(Decl_btname(BT_BINARY), "binary");
    EXPECT_STREQ(Decl_btname(0), "*bad*");
    // A null entry follows the last name, so BT_LAST + 1 is still a readable index of the table.
    EXPECT_EQ(type_names[BT_LAST + 1], nullptr);
    EXPECT_EQ(Decl_name2bt("binary"), 19);
    EXPECT_EQ(Decl_name2bt("Binary"), 0);
    // Slot 0 holds "*bad*", and 0 is also the answer for an unknown name, so the two cannot be
    // told apart.
    EXPECT_EQ(Decl_name2bt("*bad*"), 0);
    EXPECT_EQ(Decl_name2bt("generic"), 15);
    EXPECT_EQ(Decl_is_bitype("string"), 1);
    EXPECT_EQ(Decl_is_bitype("strin"), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Decl_btname(20), "base_type <= BT_LAST");
}

TEST(Decl, FlavourNames)
{
    EXPECT_STREQ(Decl_flavname(0), "ext   ");
    // 0x16A splits into class 5 (from bit 6 up), scope 2 (bits 2-3), volatility 2 (bits 4-5) and
    // mode 2 (bits 0-1). Class 5 prints as nothing, which leaves the leading space.
    EXPECT_STREQ(Decl_flavname(0x16A), " private var val");
    EXPECT_STREQ(Decl_classname(3 << 6), "glob");
    EXPECT_STREQ(Decl_scopename(1 << 2), "public");
    EXPECT_STREQ(Decl_volname(1 << 4), "constant");
    EXPECT_STREQ(Decl_cmname(1), "reference");
    EXPECT_STREQ(Decl_cmname(3), "");
    // Scope is 0 here and prints as nothing between its separators, hence the two spaces; the
    // combined name also uses the short forms "const" and "ref".
    EXPECT_STREQ(Decl_flavname((4 << 6) | (1 << 4) | 1), "memb  const ref");
}

} // namespace
