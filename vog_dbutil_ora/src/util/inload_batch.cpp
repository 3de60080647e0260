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

Batch *current = nullptr;
Message_func_t channel = nullptr;          /* the process's channel while lines are held */
std::vector<std::pair<int, std::string>> held;
bool writing = false;

void hold_line(const char *text, int type)
{
    held.emplace_back(type, text);
}

/* Passes the first n held lines to the process's channel; with no row
 * waiting any more, the channel goes back to the process. */
void release(size_t n)
{
    if (channel == nullptr)
        return;
    if (n > held.size())
        n = held.size();
    bool done = current == nullptr || current->marks.empty();
    Message_func_t out = channel;
    if (done) {
        channel = nullptr;
        Message_register_out(out);
    }
    for (size_t i = 0; i < n; i++)
        out(held[i].second.c_str(), held[i].first);
    held.erase(held.begin(), held.begin() + (long)n);
    if (current != nullptr)
        for (size_t &m : current->marks)
            m = m > n ? m - n : 0;
}

/* The batch on its way: its outcome (a failure ends the process), then
 * the lines before the first row still waiting. */
void finish_inflight(void)
{
    if (current == nullptr || current->inflight == 0)
        return;
    current->wait();
    size_t upto = current->rows() > 0 ? current->marks[(size_t)current->inflight] : held.size();
    current->marks.erase(current->marks.begin(), current->marks.begin() + current->inflight);
    current->inflight = 0;
    release(upto);
}

/* The reader's stop (its message is held by then): the waiting rows are
 * written first; a row that fails ends the process with its own message. */
void before_stop(void)
{
    batch_flush();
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
    current = b;
    dbu_dump_set_stop_hook(before_stop);
}

void batch_end(void)
{
    batch_flush();
    current = nullptr;
    dbu_dump_set_stop_hook(nullptr);
}

void batch_queue(size_t bytes)
{
    if (current == nullptr)
        return;
    if (current->marks.empty() && channel == nullptr) {
        channel = Message_out_func;
        Message_register_out(hold_line);
    }
    current->marks.push_back(held.size());
    current->bytes += bytes;
}

void batch_flush(void)
{
    if (current == nullptr || writing)
        return;
    writing = true;
    finish_inflight();
    if (current->rows() > 0)
        current->write(current->half * current->limit, current->rows(), false);
    writing = false;
    current->marks.clear();
    current->bytes = 0;
    release(held.size());
}

void batch_advance(void)
{
    if (current == nullptr || writing)
        return;
    if (!current->wait) {
        batch_flush();
        return;
    }
    writing = true;
    if (current->ahead && current->inflight > 0 && current->rows() > 0)
        current->ahead(current->half * current->limit, current->rows());
    finish_inflight();
    if (current->rows() > 0) {
        current->write(current->half * current->limit, current->rows(), true);
        current->inflight = current->rows();
        current->half ^= 1;
    }
    current->bytes = 0;
    writing = false;
}

void batch_fail_at(int k)
{
    size_t n = current != nullptr && k >= 0 && k < (int)current->marks.size() ? current->marks[(size_t)k]
                                                                               : held.size();
    if (current != nullptr) {
        current->marks.clear();
        current->inflight = 0;
        current->bytes = 0;
    }
    release(n);
    current = nullptr;
    dbu_dump_set_stop_hook(nullptr);
}
