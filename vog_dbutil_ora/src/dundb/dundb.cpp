/*
 * dundb.cpp - database names and database paths: the database name and
 * server of a database path, a name built from a path and a server, and the
 * client environment (ORACLE_SID, ORACLE_HOME) of a database.
 */
#include "dundb.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Env.h"
#include "Path.h"
#include "message.h"

namespace {

/* The file <dbpath>/db/<name>; empty when the path is too long. */
std::string db_file(const char *dbpath, const char *name)
{
    std::string dir = Path_AddName(dbpath ? dbpath : "", "db");
    if (dir.empty()) return "";
    return Path_AddName(dir.c_str(), name);
}

/* The next white-space-delimited word: 1, 0 at the end, 2 when it is
 * longer than max characters (the word is skipped). */
int read_word(FILE *f, std::string &w, size_t max)
{
    int c;
    w.clear();
    // This loop ends with c on the first character of the word, which is why the loop below stores
    // before it reads.
    while ((c = std::getc(f)) != EOF && std::isspace(c)) {}
    if (c == EOF) return 0;
    bool too_long = false;
    do {
        // Characters past the limit are consumed but not kept, so w holds the first max characters
        // of an overlong word and the next call starts behind it.
        if (w.size() < max) w.push_back((char)c);
        else too_long = true;
    } while ((c = std::getc(f)) != EOF && !std::isspace(c));
    return too_long ? 2 : 1;
}

const size_t WORD_MAX = 4096;

} // namespace

// Takes the first word of the oracledb file and ignores the rest. Returns out, or nullptr after a
// message, in which case out is not written.
char *Dundbut_database_name(const char *dbpath, char *out, size_t size)
{
    std::string file = db_file(dbpath, "oracledb");
    FILE *f = file.empty() ? nullptr : std::fopen(file.c_str(), "re");
    if (!f) {
        Message_out(MESSAGE_ERROR, "Cannot open file %s.\n", file.c_str());
        return nullptr;
    }
    std::string w;
    int r = read_word(f, w, WORD_MAX);
    std::fclose(f);
    if (r == 0) {
        Message_out(MESSAGE_ERROR, "Cannot read from file %s\n", file.c_str());
        return nullptr;
    }
    // The size must leave room for the terminating zero: a name of 10 characters needs a buffer of
    // 11.
    if (r == 2 || !out || w.size() >= size) {
        Message_out(MESSAGE_ERROR, "The database name in %s is longer than %d characters.\n", file.c_str(),
                    size ? (int)size - 1 : 0);
        return nullptr;
    }
    std::memcpy(out, w.c_str(), w.size() + 1);
    return out;
}

// Reads the name through Dundbut_database_name and returns what follows its first "@": "acme@orcl"
// gives "orcl". A name without "@" is an error, while one that ends in "@" gives an empty server
// and succeeds.
char *Dundbut_server(const char *dbpath, char *out, size_t size)
{
    char name[DUNDB_NAME_SIZE];
    if (!Dundbut_database_name(dbpath, name, sizeof name)) {
        Message_out(MESSAGE_ERROR, "Cannot get database name for %s\n", dbpath ? dbpath : "");
        return nullptr;
    }
    const char *at = std::strchr(name, '@');
    if (!at) {
        Message_out(MESSAGE_ERROR, "The database name %s has no server part (no \"@\").\n", name);
        return nullptr;
    }
    size_t n = std::strlen(at + 1);
    if (!out || n >= size) {
        Message_out(MESSAGE_ERROR, "The server name of %s is longer than %d characters.\n", name,
                    size ? (int)size - 1 : 0);
        return nullptr;
    }
    std::memcpy(out, at + 1, n + 1);
    return out;
}

char *Dundbut_create_database_name(const char *dbpath, const char *server, char *out, int size)
{
    Message_out(MESSAGE_DEBUG, "Computing database name for %s, server=%s\n", dbpath ? dbpath : "",
                server ? server : "");
    std::string schema = Path_GetNameLast(dbpath ? dbpath : "");
    std::string srv = server ? server : "";
    // The 2 stands for the "@" and the terminating zero: schema "acme" and server "orcl" need 4 +
    // 4 + 2 = 10 bytes. The signed comparison also rejects a zero or negative size.
    if (!out || (long)schema.size() + (long)srv.size() + 2 > (long)size) {
        Message_out(MESSAGE_ERROR, "Dundbut_create_database_name: Bufsize too small for database name (%d)\n", size);
        return nullptr;
    }
    std::snprintf(out, (size_t)size, "%s@%s", schema.c_str(), srv.c_str());
    return out;
}

// Scans from the current stream position for a word of the form key=value and copies the value of
// the first match. Returns 1 when found, 0 when the words run out and -1 when the value does not
// fit. A value ends at white space, so it cannot contain any.
int dundb_search_file(FILE *stream, const char *key, char *out, size_t size)
{
    std::string w;
    size_t klen = std::strlen(key);
    int r;
    while ((r = read_word(stream, w, WORD_MAX)) != 0) {
        if (r == 2) {
            // The kept start of an overlong word is enough to recognise the key. Only the wanted
            // key makes this an error; other long words are passed over.
            if (std::strncmp(w.c_str(), key, klen) == 0 && w.size() > klen && w[klen] == '=') {
                Message_out(MESSAGE_ERROR, "The value of %s is too long.\n", key);
                return -1;
            }
            continue;
        }
        // The "=" must follow the key directly, so a search for ORACLE_HOME does not stop at
        // "ORACLE_HOME2=/x".
        if (w.compare(0, klen, key) != 0 || w.size() <= klen || w[klen] != '=') continue;
        std::string v = w.substr(klen + 1);
        if (!out || v.size() >= size) {
            Message_out(MESSAGE_ERROR, "The value of %s is too long.\n", key);
            return -1;
        }
        std::memcpy(out, v.c_str(), v.size() + 1);
        return 1;
    }
    return 0;
}

