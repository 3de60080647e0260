/*
 * inload_tables.cpp - the per-table loaders of the dump loader: the record
 * layout of every table per dump schema version, the statements that write
 * the rows, the LOB writes, the logging switches and the commit points.
 *
 * Each loader reads its table's records from standard input with the dump
 * reader and, when the table is selected, inserts each record as one row.
 * Every field is read with the capacity of the buffer it lands in; a value
 * that does not fit, a null where the layout allows none and an integer or
 * float text that holds no number end the load before anything of that
 * record is written.  Every failure prints its message and ends the process
 * with exit status 1: the rows of the failing table that were not committed
 * yet are lost with the connection, earlier tables stay committed.
 *
 * Memory: each loader owns its buffers (plain heap blocks) from its start
 * to its end; text buffers grow to the longest value of the table, never
 * with the number of records.
 */
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "db_table.h"
#include "dbu_dump.h"
#include "dbu_util.h"
#include "inload.h"
#include "message.h"
#include "oraclient.h"

/* Initial capacity of a loader's text field buffer. */
#define INLOAD_FIELD_CAPACITY 2000000
/* Integer and float texts are read into a buffer of this size. */
#define INLOAD_NUMBER_SIZE 64

/* Host buffer sizes, one byte longer than their columns. */
#define ATTRIB_NAME_SIZE 33
#define ATTRIB_STRVAL_SIZE 73
#define BSITE_TAG_SIZE 33
#define BSITE_INFO_SIZE 256
#define CV_STATUS_SIZE 17
#define CV_OWNER_SIZE 33
#define CV_SUBSYSTEM_SIZE 49
#define CV_CVTYPE_SIZE 17
#define CV_NAME_SIZE 181
#define CV_VERSION_SIZE 97
#define CONTROL_INFO_SIZE 256
#define RELATE_NAME_SIZE 33
#define RELEASE_NAME_SIZE 189
#define ACCKEYS_NAME_SIZE 33
#define ACCKEYS_VALUE_SIZE 701

/* ---- reading fields ------------------------------------------------------- */

/* Where a field is read: the table and the record (1-based), for messages. */
struct Rec {
    const char *table;
    int number;
};

[[noreturn]] static void refuse(const Rec &r, const char *field, const char *what)
{
    Message_out(MESSAGE_ERROR, "Record %d of table %s: %s %s, terminating\n", r.number, r.table,
                field, what);
    exit(1);
}

[[noreturn]] static void out_of_memory(const char *table)
{
    Message_out(MESSAGE_ERROR, "Out of memory, cannot load %s\n", table);
    exit(1);
}

[[noreturn]] static void sql_failed(const char *label)
{
    Message_out(MESSAGE_ERROR, "%s failed (%d)\n", label, sqlca.sqlcode);
    exit(1);
}

[[noreturn]] static void insert_failed(const char *table)
{
    Message_out(MESSAGE_ERROR, "Failed to add record to table %s (%d), terminating\n", table,
                sqlca.sqlcode);
    exit(1);
}

/* Scans an integer text as "%d" does (blanks, sign, digits; anything after
 * the number is ignored) into a 32-bit int.  0 when the text holds no
 * number or one outside the 32-bit range. */
static int scan_int(const char *s, int32_t *out)
{
    const char *p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    int neg = 0;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > (long long)INT32_MAX + 1)
            return 0;
    }
    if (neg)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return 0;
    *out = (int32_t)v;
    return 1;
}

/* Scans a float text as "%f" does into a single-precision float. */
static int scan_float(const char *s, float *out)
{
    char *end;
    errno = 0;
    float f = strtof(s, &end);
    if (end == s)
        return 0;
    *out = f;
    return 1;
}

/* An integer field.  Returns 1 with a value, 0 for a null (only when
 * nullable; the value is then 0). */
static int read_int(const Rec &r, const char *field, int32_t *v, int nullable)
{
    char buf[INLOAD_NUMBER_SIZE];
    int rc = getinteger(buf, sizeof buf);
    if (rc == 0) {
        if (!nullable)
            refuse(r, field, "is null where no null is allowed");
        *v = 0;
        return 0;
    }
    if (!scan_int(buf, v))
        refuse(r, field, "is not a 32-bit integer");
    return 1;
}

