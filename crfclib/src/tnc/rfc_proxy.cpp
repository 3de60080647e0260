/*
 * rfc_proxy - outgoing connections through the firewall settings: the
 * proxy settings file fw.cfg of the installation's etc directory, the
 * proxy's address, and the connect of one socket to a peer, directly or
 * through the proxy.
 */
#include "rfc_int.h"

#include "Path.h"
#include "String.h"
#include "prod.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

Rfc_proxy_t Rfc_proxy;

static const char FW_FILE[] = "fw.cfg";

int rfc_init_firewall(void)
{
    rfc_trace("initializing Firewall\n");
    std::string etc = Path_AddName(prod_GetHome(), "etc");
    std::string path = Path_AddName(etc.c_str(), FW_FILE);
    rfc_trace("attempting to open %s\n", path.c_str());
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "re");
    char line[1024];
    if (f == nullptr)
        rfc_trace("apparently opening %s failed\n", path.c_str());
    if (f == nullptr || fgets(line, sizeof line, f) == nullptr) {
        if (f != nullptr)
            fclose(f);
        Rfc_proxy.type = 0;
        rfc_trace("No %s, or it is empty, not using proxy\n", FW_FILE);
        return 1;
    }
    fclose(f);
    line[strcspn(line, "\n")] = '\0';
    if (Rfc_dump) {
        /* the password field is never shown */
        std::string shown = line;
        size_t c = 0;
        int colons = 0;
        for (size_t i = 0; i < shown.size(); i++)
            if (shown[i] == ':' && ++colons == 4) {
                c = i;
                break;
            }
        if (colons == 4)
            shown.resize(c);
        rfc_trace("opened %s and read '%s'\n", path.c_str(), shown.c_str());
    }
    std::string copy = line;   /* worked on as a copy */
    static const struct {
        const char *marker;
        int type;
    } markers[] = {{"SOCKS5:", 3}, {"socks5:", 3}, {"SOCKS4:", 2}, {"socks4:", 2}, {"SOCKS:", 1}, {"socks:", 1}};
    int type = 0;
    std::string rest;
    for (const auto &m : markers) {
        size_t at = copy.find(m.marker);
        if (at != std::string::npos) {
            type = m.type;
            rest = copy.substr(at + strlen(m.marker));
            break;
        }
    }
    if (type == 0) {
        Rfc_proxy.type = 0;
        rfc_trace("rfc_init_firewall %s present but not socks4 or 5\n", FW_FILE);
        rfc_trace("rfc_init_firewall firewall will not be used.\n");
        return 1;
    }
    size_t c1 = rest.find(':');
    if (c1 == std::string::npos) {
        Rfc_proxy.type = 0;
        rfc_trace("rfc_init_firewall missed \":\" separating IP address\n");
        return 1;
    }
    std::string host = rest.substr(0, c1);
    std::string after = rest.substr(c1 + 1);
    bool have_id = false;
    size_t c2 = after.find(':');
    if (c2 != std::string::npos) {
        Rfc_proxy.port = atoi(after.substr(0, c2).c_str());
        std::string tail = after.substr(c2 + 1);
        size_t c3 = tail.find(':');
        have_id = true;
        if (c3 != std::string::npos) {
            std::string id = tail.substr(0, c3);
            std::string pw = tail.substr(c3 + 1);
            pw = pw.substr(0, pw.find(':'));
            String_Assign(Rfc_proxy.id, id.c_str(), 1025);
            String_Assign(Rfc_proxy.password, pw.c_str(), 1025);
        } else {
            String_Assign(Rfc_proxy.id, tail.c_str(), 1025);
            Rfc_proxy.password[0] = '\0';
        }
    } else {
        Rfc_proxy.port = atoi(after.c_str());
    }
    String_Assign(Rfc_proxy.host, host.c_str(), 513);
    Rfc_proxy.type = type;
    if (type == 3)
        rfc_trace("rfc_init_firewall SOCKS5 set\n");
    else if (type == 2)
        rfc_trace("rfc_init_firewall SOCKS4 set\n");
    else
        rfc_trace("rfc_init_firewall set, unspecified proxy type\n");
    rfc_trace("rfc_init_firewall proxy ip <%s>\n", Rfc_proxy.host);
    if (have_id)
        rfc_trace("rfc_init_firewall proxy id <%s>\n", Rfc_proxy.id);
    rfc_trace("rfc_init_firewall proxy port <%d>\n", Rfc_proxy.port);
    return 1;
}

in_addr_t get_proxy_addr(const Rfc_proxy_t *settings)
{
    struct in_addr a;
    if (is_ip_addr(settings->host) && inet_pton(AF_INET, settings->host, &a) == 1)
        return a.s_addr;
    rfc_trace("Proxy is a hostname\n");
    const char *ip = Rfc_hostaddr_from_name_quiet(settings->host);
    if (ip == nullptr || *ip == '\0') {
        rfc_trace("[%s] proxy hostname lookup failed \n", Rfc_our_addr);
        return (in_addr_t)-1;
    }
    if (inet_pton(AF_INET, ip, &a) != 1)
        return (in_addr_t)-1;
    return a.s_addr;
}

/* The dialogues' trace lines go to the diagnostics stream. */
static void proxy_trace(const char *line)
{
    rfc_trace("%s", line);
}

int do_connect(int fd, const char *ip, int port, const Rfc_proxy_t *settings)
{
    in_addr_t addr;
    int cport;
    int proxied = 0;
    if (settings->type == 0 || rfc_is_local_ip_address_quiet(ip)) {
        struct in_addr a;
        addr = inet_pton(AF_INET, ip, &a) == 1 ? a.s_addr : (in_addr_t)-1;
        cport = port;
    } else {
        rfc_trace("[%s] do_connect is using proxy\n", Rfc_our_addr);
        addr = get_proxy_addr(settings);
        cport = settings->port;
        proxied = 1;
    }
    if (addr == (in_addr_t)-1) {
        rfc_trace("[%s] do_connect bad ip address\n", Rfc_our_addr);
        return 0;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)cport);
    sa.sin_addr.s_addr = addr;
    if (rfc_connect_socket(fd, &sa) != 0) {
        if (proxied)
            perror("CM Tessary: do_connect");
        return 0;
    }
    if (!proxied)
        return 1;
    Rfc_socks_route route;
    memset(&route, 0, sizeof route);
    route.type = settings->type;
    route.id = settings->id;
    route.password = settings->password;
    route.proxy = sa;
    route.own = Rfc_our_addr;
    route.trace = proxy_trace;
    return rfc_socks_connect(fd, ip, port, &route);
}
