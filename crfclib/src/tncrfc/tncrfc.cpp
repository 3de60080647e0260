/*
 * tncrfc.cpp - the router client and the message store: the router's
 * address from $VOG_HOME/etc/.router.adr, registration, look-ups, the
 * trusted-client token check, and posting, reading and deleting named
 * texts.  Every operation is one remote call to module "router" that waits
 * without limit for the answer.
 *
 * Replies come from the router: a list longer than the static areas, or a
 * name/value list with an odd number of texts, fails the query instead of
 * being written past the areas or read past its end.
 */
#include "tncrfc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Path.h"
#include "sdl.h"
#include "crfc.h"

char Router_addr[256] = "";
const char trusted_client_token_prefix[] = "trustedclient:";
const int trusted_client_token_prefix_len = 14;

namespace {

const char ROUTER[] = "router";
const char NEXT_CLIENT[] = "== next ==";
int registered = 0;

char *flat_area[TNCRFC_FLAT_SLOTS];

rfcattr_pair query_pairs[TNCRFC_QUERY_PAIRS + 1];
rfcattr_pair *query_slots[TNCRFC_QUERY_PAIRS + 1];
rfcattr_pair all_pairs[TNCRFC_QUERY_ALL_PAIRS + 1];
rfcattr_pair *all_slots[TNCRFC_QUERY_ALL_PAIRS + 1];
rfcattr_pair **all_lists[TNCRFC_QUERY_ALL_LISTS + 1];

/* The kept address, read from the file when empty; null when still empty. */
const char *ensure_address()
{
    if (!Router_addr[0]) read_router_addr();
    return Router_addr[0] ? Router_addr : nullptr;
}

/* The pairs of a flat list from the router: their number, or -1 when the
 * list has an odd number of texts or more than max pairs (nothing past the
 * cut is read). */
int reply_pairs(char **flat, int max)
{
    int n = 0;
    for (char **p = flat; p && *p; p++)
        if (++n > 2 * max) return -1;
    return n % 2 != 0 ? -1 : n / 2;
}

/* "register_new" with the flat list of attrs: the router's answer. */
int register_with(rfcattr *attrs)
{
    if (c2tn_rfcattr(attrs, flat_area) < 0) return 0;
    int answer = 0;
    if (!Crfc_call_by_name(Router_addr, BT_BOOLEAN, &answer, ROUTER, "register_new", BT_ARRAY, BT_STRING,
                           flat_area, BT_STRING, Crfc_local_addr(), BT_VOID, 0))
        return 0;
    return answer;
}

/* A call with a flat attribute list and this process's own address whose
 * answer is a boolean. */
int flat_call(const char *function, char **list)
{
    if (!ensure_address()) return 0;
    int answer = 0;
    if (!Crfc_call_by_name(Router_addr, BT_BOOLEAN, &answer, ROUTER, function, BT_ARRAY, BT_STRING, list,
                           BT_STRING, Crfc_local_addr(), BT_VOID, 0))
        return 0;
    return answer;
}

/* Steps 1 to 3 of a message-store operation; *opened tells whether the
 * connection was made for it. */
const char *store_begin(int *opened)
{
    *opened = 0;
    if (!Tncrfc_init(nullptr)) return nullptr;
    if (!Tncrfc_router_connected()) {
        if (!Tncrfc_reconnect_to_router(nullptr)) return nullptr;
        *opened = 1;
    }
    const char *addr = Tncrfc_get_router_addr();
    if (!addr && *opened) Tncrfc_disconnect_router();
    return addr;
}

void store_end(int opened)
{
    if (opened) Tncrfc_disconnect_router();
}

} // namespace

const char *read_router_addr(void)
{
    const char *home = std::getenv("VOG_HOME");
    if (!home) {
        std::printf("Unknown VOG_HOME environment variable.\n");
        return "";
    }
    std::string etc = Path_AddName(home, "etc");
    std::string path = Path_AddName(etc.c_str(), ".router.adr");
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f) {
        std::printf("Cannot open router address file: %s\n", path.c_str());
        return "";
    }
    char buf[256];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    size_t w = std::strcspn(buf, " \t\n");
    if (w > 0 && w < n) buf[w] = '\0';     /* the first word, when a delimiter ends it */
    std::memcpy(Router_addr, buf, std::strlen(buf) + 1);
    return Router_addr;
}