/* An integer field that is read and not used: a null does no harm. */
static void skip_int(void)
{
    char buf[INLOAD_NUMBER_SIZE];
    getinteger(buf, sizeof buf);
}

static int read_float(const Rec &r, const char *field, float *v, int nullable)
{
    char buf[INLOAD_NUMBER_SIZE];
    int rc = getfloat(buf, sizeof buf);
    if (rc == 0) {
        if (!nullable)
            refuse(r, field, "is null where no null is allowed");
        *v = 0;
        return 0;
    }
    if (!scan_float(buf, v))
        refuse(r, field, "is not a number");
    return 1;
}

/* A string field into a host buffer of `size` bytes (at most size - 1
 * characters).  Returns 1 with a value, 0 for a null (only when nullable;
 * the buffer is then the empty text). */
static int read_str(const Rec &r, const char *field, char *buf, int size, int nullable)
{
    int rc = getstr_ex(buf, size, size);
    if (rc == 0) {
        if (!nullable)
            refuse(r, field, "is null where no null is allowed");
        buf[0] = '\0';
        return 0;
    }
    if (rc < 0) {
        char what[80];
        snprintf(what, sizeof what, "is longer than %d characters", size - 1);
        refuse(r, field, what);
    }
    return 1;
}

/* A growable text buffer: capacity + 1 bytes. */
struct TextBuf {
    char *buf = nullptr;
    int capacity = 0;
    const char *table = "";

    void init(const char *t, int cap)
    {
        table = t;
        buf = (char *)malloc((size_t)cap + 1);
        if (buf == nullptr)
            out_of_memory(table);
        buf[0] = '\0';
        capacity = cap;
    }
    ~TextBuf() { free(buf); }
    /* A text field: its length (0 for null and for the empty text). */
    int read()
    {
        int n = gettext(&buf, &capacity);
        if (n == 0)
            buf[0] = '\0';
        return n;
    }
};

/* A growable buffer for a length-prefixed binary value: capacity + 4 bytes.
 * The reader's getbinary wants a buffer of fixed size; this one reads the
 * field with the reader's primitives and grows for a longer value. */
struct BinBuf {
    char *buf = nullptr;
    int capacity = 0;
    const char *table = "";

    void init(const char *t, int cap)
    {
        table = t;
        buf = (char *)malloc((size_t)cap + 4);
        if (buf == nullptr)
            out_of_memory(table);
        capacity = cap;
    }
    ~BinBuf() { free(buf); }
    /* A binary field: its length (0 for null, stored in the first four bytes). */
    int read()
    {
        reqchr('b');
        int c = nextchr();
        long n = 0;
        if (c == 'n') {
            reqchr('\n');
        } else {
            unnextchr(c);
            reqchr('i');
            /* Decimal digits up to the line end; anything else (the end of
             * input included) is illegal data: a required line end that
             * is not there stops the reader. */
            while ((c = nextchr()) != '\n') {
                if (c < '0' || c > '9' || n * 10 + (c - '0') > DBU_DUMP_MAXLEN) {
                    if (c != EOF)
                        unnextchr(c);
                    reqchr('\n');
                }
                n = n * 10 + (c - '0');
            }
            if (n > capacity) {
                char *nb = (char *)realloc(buf, (size_t)n + 4);
                if (nb == nullptr)
                    out_of_memory(table);
                buf = nb;
                capacity = (int)n;
            }
            decode_binary(buf + 4, (int)n);
            reqstr("be\n");
        }
        buf[0] = (char)((n >> 24) & 0xff);
        buf[1] = (char)((n >> 16) & 0xff);
        buf[2] = (char)((n >> 8) & 0xff);
        buf[3] = (char)(n & 0xff);
        return (int)n;
    }
};

/* Runs one of a loader's table statements (logging switches); ends the
 * load when it fails. */
static void table_statement(const char *stmt)
{
    if (!Dbu_exec(stmt)) {
        Message_out(MESSAGE_ERROR, "Failed to execute '%s'.\n", stmt);
        exit(1);
    }
}

static void table_statement_f(const char *format, const char *table)
{
    char stmt[256];
    snprintf(stmt, sizeof stmt, format, table);
    table_statement(stmt);
}

