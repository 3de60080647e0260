/*
 * rfc_call - direct calls: a request carrying a call body sent to an
 * address (or executed locally for this process) and, unless no answer is
 * wanted, the event loop run until its reply is stored or the time is up;
 * the fixed start of a call body, written and split.
 */
#include "rfc_int.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

const char *rfc_fixaddr(const char *address)
{
    const char *r = address;
    if (Rfc_addrs_equal(address, "master"))
        r = Rfc_master_addr;
    else if (Rfc_addrs_equal(address, "caller"))
        r = Rfc_caller_addr;
    else if (Rfc_addrs_equal(address, "self"))
        r = Rfc_our_addr;
    if (r == nullptr || *r == '\0')
        r = Rfc_our_addr;
    return r;
}

int rfc_self_msg(int mtxid, const char *body, int body_len, char **result, int *result_len)
{
    std::string caller = Rfc_caller_addr;
    rfc_set_text(Rfc_caller_addr, sizeof Rfc_caller_addr, Rfc_our_addr);
    /* the executor splits the body in place: it gets a copy */
    std::vector<char> copy(body, body + (body_len > 0 ? body_len : 0));
    copy.push_back('\0');
    int rc = rfc_exec_func != nullptr ? rfc_exec_func(mtxid, copy.data(), body_len, result, result_len) : 0;
    rfc_set_text(Rfc_caller_addr, sizeof Rfc_caller_addr, caller.c_str());
    return rc > 0 ? 1 : 0;
}

int Rfc_direct(int mtxid, const char *address, int timeout, const char *body, int body_len, char **result,
               int *result_len)
{
    *result = nullptr;
    *result_len = 0;
    if ((address != nullptr && strcmp(address, "self") == 0) || Rfc_addrs_equal(address, Rfc_our_addr))
        return rfc_self_msg(mtxid, body, body_len, result, result_len);
    std::string dest = rfc_fixaddr(address);
    rfc_trace("[%s] making direct call to %s\n", Rfc_our_addr, dest.c_str());
    int how = rfc_send_msg(dest.c_str(), "", 0, "request", "rfc", body, body_len, 0, timeout < 0 ? 1 : 0);
    if (how == 0) {
        RFC_ERR(6547);
        return 0;
    }
    if (timeout < 0)
        return 1;
    long id = Rfc_msgid;
    if (!rfc_allow_replies(dest.c_str(), id)) {
        RFC_ERR(6501);
        return 0;
    }
    /* From here on every way out removes the waiter with whatever it holds. */
    if (!rfc_event_wait_internal(dest.c_str(), id, timeout, how == 2)) {
        rfc_delete_replies(dest.c_str(), id);
        return 0;
    }
    if (rfc_count_replies(dest.c_str(), id) == 0) {
        rfc_delete_replies(dest.c_str(), id);
        if (timeout == 0) {
            RFC_ERR(6513);
            return 0;
        }
        return 1;   /* the time ran out: an empty result */
    }
    int flen = 0;
    char *frame = rfc_get_reply(dest.c_str(), id, &flen);
    if (!rfc_delete_replies(dest.c_str(), id)) {
        RFC_ERR(6514);
        Mtx_free(Rfc_mtxid, frame);
        return 0;
    }
    char *rbody = nullptr;
    int blen = 0;
    if (strncmp(frame, RFC_MSG_PREFIX, RFC_PREFIXLEN) != 0 ||
        !rfc_parse_msg(frame, flen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rbody, &blen)) {
        RFC_ERR(6535);
        Mtx_free(Rfc_mtxid, frame);
        return 0;
    }
    if (blen >= 1) {
        char *r = (char *)Mtx_alloc(mtxid, (size_t)blen + 1);
        if (r == nullptr) {
            RFC_ERR(6529);
            Mtx_free(Rfc_mtxid, frame);
            return 0;
        }
        memcpy(r, rbody, blen);
        r[blen] = '\0';
        *result = r;
    }
    *result_len = blen;
    Mtx_free(Rfc_mtxid, frame);
    return 1;
}

const char *Rfc_make_body(int noresult, int type, const char *module, const char *function)
{
    static char buf[512];
    int n = snprintf(buf, sizeof buf, "%c%c%s,%s,%d,%s,", '0' + noresult, 'a' + type, module, function,
                     Rfc_active_privilege, Rfc_user);
    if (n < 0 || (size_t)n >= sizeof buf) {
        /* names too long for the prefix */
        RFC_ERR(6549);
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

int Rfc_parse_body(char *body, int length, int *noresult, int *type, char **module, char **function, char **spare,
                   char **user, char **args, int *args_len)
{
    static char empty[1] = "";
    char *comma[4];
    char *p = body + 2;
    char *end = body + length;
    if (body == nullptr || length < 2) {
        RFC_ERR(6504, body ? body : "");
        return 0;
    }
    for (int i = 0; i < 4; i++) {
        char *c = p < end ? (char *)memchr(p, ',', end - p) : nullptr;
        if (c == nullptr) {
            /* a body from a peer without its four commas */
            std::string shown(body, strnlen(body, length));
            RFC_ERR(6504, shown.c_str());
            return 0;
        }
        comma[i] = c;
        p = c + 1;
    }
    if (noresult)
        *noresult = body[0] - '0';
    if (type)
        *type = body[1] - 'a';
    for (int i = 0; i < 4; i++)
        *comma[i] = '\0';
    if (module)
        *module = body + 2;
    if (function)
        *function = comma[0] + 1;
    if (spare)
        *spare = empty;
    char *priv = comma[1] + 1;
    int pv = atoi(priv);
    if (pv == 0 && priv[0] != '0')
        rfc_log(1, "Warning -- obsolete RFC protocol detected (%s:%s)!!\n", body + 2, comma[0] + 1);
    else
        Rfc_active_privilege = pv;
    if (user)
        *user = comma[2] + 1;
    if (args)
        *args = comma[3] + 1;
    if (args_len)
        *args_len = length - (int)(comma[3] - body);
    return 1;
}
