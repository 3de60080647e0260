/*
 * vogrouter - the router (a stand-in for tests and by hand): an RFC server
 * with which processes register under attributes, through which they find
 * one another, and which keeps a store of named texts.
 *
 *   vogrouter [--store FILE] [--log FILE]
 *
 * It listens on a free port, writes its RFC address to
 * $VOG_HOME/etc/.router.adr (a temporary file renamed into place) and as
 * the first line of standard output, and serves module "router" until it
 * gets SIGTERM or SIGINT.  With --store the message store is read from FILE
 * at the start and written back after every change (to a temporary file of
 * mode 0600 in the same directory, then renamed), so stored texts survive a
 * restart.  With --log every call is appended to FILE as one line,
 * "function(arguments)", with the arguments as this program decoded them.
 *
 * Call bodies are decoded here by code of its own, not by the library's
 * value readers, so that a fault the library's writer and reader share
 * shows.  Functions: register_new, add_new_attrs_new, delete_attrs,
 * locate_new, attributes_new, query_all_new, verify_trusted_client_token,
 * post_message, get_message (an unset string when the name has no text),
 * del_message.  A trusted-client token is "trustedclient:" followed by the
 * first text, "/", the second text.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "mtx.h"
#include "rfc.h"

namespace {

volatile sig_atomic_t stop = 0;
std::string store_file, log_file;
std::map<std::string, std::string> store;
/* registered clients: address -> name/value pairs in order */
std::map<std::string, std::vector<std::pair<std::string, std::string>>> clients;

/* ---- the decoder of argument forms ---- */

struct Value {
    char kind = 0;                  /* 'i' number, 's' string, 'n' unset string, 'a' string array */
    long number = 0;
    std::string text;
    std::vector<std::string> items;
};

bool read_count(const char *&p, const char *end, long &n)
{
    if (p >= end || *p < '0' || *p > '9') return false;
    n = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        if (n > 100000000) return false;
    }
    return true;
}

bool read_string(const char *&p, const char *end, std::string &out)
{
    long len;
    if (!read_count(p, end, len) || p >= end || *p++ != ',') return false;
    out.clear();
    for (long i = 0; i < len; i++) {
        if (p >= end) return false;
        unsigned char c = (unsigned char)*p++;
        if (c == '\'' || c == '"' || c == '`') {
            if (p >= end) return false;
            unsigned char n = (unsigned char)*p++;
            c = c == '\'' ? (unsigned char)(n - 0x20) : c == '"' ? (unsigned char)(n + 0x20) : (unsigned char)(n + 0x80);
        }
        out.push_back((char)c);
    }
    return true;
}

bool read_value(const char *&p, const char *end, Value &v)
{
    if (p >= end) return false;
    char letter = *p++;
    if (letter >= 'a' && letter <= 'j') {
        bool neg = p < end && *p == '-';
        if (neg) p++;
        if (!read_count(p, end, v.number)) return false;
        if (neg) v.number = -v.number;
        v.kind = 'i';
        return true;
    }
    if (letter == 'l') {
        v.kind = 's';
        return read_string(p, end, v.text);
    }
    if (letter == 'L') {
        v.kind = 'n';
        return true;
    }
    if (letter == 'm') {                 /* slots, values per slot, the template, the elements */
        long slots;
        if (!read_count(p, end, slots) || slots < 1 || p + 1 >= end || p[0] != ',' || p[1] != '1') return false;
        p += 2;
        Value tmpl;
        if (!read_value(p, end, tmpl) || (tmpl.kind != 's' && tmpl.kind != 'n')) return false;
        v.kind = 'a';
        for (long i = 1; i < slots; i++) {
            Value e;
            if (!read_value(p, end, e) || (e.kind != 's' && e.kind != 'n')) return false;
            v.items.push_back(e.text);
        }
        return true;
    }
    return false;
}

/* ---- the encoder of results ---- */

std::string form_string(const std::string &s)
{
    std::string out = "l" + std::to_string(s.size()) + ",";
    for (unsigned char c : s) {
        if (c < 0x20) { out += '\''; out += (char)(c + 0x20); }
        else if (c == '\'') out += "'G";
        else if (c == '"') out += "'B";
        else if (c == '`') out += "\"@";
        else if (c >= 0x80 && c <= 0x9f) { out += '"'; out += (char)(c - 0x20); }
        else if (c >= 0xa0) { out += '`'; out += (char)(c - 0x80); }
        else out += (char)c;
    }
    return out;
}

std::string form_array(const std::vector<std::string> &items)
{
    std::string out = "m" + std::to_string(items.size() + 1) + ",1L";
    for (auto &s : items) out += form_string(s);
    return out;
}

