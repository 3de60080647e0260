/*
 * crfc.cpp - the typed remote-call client over the RFC layer: argument
 * cells, the call body (prefix and arguments in the value text form), the
 * direct call and the conversion of the decoded reply back into plain
 * values for the caller.
 *
 * Each call owns one memory context (closed at the start of the next
 * call): cells, the body, the reply and every result handed back live in
 * it.  Replies come from peers: whatever they hold fails the call at worst.
 */
#include "crfc.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <unistd.h>

#include "dstr.h"
#include "dutl.h"
#include "mtx.h"
#include "sdl.h"

namespace {

int initialised = 0;
int call_mtx = MTXID_BAD;
DVAL reply_value;                   /* the last decoded reply */
time_t retry_since = 0;
char host_addr[INET_ADDRSTRLEN];

[[noreturn]] void wrong_type()
{
    Sdl_assert_fail("FALSE", "src/crfc/crfc", __LINE__);
}

cxdr *new_cell(int mtx, int type)
{
    cxdr *c = static_cast<cxdr *>(Mtx_alloc(mtx, sizeof(cxdr)));
    if (c) {
        std::memset(c, 0, sizeof *c);
        c->type = type;
    }
    return c;
}

/* The value of one argument cell, for the writer. */
bool cell_value(int mtx, const cxdr *c, DVAL *v)
{
    switch (c->type) {
    case BT_INTEGER:
    case BT_BOOLEAN:
    case BT_TIME: {
        int32_t i = c->value.i;
        Dval_fill(v, c->type, DVF_INIT, MTXID_BAD, &i);
        return true;
    }
    case BT_FLOAT: {
        float f = (float)c->value.f;
        Dval_fill(v, BT_FLOAT, DVF_INIT, MTXID_BAD, &f);
        return true;
    }
    case BT_STRING: {
        Dstr *s = Dstr_create(mtx, c->value.s ? c->value.s : "", 0);
        if (!s) return false;
        void *pv = s;
        Dval_fill(v, BT_STRING, DVF_INIT | DVF_ABSP, mtx, &pv);
        return true;
    }
    case BT_ARRAY: {
        if (!c->proto || c->proto->type != BT_STRING) wrong_type();
        const char **texts = static_cast<const char **>(Mtx_alloc(mtx, ((size_t)c->count + 1) * sizeof(char *)));
        if (!texts) return false;
        int n = 0;
        for (const cxdr *e = c->first; e && n < c->count; e = e->next) texts[n++] = e->value.s ? e->value.s : "";
        texts[n] = nullptr;
        return Dutl_arrstr2dval(mtx, texts, v) != 0;
    }
    default:
        wrong_type();
    }
}

} // namespace

/* ---- cells -------------------------------------------------------------- */

namespace {

cxdr *int_cell(int mtx, int type, int value)
{
    cxdr *c = new_cell(mtx, type);
    if (c) c->value.i = value;
    return c;
}

} // namespace

cxdr *crfc_int2cxdr(int mtx, int value)
{
    return int_cell(mtx, BT_INTEGER, value);
}

cxdr *crfc_bool2cxdr(int mtx, int value)
{
    return int_cell(mtx, BT_BOOLEAN, value);
}

cxdr *crfc_time2cxdr(int mtx, int value)
{
    return int_cell(mtx, BT_TIME, value);
}

cxdr *crfc_float2cxdr(int mtx, double value)
{
    cxdr *c = new_cell(mtx, BT_FLOAT);
    if (c) c->value.f = value;
    return c;
}

cxdr *crfc_str2cxdr(int mtx, const char *text)
{
    cxdr *c = new_cell(mtx, BT_STRING);
    if (c) c->value.s = text;
    return c;
}

cxdrarr *crfc_create_cxdrarr(int mtx, cxdr *proto)
{
    cxdrarr *a = new_cell(mtx, BT_ARRAY);
    if (a) a->proto = proto;
    return a;
}

cxdrarr *crfc_add2cxdrarr(int mtx, cxdrarr *array, cxdr *cell)
{
    if (!cell) return nullptr;
    if (!array && !(array = crfc_create_cxdrarr(mtx, cell))) return nullptr;
    cell->next = nullptr;
    if (array->last) array->last->next = cell;
    else array->first = cell;
    array->last = cell;
    array->count++;
    return array;
}

