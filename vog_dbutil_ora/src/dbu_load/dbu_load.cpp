/*
 * dbu_load.cpp - the load driver (the dump loader run through the shell,
 * then the indexes it leaves out) and the legacy drivers of the second
 * DBMS: import through its tools, catalogue check, statistics, reset.
 *
 * Shell commands are built with Process_create_command from words joined
 * by single blanks.  A word from outside (a dump path, a database name, a
 * tool path under a home or DUNMARLEDIR) that holds anything but letters,
 * digits and "_-./@%+=:," goes to the shell quoted as one word
 * (Process_quote_word), so no file name can add a command.
 *
 * A compressed dump is decompressed whole into a private temporary file
 * first, and loaded from it only when the decompressor has verified the
 * whole stream: the loader commits each table as it completes, so a stream
 * found corrupt at its end must never reach it.  The file is removed after
 * the load, whatever its outcome.
 *
 * Files the tools read as their input are created by the driver, name and
 * file in one step (Path_CreateTempUnique): nothing another user placed
 * under a temporary name is ever given to a tool.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Env.h"
#include "Path.h"
#include "Process.h"
#include "db_table.h"
#include "dbu_admin.h"
#include "dbu_load.h"
#include "dbu_util.h"
#include "dundb.h"
#include "indexm.h"
#include "interrupt.h"
#include "message.h"
#include "oraclient.h"
#include "prod.h"

const char *const dbu_statistics_full[] = {
    "UPDATE STATISTICS;",
    "UPDATE STATISTICS MEDIUM for table attrib distributions only;",
    "UPDATE STATISTICS HIGH for table attrib( id ) ;",
    "UPDATE STATISTICS HIGH for table attrib( name ) ;",
    "UPDATE STATISTICS HIGH for table attrib( intval ) ;",
    "UPDATE STATISTICS HIGH for table attrib( is_attr_of ) ;",
    "UPDATE STATISTICS HIGH for table attrib( has_attype ) ;",
    "UPDATE STATISTICS LOW for table attrib( is_attr_of, name, strval ) ;",
    "UPDATE STATISTICS MEDIUM for table bind distributions only;",
    "UPDATE STATISTICS HIGH for table bind( has_asm ) ;",
    "UPDATE STATISTICS HIGH for table bind( has_bound_bs ) ;",
    "UPDATE STATISTICS HIGH for table bind( has_child ) ;",
    "UPDATE STATISTICS LOW for table bind( has_asm, has_bound_bs, has_child, has_parent ) ;",
    "UPDATE STATISTICS MEDIUM for table bsite distributions only;",
    "UPDATE STATISTICS HIGH for table bsite( id ) ;",
    "UPDATE STATISTICS HIGH for table bsite( is_bsite_of ) ;",
    "UPDATE STATISTICS HIGH for table bsite( has_bstype ) ;",
    "UPDATE STATISTICS HIGH for table bsite( has_next_bs ) ;",
    "UPDATE STATISTICS MEDIUM for table compver distributions only;",
    "UPDATE STATISTICS HIGH for table compver( id ) ;",
    "UPDATE STATISTICS HIGH for table compver( status ) ;",
    "UPDATE STATISTICS HIGH for table compver( owner ) ;",
    "UPDATE STATISTICS HIGH for table compver( name ) ;",
    "UPDATE STATISTICS HIGH for table compver( cvtype ) ;",
    "UPDATE STATISTICS HIGH for table compver( has_model ) ;",
    "UPDATE STATISTICS HIGH for table compver( has_super_type ) ;",
    "UPDATE STATISTICS HIGH for table compver( release ) ;",
    "UPDATE STATISTICS LOW for table compver( is_asm, subsystem, cvtype, name, version, is_product, has_cvtype ) ;",
    "UPDATE STATISTICS MEDIUM for table control distributions only;",
    "UPDATE STATISTICS HIGH for table control( id ) ;",
    "UPDATE STATISTICS MEDIUM for table relate distributions only;",
    "UPDATE STATISTICS HIGH for table relate( from_cv ) ;",
    "UPDATE STATISTICS HIGH for table relate( to_cv ) ;",
    "UPDATE STATISTICS LOW for table relate( name, from_cv, to_cv, create_time ) ;",
    "UPDATE STATISTICS MEDIUM for table release distributions only;",
    "UPDATE STATISTICS HIGH for table release( id ) ;",
    "UPDATE STATISTICS HIGH for table release( name ) ;",
    nullptr,
};

const char *const dbu_statistics_low[] = {
    "UPDATE STATISTICS;",
    nullptr,
};

namespace {

const unsigned COMMAND_SIZE = 4096;
const int DBNAME_SIZE = 1024;

/* A command word as the shell must see it: as it is when it is plain,
 * else quoted.  Empty when it cannot be quoted within a command. */
