/*
 * inload_batch.cpp - the batch of a table loader: rows read ahead and
 * written as one array execution, the lines printed meanwhile held until
 * the outcome of the rows they follow is known, and the writing of the
 * waiting rows before any stop of the process (inload_batch.h).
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

/* Passes the first n held lines to the process's channel and gives the
 * channel back. */
void release(size_t n)
{
    if (channel == nullptr)
        return;
    Message_func_t out = channel;
    channel = nullptr;
    Message_register_out(out);
    for (size_t i = 0; i < n && i < held.size(); i++)
        out(held[i].second.c_str(), held[i].first);
    held.clear();
}

/* The reader's stop (its message is held by then): the waiting rows are
 * written first; a row that fails ends the process with its own message. */
void before_stop(void)
{
    batch_flush();
}

} // namespace

void batch_start(Batch *b, int most)
{
    int n = inload_batch_rows < most ? inload_batch_rows : most;
    b->limit = n < 1 ? 1 : n;
    b->bytes = 0;
    b->marks.clear();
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
    if (!current->marks.empty()) {
        writing = true;
        current->write(current->rows());
        writing = false;
    }
    current->marks.clear();
    current->bytes = 0;
    release(held.size());
}

void batch_fail_at(int k)
{
    size_t n = current != nullptr && k >= 0 && k < current->rows() ? current->marks[(size_t)k] : held.size();
    release(n);
    if (current != nullptr) {
        current->marks.clear();
        current->bytes = 0;
    }
    current = nullptr;
    dbu_dump_set_stop_hook(nullptr);
}
