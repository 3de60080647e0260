/*
 * rfc_addr - RFC addresses (host form and IP form): building, splitting,
 * equality, the address cache of socket addresses, this host's name and
 * IPv4 addresses, the ignored-address list and the name look-ups.
 */
#include "rfc_int.h"

#include "Env.h"
#include "Path.h"
#include "String.h"
#include "prod.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

char Rfc_our_host[RFC_ADDR_SIZE];
char *Rfc_our_IP_addrs[RFC_MAX_IPS + 1];
static char ip_pool[RFC_ADDR_SIZE];
static int ip_count = 0;
HTBL *Rfc_addrtbl = HTBLID_BAD;
static char **ignored_list = nullptr;

int is_ip_addr(const char *text)
{
    if (text == nullptr)
        return 0;
    int groups = 0;
    const char *p = text;
    for (;;) {
        if (!isdigit((unsigned char)*p))
            return 0;
        while (isdigit((unsigned char)*p))
            p++;
        groups++;
        if (*p == '\0')
            return groups == 4;
        if (*p != '.' || groups == 4)
            return 0;
        p++;
    }
}

char *create_rfc_address(char **ips, int port, const char *host)
{
    if (ips == nullptr || ips[0] == nullptr)
        return nullptr;
    std::string s;
    if (host != nullptr) {
        s = host;
        s += ":";
        s += Sdl_itoa(port);
        s += ":";
        s += ips[0];
    } else {
        s = ips[0];
        s += ":";
        s += Sdl_itoa(port);
    }
    for (int i = 1; ips[i] != nullptr; i++) {
        s += ":";
        s += ips[i];
    }
    char *r = (char *)malloc(s.size() + 1);
    if (r != nullptr)
        memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

int parse_rfc_address(char *text, char **ips, int *port, char **host)
{
    if (text == nullptr || *text == '\0' || strchr(text, ':') == nullptr) {
        RFC_ERR(6502, text ? text : "");
        return 0;
    }
    char *colon = strchr(text, ':');
    *colon = '\0';
    char *rest = colon + 1;
    if (port)
        *port = atoi(rest);
    int n = 0;
    char *next;
    if (is_ip_addr(text)) {
        if (host)
            *host = nullptr;
        ips[n++] = text;
        next = strchr(rest, ':');
    } else {
        if (host)
            *host = text;
        next = strchr(rest, ':');
        if (next == nullptr) {
            ips[0] = nullptr;
            return 1;
        }
        *next = '\0';
        ips[n++] = next + 1;
        next = strchr(next + 1, ':');
    }
    while (next != nullptr) {
        if (n >= RFC_MAX_IPS) {
            /* more IPs than any caller has room for */
            ips[n] = nullptr;
            RFC_ERR(6502, ips[0]);
            return 0;
        }
        *next = '\0';
        ips[n++] = next + 1;
        next = strchr(next + 1, ':');
    }
    ips[n] = nullptr;
    return 1;
}

int Rfc_get_addr_port(const char *address)
{
    if (address == nullptr)
        return -1;
    const char *c = strchr(address, ':');
    return c ? atoi(c + 1) : -1;
}

int Rfc_addrs_equal(const char *a, const char *b)
{
    if (a == nullptr && b == nullptr)
        return 1;
    if (a == nullptr || b == nullptr)
        return 0;
    const char *ca = strchr(a, ':'), *cb = strchr(b, ':');
    if (ca == nullptr && cb == nullptr)
        return strcmp(a, b) == 0;
    if (ca == nullptr || cb == nullptr)
        return 0;
    if (Rfc_get_addr_port(a) != Rfc_get_addr_port(b))
        return 0;
    if (strlen(a) >= RFC_ADDR_SIZE || strlen(b) >= RFC_ADDR_SIZE)
        return strcmp(a, b) == 0;
    char ta[RFC_ADDR_SIZE], tb[RFC_ADDR_SIZE];
    strcpy(ta, a);
    strcpy(tb, b);
    char *ipa[RFC_MAX_IPS + 1], *ipb[RFC_MAX_IPS + 1];
    char *ha = nullptr, *hb = nullptr;
    int pa, pb;
    /* the split's own reports are not this function's */
    int kept = estk_ring_count();
    int ok = parse_rfc_address(ta, ipa, &pa, &ha) && parse_rfc_address(tb, ipb, &pb, &hb);
    while (estk_ring_count() > kept)
        estk_pop(0);
    if (!ok)
        return strcmp(a, b) == 0;
    if (ha != nullptr && hb != nullptr && strcmp(ha, hb) == 0)
        return 1;
    for (int i = 0; ipa[i] != nullptr; i++)
        for (int j = 0; ipb[j] != nullptr; j++)
            if (strcmp(ipa[i], ipb[j]) == 0)
                return 1;
    return 0;
}

const char *Rfc_get_addr_host(const char *address)
{
    static char buf[513];
    buf[0] = '\0';
    if (address == nullptr)
        return buf;
    size_t n = strcspn(address, ":");
    if (address[n] != ':' || n >= sizeof buf)
        return buf;
    memcpy(buf, address, n);
    buf[n] = '\0';
    if (is_ip_addr(buf))
        buf[0] = '\0';
    return buf;
}

const char *Rfc_hostaddr_from_addr(const char *address)
{
    static char buf[513];
    buf[0] = '\0';
    if (address == nullptr)
        return buf;
    size_t n = strcspn(address, ":");
    if (n >= sizeof buf)
        n = sizeof buf - 1;
    memcpy(buf, address, n);
    buf[n] = '\0';
    return buf;
}

/* getaddrinfo of an IPv4 name: the first address, 0 and the EAI code when
 * none. */
static int lookup_v4(const char *name, in_addr_t *ip, int *err)
{
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        if (err)
            *err = rc;
        return 0;
    }
    *ip = ((struct sockaddr_in *)res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return 1;
}

static const char *dotted(in_addr_t ip, char *buf)
{
    struct in_addr a;
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
    return buf;
}

const char *Rfc_hostaddr_from_name_quiet(const char *name)
{
    static char buf[INET_ADDRSTRLEN];
    buf[0] = '\0';
    in_addr_t ip;
    if (name != nullptr && *name && lookup_v4(name, &ip, nullptr))
        dotted(ip, buf);
    return buf;
}

const char *Rfc_hostaddr_from_name(const char *name)
{
    static char buf[INET_ADDRSTRLEN];
    buf[0] = '\0';
    in_addr_t ip;
    int err = 0;
    if (name != nullptr && *name && lookup_v4(name, &ip, &err))
        dotted(ip, buf);
    else
        RFC_ERR(6517, name ? name : "", Sdl_itoa(err));
    return buf;
}

const char *Rfc_unalias(const char *name)
{
    static char buf[1025];
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    if (name == nullptr || getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
        return nullptr;
    const char *r = nullptr;
    if (res->ai_canonname != nullptr) {
        snprintf(buf, sizeof buf, "%s", res->ai_canonname);
        r = buf;
    }
    freeaddrinfo(res);
    return r;
}

int rfc_addr2ip_addr(in_addr_t *ip, const char *address)
{
    static in_addr_t word;
    word = 0;
    if (address == nullptr || strchr(address, ':') == nullptr) {
        RFC_ERR(6502, address ? address : "");
        return 0;
    }
    std::string first(address, strcspn(address, ":"));
    if (is_ip_addr(first.c_str())) {
        struct in_addr a;
        if (inet_pton(AF_INET, first.c_str(), &a) != 1)
            return 0;
        word = a.s_addr;
    } else if (!lookup_v4(first.c_str(), &word, nullptr)) {
        rfc_trace("No ip address found for %s\n", first.c_str());
        const char *c = strchr(strchr(address, ':') + 1, ':');
        if (c == nullptr) {
            RFC_ERR(6502, address);
            return 0;
        }
        std::string ipt(c + 1, strcspn(c + 1, ":"));
        struct in_addr a;
        if (inet_pton(AF_INET, ipt.c_str(), &a) != 1) {
            RFC_ERR(6502, address);
            return 0;
        }
        word = a.s_addr;
    }
    *ip = word;
    return word != 0;
}

static int fill_sockaddr(const char *address, struct sockaddr_in *sa)
{
    in_addr_t ip = 0;
    if (!rfc_addr2ip_addr(&ip, address) || ip == 0)
        return 0;
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons((uint16_t)Rfc_get_addr_port(address));
    sa->sin_addr.s_addr = ip;
    return 1;
}

int rfc_cvt2netaddr_nocache(const char *address, struct sockaddr_in *sa)
{
    if (Rfc_addrtbl != HTBLID_BAD) {
        uintptr_t v = Htbl_fetch(Rfc_addrtbl, address);
        if (v != 0) {
            *sa = *(struct sockaddr_in *)v;
            return 1;
        }
    }
    return fill_sockaddr(address, sa);
}

int rfc_cvt2netaddr(const char *address, struct sockaddr_in *sa)
{
    if (address == nullptr)
        return 0;
    if (Rfc_addrtbl != HTBLID_BAD) {
        uintptr_t v = Htbl_fetch(Rfc_addrtbl, address);
        if (v != 0) {
            *sa = *(struct sockaddr_in *)v;
            return 1;
        }
    }
    if (!fill_sockaddr(address, sa))
        return 0;
    if (Rfc_addrtbl == HTBLID_BAD || Rfc_mtxid == MTXID_BAD)
        return 1;
    struct sockaddr_in *blk = (struct sockaddr_in *)Mtx_alloc(Rfc_mtxid, sizeof *blk);
    if (blk == nullptr) {
        RFC_ERR(6529);
        return 0;
    }
    *blk = *sa;
    if (!Htbl_insert(Rfc_addrtbl, address, (uintptr_t)blk)) {
        Mtx_free(Rfc_mtxid, blk);
        RFC_ERR(6520);
        return 0;
    }
    return 1;
}

const char *Rfc_normalize_addr(const char *address)
{
    static char buf[RFC_ADDR_SIZE];
    buf[0] = '\0';
    if (address == nullptr || strchr(address, ':') == nullptr || strlen(address) >= RFC_ADDR_SIZE) {
        RFC_ERR(6502, address ? address : "");
        return buf;
    }
    const char *colon = strchr(address, ':');
    std::string first(address, colon - address);
    if (is_ip_addr(first.c_str())) {
        strcpy(buf, address);
        return buf;
    }
    in_addr_t ip;
    int err = 0;
    if (!lookup_v4(first.c_str(), &ip, &err)) {
        RFC_ERR(6517, address, Sdl_itoa(err));
        return buf;
    }
    char d[INET_ADDRSTRLEN];
    std::string r = std::string(dotted(ip, d)) + colon;
    if (r.size() >= sizeof buf) {
        RFC_ERR(6502, address);
        return buf;
    }
    strcpy(buf, r.c_str());
    return buf;
}

const char *rfc_addr2hostent(const char *address)
{
    static char name[NI_MAXHOST];
    in_addr_t ip = 0;
    if (!rfc_addr2ip_addr(&ip, address) || ip == 0)
        return nullptr;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ip;
    int rc = getnameinfo((struct sockaddr *)&sa, sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        if (Debug_on)
            RFC_ERR(6516, Sdl_itoa(rc));
        return nullptr;
    }
    return name;
}

const char *Rfc_hostname_from_addr(const char *address)
{
    const char *n = rfc_addr2hostent(address);
    return n ? n : "";
}

const char *Rfc_display_addr(const char *address)
{
    static char buf[513];
    snprintf(buf, sizeof buf, "%s", address ? address : "");
    if (address == nullptr)
        return buf;
    const char *name = rfc_addr2hostent(address);
    const char *colon = strchr(address, ':');
    if (name != nullptr && colon != nullptr) {
        std::string r = std::string(name) + colon;
        if (r.size() < sizeof buf)
            memcpy(buf, r.c_str(), r.size() + 1);
    }
    return buf;
}

static int local_test(const char *ip, int quiet)
{
    if (ip == nullptr || *ip == '\0')
        return 0;
    if (strlen(ip) >= RFC_ADDR_SIZE) {
        if (!quiet)
            RFC_ERR(6521, ip);
        return 0;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!quiet)
            RFC_ERR(6548, Sdl_itoa(errno));
        return 0;
    }
    rfc_trace("[%s] testing whether IP address (%s) is local\n", Rfc_our_addr, ip);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    int ok = inet_pton(AF_INET, ip, &sa.sin_addr) == 1 &&
             bind(fd, (struct sockaddr *)&sa, sizeof sa) == 0;
    close(fd);
    if (!ok && !quiet)
        RFC_PUSH(ESTK_NOTICE, 6522, ip);
    return ok ? 1 : 0;
}

int rfc_is_local_ip_address(const char *ip) { return local_test(ip, 0); }
int rfc_is_local_ip_address_quiet(const char *ip) { return local_test(ip, 1); }

char **rfc_get_ignored_ip_list(void)
{
    if (ignored_list != nullptr)
        return ignored_list;
    std::string value;
    bool have = false;
    const char *env = Env_Get("VOG_IP_IGNORE");
    if (env != nullptr) {
        value = env;
        have = true;
    } else {
        std::string etc = Path_AddName(prod_GetHome(), "etc");
        std::string path = Path_AddName(etc.c_str(), "vog_ip_ignore");
        int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[1025];
            ssize_t n = read(fd, buf, 1024);
            close(fd);
            if (n > 0) {
                buf[n] = '\0';
                value = buf;
                have = true;
                rfc_trace("Get VOG_IP_IGNORE variable from vog_ip_ignore file.\n");
            } else {
                rfc_trace("Can not read from vog_ip_ignore file.\n");
            }
        }
    }
    if (!have) {
        ignored_list = (char **)calloc(1, sizeof(char *));
        return ignored_list;
    }
    rfc_trace("VOG_IP_IGNORE variable specified: '%s'\n", value.c_str());
    int count = 1;
    for (char c : value)
        if (c == ':')
            count++;
    rfc_trace("%d ignored ip addresses.\n", count);
    char *copy = strdup(value.c_str());
    char **list = (char **)calloc(count + 1, sizeof(char *));
    if (copy == nullptr || list == nullptr) {
        free(copy);
        free(list);
        static char *empty[1] = {nullptr};
        return empty;
    }
    int i = 0;
    char *p = copy;
    for (;;) {
        list[i++] = p;
        char *c = strchr(p, ':');
        if (c == nullptr)
            break;
        *c = '\0';
        p = c + 1;
    }
    list[i] = nullptr;
    for (i = 0; list[i] != nullptr; i++)
        rfc_trace("IP addresses ignored: '%s'\n", list[i]);
    ignored_list = list;
    return ignored_list;
}

