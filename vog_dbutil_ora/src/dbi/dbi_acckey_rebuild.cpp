/*
 * dbi_acckey_rebuild.cpp - rebuilding an acceleration-key column of compver
 * from the attribute that owns its key number, and replacing the custom
 * acceleration attributes.
 *
 * A strval of exactly 72 characters may be the cut head of a longer value:
 * the whole value is then read from the attribute's textval (value text
 * form) and its first 700 characters are the key value.  The attribute name
 * and every value travel as host variables; only the key number is written
 * into the two UPDATE texts.  The objects of such a strval are walked once,
 * for its first textval row of a string value, and grouped by their text;
 * the further rows take their objects from the groups (a row whose text
 * an earlier row had changes nothing).  Texts beyond the budget of
 * Dbu_set_acc_key_text_budget are not grouped and every row walks the
 * objects again.
 *
 * Work is committed in short transactions: one per clearing chunk of 1000
 * ids, and for every value one per 100 objects; a new key is drawn and
 * stored in the first transaction of its value.  The keys of the objects
 * are held and written when the pass ends (or when many are held), as
 * arrays of up to 2000 objects that end at the commit points: a rerun
 * redoes a pass from its clearing, and a failure leaves exactly the keys
 * of the commit points passed before it.  An object that is not in compver
 * is found against the ids read after the clearing, at the place where its
 * own update would have failed (1403).
 *
 * In a round of rebuilds (Dbu_acc_key_round_begin/_end) a pass does not
 * clear its column: it hands its held keys to the round, which reads the
 * columns' values as it writes each changed object once for all the
 * round's columns.  What the columns end with is what the
 * passes one after another leave; the commit points between the passes
 * are not kept, as a rerun redoes the round from its first pass.
 */
#include "dbi_acckey_rebuild.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbi_acckeys.h"
#include "dbi_util.h"
#include "dbu_util.h"
#include "dstr.h"
#include "dutl.h"
#include "dval.h"
#include "message.h"
#include "mtx.h"
#include "oraclient.h"
#include "sdl.h"

static const char *const SRC = "src/dbi/dbi_acckey_rebuild";

/* Broken invariants stop the process, naming this unit's source. */
#define rebuild_assert_fail(expr, line) Sdl_assert_fail(expr, SRC, line)
#define REBUILD_ASSERT(e) ((e) ? (void)0 : rebuild_assert_fail(#e, __LINE__))

#define CLEAR_CHUNK 1000
#define COMMIT_EVERY 100
/* Objects written by one array of held keys. */
#define WRITE_EVERY 2000
/* Keys held at most (8 bytes each) before the committed ones are written. */
#define HOLD_MAX ((size_t)1 << 18)

/* Bytes the texts of one possibly cut value may take while grouped. */
static size_t text_budget = (size_t)64 << 20;
/* Keys a round holds at most (8 bytes each) before it writes what it has. */
static size_t round_budget = (size_t)1 << 21;

size_t Dbu_set_acc_key_text_budget(size_t bytes)
{
    size_t old = text_budget;
    text_budget = bytes;
    return old;
}

size_t Dbu_set_acc_key_round_budget(size_t entries)
{
    size_t old = round_budget;
    round_budget = entries;
    return old;
}

static int failed(const char *label)
{
    return Dbu_failed(label, sqlca.sqlcode);
}

namespace {

/* What one call holds: open cursors, LOB locators, the open transaction and
 * the memory context of a possibly cut value; all released on every way out. */
struct Run {
    std::vector<std::string> open_cursors;
    /* The ids of compver, sorted, read after the clearing. */
    std::vector<int32_t> present;
    /* The keys of the objects in walk order, not yet written; `groups`
     * the ends of the commit points in it, `committed` the held keys up to
     * the last commit point. */
    std::vector<int32_t> held_ids, held_keys;
    std::vector<size_t> groups;
    size_t committed = 0;
    OraLob *row_lob = nullptr;
    OraLob *obj_lob = nullptr;
    /* The pass's entry in the round; -1 outside a round. */
    int round_pass = -1;
    int tx = 0;
    int ctx = MTXID_BAD;

    ~Run()
    {
        if (tx)
            Dbu_cancel(tx);
        for (auto it = open_cursors.rbegin(); it != open_cursors.rend(); ++it)
            ora_close(it->c_str());
        if (row_lob)
            ora_lob_free(row_lob);
        if (obj_lob)
            ora_lob_free(obj_lob);
        if (ctx != MTXID_BAD)
            Mtx_close(ctx);
    }

    int open(const char *cursor, OraHv *hv, int n)
    {
        if (ora_open(cursor, hv, n) != 0)
            return 0;
        open_cursors.push_back(cursor);
        return 1;
    }

    int close(const char *cursor)
    {
        for (auto it = open_cursors.begin(); it != open_cursors.end(); ++it)
            if (*it == cursor) {
                open_cursors.erase(it);
                break;
            }
        return ora_close(cursor) == 0;
    }

