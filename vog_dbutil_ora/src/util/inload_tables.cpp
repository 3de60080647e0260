/*
 * inload_tables.cpp - the per-table loaders of the dump loader: the record
 * layout of every table per dump schema version, the statements that write
 * the rows and each table's own rules; the shape they share (batch, table
 * start, logging switches, record loop, commit points, table end) is
 * load_rows, the fields, buffers and writes under them inload_fields.cpp.
 *
 * Each loader reads its table's records from standard input with the dump
 * reader and, when the table is selected, inserts each record as one row:
 * the rows are read ahead into a batch (inload_batch.h) and written as one
 * array execution, texts and binaries bound at the insert as temporary
 * LOBs, with exactly the messages, rows, ids and commits of inserting one
 * record after the other.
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
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db_table.h"
#include "dbu_dump.h"
#include "inload_batch.h"
#include "inload_fields.h"
#include "inload_int.h"
#include "message.h"
#include "oraclient.h"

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

/* ---- the shape of a table load ------------------------------------------- */

/* release and acckeys commit every 100 rows: their batches end there. */
#define INLOAD_COMMIT_ROWS 100

/* What differs between the batched loaders outside their records: the
 * statements around the rows (the logging switches) and the commit rule.
 * commit_every 0: a full batch advances (the next is read while it is
 * stored) and the rows are committed by the load's end; else the rows are
 * written and committed every commit_every records and once more at the
 * end.  announce false: the loader said "loading table" itself. */
struct TableShape {
    const char *table;
    std::vector<std::string> before, after;
    int commit_every = 0;
    bool announce = true;
};

/* Loads table s.table into batch b: the table's start and statements, then
 * record(r, slot) for every record, which reads the record's fields into
 * row slot of the loader's buffer, ends it and queues it when the table is
 * selected; then the batch's end, the closing statements, the commit and
 * the table's end. */
template <class Record>
static void load_rows(Batch &b, const TableShape &s, Record &&record)
{
    if (s.announce)
        Message_out(MESSAGE_INFO, "loading table %s...\n", s.table);
    gettable(s.table);
    for (const std::string &stmt : s.before)
        table_statement(stmt.c_str());

    int count = 0;
    while (getrecord()) {
        record(Rec{s.table, count + 1}, b.slot());
        ++count;
        if (s.commit_every == 0) {
            progress(count);
            if (b.full())
                batch_advance(&b);
        } else if (count % s.commit_every == 0) {
            batch_flush(&b);
            commit_work();
            progress(count);
        } else if (b.full()) {
            batch_flush(&b);
        }
    }
    batch_end(&b);

    for (const std::string &stmt : s.after)
        table_statement(stmt.c_str());
    if (s.commit_every != 0)
        commit_work();
    gettblend();
}

/* ---- attrib --------------------------------------------------------------- */