int rfc_is_ignored_ip(const char *ip)
{
    char **l = rfc_get_ignored_ip_list();
    for (int i = 0; l[i] != nullptr; i++)
        if (strcmp(l[i], ip) == 0)
            return 1;
    return 0;
}

int add_local_ip(const char *ip)
{
    for (int i = 0; i < ip_count; i++)
        if (strcmp(Rfc_our_IP_addrs[i], ip) == 0)
            return 1;
    size_t used = 0;
    if (ip_count > 0) {
        const char *last = Rfc_our_IP_addrs[ip_count - 1];
        used = (size_t)(last - ip_pool) + strlen(last) + 1;
    }
    size_t len = strlen(ip);
    if (ip_count >= RFC_MAX_IPS || used + len + 1 > sizeof ip_pool) {
        std::string shown = ip;
        char *own = ip_count > 0 ? create_rfc_address(Rfc_our_IP_addrs, 0, Rfc_our_host) : nullptr;
        if (own != nullptr && strlen(own) >= 50)
            shown = std::string(own, 50);
        free(own);
        RFC_ERR(6523, "512", shown.c_str());
        return 0;
    }
    memcpy(ip_pool + used, ip, len + 1);
    Rfc_our_IP_addrs[ip_count++] = ip_pool + used;
    Rfc_our_IP_addrs[ip_count] = nullptr;
    rfc_trace("[%s] host (%s) has IP address (%s)\n", Rfc_our_addr, Rfc_our_host, ip);
    return 1;
}