static void progress(int count)
{
    if (count % 100 == 0)
        Message_out(MESSAGE_DEBUG, "%d records have been inserted so far.\n", count);
}

static void commit_work(void)
{
    if (ora_commit() != 0)
        sql_failed("commit work");
}

/* Writes a text or binary value into a locator at offset 1. */
static int lob_write(OraLob *lob, const void *data, int n)
{
    return ora_lob_write(lob, 1, data, (uint32_t)n);
}

static OraLob *lob_allocate(const char *table)
{
    OraLob *lob = ora_lob_allocate();
    if (lob == nullptr)
        out_of_memory(table);
    return lob;
}

/* ---- attrib --------------------------------------------------------------- */

void load_attrib(const char *table)
{
    const int tid = Dbtbl_identify(table);
    const int selected = tid > 0 && load_table[tid] == 1;
    TextBuf text, strv;
    BinBuf bin;
    text.init(table, INLOAD_FIELD_CAPACITY);
    strv.init(table, 1024);
    bin.init(table, INLOAD_FIELD_CAPACITY);

    char stmt[512];
    snprintf(stmt, sizeof stmt,
             "insert into %s (id, name, modify_time, textval, binval,\t\tstrval, intval, floatval, "
             "is_attr_of, has_attype) values \t\t(:v1, :v2, :v3, empty_clob(), empty_blob(), :v4, "
             ":v5, :v6 , :v7, :v8) \t\treturning textval, binval into :v9, :v10",
             table);
    if (ora_prepare("inload_attrib", stmt) != 0)
        sql_failed("prepare cursor");
    OraLob *textlob = lob_allocate(table);
    OraLob *binlob = lob_allocate(table);

    Message_out(MESSAGE_INFO, "loading table %s...\n", table);
    gettable(table);
    table_statement_f("alter table %s NOLOGGING", table);
    table_statement_f("alter table %s modify lob (textval) (cache)", table);

    int count = 0;
    while (getrecord()) {
        Rec r{table, count + 1};
        int32_t id = 0, modify_time, intval, is_attr_of, has_attype;
        float floatval;
        short strval_ind, intval_ind, floatval_ind;
        char name[ATTRIB_NAME_SIZE], strval[ATTRIB_STRVAL_SIZE];

        read_int(r, "id", &id, 0);
        read_str(r, "name", name, sizeof name, 0);
        read_int(r, "modify_time", &modify_time, 0);
        int textlen = text.read();
        int binlen = bin.read();
        int slen = strv.read();
        if (slen > ATTRIB_STRVAL_SIZE - 1)
            refuse(r, "strval", "is longer than 72 characters");
        memcpy(strval, strv.buf, (size_t)slen + 1);
        strval_ind = slen == 0 ? -1 : 0;
        intval_ind = read_int(r, "intval", &intval, 1) ? 0 : -1;
        floatval_ind = read_float(r, "floatval", &floatval, 1) ? 0 : -1;
        read_int(r, "is_attr_of", &is_attr_of, 0);
        read_int(r, "has_attype", &has_attype, 0);
        getrecend();

        if (selected) {
            int32_t newid;
            OraHv seq[] = {ora_int(&newid)};
            if (ora_exec("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", seq, 1) != 0)
                sql_failed("get nextval from ATTRIB_SEQ");
            OraHv hv[] = {ora_int(&newid),
                          ora_str(name, sizeof name),
                          ora_int(&modify_time),
                          ora_str(strval, sizeof strval, &strval_ind),
                          ora_int(&intval, &intval_ind),
                          ora_float(&floatval, &floatval_ind),
                          ora_int(&is_attr_of),
                          ora_int(&has_attype),
                          ora_clob(textlob),
                          ora_blob(binlob)};
            if (ora_execute("inload_attrib", hv, 10) != 0)
                insert_failed(table);
            if (textlen != 0 && lob_write(textlob, text.buf, textlen) != 0)
                sql_failed("textval lob write");
            if (binlen > 0 && lob_write(binlob, bin.buf, binlen + 4) != 0)
                sql_failed("binval lob write");
        }
        progress(++count);
    }

    ora_lob_free(textlob);
    ora_lob_free(binlob);
    table_statement_f("alter table %s LOGGING", table);
    table_statement_f("alter table %s modify lob (textval) (nocache)", table);
    gettblend();
}