namespace {
struct AttribRow {
    int32_t newid, modify_time, intval, is_attr_of, has_attype;
    float floatval;
    short strval_ind, intval_ind, floatval_ind;
    char name[ATTRIB_NAME_SIZE], strval[ATTRIB_STRVAL_SIZE];
};
} // namespace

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
             "is_attr_of, has_attype) values \t\t(:v1, :v2, :v3, :v4, :v5, :v6, :v7, :v8 , :v9, "
             ":v10)",
             table);
    if (ora_prepare("inload_attrib", stmt) != 0)
        sql_failed("prepare cursor");

    Batch b;
    batch_start(&b, INLOAD_BATCH_ROWS, sizeof(AttribRow));
    std::vector<AttribRow> rows((size_t)b.limit * 2);
    LobColumn textlobs, binlobs;
    textlobs.init(table, b.limit * 2);
    binlobs.init(table, b.limit * 2);
    int started_first = 0, started_n = 0;
    /* The ids of a batch in one draw, made while the batch before it is
     * stored when it can be; a failed draw at row k still writes the rows
     * before k, as row-at-a-time would have, once the rows on their way
     * have their outcome. */
    struct Draw {
        int first = -1, n = 0, drawn = 0, code = 0;
    } ahead;
    auto draw = [&](int first, int n) {
        OraHa seq[] = {ROW_COL(rows, ora_int(&rows[(size_t)first].newid))};
        ahead = Draw{first, n, n, 0};
        if (ora_exec_array("select ATTRIB_SEQ.nextval  into :b0  from DUAL ", seq, 1, n) != 0) {
            ahead.code = sqlca.sqlcode;
            ahead.drawn = sqlca.sqlerrd[2];
        }
    };
    /* ids drawn for the rows after a failing one go back, with those
     * drawn ahead for the next batch */
    auto put_back = [&](int first, int drawn, int k) {
        std::vector<int32_t> unused;
        for (int i = k + 1; i < drawn; i++)
            unused.push_back(rows[(size_t)(first + i)].newid);
        if (ahead.first >= 0)
            for (int i = 0; i < ahead.drawn; i++)
                unused.push_back(rows[(size_t)(ahead.first + i)].newid);
        int code = sqlca.sqlcode, done = sqlca.sqlerrd[2];
        ora_seq_put_back("ATTRIB_SEQ", unused.data(), (int)unused.size());
        sqlca.sqlcode = code;
        sqlca.sqlerrd[2] = done;
    };
    b.ahead = draw;
    b.write = [&](int first, int n, bool start) {
        AttribRow *R = &rows[(size_t)first];
        OraHa cols[] = {ROW_COL(rows, ora_int(&R->newid)),
                        ROW_COL(rows, ora_str(R->name, sizeof R->name)),
                        ROW_COL(rows, ora_int(&R->modify_time)),
                        ora_lob_column(ORA_HV_CLOB, textlobs.lobs.data() + first),
                        ora_lob_column(ORA_HV_BLOB, binlobs.lobs.data() + first),
                        ROW_COL(rows, ora_str(R->strval, sizeof R->strval, &R->strval_ind)),
                        ROW_COL(rows, ora_int(&R->intval, &R->intval_ind)),
                        ROW_COL(rows, ora_float(&R->floatval, &R->floatval_ind)),
                        ROW_COL(rows, ora_int(&R->is_attr_of)),
                        ROW_COL(rows, ora_int(&R->has_attype))};
        if (ahead.first != first || ahead.n != n)
            draw(first, n);
        int drawn = ahead.drawn, seq_code = ahead.code;
        ahead = Draw{};
        started_first = first;
        started_n = drawn;
        write_rows(&b, table, "inload_attrib", nullptr, cols, 10, drawn, start && seq_code == 0,
                   [&](int k) { put_back(first, drawn, k); });
        if (seq_code != 0) {
            batch_fail_at(&b, drawn);
            sql_failed_code("get nextval from ATTRIB_SEQ", seq_code);
        }
    };
    b.wait = [&]() { wait_rows(&b, table, [&](int k) { put_back(started_first, started_n, k); }); };

    const std::string t = table;
    TableShape shape{table,
                     {"alter table " + t + " NOLOGGING", "alter table " + t + " modify lob (textval) (cache)"},
                     {"alter table " + t + " LOGGING", "alter table " + t + " modify lob (textval) (nocache)"}};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        AttribRow &a = rows[slot];
        int32_t id = 0;

        read_int(r, "id", &id, 0);
        read_str(r, "name", a.name, sizeof a.name, 0);
        read_int(r, "modify_time", &a.modify_time, 0);
        int textlen = text.read();
        int binlen = bin.read();
        int slen = strv.read();
        if (slen > ATTRIB_STRVAL_SIZE - 1)
            refuse(r, "strval", "is longer than 72 characters");
        memcpy(a.strval, strv.buf, (size_t)slen + 1);
        a.strval_ind = slen == 0 ? -1 : 0;
        a.intval_ind = read_int(r, "intval", &a.intval, 1) ? 0 : -1;
        a.floatval_ind = read_float(r, "floatval", &a.floatval, 1) ? 0 : -1;
        read_int(r, "is_attr_of", &a.is_attr_of, 0);
        read_int(r, "has_attype", &a.has_attype, 0);
        getrecend();

        if (selected) {
            const char *fail = nullptr;
            int fail_code = 0;
            lob_value(textlobs.lobs[slot], ORA_HV_CLOB, text.buf, textlen, "textval lob write", &fail,
                      &fail_code);
            lob_value(binlobs.lobs[slot], ORA_HV_BLOB, bin.buf, binlen > 0 ? binlen + 4 : 0,
                      "binval lob write", &fail, &fail_code);
            batch_queue(&b, sizeof a + (size_t)textlen + (size_t)binlen);
            if (fail != nullptr)
                lob_write_failed(&b, fail, fail_code);
        }
    });
}