int rfc_init_hostinfo(void)
{
    static int done = 0;
    if (done)
        return 1;
    done = 1;
    rfc_trace("[%s] fetching host name\n", Rfc_our_addr);
    const char *alt = Env_Get("VOG_IP_ALT");
    if (alt != nullptr && rfc_is_local_ip_address(alt)) {
        if (!add_local_ip(alt))
            return 0;
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, alt, &sa.sin_addr);
        char name[NI_MAXHOST];
        int rc = getnameinfo((struct sockaddr *)&sa, sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD);
        if (rc != 0) {
            RFC_ERR(6516, Sdl_itoa(rc));
            return 0;
        }
        String_Assign(Rfc_our_host, name, sizeof Rfc_our_host);
        rfc_trace("[%s] host (%s) using IP address from environment variable %s (%s)\n",
                  Rfc_our_addr, Rfc_our_host, "VOG_IP_ALT", alt);
    } else {
        if (gethostname(Rfc_our_host, sizeof Rfc_our_host - 1) != 0) {
            RFC_ERR(6518, Sdl_itoa(errno));
            return 0;
        }
        Rfc_our_host[sizeof Rfc_our_host - 1] = '\0';
        struct addrinfo hints, *res = nullptr;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        int rc = getaddrinfo(Rfc_our_host, nullptr, &hints, &res);
        if (rc != 0) {
            RFC_ERR(6517, Rfc_our_host, Sdl_itoa(rc));
            return 0;
        }
        for (struct addrinfo *a = res; a != nullptr; a = a->ai_next) {
            char d[INET_ADDRSTRLEN];
            dotted(((struct sockaddr_in *)a->ai_addr)->sin_addr.s_addr, d);
            if (!rfc_is_ignored_ip(d))
                add_local_ip(d);
        }
        freeaddrinfo(res);
    }
    /* An identity without any IP cannot make an own address. */
    if (ip_count == 0) {
        RFC_ERR(6517, Rfc_our_host, "0");
        return 0;
    }
    rfc_trace("[%s] host (%s) has IP address (%s)\n", Rfc_our_addr, Rfc_our_host, Rfc_our_IP_addrs[0]);
    return 1;
}

const char *Rfc_get_hostname(void)
{
    if (Rfc_our_host[0] == '\0' || ip_count == 0)
        return "";
    return Rfc_our_host;
}

const char *Rfc_get_hostaddr(void)
{
    return ip_count > 0 ? Rfc_our_IP_addrs[0] : "";
}

int rfc_addr_is_sane(const char *address)
{
    if (address == nullptr)
        return 0;
    size_t n = strlen(address);
    if (n == 0 || n >= RFC_ADDR_SIZE)
        return 0;
    const char *c = strchr(address, ':');
    if (c == nullptr || c == address || !isdigit((unsigned char)c[1]))
        return 0;
    int colons = 0;
    for (const char *p = address; *p; p++)
        if (*p == ':')
            colons++;
    return colons <= RFC_MAX_IPS + 1;
}