/* ---- bind ----------------------------------------------------------------- */

void load_bind(void)
{
    const int selected = load_table[DBTBL_BIND] == 1;
    const int32_t start_time = (int32_t)time(nullptr);

    Message_out(MESSAGE_INFO, "loading table bind...\n");
    gettable("bind");
    table_statement("alter table bind NOLOGGING");

    int count = 0;
    while (getrecord()) {
        Rec r{"bind", count + 1};
        int32_t has_asm, has_bound_bs, has_child, has_parent;
        int32_t create_time = start_time, sync_time = 0, wa_time = 0;

        read_int(r, "has_asm", &has_asm, 0);
        read_int(r, "has_bound_bs", &has_bound_bs, 0);
        read_int(r, "has_child", &has_child, 0);
        read_int(r, "has_parent", &has_parent, 0);
        if (bind_create_time_exists)
            read_int(r, "create_time", &create_time, 0);
        if (bind_sync_time_exists)
            read_int(r, "sync_time", &sync_time, 0);
        if (bind_wa_time_exists)
            read_int(r, "wa_time", &wa_time, 0);
        getrecend();

        if (selected) {
            OraHv hv[] = {ora_int(&has_asm),   ora_int(&has_bound_bs), ora_int(&has_child),
                          ora_int(&has_parent), ora_int(&create_time), ora_int(&sync_time),
                          ora_int(&wa_time)};
            if (ora_exec("insert into bind (has_asm,has_bound_bs,has_child,has_parent,create_time,"
                         "sync_time,wa_time) values (:b0,:b1,:b2,:b3,:b4,:b5,:b6)",
                         hv, 7) != 0)
                insert_failed("bind");
        }
        progress(++count);
    }

    table_statement("alter table bind LOGGING");
    gettblend();
}

/* ---- bsite ---------------------------------------------------------------- */

void load_bsite(void)
{
    const int selected = load_table[DBTBL_BSITE] == 1;
    TextBuf ui;
    ui.init("bsite", INLOAD_FIELD_CAPACITY);
    srand((unsigned)getpid());

    Message_out(MESSAGE_INFO, "loading table bsite...\n");
    gettable("bsite");
    table_statement("alter table bsite NOLOGGING");

    int count = 0;
    while (getrecord()) {
        Rec r{"bsite", count + 1};
        int32_t id, is_bsite_of, has_bstype, has_next_bs;
        short tag_ind;
        char tag[BSITE_TAG_SIZE], info[BSITE_INFO_SIZE];

        read_int(r, "id", &id, 0);
        tag_ind = read_str(r, "tag", tag, sizeof tag, 1) ? 0 : -1;
        read_str(r, "info", info, sizeof info, 0);
        int uilen = ui.read();
        read_int(r, "is_bsite_of", &is_bsite_of, 0);
        read_int(r, "has_bstype", &has_bstype, 0);
        if (!read_int(r, "has_next_bs", &has_next_bs, 1)) {
            int rn = rand();
            has_next_bs = rn == 0 ? -1 : -rn;
        }
        getrecend();

        if (selected) {
            OraHv hv[] = {ora_int(&id),         ora_str(tag, sizeof tag, &tag_ind),
                          ora_str(info, sizeof info), ora_int(&is_bsite_of),
                          ora_int(&has_bstype), ora_int(&has_next_bs)};
            if (ora_exec("insert into bsite (id,tag,info,ui_info,is_bsite_of,has_bstype,"
                         "has_next_bs) values (:b0,:b1:b2,:b3,empty_clob(),:b4,:b5,:b6)",
                         hv, 6) != 0)
                insert_failed("bsite");
            if (uilen != 0) {
                OraLob *lob = lob_allocate("bsite");
                OraHv sel[] = {ora_clob(lob), ora_int(&id)};
                if (ora_exec("select ui_info into :b0  from bsite where id=:b1 for update ", sel,
                             2) != 0)
                    sql_failed("select ui_info");
                if (lob_write(lob, ui.buf, uilen) != 0)
                    sql_failed("ui_info lob write");
                ora_lob_free(lob);
            }
        }
        progress(++count);
    }

    table_statement("alter table bsite LOGGING");
    gettblend();
}

