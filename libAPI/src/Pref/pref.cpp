/*
 * pref.cpp - preference sets and preference files: sections of members
 * with write flags, the file reader (sections, entries, comments,
 * continuation lines) and the writer of the flagged members.
 */
#include "Pref.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char BLANKS[] = " \t\n";

char offset_buffer[PREF_LINE_SIZE];

void copy_name(char *dst, const char *src)
{
    snprintf(dst, PREF_NAME_SIZE, "%s", src != nullptr ? src : "");
}

bool is_comment_name(const char *name)
{
    return strcasecmp(name, PREF_COMMENT) == 0;
}

/* Strips the characters of BLANKS from the ends asked for. */
std::string strip(const std::string &s, bool front, bool back)
{
    size_t b = 0, e = s.size();
    if (front)
        while (b < e && strchr(BLANKS, s[b]) != nullptr)
            b++;
    if (back)
        while (e > b && strchr(BLANKS, s[e - 1]) != nullptr)
            e--;
    return s.substr(b, e - b);
}

/* The member at a 0-based index of a section, or null. */
Pref_Member_t *member_at(Pref_t *pref, const char *section, int index)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    void *data = nullptr;
    if (s == nullptr || index < 0 || !Linklist_GoOffsetGet(s->members, index, &data))
        return nullptr;
    return static_cast<Pref_Member_t *>(data);
}

Pref_Member_t *find(Pref_t *pref, const char *section, const char *name)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    return s != nullptr ? pref_Member_Get(s, name) : nullptr;
}

/* Stores the stream position before the line, then reads at most 4096
 * characters of it. */
bool ReadLine(char *buffer, int size, FILE *stream, long *position)
{
    *position = ftell(stream);
    if (*position == -1)
        return false;
    return fgets(buffer, size, stream) != nullptr;
}

bool UnReadLine(FILE *stream, long position)
{
    return fseek(stream, position, SEEK_SET) == 0;
}

/* One logical line (continuations joined) is taken apart. */
void read_entry(Pref_t *pref, Pref_Section_t *&current, const std::string &line, int mode)
{
    char first = line[0];
    if (first == ';' || first == '!' || first == '#') {
        if (current != nullptr)
            pref_Member_Set(current, PREF_COMMENT, line.c_str(), mode);
        return;
    }
    if (first == '[' && line.back() == ']' && line.size() >= 3) {
        std::string name = strip(line.substr(1, line.size() - 2), true, true);
        if (!name.empty()) {
            Pref_Section_t *s = pref_Section_Create(pref, name.c_str());
            if (s != nullptr)
                current = s;
        }
        return;
    }
    if (current == nullptr)
        return;
    size_t sep = line.find_first_of("=:");
    if (sep == std::string::npos)
        return;
    std::string name = strip(line.substr(0, sep), false, true);
    std::string value = strip(line.substr(sep + 1), true, false);
    pref_Member_Set(current, name.c_str(), value.c_str(), mode);
}

/* Writes the flagged members; false at the first failed write. */
bool write_members(Pref_t *pref, FILE *f)
{
    bool any_section = false;
    void *sd = nullptr;
    for (int ok = Linklist_GoFirstGet(pref->sections, &sd); ok; ok = Linklist_GoNextGet(pref->sections, &sd)) {
        Pref_Section_t *s = static_cast<Pref_Section_t *>(sd);
        bool header = false;
        /* The member walk moves the section's own cursor only. */
        void *md = nullptr;
        for (int m = Linklist_GoFirstGet(s->members, &md); m; m = Linklist_GoNextGet(s->members, &md)) {
            Pref_Member_t *mem = static_cast<Pref_Member_t *>(md);
            if (mem->write != 1)
                continue;
            if (!header) {
                if (any_section && fputs("\n", f) < 0)
                    return false;
                if (fprintf(f, "[%s]\n", s->name) < 0)
                    return false;
                header = true;
                any_section = true;
            }
            int r;
            if (is_comment_name(mem->name)) {
                r = fprintf(f, "%s\n", mem->value);
            } else if (strcmp(s->name, "Options") == 0 && strcmp(mem->name, "database") == 0) {
                std::string v = mem->value;
                if (v.size() >= 3 && v.compare(v.size() - 3, 3, "/db") == 0)
                    v.resize(v.size() - 3);
                r = fprintf(f, "%s = %s\n", mem->name, v.c_str());
            } else {
                r = fprintf(f, "%s = %s\n", mem->name, mem->value);
            }
            if (r < 0)
                return false;
        }
    }
    return true;
}

} // namespace

