/*
 * The router client and the message store against the router stand-in:
 * every router call with its arguments as the router decoded them, the
 * size handshake of the message store, the token prefix refused without a
 * call, replies larger than the static areas, the typed call's refusal of a
 * reply of another type, and the flat lists turned into pairs.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crfc.h"
#include "router.h"
#include "testsupport.h"
#include "tncrfc.h"

namespace {

class RouterClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        vogtest::use_home(home);
        log = home.path() + "/calls.log";
        router = new vogtest::Router(home.path(), "", log);
        ASSERT_TRUE(router->running());
    }
    void TearDown() override
    {
        delete router;
    }
    /* The lines the router logged since the last call of calls(). */
    std::vector<std::string> calls()
    {
        std::string all = vogtest::slurp(log);
        std::vector<std::string> lines;
        size_t p = seen;
        while (p < all.size()) {
            size_t e = all.find('\n', p);
            lines.push_back(all.substr(p, e - p));
            p = e + 1;
        }
        seen = all.size();
        return lines;
    }
    std::string q(const std::string &s) { return "\"" + s + "\""; }
    vogtest::TempDir home;
    std::string log;
    size_t seen = 0;
    vogtest::Router *router = nullptr;
};

} // namespace

TEST_F(RouterClient, EachCallReachesTheRouterWithItsArguments)
{
    /* without a process name nothing is registered */
    rfcattr anon = {nullptr, "alice", nullptr, nullptr};
    ASSERT_EQ(Tncrfc_init(&anon), 1);
    EXPECT_FALSE(Tncrfc_router_connected());
    EXPECT_EQ(std::string(Router_addr), router->address());

    rfcattr_pair color = {"color", "blue \"dark\""}, *extra[] = {&color, nullptr};
    rfcattr me = {"p1", "alice", "42", extra};
    ASSERT_EQ(Tncrfc_init(&me), 1);
    EXPECT_TRUE(Tncrfc_router_connected());
    std::string self = q(Crfc_local_addr());
    std::vector<std::string> want = {"register_new([\"color\", \"blue \\\"dark\\\"\", \"process\", \"p1\", \"user\", "
                                     "\"alice\", \"pid\", \"42\"], " + self + ")"};
    EXPECT_EQ(calls(), want);

    rfcattr_pair shape = {"shape", "round"}, *more[] = {&shape, nullptr};
    rfcattr add = {nullptr, nullptr, nullptr, more};
    EXPECT_EQ(Tncrfc_add_new_attrs(&add), 1);
    char color_name[] = "color";
    char *names[] = {color_name, nullptr};
    EXPECT_EQ(Tncrfc_delete_attrs(names), 1);
    rfcattr find = {"p1", nullptr, nullptr, nullptr};
    char **found = Tncrfc_locate(&find);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found[0], nullptr);
    EXPECT_STREQ(found[0], Crfc_local_addr());
    EXPECT_EQ(found[1], nullptr);
    rfcattr_pair **attrs = Tncrfc_query(Crfc_local_addr());
    ASSERT_NE(attrs, nullptr);
    std::vector<std::string> got;
    for (rfcattr_pair **p = attrs; *p; p++) got.push_back(std::string((*p)->name) + "=" + (*p)->value);
    EXPECT_EQ(got, (std::vector<std::string>{"process=p1", "user=alice", "pid=42", "shape=round"}));
    EXPECT_EQ(Tncrfc_verify_trusted_client_token("a", "b", "trustedclient:a/b"), 1);
    EXPECT_EQ(Tncrfc_verify_trusted_client_token("a", "b", "trustedclient:a/c"), 0);
    want = {"add_new_attrs_new([\"shape\", \"round\"], " + self + ")",
            "delete_attrs([\"color\"], " + self + ")",
            "locate_new([\"process\", \"p1\"])",
            "attributes_new(" + self + ")",
            "verify_trusted_client_token(\"a\", \"b\", \"trustedclient:a/b\")",
            "verify_trusted_client_token(\"a\", \"b\", \"trustedclient:a/c\")"};
    EXPECT_EQ(calls(), want);

    /* a token without the prefix is refused without a call */
    for (const char *t : {"trustedclient", "trustedclient;a/b", "", "xtrustedclient:a/b"})
        EXPECT_EQ(Tncrfc_verify_trusted_client_token("a", "b", t), 0) << t;
    EXPECT_EQ(Tncrfc_verify_trusted_client_token("a", "b", nullptr), 0);
    EXPECT_TRUE(calls().empty());

    /* a message-store operation while connected keeps the connection */
    EXPECT_EQ(Post_message("note", "x\ty'\x01\xe9", 3), 1);
    EXPECT_EQ(Del_message("note", 1), 1);
    EXPECT_EQ(Del_message("note", 1), 0);
    EXPECT_TRUE(Tncrfc_router_connected());
    want = {"post_message(\"note\", \"x\\x09y'\\x01\\xE9\", 3)", "del_message(\"note\", 1)",
            "del_message(\"note\", 1)"};
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(Tncrfc_disconnect_router(), 1);
    EXPECT_FALSE(Tncrfc_router_connected());
}