/* ---- compver -------------------------------------------------------------- */

void load_compver(void)
{
    const int selected = load_table[DBTBL_COMPVER] == 1;
    const int sn = inload_schema_number(dmp_schema_version);
    TextBuf ui;
    ui.init("compver", INLOAD_FIELD_CAPACITY);
    OraLob *lob = lob_allocate("compver");

    Message_out(MESSAGE_INFO, "loading table compver...\n");
    gettable("compver");
    table_statement("alter table compver NOLOGGING");

    int count = 0;
    while (getrecord()) {
        Rec r{"compver", count + 1};
        int32_t id, create_time, modify_time, is_asm, is_model, release = 0, is_product = 0;
        int32_t has_cvtype, has_model, has_super_type, acc[20];
        short release_ind = -1, is_product_ind = -1, super_ind, acc_ind[20];
        char status[CV_STATUS_SIZE], owner[CV_OWNER_SIZE], subsystem[CV_SUBSYSTEM_SIZE];
        char cvtype[CV_CVTYPE_SIZE], name[CV_NAME_SIZE], version[CV_VERSION_SIZE];
        static const char *const acc_names[20] = {
            "acc_key_0",  "acc_key_1",  "acc_key_2",  "acc_key_3",  "acc_key_4",
            "acc_key_5",  "acc_key_6",  "acc_key_7",  "acc_key_8",  "acc_key_9",
            "acc_key_10", "acc_key_11", "acc_key_12", "acc_key_13", "acc_key_14",
            "acc_key_15", "acc_key_16", "acc_key_17", "acc_key_18", "acc_key_19"};

        read_int(r, "id", &id, 0);
        read_str(r, "status", status, sizeof status, 0);
        read_int(r, "create_time", &create_time, 0);
        read_int(r, "modify_time", &modify_time, 0);
        read_str(r, "owner", owner, sizeof owner, 0);
        read_int(r, "is_asm", &is_asm, 0);
        read_int(r, "is_model", &is_model, 0);
        read_str(r, "subsystem", subsystem, sizeof subsystem, 0);
        read_str(r, "cvtype", cvtype, sizeof cvtype, 0);
        read_str(r, "name", name, sizeof name, 0);
        read_str(r, "version", version, sizeof version, 0);
        if (sn >= 102) {
            release_ind = read_int(r, "release", &release, 1) ? 0 : -1;
            is_product_ind = read_int(r, "is_product", &is_product, 1) ? 0 : -1;
        } else {
            skip_int();
        }
        int uilen = ui.read();
        read_int(r, "has_cvtype", &has_cvtype, 0);
        read_int(r, "has_model", &has_model, 0);
        super_ind = read_int(r, "has_super_type", &has_super_type, 1) ? 0 : -1;
        int nacc = sn >= 113 ? 20 : sn >= 105 ? 10 : 0;
        for (int i = 0; i < 20; i++) {
            acc[i] = 0;
            acc_ind[i] = -1;
            if (i < nacc)
                acc_ind[i] = read_int(r, acc_names[i], &acc[i], 1) ? 0 : -1;
        }
        getrecend();

        if (selected) {
            OraHv hv[36] = {ora_int(&id),
                            ora_str(status, sizeof status),
                            ora_int(&create_time),
                            ora_int(&modify_time),
                            ora_str(owner, sizeof owner),
                            ora_int(&is_asm),
                            ora_int(&is_model),
                            ora_str(subsystem, sizeof subsystem),
                            ora_str(cvtype, sizeof cvtype),
                            ora_str(name, sizeof name),
                            ora_str(version, sizeof version),
                            ora_int(&release, &release_ind),
                            ora_int(&is_product, &is_product_ind),
                            ora_int(&has_cvtype),
                            ora_int(&has_model),
                            ora_int(&has_super_type, &super_ind)};
            for (int i = 0; i < 20; i++)
                hv[16 + i] = ora_int(&acc[i], &acc_ind[i]);
            if (ora_exec("insert into compver (id,status,create_time,modify_time,owner,is_asm,"
                         "is_model,subsystem,cvtype,name,version,release,is_product,ui_info,"
                         "has_cvtype,has_model,has_super_type,acc_key_0,acc_key_1,acc_key_2,"
                         "acc_key_3,acc_key_4,acc_key_5,acc_key_6,acc_key_7,acc_key_8,acc_key_9,"
                         "acc_key_10,acc_key_11,acc_key_12,acc_key_13,acc_key_14,acc_key_15,"
                         "acc_key_16,acc_key_17,acc_key_18,acc_key_19) values (:b0,:b1,:b2,:b3,"
                         ":b4,:b5,:b6,:b7,:b8,:b9,:b10,:b11:b12,:b13:b14,empty_clob(),:b15,:b16,"
                         ":b17:b18,:b19:b20,:b21:b22,:b23:b24,:b25:b26,:b27:b28,:b29:b30,:b31:b32,"
                         ":b33:b34,:b35:b36,:b37:b38,:b39:b40,:b41:b42,:b43:b44,:b45:b46,:b47:b48,"
                         ":b49:b50,:b51:b52,:b53:b54,:b55:b56,:b57:b58)",
                         hv, 36) != 0)
                insert_failed("compver");
            /* A lost ui_info would be data silently dropped: both statements
             * are checked as the bsite loader checks them. */
            if (uilen != 0) {
                OraHv sel[] = {ora_clob(lob), ora_int(&id)};
                if (ora_exec("select ui_info into :b0  from compver where id=:b1 for update ", sel,
                             2) != 0)
                    sql_failed("select ui_info");
                if (lob_write(lob, ui.buf, uilen) != 0)
                    sql_failed("ui_info lob write");
            }
        }
        progress(++count);
    }

    ora_lob_free(lob);
    table_statement("alter table compver LOGGING");
    gettblend();
}