    /* Starts a transaction, which must be the outermost. */
    int start()
    {
        int level = Dbu_start();
        if (level == 0)
            return 0;
        if (!(level == 1))
            rebuild_assert_fail("tx_level == 1", __LINE__);
        tx = level;
        return 1;
    }

    /* Commits the open transaction; a failed commit cancels it. */
    int commit()
    {
        int level = tx;
        tx = 0;
        if (Dbu_commit(level)) {
            if (held_ids.size() > committed) {
                committed = held_ids.size();
                groups.push_back(committed);
            }
            return 1;
        }
        if (Dbu_intransac())
            Dbu_cancel(level);
        return 0;
    }

    /* Cancels the open transaction after a failure. */
    void cancel()
    {
        if (tx) {
            int level = tx;
            tx = 0;
            Dbu_cancel(level);
        }
        held_ids.resize(committed);
        held_keys.resize(committed);
    }

    /* Holds the key of an object; 0 (the transaction cancelled) when the
     * object is not in compver, as its update would fail. */
    int hold(int32_t key, int32_t cvid)
    {
        if (!std::binary_search(present.begin(), present.end(), cvid)) {
            cancel();
            sqlca.sqlcode = 1403;
            return 0;
        }
        held_ids.push_back(cvid);
        held_keys.push_back(key);
        return 1;
    }
};

struct Stmt {
    const char *name;
    const char *cursor;   /* null for the two UPDATEs */
    const char *text;     /* null for the UPDATEs: formatted with the key number */
};

const Stmt statements[] = {
    {"unique_vals", "unique_vals_c", "select unique(strval) from attrib where name = :v1"},
    {"text_vals", "text_vals_c", "select textval from attrib where name = :v1 and strval = :v2"},
    {"get_cvs_w_attr", "get_cvs_w_attr_c",
     "select is_attr_of from attrib where name = :v1 and strval = :v2"},
    {"get_textval_w_attr", "get_textval_w_attr_c",
     "select textval from attrib where name = :v1 and strval = :v2 and is_attr_of = :v3"},
    {"get_cvs_n_attr", "get_cvs_n_attr_c",
     "select is_attr_of from attrib where name = :v1 and strval is null"},
    {"query_acckey", "get_acc_key_c",
     "select acc_key from acckeys where attr_name = :v1 and attr_value = :v2"},
    {"get_n_acc_key", "get_n_acc_key_c",
     "select acc_key from acckeys where attr_name = :v1 and attr_value is null"},
    {"compver_ids", "compver_ids_c", "select id from compver"},
    {"clear_acc_key", nullptr, nullptr},
    {"update_acc_key", nullptr, nullptr},
};

/* The key of a value: fetched from an open key cursor.  found 0 when the
 * value has no key yet. */
int fetch_key(const char *cursor, const char *label, int32_t *key, int *found)
{
    short ind = 0;
    OraHv hv[1] = {ora_int(key, &ind)};
    int rc = ora_fetch(cursor, hv, 1);
    if (rc == 1403 || (rc == 0 && ind < 0)) {
        *found = 0;
        return 1;
    }
    if (rc != 0)
        return failed(label);
    *found = 1;
    return 1;
}

/* Draws a new key and stores (key, attr, value); value null for no value. */
int create_key(Run &run, const char *attr, const char *shown, short shown_ind, const char *value,
               int32_t *key)
{
    Message_out(MESSAGE_DEBUG, "Creating a new acceleration key for '%s' (ind = %d) ...\n",
                shown, shown_ind);
    short kind = 0;
    OraHv seq[1] = {ora_int(key, &kind)};
    if (ora_exec("select ACCKEYS_SEQ.nextval  into :b0  from DUAL ", seq, 1) != 0 || kind < 0) {
        failed("get acc_key sequence number");
        run.cancel();
        return 0;
    }
    short vind = value ? 0 : -1;
    OraHv ins[3] = {ora_int(key), ora_cstr(attr), ora_cstr(value ? value : "", &vind)};
    if (ora_exec("insert into acckeys (acc_key,attr_name,attr_value) values (:b0,:b1,:b2)", ins,
                 3) != 0) {
        failed("insert acceleration key");
        run.cancel();
        return 0;
    }
    return 1;
}

/* ---- rounds ---------------------------------------------------------------- */

/* One pass of a round (or its part after a write of the round): its keys
 * in walk order. */
struct RoundPass {
    int key = 0;
    bool cleared = true;   /* false: a pass's part after an earlier write */
    std::vector<int32_t> ids, keys;
};

struct Round {
    bool active = false;
    std::vector<RoundPass> passes;
    /* compver's ids, read by the round's first pass (no pass adds or
     * removes objects) */
    bool have_ids = false;
    std::vector<int32_t> ids;