const char *Tncrfc_get_router_addr(void)
{
    return ensure_address();
}

int Tncrfc_init(rfcattr *attrs)
{
    return Tncrfc_init2(attrs, 0, nullptr);
}

int Tncrfc_init2(rfcattr *attrs, int noptions, const int (*options)[2])
{
    if (registered) return 1;
    if (!Crfc_init2(noptions, options)) {
        std::printf("Cannot initialize crfc lib !!\n");
        return 0;
    }
    read_router_addr();
    if (!attrs || !attrs->process) return 1;
    if (!Router_addr[0] || !Crfc_connect(Router_addr, nullptr, nullptr)) return 0;
    if (!register_with(attrs)) return 0;
    registered = 1;
    return 1;
}

int Tncrfc_router_connected(void)
{
    return Router_addr[0] && Crfc_connected(Router_addr);
}

int Tncrfc_disconnect_router(void)
{
    return Crfc_close(Router_addr);
}

int Tncrfc_reconnect_to_router(rfcattr *attrs)
{
    read_router_addr();
    if (!Router_addr[0] || !Crfc_connect(Router_addr, nullptr, nullptr)) return 0;
    if (!attrs) return 1;
    return register_with(attrs);
}

int Tncrfc_reregister_with_router(rfcattr *attrs)
{
    if (!ensure_address()) return 0;
    return register_with(attrs);
}

int Tncrfc_add_new_attrs(rfcattr *attrs)
{
    if (c2tn_rfcattr(attrs, flat_area) < 0) return 0;
    return flat_call("add_new_attrs_new", flat_area);
}

int Tncrfc_delete_attrs(char **names)
{
    return flat_call("delete_attrs", names);
}

char **Tncrfc_locate(rfcattr *attrs)
{
    if (!ensure_address() || c2tn_rfcattr(attrs, flat_area) < 0) return nullptr;
    char **found = nullptr;
    if (!Crfc_call_by_name(Router_addr, BT_ARRAY, BT_STRING, &found, ROUTER, "locate_new", BT_ARRAY, BT_STRING,
                           flat_area, BT_VOID, 0))
        return nullptr;
    return found;
}

rfcattr_pair **Tncrfc_query(const char *address)
{
    if (!ensure_address()) return nullptr;
    char **flat = nullptr;
    if (!Crfc_call_by_name(Router_addr, BT_ARRAY, BT_STRING, &flat, ROUTER, "attributes_new", BT_STRING, address,
                           BT_VOID, 0))
        return nullptr;
    if (reply_pairs(flat, TNCRFC_QUERY_PAIRS) < 0) return nullptr;
    for (int i = 0; i <= TNCRFC_QUERY_PAIRS; i++) query_slots[i] = &query_pairs[i];
    tn2c_rfcattr(flat, query_slots);
    return query_slots;
}

rfcattr_pair ***Tncrfc_query_all(rfcattr *attrs)
{
    if (!ensure_address() || c2tn_rfcattr(attrs, flat_area) < 0) return nullptr;
    char **flat = nullptr;
    if (!Crfc_call_by_name(Router_addr, BT_ARRAY, BT_STRING, &flat, ROUTER, "query_all_new", BT_ARRAY, BT_STRING,
                           flat_area, BT_VOID, 0))
        return nullptr;
    for (int i = 0; i <= TNCRFC_QUERY_ALL_PAIRS; i++) all_slots[i] = &all_pairs[i];
    int free_slot = 0, lists = 0;
    char **seg = flat;
    while (seg && *seg) {
        char **end = seg;
        while (*end && std::strcmp(*end, NEXT_CLIENT) != 0) end++;
        bool separator = *end != nullptr;
        *end = nullptr;       /* the separator ends its segment */
        if (lists >= TNCRFC_QUERY_ALL_LISTS) return nullptr;
        /* the list's pairs and its null slot must fit what is left */
        if (reply_pairs(seg, TNCRFC_QUERY_ALL_PAIRS - free_slot) < 0) return nullptr;
        int n = tn2c_rfcattr(seg, all_slots + free_slot);
        all_lists[lists++] = all_slots + free_slot;
        free_slot += n + 1;
        if (!separator) break;
        seg = end + 1;
    }
    all_lists[lists] = nullptr;
    return all_lists;
}