/* ---- control -------------------------------------------------------------- */

void load_control(void)
{
    const int selected = load_table[DBTBL_CONTROL] == 1;
    TextBuf infot;
    infot.init("control", 1024);

    Message_out(MESSAGE_INFO, "loading table control...\n");
    gettable("control");

    int count = 0;
    while (getrecord()) {
        Rec r{"control", count + 1};
        int32_t id, nextid;
        short nextid_ind;
        char info[CONTROL_INFO_SIZE];

        read_int(r, "id", &id, 0);
        nextid_ind = read_int(r, "nextid", &nextid, 1) ? 0 : -1;
        int n = infot.read();
        if (n > CONTROL_INFO_SIZE - 1)
            refuse(r, "info", "is longer than 255 characters");
        memcpy(info, infot.buf, (size_t)n + 1);
        getrecend();

        if (selected) {
            /* The dump's row replaces the target's row of the same id: two
             * rows of one id would break every later read of that row. */
            OraHv del[] = {ora_int(&id)};
            int rc = ora_exec("delete  from control  where id=:b0", del, 1);
            if (rc != 0 && rc != 1403)
                insert_failed("control");
            OraHv hv[] = {ora_int(&id), ora_int(&nextid, &nextid_ind), ora_str(info, sizeof info)};
            if (ora_exec("insert into control (id,nextid,info) values (:b0,:b1,:b2)", hv, 3) != 0)
                insert_failed("control");
        }
        count++;
    }
    gettblend();
}

/* ---- element and product (old dumps): read and skipped -------------------- */

static void skip_table(const char *table, const char *kinds)
{
    TextBuf t;
    t.init(table, 1024);
    char *scratch = (char *)malloc(INLOAD_FIELD_CAPACITY + 1);
    if (scratch == nullptr)
        out_of_memory(table);

    Message_out(MESSAGE_INFO, "skipping table %s...\n", table);
    gettable(table);
    int count = 0;
    while (getrecord()) {
        Rec r{table, count + 1};
        for (const char *k = kinds; *k; k++) {
            if (*k == 'i')
                skip_int();
            else if (*k == 's' && getstr_ex(scratch, INLOAD_FIELD_CAPACITY + 1, INLOAD_FIELD_CAPACITY + 1) < 0)
                refuse(r, "a string field", "is too long");
            else if (*k == 't')
                t.read();
        }
        getrecend();
        count++;
    }
    gettblend();
    free(scratch);
}