// Takes ORACLE_HOME from the DBINFO file and ORACLE_SID from the server argument. If setting the
// second fails, the first keeps its new value.
int Dundbut_setenv(const char *dbpath, const char *server)
{
    std::string file = db_file(dbpath, "DBINFO");
    FILE *f = file.empty() ? nullptr : std::fopen(file.c_str(), "re");
    if (!f) {
        Message_out(MESSAGE_ERROR, "Cannot open file %s. to read\n", file.c_str());
        return 0;
    }
    char home[1025];
    int r = dundb_search_file(f, "ORACLE_HOME", home, sizeof home);
    std::fclose(f);
    // The search has already reported a value that is too long; only the absent key still needs a
    // message.
    if (r < 0) return 0;
    if (r == 0) {
        Message_out(MESSAGE_ERROR, "%s does not exist in %s\n", "ORACLE_HOME", file.c_str());
        return 0;
    }
    if (!Env_Set("ORACLE_HOME", home)) {
        Message_out(MESSAGE_ERROR, "failed to set environment variable %s.\n", "ORACLE_HOME");
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "set %s to %s\n", "ORACLE_HOME", Env_Get("ORACLE_HOME"));
    if (!Env_Set("ORACLE_SID", server ? server : "")) {
        Message_out(MESSAGE_ERROR, "failed to set environment variable %s.\n", "ORACLE_SID");
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "set %s to %s\n", "ORACLE_SID", Env_Get("ORACLE_SID"));
    return 1;
}

// The server buffer works both ways: a non-null text is first stored as ORACLE_SID, then the value
// in effect is copied back, cut to size. With a null server the existing environment is only
// checked. Both variables must be set for a return of 1.
int Dundbut_connect_init(char *server, size_t size)
{
    if (server) {
        Message_out(MESSAGE_DEBUG, "org_server: %s\n", server);
        if (!Env_Set("ORACLE_SID", server)) {
            Message_out(MESSAGE_ERROR, "failed to set environment variable %s.\n", "ORACLE_SID");
            return 0;
        }
    }
    const char *sid = Env_Get("ORACLE_SID");
    if (!sid) {
        Message_out(MESSAGE_ERROR, "environment variable ORACLE_SID is not set.\n");
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "ORACLE_SID: %s\n", sid);
    const char *home = Env_Get("ORACLE_HOME");
    if (!home) {
        Message_out(MESSAGE_ERROR, "environment variable %s is not set.\n", "ORACLE_HOME");
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "%s: %s\n", "ORACLE_HOME", home);
    if (server && size > 0) std::snprintf(server, size, "%s", sid);
    return 1;
}

// Chains the steps in the order they depend on each other: the server name from the oracledb file,
// the environment from that name and DBINFO, then a check that both variables are there.
int Dundbut_auth(const char *dbpath)
{
    char server[DUNDB_NAME_SIZE];
    if (!Dundbut_server(dbpath, server, sizeof server)) {
        Message_out(MESSAGE_ERROR, "Could not determine server name for database %s.\n", dbpath ? dbpath : "");
        return 0;
    }
    if (!Dundbut_setenv(dbpath, server)) return 0;
    return Dundbut_connect_init(server, sizeof server);
}

char *Dundbut_dflt_server(char *server_out, size_t server_size, int flag, char *host_out, int host_size)
{
    (void)flag;
    const char *sid = Env_Get("ORACLE_SID");
    if (!sid) {
        Message_out(MESSAGE_ERROR, "environment variable ORACLE_SID is not set.\n");
        return nullptr;
    }
    Message_out(MESSAGE_DEBUG, "ORACLE_SID: %s\n", sid);
    if (!server_out || std::strlen(sid) >= server_size) {
        Message_out(MESSAGE_ERROR, "The server name %s is longer than %d characters.\n", sid,
                    server_size ? (int)server_size - 1 : 0);
        return nullptr;
    }
    // The server name is written before the host is looked up, so a nullptr caused by the host
    // still leaves server_out filled.
    std::memcpy(server_out, sid, std::strlen(sid) + 1);
    if (!host_out || host_size <= 0 || gethostname(host_out, (size_t)host_size) != 0) {
        Message_out(MESSAGE_ERROR, "Error in gethostname (%d)\n", errno);
        Message_out(MESSAGE_ERROR, "Could not determine the hostname for server \"%s\".\n", server_out);
        return nullptr;
    }
    // gethostname need not terminate a name it had to cut, so the last byte is set to zero here.
    host_out[host_size - 1] = 0;
    return server_out;
}

void Dundbut_database_vendor(char *out)
{
    // Seven bytes are the six letters and the terminating zero, so out must have room for at least
    // that many.
    if (out) std::memcpy(out, "oracle", 7);
}

int Dundbut_host(void)
{
    return 0;
}

int Dundbut_init_db_server(void)
{
    return 0;
}
