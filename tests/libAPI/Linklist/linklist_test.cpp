// The linked list with a cursor.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#include "Linklist.h"
#include "testsupport.h"

namespace {

class ListTest : public ::testing::Test {
protected:
    Linklist_t *l = nullptr;
    char P[2] = "P", Q[2] = "Q", R[2] = "R", X[2] = "X", Y[2] = "Y";
    void SetUp() override { ASSERT_EQ(Linklist_Create(&l, "test"), 1); }
    void TearDown() override
    {
        if (l != nullptr)
            Linklist_Destroy(&l);
    }
    void addPQR()
    {
        Linklist_Add(l, P);
        Linklist_Add(l, Q);
        Linklist_Add(l, R);
    }
    std::string order()
    {
        std::string s;
        void *d;
        for (int ok = Linklist_GoFirstGet(l, &d); ok; ok = Linklist_GoNextGet(l, &d))
            s += static_cast<char *>(d);
        return s;
    }
    char *current()
    {
        void *d = nullptr;
        return Linklist_Get(l, &d) ? static_cast<char *>(d) : nullptr;
    }
};

} // namespace

TEST_F(ListTest, CreateRefusesAnExistingListAndCutsTheName)
{
    Linklist_t *keep = l;
    errno = 0;
    EXPECT_EQ(Linklist_Create(&l, "again"), 0);
    EXPECT_EQ(errno, 17);
    EXPECT_EQ(l, keep);

    Linklist_t *m = nullptr;
    ASSERT_EQ(Linklist_Create(&m, std::string(40, 'n').c_str()), 1);
    EXPECT_EQ(std::string(m->name), std::string(32, 'n'));
    EXPECT_EQ(Linklist_Destroy(&m), 1);
    EXPECT_EQ(m, nullptr);
}

TEST_F(ListTest, DestroyedHandleIsRefused)
{
    Linklist_t *copy = l;
    ASSERT_EQ(Linklist_Destroy(&l), 1);
    errno = 0;
    EXPECT_EQ(Linklist_IsCreated(copy), 0);
    EXPECT_EQ(Linklist_Count(copy), -1);
    EXPECT_EQ(errno, 17);
    EXPECT_EQ(Linklist_Add(copy, P), 0);
    EXPECT_EQ(errno, 17);
    EXPECT_EQ(Linklist_Destroy(&copy), 0);
    errno = 0;
    EXPECT_EQ(Linklist_Count(nullptr), -1);
    EXPECT_EQ(errno, 17);
    /* A variable holding a stale handle can receive a new list. */
    EXPECT_EQ(Linklist_Create(&copy, "new"), 1);
    Linklist_Destroy(&copy);
}