int pref_Section_Compare(const void *data, const void *key)
{
    return strcasecmp(static_cast<const Pref_Section_t *>(data)->name, static_cast<const char *>(key));
}

int pref_Member_Compare(const void *data, const void *key)
{
    return strcasecmp(static_cast<const Pref_Member_t *>(data)->name, static_cast<const char *>(key));
}

namespace {

/* The entry of list whose name is name (compared as a kept name, at most
 * 1024 characters), or null. */
void *find_named(Linklist_t *list, Linklist_compare_t compare, const char *name)
{
    if (name == nullptr)
        return nullptr;
    std::string key(name, strnlen(name, PREF_NAME_SIZE - 1));
    void *data = nullptr;
    if (!Linklist_GoFirstSearch(list, compare, key.c_str()) || !Linklist_Get(list, &data))
        return nullptr;
    return data;
}

} // namespace

Pref_Section_t *pref_Section_Get(Pref_t *pref, const char *section)
{
    if (pref == nullptr)
        return nullptr;
    return static_cast<Pref_Section_t *>(find_named(pref->sections, pref_Section_Compare, section));
}

Pref_Section_t *pref_Section_Create(Pref_t *pref, const char *section)
{
    if (pref == nullptr || section == nullptr) {
        errno = 22;
        return nullptr;
    }
    Pref_Section_t *s = pref_Section_Get(pref, section);
    if (s != nullptr)
        return s;
    s = static_cast<Pref_Section_t *>(calloc(1, sizeof *s));
    if (s == nullptr) {
        errno = 12;
        return nullptr;
    }
    copy_name(s->name, section);
    if (!Linklist_Create(&s->members, s->name)) {
        int err = errno;
        free(s);
        errno = err;
        return nullptr;
    }
    if (!Linklist_Add(pref->sections, s)) {
        int err = errno;
        Linklist_Destroy(&s->members);
        free(s);
        errno = err;
        return nullptr;
    }
    return s;
}

Pref_Member_t *pref_Member_Get(Pref_Section_t *section, const char *name)
{
    if (section == nullptr)
        return nullptr;
    return static_cast<Pref_Member_t *>(find_named(section->members, pref_Member_Compare, name));
}

int pref_Member_Set(Pref_Section_t *section, const char *name, const char *value, int mode)
{
    if (section == nullptr || name == nullptr || value == nullptr) {
        errno = 22;
        return 0;
    }
    Pref_Member_t *m = nullptr;
    bool changed = false;
    if (!is_comment_name(name) && (m = pref_Member_Get(section, name)) != nullptr) {
        /* Taken out; appended again below, so a set member moves to the end. */
        Linklist_Remove(section->members);
        changed = strcmp(m->value, value) != 0;
        free(m->value);
        m->value = nullptr;
    } else {
        m = static_cast<Pref_Member_t *>(calloc(1, sizeof *m));
        if (m == nullptr) {
            errno = 12;
            return 0;
        }
        copy_name(m->name, name);
        m->write = 0;
    }
    m->value = strdup(value);
    if (m->value == nullptr || !Linklist_Add(section->members, m)) {
        int err = m->value == nullptr ? 12 : errno;
        free(m->value);
        free(m);
        errno = err;
        return 0;
    }
    if (mode == 0)
        m->write = 0;
    else if (mode == 1)
        m->write = 1;
    else if (mode == 2 && changed)
        m->write = 1;
    return 1;
}

int pref_Member_Destroy(Pref_Section_t *section, const char *name)
{
    Pref_Member_t *m = pref_Member_Get(section, name);
    if (m == nullptr)
        return 1;
    Linklist_Remove(section->members);
    free(m->value);
    free(m);
    return 1;
}

int Pref_Create(Pref_t **pref, ...)
{
    if (pref == nullptr) {
        errno = 22;
        return 0;
    }
    Pref_t *p = static_cast<Pref_t *>(calloc(1, sizeof *p));
    if (p == nullptr) {
        errno = 12;
        return 0;
    }
    if (!Linklist_Create(&p->sections, "Pref")) {
        free(p);
        errno = 12;
        return 0;
    }
    *pref = p;
    va_list ap;
    va_start(ap, pref);
    int ok = 1;
    for (;;) {
        const char *section = va_arg(ap, const char *);
        if (section == nullptr)
            break;
        const char *name = va_arg(ap, const char *);
        const char *value = va_arg(ap, const char *);
        if (!Pref_Member_Set(p, section, name, value, 0))
            ok = 0;
    }
    va_end(ap);
    return ok;
}