/* ---- bind ----------------------------------------------------------------- */

namespace {
struct BindRow {
    int32_t has_asm, has_bound_bs, has_child, has_parent, create_time, sync_time, wa_time;
};
} // namespace

void load_bind(void)
{
    const int selected = load_table[DBTBL_BIND] == 1;
    const int32_t start_time = (int32_t)time(nullptr);

    Batch b;
    batch_start(&b, INLOAD_BATCH_ROWS, sizeof(BindRow));
    std::vector<BindRow> rows((size_t)b.limit * 2);
    b.write = [&](int first, int n, bool start) {
        BindRow *R = &rows[(size_t)first];
        OraHa cols[] = {ROW_COL(rows, ora_int(&R->has_asm)),     ROW_COL(rows, ora_int(&R->has_bound_bs)),
                        ROW_COL(rows, ora_int(&R->has_child)),   ROW_COL(rows, ora_int(&R->has_parent)),
                        ROW_COL(rows, ora_int(&R->create_time)), ROW_COL(rows, ora_int(&R->sync_time)),
                        ROW_COL(rows, ora_int(&R->wa_time))};
        write_rows(&b, "bind", nullptr,
                   "insert into bind (has_asm,has_bound_bs,has_child,has_parent,create_time,"
                   "sync_time,wa_time) values (:b0,:b1,:b2,:b3,:b4,:b5,:b6)",
                   cols, 7, n, start);
    };
    b.wait = [&]() { wait_rows(&b, "bind"); };

    TableShape shape{"bind", {"alter table bind NOLOGGING"}, {"alter table bind LOGGING"}};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        BindRow &w = rows[slot];
        w.create_time = start_time;
        w.sync_time = 0;
        w.wa_time = 0;

        read_int(r, "has_asm", &w.has_asm, 0);
        read_int(r, "has_bound_bs", &w.has_bound_bs, 0);
        read_int(r, "has_child", &w.has_child, 0);
        read_int(r, "has_parent", &w.has_parent, 0);
        if (bind_create_time_exists)
            read_int(r, "create_time", &w.create_time, 0);
        if (bind_sync_time_exists)
            read_int(r, "sync_time", &w.sync_time, 0);
        if (bind_wa_time_exists)
            read_int(r, "wa_time", &w.wa_time, 0);
        getrecend();

        if (selected)
            batch_queue(&b, sizeof w);
    });
}

/* ---- bsite ---------------------------------------------------------------- */

namespace {
struct BsiteRow {
    int32_t id, is_bsite_of, has_bstype, has_next_bs;
    short tag_ind;
    char tag[BSITE_TAG_SIZE], info[BSITE_INFO_SIZE];
};
} // namespace

void load_bsite(void)
{
    const int selected = load_table[DBTBL_BSITE] == 1;
    TextBuf ui;
    ui.init("bsite", INLOAD_FIELD_CAPACITY);
    srand((unsigned)getpid());

    Batch b;
    batch_start(&b, INLOAD_BATCH_ROWS, sizeof(BsiteRow));
    std::vector<BsiteRow> rows((size_t)b.limit * 2);
    LobColumn uilobs;
    uilobs.init("bsite", b.limit * 2);
    b.write = [&](int first, int n, bool start) {
        BsiteRow *R = &rows[(size_t)first];
        OraHa cols[] = {ROW_COL(rows, ora_int(&R->id)),
                        ROW_COL(rows, ora_str(R->tag, sizeof R->tag, &R->tag_ind)),
                        ROW_COL(rows, ora_str(R->info, sizeof R->info)),
                        ora_lob_column(ORA_HV_CLOB, uilobs.lobs.data() + first),
                        ROW_COL(rows, ora_int(&R->is_bsite_of)),
                        ROW_COL(rows, ora_int(&R->has_bstype)),
                        ROW_COL(rows, ora_int(&R->has_next_bs))};
        write_rows(&b, "bsite", nullptr,
                   "insert into bsite (id,tag,info,ui_info,is_bsite_of,has_bstype,"
                   "has_next_bs) values (:b0,:b1:b2,:b3,:b4,:b5,:b6,:b7)",
                   cols, 7, n, start);
    };
    b.wait = [&]() { wait_rows(&b, "bsite"); };

    TableShape shape{"bsite", {"alter table bsite NOLOGGING"}, {"alter table bsite LOGGING"}};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        BsiteRow &w = rows[slot];

        read_int(r, "id", &w.id, 0);
        w.tag_ind = read_str(r, "tag", w.tag, sizeof w.tag, 1) ? 0 : -1;
        read_str(r, "info", w.info, sizeof w.info, 0);
        int uilen = ui.read();
        read_int(r, "is_bsite_of", &w.is_bsite_of, 0);
        read_int(r, "has_bstype", &w.has_bstype, 0);
        if (!read_int(r, "has_next_bs", &w.has_next_bs, 1)) {
            int rn = rand();
            w.has_next_bs = rn == 0 ? -1 : -rn;
        }
        getrecend();

        if (selected)
            queue_with_text(&b, uilobs.lobs[slot], ui.buf, uilen, sizeof w, "ui_info lob write");
    });
}