cxdrarg *crfc_add2cxdrarg(int mtx, cxdrarg *list, cxdr *cell)
{
    if (!cell) return nullptr;
    if (!list) {
        list = static_cast<cxdrarg *>(Mtx_alloc(mtx, sizeof(cxdrarg)));
        if (!list) return nullptr;
        std::memset(list, 0, sizeof *list);
    }
    cell->next = nullptr;
    if (list->last) list->last->next = cell;
    else list->first = cell;
    list->last = cell;
    list->count++;
    return list;
}

/* ---- the call body and the reply ---------------------------------------- */

int crfc_c2rfc(int mtx, char **body, int *length, const char *module, const char *function, cxdrarg *args,
               cxdr *result)
{
    int rtype = result ? result->type : BT_VOID;
    const char *prefix = Rfc_make_body(rtype == BT_VOID ? 1 : 0, rtype, module, function);
    if (!prefix) return 0;
    Dstr *d = Dstr_create(mtx, prefix, 0);
    if (!d) return 0;
    for (cxdr *c = args ? args->first : nullptr; c; c = c->next) {
        DVAL v;
        if (!cell_value(mtx, c, &v)) return 0;
        Dstr *grown = Dutl_dval2asc(mtx, d, &v);
        if (!grown) return 0;
        d = grown;
    }
    *body = Dstr_getstr(d);
    *length = Dstr_length(d);
    return 1;
}

int crfc_dval2rv(int mtx, const DVAL *value, int result_type, int element_type, void *location)
{
    if (result_type < 1 || result_type > BT_ARRAY) wrong_type();
    if (Dval_get_basetype(value) != result_type) return 0;
    if (result_type != BT_ARRAY && result_type != BT_STRING && !(Dval_get_dvflags(value) & DVF_INIT)) return 0;
    switch (result_type) {
    case BT_FLOAT:
        *static_cast<double *>(location) = (double)Dval_get_float(value);
        return 1;
    case BT_STRING: {
        const char *t = (Dval_get_dvflags(value) & DVF_INIT) ? Dstr_dval2str(value) : nullptr;
        if (!t) return 0;
        char *copy = static_cast<char *>(Mtx_copy(mtx, t, (long)std::strlen(t) + 1));
        if (!copy) return 0;
        *static_cast<char **>(location) = copy;
        return 1;
    }
    case BT_ARRAY: {
        void *list;
        if (element_type >= 1 && element_type <= 10) list = Dutl_dval2arrint(mtx, value, nullptr);
        else if (element_type == BT_FLOAT) list = Dutl_dval2arrflt(mtx, value, nullptr);
        else if (element_type == BT_STRING) list = Dutl_dval2arrstr(mtx, value, nullptr);
        else wrong_type();
        if (!list) return 0;
        *static_cast<void **>(location) = list;
        return 1;
    }
    default:
        *static_cast<int *>(location) = (int)Dval_get_int(value);
        return 1;
    }
}

int Crfc_call_by_name(const char *address, int result_type, ...)
{
    if (call_mtx != MTXID_BAD) Mtx_close(call_mtx);
    call_mtx = MTX_OPEN();
    int mtx = call_mtx;

    va_list ap;
    va_start(ap, result_type);
    cxdr *result = nullptr;
    int element_type = 0;
    void *location = nullptr;
    bool cells_ok = mtx != MTXID_BAD;
    switch (result_type) {
    case BT_INTEGER: case BT_BOOLEAN: case BT_TIME: case BT_FLOAT: case BT_STRING:
        result = cells_ok ? new_cell(mtx, result_type) : nullptr;
        location = va_arg(ap, void *);
        break;
    case BT_ARRAY:
        result = cells_ok ? crfc_create_cxdrarr(mtx, crfc_int2cxdr(mtx, 0)) : nullptr;
        element_type = va_arg(ap, int);
        location = va_arg(ap, void *);
        break;
    case BT_VOID:
        break;
    default:
        va_end(ap);
        wrong_type();
    }
    if (result_type != BT_VOID && !result) cells_ok = false;
    const char *module = va_arg(ap, const char *);
    const char *function = va_arg(ap, const char *);

    cxdrarg *args = nullptr;
    for (;;) {
        int type = va_arg(ap, int);
        if (type == BT_VOID) break;
        cxdr *cell = nullptr;
        switch (type) {
        case BT_INTEGER: case BT_BOOLEAN: case BT_TIME: {
            int v = va_arg(ap, int);
            if (cells_ok) cell = int_cell(mtx, type, v);
            break;
        }
        case BT_FLOAT: {
            double v = va_arg(ap, double);
            if (cells_ok) cell = crfc_float2cxdr(mtx, v);
            break;
        }
        case BT_STRING: {
            const char *v = va_arg(ap, const char *);
            if (cells_ok) cell = crfc_str2cxdr(mtx, v);
            break;
        }
        case BT_ARRAY: {
            int et = va_arg(ap, int);
            char **texts = va_arg(ap, char **);
            if (et != BT_STRING) {
                va_end(ap);
                wrong_type();
            }
            if (!cells_ok) break;
            cell = crfc_create_cxdrarr(mtx, crfc_str2cxdr(mtx, ""));
            for (char **t = texts; cell && t && *t; t++)
                if (!crfc_add2cxdrarr(mtx, cell, crfc_str2cxdr(mtx, *t))) cell = nullptr;
            if (cell && !cell->proto) cell = nullptr;
            break;
        }
        default:
            va_end(ap);
            wrong_type();
        }
        if (cells_ok && !(args = crfc_add2cxdrarg(mtx, args, cell))) cells_ok = false;
    }
    int timeout = va_arg(ap, int);
    va_end(ap);
    /* cells that could not be made fail the call after every argument was read */
    if (!cells_ok) return 0;

    char *body = nullptr;
    int length = 0;
    if (!crfc_c2rfc(mtx, &body, &length, module, function, args, result)) return 0;
    char *reply = nullptr;
    int reply_length = 0;
    if (!Rfc_direct(mtx, address, timeout, body, length, &reply, &reply_length)) return 0;
    if (result_type == BT_VOID) return 1;
    if (!reply || reply_length <= 0) return 0;
    if (!Dutl_asc2dval(mtx, reply, &reply_value)) return 0;
    return crfc_dval2rv(mtx, &reply_value, result_type, element_type, location);
}