TEST_F(ListTest, CursorMovesAndEnds)
{
    void *d;
    EXPECT_EQ(Linklist_GoFirst(l), 1);
    errno = 0;
    EXPECT_EQ(Linklist_Get(l, &d), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(Linklist_GoFirstGet(l, &d), 0);
    EXPECT_EQ(errno, 2);

    addPQR();
    EXPECT_STREQ(current(), "P");           /* first node of an empty list */
    Linklist_GoLast(l);
    errno = 0;
    EXPECT_EQ(Linklist_GoNext(l), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_STREQ(current(), "R");
    EXPECT_EQ(Linklist_GoOffset(l, 1), 1);
    EXPECT_STREQ(current(), "Q");
    for (int bad : {3, -1}) {
        errno = 0;
        EXPECT_EQ(Linklist_GoOffset(l, bad), 0);
        EXPECT_EQ(errno, 2);
        EXPECT_STREQ(current(), "Q");
    }
    EXPECT_EQ(Linklist_Count(l), 3);
}

TEST_F(ListTest, InsertBeforeTheCursor)
{
    addPQR();
    Linklist_GoOffset(l, 1);
    Linklist_Insert(l, X);
    EXPECT_EQ(order(), "PXQR");
    Linklist_GoOffset(l, 2);
    EXPECT_STREQ(current(), "Q");
    Linklist_GoFirst(l);
    Linklist_Insert(l, Y);
    EXPECT_STREQ(current(), "P");
    EXPECT_EQ(order(), "YPXQR");

    /* No cursor in a non-empty list: the node goes to the end. */
    Linklist_GoLast(l);
    Linklist_Remove(l);
    EXPECT_EQ(current(), nullptr);
    Linklist_Insert(l, R);
    EXPECT_EQ(order(), "YPXQR");
}

TEST_F(ListTest, OwnedCopies)
{
    unsigned size = 99;
    ASSERT_EQ(Linklist_InsertCopy(l, "abcdefghi", 10), 1);
    EXPECT_EQ(Linklist_IsCopy(l, &size), 1);
    EXPECT_EQ(size, 10u);
    Linklist_Add(l, P);
    Linklist_GoLast(l);
    EXPECT_EQ(Linklist_IsCopy(l, &size), 0);
    EXPECT_EQ(size, 0u);

    /* A copy never reads past the node's own size. */
    Linklist_GoFirst(l);
    char buf[32];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(Linklist_GetCopy(l, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abcdefghi");
    EXPECT_EQ(buf[31], 0);

    Linklist_t *t = nullptr;
    Linklist_Create(&t, "target");
    EXPECT_EQ(Linklist_Copy(l, t), 1);
    Linklist_Remove(l);
    void *d;
    ASSERT_EQ(Linklist_GoFirstGet(t, &d), 1);
    EXPECT_STREQ(static_cast<char *>(d), "abcdefghi");
    EXPECT_EQ(Linklist_IsCopy(t, &size), 1);
    EXPECT_NE(d, nullptr);
    Linklist_Destroy(&t);

    Linklist_t *bad = reinterpret_cast<Linklist_t *>(buf);
    errno = 0;
    EXPECT_EQ(Linklist_InsertCopy(bad, "x", 2), 0);
    EXPECT_EQ(errno, 17);
}

TEST_F(ListTest, RemoveMovesToTheFollowingNode)
{
    addPQR();
    Linklist_GoLast(l);
    EXPECT_EQ(Linklist_Remove(l), 1);
    void *d;
    errno = 0;
    EXPECT_EQ(Linklist_Get(l, &d), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(Linklist_Count(l), 2);
    Linklist_GoFirst(l);
    Linklist_Remove(l);
    EXPECT_STREQ(current(), "Q");
    EXPECT_EQ(Linklist_RemoveAll(l), 1);
    EXPECT_EQ(Linklist_Count(l), 0);
    errno = 0;
    EXPECT_EQ(Linklist_RemoveAll(l), 1);
    EXPECT_EQ(errno, 2);
}

TEST_F(ListTest, StackOfBorrowedAndOwnedData)
{
    Linklist_Push(l, P);
    Linklist_Push(l, Q);
    Linklist_Push(l, R);
    std::string popped;
    void *d;
    while (Linklist_Pop(l, &d))
        popped += static_cast<char *>(d);
    EXPECT_EQ(popped, "RQP");
    EXPECT_EQ(errno, 2);

    /* Popping an owned copy never hands out the freed block. */
    Linklist_PushCopy(l, "owned", 6);
    d = P;
    EXPECT_EQ(Linklist_Pop(l, &d), 1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(Linklist_Count(l), 0);

    Linklist_PushCopy(l, "one", 4);
    Linklist_PushCopy(l, "two", 4);
    char buf[4];
    EXPECT_EQ(Linklist_PopCopy(l, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(Linklist_Count(l), 1);
}

namespace {
int cmp_first(const void *data, const void *key)
{
    return *static_cast<const char *>(data) == *static_cast<const char *>(key) ? 0 : 1;
}
} // namespace

TEST_F(ListTest, Searches)
{
    char pa[] = "pa", pb[] = "pb", qa[] = "qa";
    Linklist_Add(l, pa);
    Linklist_Add(l, pb);
    Linklist_Add(l, qa);
    EXPECT_EQ(Linklist_GoFirstSearchString(l, "pb"), 1);
    EXPECT_EQ(current(), pb);
    /* From the second node the first is not seen. */
    errno = 0;
    EXPECT_EQ(Linklist_Search(l, cmp_first, "pa"), 1);
    EXPECT_EQ(current(), pb);
    EXPECT_EQ(Linklist_SearchString(l, "pa"), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(current(), qa);               /* ran through to the last */
    EXPECT_EQ(Linklist_GoFirstSearchStringN(l, "qz", 1), 1);
    EXPECT_EQ(current(), qa);
    errno = 0;
    EXPECT_EQ(Linklist_GoFirstSearchStringN(l, "pa", 0), 0);
    EXPECT_EQ(errno, 2);
    EXPECT_EQ(Linklist_GoFirstSearchPointer(l, pb), 1);
    EXPECT_EQ(current(), pb);
    errno = 0;
    EXPECT_EQ(Linklist_GoFirstSearchString(nullptr, "x"), 0);
    EXPECT_EQ(errno, 17);
    errno = 0;
    EXPECT_EQ(Linklist_SearchString(nullptr, "x"), 0);
    EXPECT_EQ(errno, 2);
}

TEST_F(ListTest, CopyAndMoveAll)
{
    Linklist_t *t = nullptr;
    Linklist_Create(&t, "target");
    errno = 0;
    EXPECT_EQ(Linklist_CopyAll(l, t), 0);
    EXPECT_EQ(errno, 2);
    addPQR();
    Linklist_AddCopy(l, "S", 2);
    EXPECT_EQ(Linklist_CopyAll(l, t), 1);
    EXPECT_EQ(current(), l->last->data);
    EXPECT_EQ(Linklist_Count(t), 4);
    EXPECT_EQ(Linklist_MoveAll(l, t), 1);
    EXPECT_EQ(Linklist_Count(l), 0);
    EXPECT_EQ(Linklist_Count(t), 8);
    void *d;
    Linklist_GoLastGet(t, &d);
    EXPECT_STREQ(static_cast<char *>(d), "S");
    Linklist_Destroy(&t);
}

namespace {
int zero_for_vowel(void *data)
{
    return strchr("AEIOU", *static_cast<char *>(data)) ? 0 : 1;
}
int count_arg(void *data, va_list *ap)
{
    int *counter = va_arg(*ap, int *);
    int add = va_arg(*ap, int);
    *counter += add;
    return data != nullptr ? 0 : 1;
}
} // namespace

TEST_F(ListTest, CallAndDump)
{
    EXPECT_EQ(Linklist_Call(l, zero_for_vowel), -1);
    EXPECT_EQ(Linklist_Call(nullptr, zero_for_vowel), -1);
    char a[] = "A", b[] = "B", e[] = "E", c[] = "C", d[] = "D";
    for (char *x : {a, b, e, c, d})
        Linklist_Add(l, x);
    EXPECT_EQ(Linklist_Call(l, zero_for_vowel), 2);
    int counter = 0;
    EXPECT_EQ(Linklist_CallArgs(l, count_arg, &counter, 3), 5);
    EXPECT_EQ(counter, 15);

    Linklist_GoOffset(l, 1);
    {
        vogtest::Capture out(1);
        Linklist_Dump(l, nullptr);
        std::string text = out.text();
        EXPECT_EQ(text.rfind("*** Dump for Linklist_t \"test\"\n", 0), 0u);
        EXPECT_NE(text.find("    Node: 001 (Data: "), std::string::npos);
        EXPECT_NE(text.find("Copy? FALSE) *\n"), std::string::npos);
        EXPECT_NE(text.find("*** Dump for Linklist_t \"test\" done\n"), std::string::npos);
    }
    vogtest::Capture out(1);
    Linklist_Dump(nullptr, nullptr);
    EXPECT_EQ(out.text(), "*** Dump failed, bad Linklist_t!\n");
}
