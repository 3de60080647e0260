/*
 * fuzz_dump.cpp - libFuzzer harness of the repository dump reader.
 *
 * Each input is given to the reader as the process's standard input and
 * read as a whole dump (dump_walk.h).  An illegal-data stop is the expected
 * end of most inputs: the stop hook turns it into an exception so that the
 * run goes on with the next input.  Anything the sanitizers catch (a read
 * or write past a buffer, undefined behaviour), a hang or a leak is a
 * finding.
 */
#include "dump_walk.h"

#include "dbu_dump.h"
#include "message.h"

#include <stdint.h>
#include <stdio.h>
#include <vector>

/* The harness's message channel: every message is dropped. */
void Message_out(int, const char *, ...) {}

namespace {

struct DumpStop {};

void throw_stop(void)
{
    throw DumpStop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool hooked = false;
    if (!hooked) {
        dbu_dump_set_stop_hook(throw_stop);
        hooked = true;
    }

    std::vector<char> copy(data, data + size);
    FILE *in = size > 0 ? fmemopen(copy.data(), size, "r") : fopen("/dev/null", "r");
    if (in == nullptr)
        return 0;
    FILE *saved = stdin;
    stdin = in;
    try {
        dumpwalk::walk(-1);
    } catch (const DumpStop &) {
    }
    stdin = saved;
    fclose(in);
    free(dumpwalk::text_buf);
    dumpwalk::text_buf = nullptr;
    dumpwalk::text_capacity = 0;
    return 0;
}