std::string shell_word(const char *word)
{
    const char *w = word ? word : "";
    bool plain = *w != '\0';
    for (const char *p = w; *p && plain; p++)
        plain = std::isalnum((unsigned char)*p) || std::strchr("_-./@%+=:,", *p) != nullptr;
    if (plain) return w;
    std::string q(COMMAND_SIZE, '\0');
    if (!Process_quote_word(&q[0], COMMAND_SIZE, w)) return "";
    q.resize(std::strlen(q.c_str()));
    return q;
}

/* Runs a finished command: the announcement, the interrupt test, the
 * shell.  1 when the shell gives status 0; 0 when interrupted (reported
 * with `canceled`) or failed (nothing reported). */
int run_command(const char *command, const char *canceled, int *interrupted)
{
    Message_out(MESSAGE_DEBUG, "About to execute command: %s\n", command);
    *interrupted = 0;
    if (Interrupt_is_set()) {
        Message_out(MESSAGE_INFO, "%s", canceled);
        *interrupted = 1;
        return 0;
    }
    std::fflush(nullptr);
    int st = std::system(command);
    return st == 0;
}

/* Step 1 of both drivers: the schema and the database name. */
int database_name(const char *dbpath, const char *server, std::string &schema, char *dbname)
{
    schema = Path_GetNameLast(dbpath ? dbpath : "");
    if (!Dundbut_create_database_name(dbpath, server, dbname, DBNAME_SIZE)) {
        Message_out(MESSAGE_ERROR, "Dundbut_load: Cannot get DUNMARLE database name for %s\n", dbpath ? dbpath : "");
        return 0;
    }
    return 1;
}

/* After the load: current schema and the indexes. */
int create_indices(const std::string &schema, const char *dbname)
{
    Message_out(MESSAGE_DEBUG, "About to open database %s.\n", dbname);
    if (!Dbu_dbaopen()) {
        Message_out(MESSAGE_ERROR, "Cannot open database %s\n", dbname);
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "About to create indices.\n");
    int ok = 0;
    if (!Dbu_set_current_schema(schema.c_str(), nullptr)) {
        Message_out(MESSAGE_ERROR, "Cannot set current_schema.\n");
    } else if (!Create_oracle_index_all(0)) {
        Message_out(MESSAGE_ERROR, "Cannot create indices for database.\n");
    } else {
        ok = 1;
        Message_out(MESSAGE_DEBUG, "Successfully created indices.\n");
        Message_out(MESSAGE_DEBUG, "About to close database.\n");
    }
    if (!Dbu_close()) {
        Message_out(MESSAGE_ERROR, "Cannot close database.\n");
        return 0;
    }
    return ok;
}

/* DUNMARLEDIR/BIN/tool when it exists, else reported; empty then. */
std::string dunmarle_tool(const char *tool)
{
    const char *dir = Env_Get("DUNMARLEDIR");
    std::string path;
    if (dir && *dir) {
        std::string bin = Path_AddName(dir, "BIN");   /* a static result: copied before the next call */
        path = Path_AddName(bin.c_str(), tool);
    }
    else path = std::string("$DUNMARLEDIR/BIN/") + tool;
    if (!dir || !*dir || !Path_IsThere(path.c_str())) {
        Message_out(MESSAGE_ERROR, "The program %s cannot be found.  The database dmimport cannot continue.\n",
                    path.c_str());
        return "";
    }
    return path;
}

/* A temporary file of the driver's own (mode 0600), named and created in
 * one step and removed with its owner. */