int Pref_List_Read(Pref_t *pref, const char *path, const char *default_section, int mode)
{
    if (pref == nullptr || path == nullptr) {
        errno = 22;
        return 0;
    }
    FILE *f = fopen(path, "rte");
    if (f == nullptr)
        return 0;
    Pref_Section_t *current = nullptr;
    if (default_section != nullptr)
        current = pref_Section_Create(pref, default_section);
    char buffer[PREF_LINE_SIZE];
    long position;
    while (ReadLine(buffer, sizeof buffer, f, &position)) {
        std::string line = strip(buffer, true, true);
        if (line.empty())
            continue;
        /* Lines that begin with white space continue this one. */
        while (ReadLine(buffer, sizeof buffer, f, &position)) {
            if (!isspace(static_cast<unsigned char>(buffer[0]))) {
                if (!UnReadLine(f, position)) {
                    fclose(f);
                    return 0;
                }
                break;
            }
            std::string more = strip(buffer, true, true);
            if (!more.empty() && line.size() + 1 + more.size() < PREF_LINE_SIZE - 1)
                line += " " + more;
        }
        read_entry(pref, current, line, mode);
    }
    fclose(f);
    return 1;
}

int Pref_List_Write(Pref_t *pref, const char *path)
{
    if (pref == nullptr || path == nullptr || path[0] == '\0') {
        errno = 22;
        return 0;
    }
    /* Through a symbolic link the file it names is replaced. */
    std::string target = path;
    struct stat st;
    bool exists = false;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(path, real) != nullptr)
            target = real;
    }
    if (stat(target.c_str(), &st) == 0)
        exists = true;
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int err = 0;
    if (fchmod(fd, mode) != 0)
        err = errno;
    /* The old owner, where this process may give it (root); else ours. */
    if (exists && err == 0 && fchown(fd, st.st_uid, st.st_gid) != 0)
        errno = 0;
    FILE *f = err == 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (err == 0)
            err = errno;
        close(fd);
        unlink(temp.c_str());
        errno = err;
        return 0;
    }
    errno = 0;
    bool ok = write_members(pref, f);
    if (!ok)
        err = errno != 0 ? errno : EIO;
    if (fflush(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && fsync(fileno(f)) != 0) {
        ok = false;
        err = errno;
    }
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = err;
        return 0;
    }
    return 1;
}

int Pref_List_Add(Pref_t *pref, Pref_t *other)
{
    if (pref == nullptr || other == nullptr)
        return 1;
    void *sd = nullptr;
    for (int ok = Linklist_GoFirstGet(other->sections, &sd); ok; ok = Linklist_GoNextGet(other->sections, &sd)) {
        Pref_Section_t *s = static_cast<Pref_Section_t *>(sd);
        void *md = nullptr;
        for (int m = Linklist_GoFirstGet(s->members, &md); m; m = Linklist_GoNextGet(s->members, &md)) {
            Pref_Member_t *mem = static_cast<Pref_Member_t *>(md);
            if (mem->write == 1)
                Pref_Member_Set(pref, s->name, mem->name, mem->value, 1);
        }
    }
    return 1;
}

int Pref_Member_Set(Pref_t *pref, const char *section, const char *name, const char *value, int mode)
{
    Pref_Section_t *s = pref_Section_Create(pref, section);
    if (s == nullptr)
        return 0;
    if (value == nullptr)
        return 1;
    return pref_Member_Set(s, name, value, mode);
}

int Pref_Member_SetInteger(Pref_t *pref, const char *section, const char *name, int value, int mode)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    return Pref_Member_Set(pref, section, name, text, mode);
}

int Pref_Member_SetFloat(Pref_t *pref, const char *section, const char *name, double value, int mode)
{
    char text[512];
    snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(value)));
    return Pref_Member_Set(pref, section, name, text, mode);
}

int Pref_Member_SetBoolean(Pref_t *pref, const char *section, const char *name, int flag, int mode)
{
    return Pref_Member_Set(pref, section, name, flag != 0 ? "TRUE" : "FALSE", mode);
}

const char *Pref_Member_GetDefault(Pref_t *pref, const char *section, const char *name, const char *dflt)
{
    Pref_Member_t *m = find(pref, section, name);
    return m != nullptr ? m->value : dflt;
}

const char *Pref_Member_Get(Pref_t *pref, const char *section, const char *name)
{
    return Pref_Member_GetDefault(pref, section, name, nullptr);
}