/* ---- compver -------------------------------------------------------------- */

namespace {
struct CompverRow {
    int32_t id, create_time, modify_time, is_asm, is_model, release, is_product;
    int32_t has_cvtype, has_model, has_super_type, acc[20];
    short release_ind, is_product_ind, super_ind, acc_ind[20];
    char status[CV_STATUS_SIZE], owner[CV_OWNER_SIZE], subsystem[CV_SUBSYSTEM_SIZE];
    char cvtype[CV_CVTYPE_SIZE], name[CV_NAME_SIZE], version[CV_VERSION_SIZE];
};
} // namespace

void load_compver(void)
{
    const int selected = load_table[DBTBL_COMPVER] == 1;
    const int sn = inload_schema_number(dmp_schema_version);
    TextBuf ui;
    ui.init("compver", INLOAD_FIELD_CAPACITY);
    static const char *const acc_names[20] = {
        "acc_key_0",  "acc_key_1",  "acc_key_2",  "acc_key_3",  "acc_key_4",
        "acc_key_5",  "acc_key_6",  "acc_key_7",  "acc_key_8",  "acc_key_9",
        "acc_key_10", "acc_key_11", "acc_key_12", "acc_key_13", "acc_key_14",
        "acc_key_15", "acc_key_16", "acc_key_17", "acc_key_18", "acc_key_19"};

    Batch b;
    batch_start(&b, INLOAD_BATCH_ROWS, sizeof(CompverRow));
    std::vector<CompverRow> rows((size_t)b.limit * 2);
    LobColumn uilobs;
    uilobs.init("compver", b.limit * 2);
    b.write = [&](int first, int n, bool start) {
        CompverRow *R = &rows[(size_t)first];
        OraHa cols[37] = {ROW_COL(rows, ora_int(&R->id)),
                          ROW_COL(rows, ora_str(R->status, sizeof R->status)),
                          ROW_COL(rows, ora_int(&R->create_time)),
                          ROW_COL(rows, ora_int(&R->modify_time)),
                          ROW_COL(rows, ora_str(R->owner, sizeof R->owner)),
                          ROW_COL(rows, ora_int(&R->is_asm)),
                          ROW_COL(rows, ora_int(&R->is_model)),
                          ROW_COL(rows, ora_str(R->subsystem, sizeof R->subsystem)),
                          ROW_COL(rows, ora_str(R->cvtype, sizeof R->cvtype)),
                          ROW_COL(rows, ora_str(R->name, sizeof R->name)),
                          ROW_COL(rows, ora_str(R->version, sizeof R->version)),
                          ROW_COL(rows, ora_int(&R->release, &R->release_ind)),
                          ROW_COL(rows, ora_int(&R->is_product, &R->is_product_ind)),
                          ora_lob_column(ORA_HV_CLOB, uilobs.lobs.data() + first),
                          ROW_COL(rows, ora_int(&R->has_cvtype)),
                          ROW_COL(rows, ora_int(&R->has_model)),
                          ROW_COL(rows, ora_int(&R->has_super_type, &R->super_ind))};
        for (int i = 0; i < 20; i++)
            cols[17 + i] = ROW_COL(rows, ora_int(&R->acc[i], &R->acc_ind[i]));
        write_rows(&b, "compver", nullptr,
                   "insert into compver (id,status,create_time,modify_time,owner,is_asm,"
                   "is_model,subsystem,cvtype,name,version,release,is_product,ui_info,"
                   "has_cvtype,has_model,has_super_type,acc_key_0,acc_key_1,acc_key_2,"
                   "acc_key_3,acc_key_4,acc_key_5,acc_key_6,acc_key_7,acc_key_8,acc_key_9,"
                   "acc_key_10,acc_key_11,acc_key_12,acc_key_13,acc_key_14,acc_key_15,"
                   "acc_key_16,acc_key_17,acc_key_18,acc_key_19) values (:b0,:b1,:b2,:b3,"
                   ":b4,:b5,:b6,:b7,:b8,:b9,:b10,:b11:b12,:b13:b14,:b15,:b16,:b17,"
                   ":b18:b19,:b20:b21,:b22:b23,:b24:b25,:b26:b27,:b28:b29,:b30:b31,:b32:b33,"
                   ":b34:b35,:b36:b37,:b38:b39,:b40:b41,:b42:b43,:b44:b45,:b46:b47,:b48:b49,"
                   ":b50:b51,:b52:b53,:b54:b55,:b56:b57,:b58:b59)",
                   cols, 37, n, start);
    };
    b.wait = [&]() { wait_rows(&b, "compver"); };

    TableShape shape{"compver", {"alter table compver NOLOGGING"}, {"alter table compver LOGGING"}};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        CompverRow &w = rows[slot];
        w.release = 0;
        w.is_product = 0;
        w.release_ind = -1;
        w.is_product_ind = -1;

        read_int(r, "id", &w.id, 0);
        read_str(r, "status", w.status, sizeof w.status, 0);
        read_int(r, "create_time", &w.create_time, 0);
        read_int(r, "modify_time", &w.modify_time, 0);
        read_str(r, "owner", w.owner, sizeof w.owner, 0);
        read_int(r, "is_asm", &w.is_asm, 0);
        read_int(r, "is_model", &w.is_model, 0);
        read_str(r, "subsystem", w.subsystem, sizeof w.subsystem, 0);
        read_str(r, "cvtype", w.cvtype, sizeof w.cvtype, 0);
        read_str(r, "name", w.name, sizeof w.name, 0);
        read_str(r, "version", w.version, sizeof w.version, 0);
        if (sn >= 102) {
            w.release_ind = read_int(r, "release", &w.release, 1) ? 0 : -1;
            w.is_product_ind = read_int(r, "is_product", &w.is_product, 1) ? 0 : -1;
        } else {
            skip_int();
        }
        int uilen = ui.read();
        read_int(r, "has_cvtype", &w.has_cvtype, 0);
        read_int(r, "has_model", &w.has_model, 0);
        w.super_ind = read_int(r, "has_super_type", &w.has_super_type, 1) ? 0 : -1;
        int nacc = sn >= 113 ? 20 : sn >= 105 ? 10 : 0;
        for (int i = 0; i < 20; i++) {
            w.acc[i] = 0;
            w.acc_ind[i] = -1;
            if (i < nacc)
                w.acc_ind[i] = read_int(r, acc_names[i], &w.acc[i], 1) ? 0 : -1;
        }
        getrecend();

        /* A lost ui_info would be data silently dropped: a failed write
         * ends the load as the bsite loader's does. */
        if (selected)
            queue_with_text(&b, uilobs.lobs[slot], ui.buf, uilen, sizeof w, "ui_info lob write");
    });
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

