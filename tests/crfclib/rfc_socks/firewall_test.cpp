/*
 * The proxy settings file: the first line of etc/fw.cfg with its markers
 * and fields, and its trace lines (never the password).
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "Env.h"
#include "testsupport.h"
#include "../../../crfclib/src/tnc/rfc_int.h"

namespace {

struct Settings {
    int type;
    std::string host;
    int port;
    std::string id, password;
};

/* Reads fw.cfg holding `text` (no file at all when text is null) into the
 * zeroed settings record; trace receives the trace lines. */
Settings read_fw(const char *text, std::string *trace = nullptr)
{
    vogtest::TempDir home;
    if (text != nullptr)
        home.write("etc/fw.cfg", text);
    Env_Set("VOG_HOME", home.path().c_str());
    memset(&Rfc_proxy, 0, sizeof Rfc_proxy);
    Rfc_dump = 1;
    {
        vogtest::Capture err(2);
        EXPECT_EQ(rfc_init_firewall(), 1);
        fflush(stderr);
        if (trace)
            *trace = err.text();
    }
    Rfc_dump = 0;
    return {Rfc_proxy.type, Rfc_proxy.host, Rfc_proxy.port, Rfc_proxy.id, Rfc_proxy.password};
}

TEST(FirewallFile, MarkersAndFields)
{
    const std::string host600(600, 'h');
    struct Case {
        const char *text;
        Settings want;
    } cases[] = {
        {"SOCKS5:proxy.lan:1080:alice:s3cret-pw\n", {3, "proxy.lan", 1080, "alice", "s3cret-pw"}},
        {"use the proxy SOCKS4:10.0.0.1:1080\n", {2, "10.0.0.1", 1080, "", ""}},
        {"SOCKS:10.0.0.1:1080:alice\n", {1, "10.0.0.1", 1080, "alice", ""}},
        {"socks4:10.0.0.1:1080\n", {2, "10.0.0.1", 1080, "", ""}},
        {"socks:10.0.0.1:1080\n", {1, "10.0.0.1", 1080, "", ""}},
        /* the SOCKS 5 markers are searched first, whatever their place */
        {"SOCKS4:a:1 socks5:b:2\n", {3, "b", 2, "", ""}},
        /* text after a fourth colon is ignored */
        {"SOCKS5:h:1:id:pw:more:still more\n", {3, "h", 1, "id", "pw"}},
        /* the port is the number at the start of its field */
        {"SOCKS5:h: +42abc\n", {3, "h", 42, "", ""}},
        {"SOCKS5:h:none:id\n", {3, "h", 0, "id", ""}},
        /* only the first line counts */
        {"SOCKS5:h:1\nSOCKS4:g:2:x:y\n", {3, "h", 1, "", ""}},
        /* the host is cut to 512 characters */
        {nullptr, {3, std::string(512, 'h'), 7, "", ""}},
        /* off: no host separator, no marker, other spellings, empty */
        {"SOCKS5:hostonly\n", {0, "", 0, "", ""}},
        {"Socks5:h:1\n", {0, "", 0, "", ""}},
        {"proxy h:1\n", {0, "", 0, "", ""}},
        {"\nSOCKS5:h:1\n", {0, "", 0, "", ""}},
        {"", {0, "", 0, "", ""}},
    };
    for (const Case &c : cases) {
        std::string text = c.text ? c.text : "SOCKS5:" + host600 + ":7\n";
        SCOPED_TRACE(text.substr(0, 60));
        Settings s = read_fw(text.c_str());
        EXPECT_EQ(s.type, c.want.type);
        if (c.want.type == 0)
            continue;
        EXPECT_EQ(s.host, c.want.host);
        EXPECT_EQ(s.port, c.want.port);
        EXPECT_EQ(s.id, c.want.id);
        EXPECT_EQ(s.password, c.want.password);
    }
    EXPECT_EQ(read_fw(nullptr).type, 0);
}

TEST(FirewallFile, TraceLinesNeverHoldThePassword)
{
    std::string trace;
    Settings s = read_fw("SOCKS5:proxy.lan:1080:alice:s3cret-pw:tail\n", &trace);
    EXPECT_EQ(s.password, "s3cret-pw");
    EXPECT_EQ(trace.find("s3cret-pw"), std::string::npos) << trace;
    for (const char *line : {"and read 'SOCKS5:proxy.lan:1080:alice'\n", " rfc_init_firewall SOCKS5 set\n",
                             " rfc_init_firewall proxy ip <proxy.lan>\n", " rfc_init_firewall proxy id <alice>\n",
                             " rfc_init_firewall proxy port <1080>\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << trace;

    read_fw("SOCKS5:hostonly\n", &trace);
    EXPECT_NE(trace.find("rfc_init_firewall missed \":\" separating IP address\n"), std::string::npos) << trace;
    read_fw("nothing here\n", &trace);
    EXPECT_NE(trace.find("rfc_init_firewall fw.cfg present but not socks4 or 5\n"), std::string::npos) << trace;
    read_fw(nullptr, &trace);
    EXPECT_NE(trace.find("No fw.cfg, or it is empty, not using proxy\n"), std::string::npos) << trace;
}

} // namespace