int Pref_Member_GetIntegerDefault(Pref_t *pref, const char *section, const char *name, int dflt)
{
    Pref_Member_t *m = find(pref, section, name);
    return m != nullptr ? atoi(m->value) : dflt;
}

int Pref_Member_GetInteger(Pref_t *pref, const char *section, const char *name)
{
    return Pref_Member_GetIntegerDefault(pref, section, name, 0);
}

float Pref_Member_GetFloatDefault(Pref_t *pref, const char *section, const char *name, double dflt)
{
    Pref_Member_t *m = find(pref, section, name);
    return static_cast<float>(m != nullptr ? atof(m->value) : dflt);
}

float Pref_Member_GetFloat(Pref_t *pref, const char *section, const char *name)
{
    return Pref_Member_GetFloatDefault(pref, section, name, 0.0);
}

int Pref_Member_GetBooleanDefault(Pref_t *pref, const char *section, const char *name, int dflt)
{
    Pref_Member_t *m = find(pref, section, name);
    if (m == nullptr)
        return dflt;
    return strcasecmp(m->value, "TRUE") == 0 ? 1 : 0;
}

int Pref_Member_GetBoolean(Pref_t *pref, const char *section, const char *name)
{
    return Pref_Member_GetBooleanDefault(pref, section, name, 0);
}

int Pref_Member_GetType(Pref_t *pref, const char *section, const char *name)
{
    Pref_Member_t *m = find(pref, section, name);
    if (m == nullptr)
        return PREF_TYPE_NONE;
    const char *v = m->value;
    if (strcasecmp(v, "TRUE") == 0 || strcasecmp(v, "FALSE") == 0)
        return PREF_TYPE_BOOLEAN;
    if (atof(v) != 0.0 || v[0] == '0' || v[0] == '.') {
        /* A number: an integer when it is all an optional sign and digits. */
        const char *p = v;
        if (*p == '+' || *p == '-')
            p++;
        bool digits = *p != '\0';
        for (; *p != '\0'; p++)
            if (!isdigit(static_cast<unsigned char>(*p)))
                digits = false;
        return digits ? PREF_TYPE_INTEGER : PREF_TYPE_FLOAT;
    }
    return PREF_TYPE_TEXT;
}

int Pref_Section_IsThere(Pref_t *pref, const char *section)
{
    return pref_Section_Get(pref, section) != nullptr ? 1 : 0;
}

int Pref_Member_IsThere(Pref_t *pref, const char *section, const char *name)
{
    return find(pref, section, name) != nullptr ? 1 : 0;
}

int Pref_Member_Count(Pref_t *pref, const char *section)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    return s != nullptr ? Linklist_Count(s->members) : 0;
}

const char *Pref_Member_GetOffsetName(Pref_t *pref, const char *section, int index)
{
    Pref_Member_t *m = member_at(pref, section, index);
    return m != nullptr ? m->name : nullptr;
}

const char *Pref_Member_GetOffsetValue(Pref_t *pref, const char *section, int index)
{
    Pref_Member_t *m = member_at(pref, section, index);
    return m != nullptr ? m->value : nullptr;
}

const char *Pref_Member_GetOffset(Pref_t *pref, const char *section, int index)
{
    Pref_Member_t *m = member_at(pref, section, index);
    if (m == nullptr)
        return nullptr;
    snprintf(offset_buffer, sizeof offset_buffer, "%s=%s", m->name, m->value);
    return offset_buffer;
}

char **Pref_Member_GetSection(Pref_t *pref, const char *section)
{
    Pref_Section_t *s = pref_Section_Get(pref, section);
    int n = s != nullptr ? Linklist_Count(s->members) : 0;
    if (n < 0)
        n = 0;
    char **array = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof *array));
    if (array == nullptr) {
        errno = 12;
        return nullptr;
    }
    void *md = nullptr;
    int i = 0;
    for (int ok = s != nullptr ? Linklist_GoFirstGet(s->members, &md) : 0; ok && i < n;
         ok = Linklist_GoNextGet(s->members, &md)) {
        Pref_Member_t *m = static_cast<Pref_Member_t *>(md);
        std::string text = std::string(m->name) + "=" + m->value;
        array[i] = strdup(text.c_str());
        if (array[i] == nullptr) {
            Pref_Member_FreeSection(array);
            errno = 12;
            return nullptr;
        }
        i++;
    }
    return array;
}

int Pref_Member_FreeSection(char **array)
{
    if (array == nullptr)
        return 1;
    for (char **p = array; *p != nullptr; p++)
        free(*p);
    free(array);
    return 1;
}