namespace {
struct RelateRow {
    int32_t from_cv, to_cv, create_time;
    char name[RELATE_NAME_SIZE];
};
} // namespace

void load_relate(void)
{
    const int selected = load_table[DBTBL_RELATE] == 1;
    const int sn = inload_schema_number(dmp_schema_version);

    Batch b;
    batch_start(&b, INLOAD_BATCH_ROWS, sizeof(RelateRow));
    std::vector<RelateRow> rows((size_t)b.limit * 2);
    b.write = [&](int first, int n, bool start) {
        RelateRow *R = &rows[(size_t)first];
        OraHa cols[] = {ROW_COL(rows, ora_str(R->name, sizeof R->name)), ROW_COL(rows, ora_int(&R->from_cv)),
                        ROW_COL(rows, ora_int(&R->to_cv)), ROW_COL(rows, ora_int(&R->create_time))};
        write_rows(&b, "relate", nullptr,
                   "insert into relate (name,from_cv,to_cv,create_time) values (:b0,:b1,:b2,:b3)",
                   cols, 4, n, start);
    };
    b.wait = [&]() { wait_rows(&b, "relate"); };

    TableShape shape{"relate", {"alter table relate NOLOGGING"}, {"alter table relate LOGGING"}};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        RelateRow &w = rows[slot];
        w.create_time = 0;

        read_str(r, "name", w.name, sizeof w.name, 0);
        read_int(r, "from_cv", &w.from_cv, 0);
        read_int(r, "to_cv", &w.to_cv, 0);
        if (sn >= 100)
            read_int(r, "create_time", &w.create_time, 0);
        getrecend();

        if (selected)
            batch_queue(&b, sizeof w);
    });
}

