/*
 * inload_batch.h - the rows a table loader has read and not yet written
 * (inload_batch.cpp); shared by the table loaders only.
 *
 * A loader reads records ahead into a batch and writes the batch as one
 * array execution; while the server stores one batch, the loader reads the
 * next (the row buffer has two halves: the batch on its way and the one
 * being read).  What the process prints while rows wait (the reader's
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

/* Bytes of values (texts and binaries) a batch holds at most. */
#define INLOAD_BATCH_BYTES (8 * 1024 * 1024)
/* Bytes of row records one half of a loader's row buffer takes at most:
 * a table of wide records gets fewer rows a batch, so that the memory of a
 * load stays about the same whatever the table. */
#define INLOAD_HALF_BYTES (4 * 1024 * 1024)

struct Batch {
    int limit = 1;                       /* rows of one half; at least 1 */
    size_t bytes = 0;                    /* values queued so far */
    std::vector<size_t> marks;           /* per waiting row: held lines before its write */
    int inflight = 0;                    /* rows started and not yet waited for */
    int half = 0;                        /* the half the queued rows fill */
    /* Writes rows [first, first + n) of the row buffer (start: only starts
     * the write, `wait` gives its outcome); ends the process on failure. */
    std::function<void(int first, int n, bool start)> write;
    std::function<void(void)> wait;
    /* Optional: what rows [first, first + n) need before their write that
     * need not wait for the rows on their way (the attrib ids); called
     * before the wait, and `write` then finds it done. */
    std::function<void(int first, int n)> ahead;

    int rows() const { return (int)marks.size() - inflight; }          /* queued */
    size_t slot() const { return (size_t)(half * limit + rows()); }    /* the next row's place */
    bool full() const { return rows() >= limit || bytes >= INLOAD_BATCH_BYTES; }
};

/* Starts b as the loader's batch (limit rows per half, from
 * inload_batch_rows bounded by `most` and by INLOAD_HALF_BYTES of records of
 * `record` bytes); the loader's row buffers hold 2 * limit rows.  b is
 * registered for the flush at a stop of the process until it ends. */
void batch_start(Batch *b, int most, size_t record);
/* Writes what waits and ends the batch. */
void batch_end(Batch *b);
/* Counts the row just filled in as queued, with `bytes` of values. */
void batch_queue(Batch *b, size_t bytes);
/* Writes every waiting row and releases what was held. */
void batch_flush(Batch *b);
/* A full batch: waits for the batch on its way, then starts this one and
 * goes on in the other half (a loader without `wait` writes it at once). */
void batch_advance(Batch *b);
/* For a write that failed at waiting row k (0-based, the rows on their way
 * first): releases what was held before row k's write and gives the
 * process its printing channel back; the caller then prints row k's
 * message and ends the process. */
void batch_fail_at(Batch *b, int k);
/* batch_flush of the registered batch, if one is started: for the stops of
 * the process (a refusal, the reader's stop, no memory), which happen
 * where no batch is at hand. */
void batch_flush_at_exit(void);

#endif /* INLOAD_BATCH_H */
