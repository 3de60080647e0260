/*
 * rfc_state - the RFC layer's process-wide state: own address, the
 * identity carried by calls, the "master" and "caller" addresses, the RFC
 * memory context, the two bound sockets and the registered executor and
 * event-loop hooks.
 */
#include "rfc_int.h"

#include <string.h>

#include <string>

char Rfc_our_addr[RFC_ADDR_SIZE];
char Rfc_user[100];
char Rfc_role[100];
int Rfc_active_privilege = 0;
char Rfc_master_addr[RFC_ADDR_SIZE];
char Rfc_caller_addr[RFC_ADDR_SIZE];
int Rfc_mtxid = MTXID_BAD;
int Rfc_list_sock = -1;
int Rfc_msgsock = -1;
int Rfc_noblock = 0;
Rfc_exec_func_t rfc_exec_func = nullptr;
Rfc_wait_func_t rfc_wait_func = nullptr;
Rfc_event_func_t rfc_eventfunc = nullptr;

int rfc_set_text(char *field, size_t size, const char *text)
{
    if (text == nullptr)
        text = "";
    size_t n = strlen(text);
    if (n >= size)
        return 0;
    memmove(field, text, n + 1);
    return 1;
}

const char *Rfc_get_self(void) { return Rfc_our_addr; }
const char *Rfc_get_perm_user(void) { return Rfc_user; }
const char *Rfc_get_role(void) { return Rfc_role; }
int Rfc_get_active_privilege(void) { return Rfc_active_privilege; }
void Rfc_set_active_privilege(int n) { Rfc_active_privilege = n; }
const char *Rfc_get_master(void) { return Rfc_master_addr; }
const char *Rfc_get_caller(void) { return Rfc_caller_addr; }

void Rfc_set_perm_user(const char *user)
{
    SDL_ASSERT(strlen(user) < sizeof(Rfc_user));
    rfc_set_text(Rfc_user, sizeof Rfc_user, user);
}

void Rfc_set_perm_role(const char *role)
{
    SDL_ASSERT(strlen(role) < sizeof(Rfc_role));
    rfc_set_text(Rfc_role, sizeof Rfc_role, role);
    Rfc_active_privilege = 0;
}

/* An address of 512 characters or more is refused (6502): 0, nothing
 * changed. */
static int set_addr(char *field, size_t size, const char *address)
{
    if (rfc_set_text(field, size, address))
        return 1;
    std::string shown(address, 60);
    RFC_ERR(6502, shown.c_str());
    return 0;
}

int Rfc_set_master(const char *address)
{
    return set_addr(Rfc_master_addr, sizeof Rfc_master_addr, address);
}

int Rfc_set_caller(const char *address)
{
    return set_addr(Rfc_caller_addr, sizeof Rfc_caller_addr, address);
}

int Rfc_set_exec_func(Rfc_exec_func_t f) { rfc_exec_func = f; return 1; }
int Rfc_set_wait_func(Rfc_wait_func_t f) { rfc_wait_func = f; return 1; }
int Rfc_seteventfunc(Rfc_event_func_t f) { rfc_eventfunc = f; return 1; }