/* ---- the log ---- */

std::string show(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { out += '\\'; out += (char)c; }
        else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else out += (char)c;
    }
    return out + "\"";
}

void log_call(const std::string &function, const std::vector<Value> &args)
{
    if (log_file.empty()) return;
    std::string line = function + "(";
    for (size_t i = 0; i < args.size(); i++) {
        if (i) line += ", ";
        const Value &v = args[i];
        if (v.kind == 'i') line += std::to_string(v.number);
        else if (v.kind == 's') line += show(v.text);
        else if (v.kind == 'n') line += "unset";
        else {
            line += "[";
            for (size_t j = 0; j < v.items.size(); j++) line += (j ? ", " : "") + show(v.items[j]);
            line += "]";
        }
    }
    line += ")\n";
    FILE *f = std::fopen(log_file.c_str(), "a");
    if (f) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

/* ---- files written whole or not at all ---- */

bool write_whole(const std::string &path, const std::string &content, mode_t mode)
{
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    for (size_t off = 0; ok && off < content.size();) {
        ssize_t w = write(fd, content.data() + off, content.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else off += (size_t)w;
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

/* Store file: per text "<name length> <text length>\n<name><text>\n". */
bool save_store()
{
    if (store_file.empty()) return true;
    std::string out;
    for (auto &kv : store)
        out += std::to_string(kv.first.size()) + " " + std::to_string(kv.second.size()) + "\n" + kv.first +
               kv.second + "\n";
    if (write_whole(store_file, out, 0600)) return true;
    std::fprintf(stderr, "vogrouter: cannot write %s\n", store_file.c_str());
    return false;
}

bool load_store()
{
    FILE *f = std::fopen(store_file.c_str(), "r");
    if (!f) return errno == ENOENT;
    bool ok = true;
    unsigned long nl, tl;
    while (ok && std::fscanf(f, "%lu %lu", &nl, &tl) == 2) {
        if (std::fgetc(f) != '\n' || nl > 1000000 || tl > 100000000) { ok = false; break; }
        std::string name(nl, '\0'), text(tl, '\0');
        if ((nl && std::fread(&name[0], 1, nl, f) != nl) || (tl && std::fread(&text[0], 1, tl, f) != tl) ||
            std::fgetc(f) != '\n')
            ok = false;
        else
            store[name] = text;
    }
    if (!std::feof(f) && ok && std::fgetc(f) != EOF) ok = false;
    std::fclose(f);
    return ok;
}

/* ---- the router's functions ---- */

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool pairs_of(const Value &v, Pairs &out)
{
    if (v.kind != 'a' || v.items.size() % 2 != 0) return false;
    for (size_t i = 0; i < v.items.size(); i += 2) out.emplace_back(v.items[i], v.items[i + 1]);
    return true;
}

bool matches(const Pairs &have, const Pairs &want)
{
    for (auto &w : want) {
        bool found = false;
        for (auto &h : have) found = found || h == w;
        if (!found) return false;
    }
    return true;
}

void set_pair(Pairs &ps, const std::string &name, const std::string &value)
{
    for (auto &p : ps)
        if (p.first == name) { p.second = value; return; }
    ps.emplace_back(name, value);
}

std::string boolean(bool b)
{
    return b ? "b1" : "b0";
}

/* The result form of one call, or false for a call this router refuses. */
bool serve(const std::string &fn, const std::vector<Value> &a, std::string &result)
{
    auto is = [&](size_t i, char k) { return i < a.size() && a[i].kind == k; };
    Pairs ps;
    if (fn == "register_new" || fn == "add_new_attrs_new") {
        if (a.size() != 2 || !pairs_of(a[0], ps) || !is(1, 's')) return false;
        Pairs &c = clients[a[1].text];
        if (fn == "register_new") c.clear();
        for (auto &p : ps) set_pair(c, p.first, p.second);
        result = boolean(true);
    } else if (fn == "delete_attrs") {
        if (a.size() != 2 || !is(0, 'a') || !is(1, 's')) return false;
        auto it = clients.find(a[1].text);
        if (it == clients.end()) { result = boolean(false); return true; }
        for (auto &n : a[0].items)
            for (size_t i = 0; i < it->second.size();)
                if (it->second[i].first == n) it->second.erase(it->second.begin() + (long)i);
                else i++;
        result = boolean(true);
    } else if (fn == "locate_new" || fn == "query_all_new") {
        if (a.size() != 1 || !pairs_of(a[0], ps)) return false;
        std::vector<std::string> out;
        for (auto &c : clients) {
            if (!matches(c.second, ps)) continue;
            if (fn == "locate_new") { out.push_back(c.first); continue; }
            if (!out.empty()) out.push_back("== next ==");
            for (auto &p : c.second) { out.push_back(p.first); out.push_back(p.second); }
        }
        result = form_array(out);
    } else if (fn == "attributes_new") {
        if (a.size() != 1 || !is(0, 's')) return false;
        std::vector<std::string> out;
        auto it = clients.find(a[0].text);
        if (it != clients.end())
            for (auto &p : it->second) { out.push_back(p.first); out.push_back(p.second); }
        result = form_array(out);
    } else if (fn == "verify_trusted_client_token") {
        if (a.size() != 3 || !is(0, 's') || !is(1, 's') || !is(2, 's')) return false;
        result = boolean(a[2].text == "trustedclient:" + a[0].text + "/" + a[1].text);
    } else if (fn == "post_message") {
        if (a.size() != 3 || !is(0, 's') || !is(1, 's') || !is(2, 'i')) return false;
        std::string before;
        auto it = store.find(a[0].text);
        bool had = it != store.end();
        if (had) before = it->second;
        store[a[0].text] = a[1].text;
        bool ok = save_store();
        if (!ok) {                           /* keep memory and file alike */
            if (had) store[a[0].text] = before;
            else store.erase(a[0].text);
        }
        result = boolean(ok);
    } else if (fn == "get_message") {
        if (a.size() != 2 || !is(0, 's') || !is(1, 'i')) return false;
        auto it = store.find(a[0].text);
        result = it == store.end() ? "L" : form_string(it->second);
    } else if (fn == "del_message") {
        if (a.size() != 2 || !is(0, 's') || !is(1, 'i')) return false;
        auto it = store.find(a[0].text);
        if (it == store.end()) { result = boolean(false); return true; }
        std::string before = it->second;
        store.erase(it);
        bool ok = save_store();
        if (!ok) store[a[0].text] = before;
        result = boolean(ok);
    } else {
        return false;
    }
    return true;
}

/* The call body: flag digit, result letter, "module,function,privilege,user,"
 * then the argument forms. */
int executor(int mtxid, char *body, int length, char **result, int *result_length)
{
    const char *p = body, *end = body + length;
    std::string fields[4];
    if (length < 2) return 0;
    p += 2;
    for (auto &f : fields) {
        const char *c = static_cast<const char *>(std::memchr(p, ',', (size_t)(end - p)));
        if (!c) return 0;
        f.assign(p, (size_t)(c - p));
        p = c + 1;
    }
    if (fields[0] != "router") return 0;
    std::vector<Value> args;
    while (p < end && *p) {
        Value v;
        if (!read_value(p, end, v)) {
            log_call(fields[1] + " <undecodable arguments>", args);
            return 0;
        }
        args.push_back(v);
    }
    log_call(fields[1], args);
    std::string r;
    if (!serve(fields[1], args, r)) return 0;
    char *out = static_cast<char *>(Mtx_alloc(mtxid, r.size() + 1));
    if (!out) return 0;
    std::memcpy(out, r.c_str(), r.size() + 1);
    *result = out;
    *result_length = (int)r.size();
    return 1;
}

void on_signal(int)
{
    stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc) store_file = argv[++i];
        else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) log_file = argv[++i];
        else {
            std::fprintf(stderr, "usage: vogrouter [--store FILE] [--log FILE]\n");
            return 2;
        }
    }
    const char *home = std::getenv("VOG_HOME");
    if (!home || !*home) {
        std::fprintf(stderr, "vogrouter: VOG_HOME is not set\n");
        return 1;
    }
    if (!store_file.empty() && !load_store()) {
        std::fprintf(stderr, "vogrouter: cannot read the store %s\n", store_file.c_str());
        return 1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Rfc_set_exec_func(executor);
    if (!Rfc_init(0, 0, 200) || !Rfc_listen(nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "vogrouter: cannot listen\n");
        return 1;
    }
    const char *self = Rfc_get_self();
    std::string etc = std::string(home) + "/etc";
    mkdir(etc.c_str(), 0755);
    if (!write_whole(etc + "/.router.adr", std::string(self) + "\n", 0644)) {
        std::fprintf(stderr, "vogrouter: cannot write %s/.router.adr\n", etc.c_str());
        return 1;
    }
    std::printf("%s\n", self);
    std::fflush(stdout);
    while (!stop) Rfc_event_wait(RFC_ANY_EVENT, 0, 1);
    Rfc_free_all_conns();
    return 0;
}
