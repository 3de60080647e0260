/*
 * inload_batch.cpp - the batch of a table loader: rows read ahead and
 * written as one array execution (the next batch read while the server
 * stores the last), the lines printed meanwhile held until the outcome of
 * the rows they follow is known, and the writing of the waiting rows
 * before any stop of the process (inload_batch.h).
 */
#include "inload_batch.h"

#include <string>
#include <utility>

#include "dbu_dump.h"
#include "inload.h"
#include "message.h"

int inload_batch_rows = INLOAD_BATCH_ROWS;

namespace {

/* The batch started last and not yet ended: only the stops of the process
 * use it (batch_flush_at_exit). */
Batch *registered = nullptr;
Message_func_t channel = nullptr;          /* the process's channel while lines are held */
std::vector<std::pair<int, std::string>> held;
bool writing = false;

void hold_line(const char *text, int type)
{
    held.emplace_back(type, text);
}

/* Passes the first n held lines to the process's channel; with no row of
 * b waiting any more, the channel goes back to the process. */
void release(Batch *b, size_t n)
{
    if (channel == nullptr)
        return;
    if (n > held.size())
        n = held.size();
    bool done = b == nullptr || b->marks.empty();
    Message_func_t out = channel;
    if (done) {
        channel = nullptr;
        Message_register_out(out);
    }
    for (size_t i = 0; i < n; i++)
        out(held[i].second.c_str(), held[i].first);
    held.erase(held.begin(), held.begin() + (long)n);
    if (b != nullptr)
        for (size_t &m : b->marks)
            m = m > n ? m - n : 0;
}

/* The rows of b on their way: their outcome (a failure ends the process),
 * then the lines before the first row still waiting. */
void finish_inflight(Batch *b)
{
    if (b->inflight == 0)
        return;
    b->wait();
    size_t upto = b->rows() > 0 ? b->marks[(size_t)b->inflight] : held.size();
    b->marks.erase(b->marks.begin(), b->marks.begin() + b->inflight);
    b->inflight = 0;
    release(b, upto);
}

} // namespace

void batch_start(Batch *b, int most, size_t record)
{
    int n = inload_batch_rows < most ? inload_batch_rows : most;
    if (record > 0 && (size_t)n > INLOAD_HALF_BYTES / record)
        n = (int)(INLOAD_HALF_BYTES / record);
    b->limit = n < 1 ? 1 : n;
    b->bytes = 0;
    b->marks.clear();
    b->inflight = 0;
    b->half = 0;
    registered = b;
    /* The reader's stop (its message is held by then): the waiting rows
     * are written first; a row that fails ends the process with its own
     * message. */
    dbu_dump_set_stop_hook(batch_flush_at_exit);
}

void batch_end(Batch *b)
{
    batch_flush(b);
    registered = nullptr;
    dbu_dump_set_stop_hook(nullptr);
}

void batch_queue(Batch *b, size_t bytes)
{
    if (b->marks.empty() && channel == nullptr) {
        channel = Message_out_func;
        Message_register_out(hold_line);
    }
    b->marks.push_back(held.size());
    b->bytes += bytes;
}

void batch_flush(Batch *b)
{
    if (writing)
        return;
    writing = true;
    finish_inflight(b);
    if (b->rows() > 0)
        b->write(b->half * b->limit, b->rows(), false);
    writing = false;
    b->marks.clear();
    b->bytes = 0;
    release(b, held.size());
}

void batch_advance(Batch *b)
{
    if (writing)
        return;
    if (!b->wait) {
        batch_flush(b);
        return;
    }
    writing = true;
    if (b->ahead && b->inflight > 0 && b->rows() > 0)
        b->ahead(b->half * b->limit, b->rows());
    finish_inflight(b);
    if (b->rows() > 0) {
        b->write(b->half * b->limit, b->rows(), true);
        b->inflight = b->rows();
        b->half ^= 1;
    }
    b->bytes = 0;
    writing = false;
}

void batch_fail_at(Batch *b, int k)
{
    size_t n = b != nullptr && k >= 0 && k < (int)b->marks.size() ? b->marks[(size_t)k] : held.size();
    if (b != nullptr) {
        b->marks.clear();
        b->inflight = 0;
        b->bytes = 0;
    }
    release(b, n);
    registered = nullptr;
    dbu_dump_set_stop_hook(nullptr);
}

void batch_flush_at_exit(void)
{
    if (registered != nullptr)
        batch_flush(registered);
}