/* ---- initialisation and the thin forwards ------------------------------- */

int Crfc_init(void)
{
    return Crfc_init2(0, nullptr);
}

int Crfc_init2(int noptions, const int (*options)[2])
{
    if (initialised) return 1;
    Mtx_reg_hndlr(crfc_mem_retry);
    const char *self = Rfc_get_self();
    if (!self || !*self) {
        if (Rfc_init2(noptions, options) != 1) return 0;
        Rfc_set_exec_func(crfc_recv_rfcall);
        Rfc_set_wait_func([] { crfc_do_callbacks(); });
    }
    initialised = 1;
    return 1;
}

const char *Crfc_local_addr(void)
{
    return Rfc_get_self();
}

const char *Crfc_host_addr(void)
{
    host_addr[0] = '\0';
    char name[201];
    if (gethostname(name, sizeof name - 1) != 0) return host_addr;
    name[sizeof name - 1] = '\0';
    const char *official = Rfc_unalias(name);
    if (!official || !*official) return host_addr;
    struct addrinfo hints, *res = nullptr;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    if (getaddrinfo(official, nullptr, &hints, &res) != 0 || !res) return host_addr;
    const struct sockaddr_in *sa = reinterpret_cast<const struct sockaddr_in *>(res->ai_addr);
    inet_ntop(AF_INET, &sa->sin_addr, host_addr, sizeof host_addr);
    freeaddrinfo(res);
    return host_addr;
}

int Crfc_connect(const char *address, Rfc_callback_t callback, void *id)
{
    return Rfc_connect(address, callback, id);
}

int Crfc_connected(const char *address)
{
    return Rfc_connected(address);
}

int Crfc_close(const char *address)
{
    return Rfc_free_conn(address);
}

int Crfc_close_all(void)
{
    Rfc_free_all_conns();
    return 1;
}

int Crfc_poll(int timeout)
{
    return Rfc_event_wait(RFC_ANY_EVENT, 0, timeout);
}

int crfc_get_Rfc_dump(void)
{
    return get_Rfc_dump();
}

void crfc_set_Rfc_dump(int flag)
{
    set_Rfc_dump(flag);
}

/* ---- hooks -------------------------------------------------------------- */

int crfc_mem_retry(void)
{
    if (Mtx_first_try()) {
        retry_since = std::time(nullptr);
        std::fputs("Out of Memory, retrying...\n", stderr);
        sleep(10);
        return 1;
    }
    if (std::time(nullptr) - retry_since <= 300) {
        std::fputs("Retrying...\n", stderr);
        sleep(10);
        return 1;
    }
    std::fputs("Aborting...\n", stderr);
    return 0;
}

int crfc_do_callbacks(void)
{
    return 1;
}

int crfc_recv_rfcall(int, char *, int, char **, int *)
{
    return 0;     /* this client serves no incoming calls */
}