/* ---- release -------------------------------------------------------------- */

namespace {
struct ReleaseRow {
    int32_t id;
    short name_ind;
    char name[RELEASE_NAME_SIZE];
};
} // namespace

void load_misc(const char *table)
{
    const int tid = Dbtbl_identify(table);
    const int selected = tid > 0 && load_table[tid] == 1;

    char stmt[256];
    snprintf(stmt, sizeof stmt, "insert into %s (id, name) values (:v1, :v2)", table);
    if (ora_prepare("inload_misc", stmt) != 0)
        sql_failed("prepare cursor");

    Batch b;
    batch_start(&b, INLOAD_COMMIT_ROWS, sizeof(ReleaseRow));
    std::vector<ReleaseRow> rows((size_t)b.limit * 2);
    b.write = [&](int first, int n, bool start) {
        ReleaseRow *R = &rows[(size_t)first];
        OraHa cols[] = {ROW_COL(rows, ora_int(&R->id)),
                        ROW_COL(rows, ora_str(R->name, sizeof R->name, &R->name_ind))};
        write_rows(&b, table, "inload_misc", nullptr, cols, 2, n, start);
    };

    TableShape shape{table, {}, {}, INLOAD_COMMIT_ROWS};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        ReleaseRow &w = rows[slot];

        read_int(r, "id", &w.id, 0);
        w.name_ind = read_str(r, "name", w.name, sizeof w.name, 1) ? 0 : -1;
        getrecend();

        if (selected)
            batch_queue(&b, sizeof w);
    });
}

/* ---- acckeys -------------------------------------------------------------- */

namespace {
struct AcckeysRow {
    int32_t acc_key;
    short acc_key_ind;
    char attr_name[ACCKEYS_NAME_SIZE], attr_value[ACCKEYS_VALUE_SIZE];
};
} // namespace

void load_acckeys(void)
{
    Message_out(MESSAGE_INFO, "loading table acckeys...\n");
    if (ora_prepare("inload_acckeys",
                    "insert into acckeys (acc_key, attr_name, attr_value) values (:v1, :v2, :v3)") !=
        0)
        sql_failed("prepare insert_acckeys");

    Batch b;
    batch_start(&b, INLOAD_COMMIT_ROWS, sizeof(AcckeysRow));
    std::vector<AcckeysRow> rows((size_t)b.limit * 2);
    b.write = [&](int first, int n, bool start) {
        AcckeysRow *R = &rows[(size_t)first];
        OraHa cols[] = {ROW_COL(rows, ora_int(&R->acc_key, &R->acc_key_ind)),
                        ROW_COL(rows, ora_str(R->attr_name, sizeof R->attr_name)),
                        ROW_COL(rows, ora_str(R->attr_value, sizeof R->attr_value))};
        write_rows(&b, "acckeys", "inload_acckeys", nullptr, cols, 3, n, start);
    };

    /* announced above, before its statement is prepared */
    TableShape shape{"acckeys", {}, {}, INLOAD_COMMIT_ROWS, false};
    load_rows(b, shape, [&](const Rec &r, size_t slot) {
        AcckeysRow &w = rows[slot];

        w.acc_key_ind = read_int(r, "acc_key", &w.acc_key, 1) ? 0 : -1;
        read_str(r, "attr_name", w.attr_name, sizeof w.attr_name, 0);
        /* attr_value keeps its first 700 characters, a longer value is cut. */
        if (getstr_ex(w.attr_value, sizeof w.attr_value, sizeof w.attr_value) == 0)
            refuse(r, "attr_value", "is null where no null is allowed");
        getrecend();

        batch_queue(&b, sizeof w);
    });
}
