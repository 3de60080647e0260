/*
 * inload_batch.h - the rows a table loader has read and not yet written
 * (inload_batch.cpp); shared by the table loaders only.
 *
 * A loader reads records ahead into a batch and writes the batch as one
 * array execution.  What the process prints while rows wait (the reader's
 * progress, the loader's counter lines, a refusal) is held and released
 * with the outcome of the rows it follows, so the output is the one of a
 * row-at-a-time load: a row that fails shows its message after exactly the
 * lines that row-at-a-time would have printed before it, and nothing read
 * after it.  Every stop of the process (a refusal, the reader's stop, a
 * failed LOB write) first writes the waiting rows, so a row before the stop
 * that fails gives its own message, as row-at-a-time would.
 */
#ifndef INLOAD_BATCH_H
#define INLOAD_BATCH_H

#include <stddef.h>

#include <functional>
#include <vector>

/* Rows of one batch at most, and bytes of values (texts and binaries). */
#define INLOAD_BATCH_BYTES (8 * 1024 * 1024)

struct Batch {
    int limit = 1;                       /* rows; at least 1 */
    size_t bytes = 0;                    /* values queued so far */
    std::vector<size_t> marks;           /* per queued row: held lines before its write */
    std::function<void(int)> write;      /* writes the first n queued rows; ends the process on failure */

    int rows() const { return (int)marks.size(); }
    bool full() const { return rows() >= limit || bytes >= INLOAD_BATCH_BYTES; }
};

/* Makes b the loader's batch (limit rows, from inload_batch_rows bounded by
 * `most`); null ends it. */
void batch_start(Batch *b, int most);
void batch_end(void);
/* Counts the row just filled in as queued, with `bytes` of values. */
void batch_queue(size_t bytes);
/* Writes the queued rows (when there are any) and releases what was held. */
void batch_flush(void);
/* For a write that failed at queued row k (0-based): releases what was held
 * before row k's write and gives the process its printing channel back;
 * the caller then prints row k's message and ends the process. */
void batch_fail_at(int k);

#endif /* INLOAD_BATCH_H */