TEST_F(RouterClient, MessageStoreSizeHandshake)
{
    /* not connected: each operation connects and leaves no connection */
    ASSERT_EQ(Post_message("greeting", "hello", 3), 1);
    EXPECT_FALSE(Tncrfc_router_connected());
    char buf[16];
    std::strcpy(buf, "untouched");
    int size = 5;                         /* no room for the NUL */
    EXPECT_EQ(Get_message("greeting", buf, &size, 1), 0);
    EXPECT_EQ(size, 6);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(Get_message("greeting", buf, &size, 1), 1);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(size, 6);
    size = 16;
    EXPECT_EQ(Get_message("missing", buf, &size, 1), 0);
    EXPECT_EQ(size, 16);
    EXPECT_FALSE(Tncrfc_router_connected());
    EXPECT_EQ(calls(), (std::vector<std::string>{"post_message(\"greeting\", \"hello\", 3)",
                                                 "get_message(\"greeting\", 1)", "get_message(\"greeting\", 1)",
                                                 "get_message(\"missing\", 1)"}));

    /* a void call that awaits no reply is done once sent; an empty list
     * travels as an empty array */
    ASSERT_EQ(Tncrfc_reconnect_to_router(nullptr), 1);
    EXPECT_EQ(Crfc_call_by_name(Router_addr, 17, "router", "post_message", 12, "quick", 12, "", 1, 3, 17, -1), 1);
    char *none[] = {nullptr};
    EXPECT_EQ(Tncrfc_delete_attrs(none), 0);        /* this process never registered */
    size = 16;
    EXPECT_EQ(Get_message("quick", buf, &size, 1), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(calls(), (std::vector<std::string>{"post_message(\"quick\", \"\", 3)",
                                                 "delete_attrs([], " + q(Crfc_local_addr()) + ")",
                                                 "get_message(\"quick\", 1)"}));
    Tncrfc_disconnect_router();

    /* without a router nothing is stored */
    router->stop();
    EXPECT_EQ(Post_message("greeting", "again", 3), 0);
    EXPECT_FALSE(Tncrfc_router_connected());
}

TEST_F(RouterClient, QueryAllSplitsAtTheSeparatorAndRepliesStayInTheirAreas)
{
    ASSERT_EQ(Crfc_init(), 1);
    ASSERT_EQ(Tncrfc_reconnect_to_router(nullptr), 1);
    /* two clients registered under addresses of their own */
    auto reg = [&](const char *addr, std::vector<std::string> flat) {
        std::vector<char *> v;
        for (auto &s : flat) v.push_back(&s[0]);
        v.push_back(nullptr);
        int answer = 0;
        return Crfc_call_by_name(Router_addr, 2, &answer, "router", "register_new", 13, 12, v.data(), 12, addr, 17,
                                 0) && answer;
    };
    ASSERT_TRUE(reg("a:1:127.0.0.1", {"kind", "x"}));
    ASSERT_TRUE(reg("b:2:127.0.0.1", {"kind", "x", "n", "2"}));
    rfcattr kind = {nullptr, nullptr, nullptr, nullptr};
    rfcattr_pair kx = {"kind", "x"}, *kxs[] = {&kx, nullptr};
    kind.extra = kxs;
    rfcattr_pair ***lists = Tncrfc_query_all(&kind);
    ASSERT_NE(lists, nullptr);
    std::vector<std::string> got;
    for (rfcattr_pair ***l = lists; *l; l++) {
        std::string s;
        for (rfcattr_pair **p = *l; *p; p++) s += std::string((*p)->name) + "=" + (*p)->value + ";";
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"kind=x;", "kind=x;n=2;"}));

    /* more pairs than the query area holds: refused, not written past it */
    std::vector<std::string> big;
    for (int i = 0; i < 600; i++) {
        big.push_back("k" + std::to_string(i));
        big.push_back("v");
    }
    ASSERT_TRUE(reg("c:3:127.0.0.1", big));
    EXPECT_EQ(Tncrfc_query("c:3:127.0.0.1"), nullptr);
    ASSERT_NE(Tncrfc_query("b:2:127.0.0.1"), nullptr);

    /* more than 511 pairs to send: refused before any call */
    std::vector<rfcattr_pair> many(512, rfcattr_pair{"k", "v"});
    std::vector<rfcattr_pair *> ptrs;
    for (auto &p : many) ptrs.push_back(&p);
    ptrs.push_back(nullptr);
    rfcattr huge = {nullptr, nullptr, nullptr, ptrs.data()};
    calls();
    EXPECT_EQ(Tncrfc_locate(&huge), nullptr);
    EXPECT_TRUE(calls().empty());
    ptrs[511] = nullptr;                  /* 511 pairs fit */
    EXPECT_NE(Tncrfc_locate(&huge), nullptr);

    /* a reply of another type than asked for fails and leaves the result alone */
    int number = 77;
    EXPECT_EQ(Crfc_call_by_name(Router_addr, 1, &number, "router", "attributes_new", 12, "a:1:127.0.0.1", 17, 0), 0);
    EXPECT_EQ(number, 77);
    char **ints = nullptr;
    EXPECT_EQ(Crfc_call_by_name(Router_addr, 13, 1, &ints, "router", "attributes_new", 12, "a:1:127.0.0.1", 17, 0),
              0);
    EXPECT_EQ(ints, nullptr);
    /* a call to this process itself is refused by the client's executor */
    char *text = nullptr;
    EXPECT_EQ(Crfc_call_by_name("self", 12, &text, "router", "get_message", 12, "x", 1, 1, 17, 0), 0);
}

TEST(FlatAttributes, PairsOfAFlatList)
{
    char a[] = "a", one[] = "1", b[] = "b", two[] = "2";
    struct Case {
        std::vector<char *> flat;
        std::string pairs;
    } cases[] = {
        {{nullptr}, ""},
        {{a, one, nullptr}, "a=1;"},
        {{a, one, b, two, nullptr}, "a=1;b=2;"},
        {{a, one, b, nullptr}, "a=1;"},        /* a name without a value ends the list */
    };
    for (auto &c : cases) {
        rfcattr_pair recs[3], *slots[3] = {&recs[0], &recs[1], &recs[2]};
        int n = tn2c_rfcattr(c.flat.data(), slots);
        std::string got;
        for (int i = 0; i < n; i++) got += std::string(slots[i]->name) + "=" + slots[i]->value + ";";
        EXPECT_EQ(got, c.pairs);
        EXPECT_EQ(slots[n], nullptr);
    }
    rfcattr_pair rec, *slot[1] = {&rec};
    EXPECT_EQ(tn2c_rfcattr(nullptr, slot), 0);
    EXPECT_EQ(slot[0], nullptr);
}