    /* The keys it holds. */
    size_t held() const
    {
        size_t n = 0;
        for (const RoundPass &p : passes)
            n += p.ids.size();
        return n;
    }
};
Round round;

/* Sets a failure's status aside while what came before it is written
 * (it would stop the first transaction of the writes) and gives it back. */
struct StatusAside {
    int code = sqlca.sqlcode;
    StatusAside() { sqlca.sqlcode = 0; }
    ~StatusAside() { sqlca.sqlcode = code; }
};

/* A pass's (id, key) pairs sorted by id; of an object held twice the key
 * held last, as the later update wins. */
void last_per_id(const std::vector<int32_t> &ids, const std::vector<int32_t> &keys,
                 std::vector<std::pair<int32_t, int32_t>> &out)
{
    std::vector<size_t> order(ids.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    out.clear();
    for (size_t i : order) {
        if (!out.empty() && out.back().first == ids[i])
            out.back().second = keys[i];
        else
            out.push_back({ids[i], keys[i]});
    }
}

/* The values the round's columns have now, object by object in id order:
 * read by one cursor as the round is written. */
struct NowRows {
    size_t m;
    bool more = true;
    int32_t id = 0;
    std::vector<int32_t> keys;
    std::vector<short> inds;

    explicit NowRows(size_t columns) : m(columns), keys(columns), inds(columns) {}

    int open(Run &run, const std::vector<RoundPass> &passes)
    {
        std::string cols, any;
        for (size_t j = 0; j < m; j++) {
            std::string c = "acc_key_" + std::to_string(passes[j].key);
            cols += ", " + c;
            any += (j ? " or " : "") + c + " is not null";
        }
        std::string text = "select id" + cols + " from compver where id is not null and (" + any +
                           ") order by id";
        if (ora_declare_text("acc_key_now_c", text.c_str()) != 0 ||
            !run.open("acc_key_now_c", nullptr, 0))
            return failed("clear acc_key");
        return next();
    }

    /* The next row; more false after the last. */
    int next()
    {
        short iind = 0;
        std::vector<OraHv> hv(m + 1);
        hv[0] = ora_int(&id, &iind);
        for (size_t j = 0; j < m; j++)
            hv[j + 1] = ora_int(&keys[j], &inds[j]);
        int rc = ora_fetch("acc_key_now_c", hv.data(), (int)(m + 1));
        if (rc == 1403) {
            more = false;
            return 1;
        }
        if (rc != 0)
            return failed("clear acc_key");
        return 1;
    }
};

/* Writes what the round holds: every object whose keys change gets all
 * the round's columns in one update, in committed arrays of up to
 * WRITE_EVERY objects by ascending id.  An object the pass did not hold
 * gets NULL where the pass stands for the clearing (ids from 0 up), else
 * keeps its value.  0 after the reported failure. */
int round_write()
{
    std::vector<RoundPass> passes;
    passes.swap(round.passes);
    size_t m = passes.size();
    if (m == 0)
        return 1;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> held(m);
    for (size_t j = 0; j < m; j++) {
        last_per_id(passes[j].ids, passes[j].keys, held[j]);
        std::vector<int32_t>().swap(passes[j].ids);
        std::vector<int32_t>().swap(passes[j].keys);
    }
    std::string text = "update compver set ";
    for (size_t j = 0; j < m; j++)
        text += (j ? ", acc_key_" : "acc_key_") + std::to_string(passes[j].key) + " = :v" +
                std::to_string(j + 1);
    text += " where id = :v" + std::to_string(m + 1);

    Run w;
    NowRows now(m);
    if (!now.open(w, passes))
        return 0;

    /* one array: m key columns and the ids, WRITE_EVERY rows each */
    std::vector<int32_t> vals((m + 1) * WRITE_EVERY);
    std::vector<short> inds((m + 1) * WRITE_EVERY);
    int rows = 0;
    auto write = [&]() {
        if (rows == 0)
            return 1;
        std::vector<OraHa> ha(m + 1);
        for (size_t j = 0; j <= m; j++)
            ha[j] = ora_column(ora_int(&vals[j * WRITE_EVERY], &inds[j * WRITE_EVERY]),
                               sizeof(int32_t), sizeof(short));
        if (!w.start())
            return 0;
        int rc = ora_exec_array(text.c_str(), ha.data(), (int)(m + 1), rows);
        if (rc == 0 && sqlca.sqlerrd[2] < rows)
            rc = 1403;
        if (rc != 0) {
            w.cancel();
            sqlca.sqlcode = rc;
            return failed("update get_cvs_w_attr_c");
        }
        if (!w.commit())
            return 0;
        rows = 0;
        return 1;
    };

    std::vector<size_t> h(m, 0);
    for (;;) {
        /* the next object by id that a pass held or that has a value */
        bool any = now.more;
        int32_t id = now.id;
        for (size_t j = 0; j < m; j++)
            if (h[j] < held[j].size() && (!any || held[j][h[j]].first < id)) {
                id = held[j][h[j]].first;
                any = true;
            }
        if (!any)
            break;
        bool has_now = now.more && now.id == id;
        bool changed = false;
        for (size_t j = 0; j < m; j++) {
            int32_t was = has_now ? now.keys[j] : 0;
            short was_ind = has_now && now.inds[j] >= 0 ? 0 : -1;
            int32_t next = 0;
            short next_ind = -1;
            if (h[j] < held[j].size() && held[j][h[j]].first == id) {
                next = held[j][h[j]++].second;
                next_ind = 0;
            } else if (!passes[j].cleared || id < 0) {
                next = was;
                next_ind = was_ind;
            }
            if (next_ind != was_ind || (next_ind == 0 && next != was))
                changed = true;
            vals[j * WRITE_EVERY + rows] = next;
            inds[j * WRITE_EVERY + rows] = next_ind;
        }
        if (has_now && !now.next())
            return 0;
        if (!changed)
            continue;
        vals[m * WRITE_EVERY + rows] = id;
        inds[m * WRITE_EVERY + rows] = 0;
        if (++rows == WRITE_EVERY && !write())
            return 0;
    }
    if (!write())
        return 0;
    if (!w.close("acc_key_now_c"))
        return failed("clear acc_key");
    return 1;
}

/* Hands the pass's committed keys to the round, which writes what it holds
 * when that is much; the pass goes on in an entry of its own.  0 after the
 * reported failure. */
int round_take(Run &run)
{
    RoundPass &p = round.passes[(size_t)run.round_pass];
    size_t n = run.committed;
    p.ids.insert(p.ids.end(), run.held_ids.begin(), run.held_ids.begin() + (long)n);
    p.keys.insert(p.keys.end(), run.held_keys.begin(), run.held_keys.begin() + (long)n);
    run.held_ids.erase(run.held_ids.begin(), run.held_ids.begin() + (long)n);
    run.held_keys.erase(run.held_keys.begin(), run.held_keys.begin() + (long)n);
    run.groups.clear();
    run.committed = 0;
    if (round.held() < round_budget)
        return 1;
    int key = p.key;
    if (!round_write())
        return 0;
    RoundPass next;
    next.key = key;
    next.cleared = false;
    round.passes.push_back(std::move(next));
    run.round_pass = 0;
    return 1;
}

/* A pass's entry in the round, which stands for its clearing.  A column
 * the round holds already is written first. */
int round_pass_begin(Run &run, int key)
{
    for (const RoundPass &p : round.passes)
        if (p.key == key) {
            if (!round_write())
                return 0;
            break;
        }
    RoundPass p;
    p.key = key;
    round.passes.push_back(std::move(p));
    run.round_pass = (int)round.passes.size() - 1;
    return 1;
}

/* After a failing pass: what the round holds is written (silently: the
 * failure has been reported) and the round ends. */
void round_fail()
{
    StatusAside aside;
    round_write();
    round = Round();
}

/* Writes the held keys up to the last commit point, as arrays of whole
 * commit points, each committed.  A failing array is cancelled and its
 * commit points before the failing object are written again, so what
 * stays is what one update per object left.  No transaction may be open;
 * 0 after the reported failure.  In a round the keys go to the round. */
int write_held(Run &run)
{
    if (run.round_pass >= 0)
        return round_take(run);
    size_t from = 0, g = 0;
    int ok = 1;
    while (ok && from < run.committed) {
        size_t to = from;
        size_t gend = g;
        while (gend < run.groups.size() && run.groups[gend] - from <= WRITE_EVERY)
            to = run.groups[gend++];
        if (to == from)   /* a commit point of more objects than an array takes */
            to = run.groups[gend++];
        int n = (int)(to - from);
        OraHa ha[2] = {ora_column(ora_int(&run.held_keys[from]), sizeof(int32_t)),
                       ora_column(ora_int(&run.held_ids[from]), sizeof(int32_t))};
        if (!run.start())
            return 0;
        int rc = ora_execute_array("update_acc_key", ha, 2, n);
        int done = rc == 0 ? n : sqlca.sqlerrd[2];
        if (rc == 0 && sqlca.sqlerrd[2] < n) {
            rc = 1403;
            done = 0;
        }
        if (rc != 0) {
            int tx = run.tx;
            run.tx = 0;
            Dbu_cancel(tx);
            /* the commit points passed before the failing object */
            size_t keep = from;
            for (size_t i = g; i < gend && run.groups[i] <= from + (size_t)done; i++)
                keep = run.groups[i];
            if (keep > from && run.start()) {
                OraHa again[2] = {ora_column(ora_int(&run.held_keys[from]), sizeof(int32_t)),
                                  ora_column(ora_int(&run.held_ids[from]), sizeof(int32_t))};
                if (ora_execute_array("update_acc_key", again, 2, (int)(keep - from)) == 0)
                    run.commit();
                else
                    run.cancel();
            }
            sqlca.sqlcode = rc;
            failed("update get_cvs_w_attr_c");
            ok = 0;
            break;
        }
        if (!run.commit())
            return 0;
        from = to;
        g = gend;
    }
    run.held_ids.clear();
    run.held_keys.clear();
    run.groups.clear();
    run.committed = 0;
    return ok;
}

/* The ids of compver, sorted, against which the objects are checked. */
int read_ids(Run &run)
{
    run.present.clear();
    if (!run.open("compver_ids_c", nullptr, 0))
        return failed("open compver_ids_c");
    for (;;) {
        int32_t id = 0;
        short ind = 0;
        OraHv hv[1] = {ora_int(&id, &ind)};
        int rc = ora_fetch("compver_ids_c", hv, 1);
        if (rc == 1403)
            break;
        if (rc != 0)
            return failed("fetch compver_ids_c");
        if (ind >= 0)
            run.present.push_back(id);
    }
    if (!run.close("compver_ids_c"))
        return failed("close compver_ids_c");
    std::sort(run.present.begin(), run.present.end());
    return 1;
}

int update_object(Run &run, int32_t key, int32_t cvid)
{
    if (!run.hold(key, cvid)) {
        failed("update get_cvs_w_attr_c");
        return 0;
    }
    return 1;
}

/* The objects collected since the last commit point get the key.  An
 * object that is not there fails as its own update would (1403): the
 * transaction is cancelled. */
int update_objects(Run &run, int32_t key, std::vector<int32_t> &ids)
{
    for (int32_t cvid : ids)
        if (!run.hold(key, cvid)) {
            ids.clear();
            failed("update get_cvs_w_attr_c");
            return 0;
        }
    ids.clear();
    return 1;
}

/* Counts one object; every 100th commits and starts the next transaction
 * (the held keys are written first when many are held). */
int count_object(Run &run, long *count)
{
    if (++*count % COMMIT_EVERY)
        return 1;
    if (!run.commit())
        return 0;
    bool full = run.committed >= HOLD_MAX ||
                (run.round_pass >= 0 && round.held() + run.committed >= round_budget);
    if (full && !write_held(run))
        return 0;
    if (!run.start())
        return 0;
    Message_out(MESSAGE_INFO, ".");
    return 1;
}

/* Starts the transaction of a value and creates its key when it has none. */
int begin_value(Run &run, const char *attr, const char *shown, short shown_ind, const char *value,
                int32_t *key, int found)
{
    if (!run.start())
        return 0;
    return found || create_key(run, attr, shown, shown_ind, value, key);
}

/* Collects one object of the value; the batch is written at every commit
 * point. */
int batch_object(Run &run, int32_t key, int32_t cvid, std::vector<int32_t> &ids, long *count)
{
    ids.push_back(cvid);
    Message_out(MESSAGE_DEBUG, "\nupdate compver with cvid %d to have acc_key %d\n", cvid, key);
    if ((*count + 1) % COMMIT_EVERY == 0 && !update_objects(run, key, ids))
        return 0;
    return count_object(run, count);
}

/* Writes the rest of the batch and commits the value's last transaction. */
int end_value(Run &run, int32_t key, std::vector<int32_t> &ids)
{
    if (!update_objects(run, key, ids))
        return 0;
    if (!run.commit())
        return 0;
    Message_out(MESSAGE_INFO, ".");
    return 1;
}

/* Update stage of a value without a textval: the object cursor is open. */
int update_stage(Run &run, const char *attr, const char *objects, const char *strval,
                 short strval_ind, const char *value, int32_t key, int found)
{
    if (!begin_value(run, attr, strval, strval_ind, value, &key, found))
        return 0;
    long count = 0;
    std::vector<int32_t> ids;
    for (;;) {
        int32_t cvid = 0;
        short cind = 0;
        OraHv hv[1] = {ora_int(&cvid, &cind)};
        int rc = ora_fetch(objects, hv, 1);
        if (rc == 1403 || (rc == 0 && cind < 0))
            break;
        if (rc != 0) {
            failed("fetch get_cvs_w_attr_c");
            run.cancel();
            return 0;
        }
        if (!batch_object(run, key, cvid, ids, &count))
            return 0;
    }
    return end_value(run, key, ids);
}

/* Whole text behind a textval locator just fetched; "" when it is NULL (with
 * the given report) or cannot be read.  buf is the context buffer to reuse. */
const char *lob_text(Run &run, OraLob *lob, short ind, const char *null_msg, char **buf)
{
    if (ind < 0) {
        Message_out(MESSAGE_ERROR, "%s", null_msg);
        return "";
    }
    char *text = Dbi_handle_clob(lob, *buf, run.ctx);
    if (text == nullptr)
        return "";
    *buf = text;
    return text;
}

/* A value whose key is looked up with `keys` and whose objects are walked
 * with `objects` (both opened with the same host variables): the key is
 * fetched, the object cursor opened, the key cursor closed, the objects
 * updated and their cursor closed. */
int key_then_objects(Run &run, const char *attr, const char *keys, const char *objects,
                     OraHv *hv, int nhv, const char *strval, short strval_ind,
                     const char *value)
{
    std::string what;
    if (!run.open(keys, hv, nhv))
        return failed((what = std::string("open ") + keys).c_str());
    int32_t k = 0;
    int found = 0;
    if (!fetch_key(keys, (what = std::string("fetch ") + keys).c_str(), &k, &found))
        return 0;
    if (!run.open(objects, hv, nhv))
        return failed((what = std::string("open ") + objects).c_str());
    if (!run.close(keys))
        return failed((what = std::string("close ") + keys).c_str());
    if (!update_stage(run, attr, objects, strval, strval_ind, value, k, found))
        return 0;
    if (!run.close(objects))
        return failed((what = std::string("close ") + objects).c_str());
    return 1;
}

/* The objects of a possibly cut value grouped by their raw text (an
 * object's text is its first textval row), gathered on the first walk over
 * them, so that the further textval rows need no walk of their own.  A
 * group is done once a row of its text has given its objects their key: a
 * later row of the same text finds the same key for the same objects. */
struct Groups {
    struct Group {
        std::vector<int32_t> ids;
        bool done = false;
    };
    std::unordered_map<std::string, Group> by_text;
    size_t bytes = 0;
    bool kept = true;   /* false once the texts exceeded the budget */

    void add(const std::string &text, int32_t cvid)
    {
        if (!kept || text.empty())   /* an empty text matches no row */
            return;
        auto it = by_text.find(text);
        bytes += it == by_text.end() ? text.size() + 64 : sizeof(int32_t);
        if (bytes > text_budget) {
            kept = false;
            by_text.clear();
            return;
        }
        by_text[text].ids.push_back(cvid);
    }
};

/* The key of a possibly cut value, found or created, for the objects whose
 * text is row_text: from the groups when the objects have been walked, else
 * by the walk over the objects, which gathers the groups on its first run. */
int key_for_row(Run &run, const char *attr, const char *strval, short strval_ind,
                const std::string &value, const std::string &row_text, Groups &groups,
                int *walked, char **obj_buf)
{
    Groups::Group *group = nullptr;
    if (*walked && groups.kept) {
        auto it = groups.by_text.find(row_text);
        if (it != groups.by_text.end()) {
            if (it->second.done)
                return 1;
            group = &it->second;
        }
    }
    OraHv kh[2] = {ora_cstr(attr), ora_cstr(value.c_str())};
    if (!run.open("get_acc_key_c", kh, 2))
        return failed("open get_acc_key_c");
    int32_t key = 0;
    int found = 0;
    if (!fetch_key("get_acc_key_c", "fetch get_acc_key_c", &key, &found))
        return 0;

    if (*walked && groups.kept) {
        if (!run.close("get_acc_key_c"))
            return failed("close get_acc_key_c");
        if (!begin_value(run, attr, strval, strval_ind, value.c_str(), &key, found))
            return 0;
        long count = 0;
        std::vector<int32_t> ids;
        if (group) {
            group->done = true;
            for (int32_t cvid : group->ids) {
                Message_out(MESSAGE_DEBUG, "text_blob = (%s)\n", row_text.c_str());
                if (!batch_object(run, key, cvid, ids, &count))
                    return 0;
            }
        }
        return end_value(run, key, ids);
    }

    OraHv oh[2] = {ora_cstr(attr), ora_cstr(strval)};
    if (!run.open("get_cvs_w_attr_c", oh, 2))
        return failed("open get_cvs_w_attr_c");
    if (!run.close("get_acc_key_c"))
        return failed("close get_acc_key_c");

    if (!begin_value(run, attr, strval, strval_ind, value.c_str(), &key, found))
        return 0;
    if (!*walked && text_budget == 0)
        groups.kept = false;
    long count = 0;
    for (;;) {
        int32_t cvid = 0;
        short cind = 0;
        OraHv ch[1] = {ora_int(&cvid, &cind)};
        int rc = ora_fetch("get_cvs_w_attr_c", ch, 1);
        if (rc == 1403 || (rc == 0 && cind < 0))
            break;
        if (rc != 0) {
            failed("fetch get_cvs_w_attr_c");
            run.cancel();
            return 0;
        }
        OraHv gh[3] = {ora_cstr(attr), ora_cstr(strval), ora_int(&cvid)};
        if (!run.open("get_textval_w_attr_c", gh, 3)) {
            failed("open get_textval_w_attr_c");
            run.cancel();
            return 0;
        }
        short oind = 0;
        OraHv ob[1] = {ora_clob(run.obj_lob, &oind)};
        rc = ora_fetch("get_textval_w_attr_c", ob, 1);
        if (rc == 1403) {
            run.close("get_textval_w_attr_c");
            break;
        }
        if (rc != 0) {
            failed("fetch get_textval_w_attr_c");
            run.cancel();
            return 0;
        }
        const char *obj_text =
            lob_text(run, run.obj_lob, oind, "fail to retrive textval1\n", obj_buf);
        Message_out(MESSAGE_DEBUG, "strlen of text_blob1=%d text_blob1 = (%s)\n",
                    (int)strlen(obj_text), obj_text);
        if (!run.close("get_textval_w_attr_c")) {
            failed("close get_textval_w_textval_c");
            run.cancel();
            return 0;
        }
        if (!*walked)
            groups.add(obj_text, cvid);
        if (row_text == obj_text) {
            Message_out(MESSAGE_DEBUG, "text_blob = (%s)\n", obj_text);
            Message_out(MESSAGE_DEBUG, "\nupdate compver with cvid %d to have acc_key %d\n",
                        cvid, key);
            if (!update_object(run, key, cvid))
                return 0;
        }
        if (!count_object(run, &count))
            return 0;
    }
    if (!*walked) {
        *walked = 1;
        auto it = groups.by_text.find(row_text);
        if (groups.kept && it != groups.by_text.end())
            it->second.done = true;
    }
    if (!run.commit())
        return 0;
    Message_out(MESSAGE_INFO, ".");
    if (!run.close("get_cvs_w_attr_c"))
        return failed("close get_cvs_w_textval_c");
    return 1;
}

/* A strval of exactly 72 characters: walks its textval rows. */
int possibly_cut(Run &run, const char *attr, const char *strval, short strval_ind)
{
    Message_out(MESSAGE_DEBUG, "\nRetrieving blob since strval of attribute %s has length %d\n",
                attr, DBU_STRVAL_MAX);
    Message_out(MESSAGE_DEBUG, "(%s)\n", strval);
    OraHv vals[2] = {ora_cstr(attr), ora_cstr(strval)};
    if (!run.open("text_vals_c", vals, 2))
        return failed("open text_vals_c");
    run.ctx = Mtx_open(SRC, __LINE__);
    if (run.ctx == MTXID_BAD)
        rebuild_assert_fail("mtxid != MTXID_BAD", __LINE__);

    Groups groups;
    int walked = 0;
    for (;;) {
        Mtx_clear(run.ctx);
        char *row_buf = nullptr, *obj_buf = nullptr;
        short tind = 0;
        OraHv th[1] = {ora_clob(run.row_lob, &tind)};
        int rc = ora_fetch("text_vals_c", th, 1);
        if (rc == 1403)
            break;
        if (rc != 0)
            return failed("fetch text_vals_c");
        std::string row_text = lob_text(run, run.row_lob, tind, "fail to retrive textval\n", &row_buf);
        Message_out(MESSAGE_DEBUG, "length of text_blob=%d text_blob=(%s)\n", (int)row_text.size(),
                    row_text.c_str());

        DVAL dval;
        memset(&dval, 0, sizeof dval);
        if (row_text.empty() || Dutl_asc2dval(run.ctx, row_text.c_str(), &dval) == nullptr) {
            Message_out(MESSAGE_ERROR, "dutl_asc2dval failed\n");
            return 0;
        }
        if (Dval_get_basetype(&dval) == BT_GENERIC)
            Dval_set_generic(&dval, 0);
        if (Dval_get_basetype(&dval) != BT_STRING)
            continue;
        const char *decoded = Dstr_dval2str(&dval);
        if (decoded == nullptr) {
            Message_out(MESSAGE_ERROR, "dstr_getstr failed\n");
            return 0;
        }
        Message_out(MESSAGE_DEBUG, "(%s)\n", decoded);
        std::string value = decoded;
        if (value.size() > DBU_ACC_VALUE_MAX) {
            Message_out(MESSAGE_WARNING, "blob data is longer than %d\n", DBU_ACC_VALUE_MAX);
            value.resize(DBU_ACC_VALUE_MAX);
        }
        if (!key_for_row(run, attr, strval, strval_ind, value, row_text, groups, &walked,
                         &obj_buf))
            return 0;
    }
    Mtx_close(run.ctx);
    run.ctx = MTXID_BAD;
    if (!run.close("text_vals_c"))
        return failed("close text_vals_c");
    return 1;
}

/* Sets acc_key_N to NULL on every object, in committed chunks of 1000 ids. */
int clear_column(Run &run)
{
    int32_t maxid = 0;
    short mind = 0;
    OraHv mh[1] = {ora_int(&maxid, &mind)};
    int rc = ora_exec("select max(id) into :b0  from compver ", mh, 1);
    if (rc < 0)
        return failed("get maximum compver id");
    if (rc == 1403 || mind < 0)
        return 1;
    for (long s = 0; s <= maxid; s += CLEAR_CHUNK) {
        if (!run.start())
            return 0;
        int32_t none = 0, from = (int32_t)s, to = (int32_t)(s + CLEAR_CHUNK);
        short nind = -1;
        OraHv hv[3] = {ora_int(&none, &nind), ora_int(&from), ora_int(&to)};
        rc = ora_execute("clear_acc_key", hv, 3);
        if (rc != 0 && rc != 1403) {
            failed("clear acc_key");
            run.cancel();
            return 0;
        }
        if (!run.commit())
            return 0;
    }
    return 1;
}

} // namespace

namespace {

int rebuild(Run &run, const char *attr, int key)
{
    char text[1000];
    for (const Stmt &s : statements) {
        const char *stmt = s.text;
        if (stmt == nullptr) {
            if (strcmp(s.name, "clear_acc_key") == 0)
                snprintf(text, sizeof text,
                         "update compver set acc_key_%d = :v1 where acc_key_%d is not null and "
                         "id >= :v2 and id < :v3",
                         key, key);
            else
                snprintf(text, sizeof text, "update compver set acc_key_%d = :v1 where id = :v2",
                         key);
            stmt = text;
        }
        std::string label = std::string("prepare ") + s.name;
        if (ora_prepare(s.name, stmt) != 0)
            return failed(label.c_str());
        if (s.cursor && ora_declare(s.cursor, s.name) != 0)
            return failed(label.c_str());
    }
    run.row_lob = ora_lob_allocate();
    run.obj_lob = ora_lob_allocate();
    if (run.row_lob == nullptr || run.obj_lob == nullptr) {
        Message_out(MESSAGE_ERROR, "Cannot allocate more memory!\n");
        return 0;
    }

    Message_out(MESSAGE_INFO, "Creating acceleration keys for attribute %s ", attr);

    if (round.active && !round.have_ids) {
        /* the round's first pass reads the ids; an id held by two objects
         * would have one update write both, so such a compver is rebuilt
         * pass by pass */
        if (!read_ids(run))
            return 0;
        round.ids = run.present;
        round.have_ids = true;
        if (std::adjacent_find(round.ids.begin(), round.ids.end()) != round.ids.end())
            round = Round();
    }
    if (round.active) {
        if (!round_pass_begin(run, key))
            return 0;
        run.present = round.ids;
    } else if (!clear_column(run) || !read_ids(run)) {
        return 0;
    }

    OraHv uh[1] = {ora_cstr(attr)};
    if (!run.open("unique_vals_c", uh, 1))
        return failed("open unique_vals_c");
    for (;;) {
        char strval[DBU_STRVAL_MAX + 1];
        short sind = 0;
        strval[0] = '\0';
        OraHv fh[1] = {ora_str(strval, sizeof strval, &sind)};
        int rc = ora_fetch("unique_vals_c", fh, 1);
        if (rc == 1403)
            break;
        if (rc != 0)
            return failed("fetch unique_vals_c");
        if (sind < 0)
            strval[0] = '\0';
        Message_out(MESSAGE_DEBUG, "\n(%s)", strval);

        if (strval[0] == '\0') {
            OraHv nh[1] = {ora_cstr(attr)};
            if (!key_then_objects(run, attr, "get_n_acc_key_c", "get_cvs_n_attr_c", nh, 1, strval,
                                  sind, nullptr))
                return 0;
        } else if (strlen(strval) != DBU_STRVAL_MAX) {
            OraHv kh[2] = {ora_cstr(attr), ora_cstr(strval)};
            if (!key_then_objects(run, attr, "get_acc_key_c", "get_cvs_w_attr_c", kh, 2, strval,
                                  sind, strval))
                return 0;
        } else if (!possibly_cut(run, attr, strval, sind)) {
            return 0;
        }
    }
    if (!run.close("unique_vals_c"))
        return failed("close unique_vals_c");
    if (!write_held(run))
        return 0;
    Message_out(MESSAGE_INFO, " Done\n");
    return 1;
}

} // namespace

int Dbu_rebuilt_acc_key(const char *attr, int key)
{
    if (Dbu_intransac())
        rebuild_assert_fail("tx_level == 0", __LINE__);
    if (attr == nullptr || key < 0) {
        Message_out(MESSAGE_ERROR, "Illegal acc key number %d.\n", key);
        if (round.active)
            round_fail();
        return 0;
    }
    Run run;
    if (rebuild(run, attr, key))
        return 1;
    /* What the pass committed before its failure is written as it would
     * have been, silently: the failure has been reported. */
    run.cancel();
    StatusAside aside;
    if (round.active) {
        if (run.round_pass >= 0 && run.committed > 0 && !round_take(run))
            round = Round();
        round_fail();
    } else if (run.committed > 0) {
        write_held(run);
    }
    return 0;
}

void Dbu_acc_key_round_begin(void)
{
    round.active = true;
}

int Dbu_acc_key_round_end(void)
{
    if (!round.active)
        return 1;
    if (Dbu_intransac())
        rebuild_assert_fail("tx_level == 0", __LINE__);
    int ok = round_write();
    round = Round();
    return ok;
}

int Dbu_set_custom_acc_attrs(const char *list)
{
    if (list == nullptr)
        list = "";
    if (strlen(list) > 2000) {
        Message_out(MESSAGE_ERROR, "Value too long (%s).\n", list);
        return 0;
    }
    if (!Dbu_remove_all_custom_acc_attrs()) {
        Message_out(MESSAGE_ERROR, "Failed to remove current acc attrs.\n");
        return 0;
    }
    std::string all = list;
    size_t pos = 0;
    while (pos <= all.size() && !all.empty()) {
        size_t comma = all.find(',', pos);
        std::string name = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
        if (name.empty())
            continue;
        if (!Dbu_add_custom_acc_attr(name.c_str())) {
            Message_out(MESSAGE_ERROR, "Failed to add acc attrs: %s.\n", name.c_str());
            return 0;
        }
        if (!Dbu_rebuilt_acc_key(name.c_str(), Dbu_get_acc_key_field(name.c_str()))) {
            Message_out(MESSAGE_ERROR, "Failed to built acc attrs for %s.\n", name.c_str());
            return 0;
        }
    }
    return 1;
}