int Tncrfc_check_router(int timeout)
{
    time_t start = std::time(nullptr);
    while (Tncrfc_router_connected()) {
        Crfc_poll(timeout);
        if (timeout == -1) break;
        if (timeout != 0 && std::time(nullptr) - start >= timeout) break;
    }
    return Tncrfc_router_connected();
}

int Tncrfc_verify_trusted_client_token(const char *first, const char *second, const char *token)
{
    if (!token || std::strncmp(token, trusted_client_token_prefix, (size_t)trusted_client_token_prefix_len) != 0)
        return 0;
    if (!ensure_address()) return 0;
    int answer = 0;
    if (!Crfc_call_by_name(Router_addr, BT_BOOLEAN, &answer, ROUTER, "verify_trusted_client_token", BT_STRING,
                           first, BT_STRING, second, BT_STRING, token, BT_VOID, 0))
        return 0;
    return answer;
}

int Tncrfc_allow_connect(void)
{
    Sdl_assert_fail("FALSE", "src/tncrfc/tncrfc", __LINE__);
}

int c2tn_rfcattr(rfcattr *attrs, char **flat)
{
    int n = 0;
    auto add = [&](const char *name, const char *value) {
        if (n < 0) return;
        if (n + 2 > TNCRFC_FLAT_SLOTS - 1) {
            n = -1;
            return;
        }
        flat[n++] = const_cast<char *>(name);
        flat[n++] = const_cast<char *>(value);
    };
    if (attrs) {
        for (rfcattr_pair **p = attrs->extra; p && *p; p++) add((*p)->name, (*p)->value);
        if (attrs->process) add("process", attrs->process);
        if (attrs->user) add("user", attrs->user);
        if (attrs->pid) add("pid", attrs->pid);
    }
    flat[n < 0 ? 0 : n] = nullptr;
    return n;
}

int tn2c_rfcattr(char **flat, rfcattr_pair **pairs)
{
    int n = 0;
    for (char **p = flat; p && *p && p[1]; p += 2) {
        pairs[n]->name = p[0];
        pairs[n]->value = p[1];
        n++;
    }
    pairs[n] = nullptr;
    return n;
}

int Post_message(const char *name, const char *text, int n)
{
    int opened;
    const char *addr = store_begin(&opened);
    if (!addr) return 0;
    int answer = 0;
    if (!Crfc_call_by_name(addr, BT_BOOLEAN, &answer, ROUTER, "post_message", BT_STRING, name, BT_STRING, text,
                           BT_INTEGER, n, BT_VOID, 0))
        answer = 0;
    store_end(opened);
    return answer;
}

int Get_message(const char *name, char *buffer, int *size, int n)
{
    int opened;
    const char *addr = store_begin(&opened);
    if (!addr) return 0;
    char *text = nullptr;
    int ok = 0;
    if (Crfc_call_by_name(addr, BT_STRING, &text, ROUTER, "get_message", BT_STRING, name, BT_INTEGER, n, BT_VOID,
                          0) &&
        text) {
        int len = (int)std::strlen(text);
        if (*size > len) {
            std::memcpy(buffer, text, (size_t)len + 1);
            ok = 1;
        }
        *size = len + 1;
    }
    store_end(opened);
    return ok;
}

int Del_message(const char *name, int n)
{
    int opened;
    const char *addr = store_begin(&opened);
    if (!addr) return 0;
    int answer = 0;
    if (!Crfc_call_by_name(addr, BT_BOOLEAN, &answer, ROUTER, "del_message", BT_STRING, name, BT_INTEGER, n,
                           BT_VOID, 0))
        answer = 0;
    store_end(opened);
    return answer;
}