class TempFile {
public:
    explicit TempFile(const char *prefix)
    {
        int fd = -1;
        const char *n = Path_CreateTempUnique(prefix, &fd);
        if (n != nullptr && fd >= 0) {
            name_ = n;
            fd_ = fd;
        }
    }
    ~TempFile()
    {
        if (fd_ >= 0) close(fd_);
        if (!name_.empty() && !keep_) std::remove(name_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    void keep() { keep_ = true; }
    /* Closes the descriptor; false when the data may not have reached the file. */
    bool close_fd()
    {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }
private:
    std::string name_;
    int fd_ = -1;
    bool keep_ = false;
};

/* Loads a compressed dump: the decompressor writes the whole dump into a
 * temporary file, and only a stream it found sound is loaded from there. */
int load_compressed(const std::string &qloader, const std::string &qname, const std::string &qdump)
{
    std::string unzip = Path_AddName(prod_GetUtilBindir(), "vog_unzip");
    if (!Path_IsThere(unzip.c_str())) {
        Message_out(MESSAGE_ERROR, "The file %s does not exist.\n", unzip.c_str());
        return 0;
    }
    TempFile plain("D");
    if (!plain.ok() || !plain.close_fd()) {
        Message_out(MESSAGE_ERROR, "Could not create temporary file for the decompressed dump.\n");
        return 0;
    }
    char unzip_command[COMMAND_SIZE];
    std::string qunzip = shell_word(unzip.c_str()), qplain = shell_word(plain.name().c_str());
    if (qunzip.empty() || qdump.empty() || qplain.empty() ||
        !Process_create_command(unzip_command, COMMAND_SIZE, nullptr, qunzip.c_str(), "<", qdump.c_str(), ">",
                                qplain.c_str(), nullptr)) {
        Message_out(MESSAGE_ERROR, "process_create_command for %s failed.\n", "vog_unzip");
        return 0;
    }
    char load_command[COMMAND_SIZE];
    if (qloader.empty() || qname.empty() ||
        !Process_create_command(load_command, COMMAND_SIZE, nullptr, qloader.c_str(), qname.c_str(), "<",
                                qplain.c_str(), nullptr)) {
        Message_out(MESSAGE_ERROR, "process_create_command failed.\n");
        return 0;
    }
    Message_out(MESSAGE_INFO, "Loading database.\n");
    int interrupted = 0;
    if (!run_command(unzip_command, "Database load canceled.\n", &interrupted) ||
        !run_command(load_command, "Database load canceled.\n", &interrupted)) {
        if (!interrupted) Message_out(MESSAGE_ERROR, "Cannot load database.\n");
        return 0;
    }
    return 1;
}

} // namespace

int Dundbut_load(const char *dbpath, const char *server, const char *dump, int compressed)
{
    std::string schema;
    char dbname[DBNAME_SIZE];
    if (!database_name(dbpath, server, schema, dbname)) return 0;
    const char *d = dump ? dump : "";

    std::string loader = Path_AddName(prod_GetDbBindir(), "vogdb_load_ora");
    if (!Path_IsThere(loader.c_str())) {
        Message_out(MESSAGE_ERROR, "The file %s does not exist.\n", loader.c_str());
        return 0;
    }
    std::string qdump = shell_word(d), qloader = shell_word(loader.c_str()), qname = shell_word(dbname);
    if (compressed) {
        if (!load_compressed(qloader, qname, qdump)) return 0;
        return create_indices(schema, dbname);
    }

    char command[COMMAND_SIZE];
    bool redirect = std::strcmp(d, "stdin") != 0;
    if (qloader.empty() || qname.empty() || (redirect && qdump.empty()) ||
        !(redirect ? Process_create_command(command, COMMAND_SIZE, nullptr, qloader.c_str(), qname.c_str(), "<",
                                            qdump.c_str(), nullptr)
                   : Process_create_command(command, COMMAND_SIZE, nullptr, qloader.c_str(), qname.c_str(),
                                            nullptr))) {
        Message_out(MESSAGE_ERROR, "process_create_command failed.\n");
        return 0;
    }

    Message_out(MESSAGE_INFO, "Loading database.\n");
    int interrupted = 0;
    if (!run_command(command, "Database load canceled.\n", &interrupted)) {
        if (!interrupted) Message_out(MESSAGE_ERROR, "Cannot load database.\n");
        return 0;
    }
    return create_indices(schema, dbname);
}

int Dundbut_dmimport(const char *dbpath, const char *server, const char *device, const char *dbspace)
{
    std::string schema;
    char dbname[DBNAME_SIZE];
    if (!database_name(dbpath, server, schema, dbname)) return 0;

    std::string tool = dunmarle_tool("dmimport");
    if (tool.empty()) return 0;

    /* the answers file is left in place afterwards */
    TempFile answers_file(nullptr);
    if (!answers_file.ok()) {
        Message_out(MESSAGE_ERROR, "Could not create temporary file to simulate input.\n");
        return 0;
    }
    answers_file.keep();
    std::string answers = answers_file.name();
    bool written = write(answers_file.fd(), "\n", 1) == 1;
    if (!answers_file.close_fd()) written = false;
    if (!written) Message_out(MESSAGE_WARNING, "Failed to create a temp file for unattended purpose\n");

    char command[COMMAND_SIZE];
    std::string qtool = shell_word(tool.c_str()), qdev = shell_word(device), qschema = shell_word(schema.c_str()),
                qspace = shell_word(dbspace ? dbspace : "vog"), qanswers = shell_word(answers.c_str());
    if (qtool.empty() || qdev.empty() || qschema.empty() || qspace.empty() || qanswers.empty() ||
        !Process_create_command(command, COMMAND_SIZE, nullptr, qtool.c_str(), "-t", qdev.c_str(), qschema.c_str(),
                                "-d", qspace.c_str(), "<", qanswers.c_str(), nullptr)) {
        Message_out(MESSAGE_ERROR, "process_create_command failed.\n");
        return 0;
    }
    Message_out(MESSAGE_INFO, "Dmimporting database.\n");
    int interrupted = 0;
    if (!run_command(command, "Database dmimport canceled.\n", &interrupted)) {
        if (!interrupted) Message_out(MESSAGE_ERROR, "Cannot load database.\n");
        return 0;
    }

    if (!Dbu_open(dbname, 1)) {
        Message_out(MESSAGE_ERROR, "Could not open database %s.\n", dbname);
        return 0;
    }
    if (!Dbu_set_dbpath(dbpath)) {
        Message_out(MESSAGE_ERROR, "Failed to update control table with %s.\n", dbpath ? dbpath : "");
        return 0;
    }
    if (!Dbu_close()) {
        Message_out(MESSAGE_ERROR, "Cannot close database.\n");
        return 0;
    }

    tool = dunmarle_tool("dmarchive");
    if (tool.empty()) return 0;
    qtool = shell_word(tool.c_str());
    if (qtool.empty() ||
        !Process_create_command(command, COMMAND_SIZE, nullptr, qtool.c_str(), "-s", "-U", qschema.c_str(), nullptr)) {
        Message_out(MESSAGE_ERROR, "process_create_command failed.\n");
        return 0;
    }
    Message_out(MESSAGE_INFO, "changing db mode from No logging to Unbuffered logging.\n");
    if (!run_command(command, "Database dmimport canceled.\n", &interrupted)) {
        if (!interrupted)
            Message_out(MESSAGE_ERROR, "failed to change db mode from No logging to Unbuffered logging.\n");
        return 0;
    }
    return 1;
}

int Dundbut_reset(const char *dbpath)
{
    if (!Dundbut_auth(dbpath)) {
        Message_out(MESSAGE_ERROR,
                    "Cannot reset database %s since informationneeded to connect to the database server cannot be "
                    "set.\n",
                    dbpath ? dbpath : "");
        return 0;
    }
    Message_out(MESSAGE_DEBUG, "connect to Oracle database as user vog_root\n");
    if (!Dbu_open(nullptr, 0)) Message_out(MESSAGE_ERROR, "Could not connect to Oracle database.\n");
    return 0;
}

int Dbu_is_cm(void)
{
    if (!Dbu_is_open()) {
        Message_out(MESSAGE_ERROR, "Database is not opened yet.\n");
        return 0;
    }
    int32_t count = 0;
    OraHv hv = ora_int(&count);
    int rc = ora_exec("select count(*)  into :b0  from systables where tabname in "
                      "(\"attrib\",\"bind\",\"bsite\",\"compver\",\"relate\")",
                      &hv, 1);
    if (rc < 0) {
        Dbu_sqlerr("dbu_is_cm");
        return 0;
    }
    if (rc == 1403) return 0;
    return count == 5;
}

int Dbu_update_statistics(int mode)
{
    /* the database name of the failure messages is never known here */
    const char *dbname = "";
    const char *const *list;
    if (mode == 1) {
        Message_out(MESSAGE_INFO, "Updating statistics ...\n");
        Message_out(MESSAGE_DEBUG, "UPDATE STATISTICS MEDIUM in every tables.\n");
        Message_out(MESSAGE_DEBUG, "UPDATE STATISTICS HIGH for the first column in each index of tables.\n");
        Message_out(MESSAGE_DEBUG, "UPDATE STATISTICS LOW for all columns in each multi-columns index of tables.\n");
        list = dbu_statistics_full;
    } else {
        Message_out(MESSAGE_INFO, "Updating statistics low ...\n");
        list = dbu_statistics_low;
    }
    for (; *list; list++) {
        Message_out(MESSAGE_DEBUG, "%s\n", *list);
        if (!Dbu_exec(*list)) {
            if (mode == 1) Message_out(MESSAGE_ERROR, "Failed to update statistics on DUNMARLE database %s\n", dbname);
            else Message_out(MESSAGE_ERROR, "Failed to update statistics low on DUNMARLE database %s\n", dbname);
            return 0;
        }
    }
    return 1;
}