void load_element(void)
{
    skip_table("element", "iiisstiiii");
}

void load_product(void)
{
    skip_table("product", "iiiiitti");
}

/* ---- relate --------------------------------------------------------------- */

void load_relate(void)
{
    const int selected = load_table[DBTBL_RELATE] == 1;
    const int sn = inload_schema_number(dmp_schema_version);

    Message_out(MESSAGE_INFO, "loading table relate...\n");
    gettable("relate");
    table_statement("alter table relate NOLOGGING");

    int count = 0;
    while (getrecord()) {
        Rec r{"relate", count + 1};
        int32_t from_cv, to_cv, create_time = 0;
        char name[RELATE_NAME_SIZE];

        read_str(r, "name", name, sizeof name, 0);
        read_int(r, "from_cv", &from_cv, 0);
        read_int(r, "to_cv", &to_cv, 0);
        if (sn >= 100)
            read_int(r, "create_time", &create_time, 0);
        getrecend();

        if (selected) {
            OraHv hv[] = {ora_str(name, sizeof name), ora_int(&from_cv), ora_int(&to_cv),
                          ora_int(&create_time)};
            if (ora_exec("insert into relate (name,from_cv,to_cv,create_time) values "
                         "(:b0,:b1,:b2,:b3)",
                         hv, 4) != 0)
                insert_failed("relate");
        }
        progress(++count);
    }

    table_statement("alter table relate LOGGING");
    gettblend();
}

/* ---- release -------------------------------------------------------------- */

void load_misc(const char *table)
{
    const int tid = Dbtbl_identify(table);
    const int selected = tid > 0 && load_table[tid] == 1;

    char stmt[256];
    snprintf(stmt, sizeof stmt, "insert into %s (id, name) values (:v1, :v2)", table);
    if (ora_prepare("inload_misc", stmt) != 0)
        sql_failed("prepare cursor");

    Message_out(MESSAGE_INFO, "loading table %s...\n", table);
    gettable(table);

    int count = 0;
    while (getrecord()) {
        Rec r{table, count + 1};
        int32_t id;
        short name_ind;
        char name[RELEASE_NAME_SIZE];

        read_int(r, "id", &id, 0);
        name_ind = read_str(r, "name", name, sizeof name, 1) ? 0 : -1;
        getrecend();

        if (selected) {
            OraHv hv[] = {ora_int(&id), ora_str(name, sizeof name, &name_ind)};
            if (ora_execute("inload_misc", hv, 2) != 0)
                insert_failed(table);
        }
        if (++count % 100 == 0) {
            commit_work();
            progress(count);
        }
    }
    commit_work();
    gettblend();
}

/* ---- acckeys -------------------------------------------------------------- */

void load_acckeys(void)
{
    Message_out(MESSAGE_INFO, "loading table acckeys...\n");
    if (ora_prepare("inload_acckeys",
                    "insert into acckeys (acc_key, attr_name, attr_value) values (:v1, :v2, :v3)") !=
        0)
        sql_failed("prepare insert_acckeys");
    gettable("acckeys");

    int count = 0;
    while (getrecord()) {
        Rec r{"acckeys", count + 1};
        int32_t acc_key;
        short acc_key_ind;
        char attr_name[ACCKEYS_NAME_SIZE], attr_value[ACCKEYS_VALUE_SIZE];

        acc_key_ind = read_int(r, "acc_key", &acc_key, 1) ? 0 : -1;
        read_str(r, "attr_name", attr_name, sizeof attr_name, 0);
        /* attr_value keeps its first 700 characters, a longer value is cut. */
        if (getstr_ex(attr_value, sizeof attr_value, sizeof attr_value) == 0)
            refuse(r, "attr_value", "is null where no null is allowed");
        getrecend();

        OraHv hv[] = {ora_int(&acc_key, &acc_key_ind), ora_str(attr_name, sizeof attr_name),
                      ora_str(attr_value, sizeof attr_value)};
        if (ora_execute("inload_acckeys", hv, 3) != 0)
            insert_failed("acckeys");
        if (++count % 100 == 0) {
            commit_work();
            progress(count);
        }
    }
    commit_work();
    gettblend();
}
