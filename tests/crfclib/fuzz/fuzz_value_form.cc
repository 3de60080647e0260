/*
 * libFuzzer harness of the value-form readers.  Each input is read as a raw
 * form of exactly its bytes (no terminator: a read past them is a finding)
 * and as a text form; whatever reads is written back, and the written form
 * must read back to the same form.  Built and run by the test command step
 * scripts/test.d/40-fuzz-value-form.
 */
#include "dutl.h"
#include "estack.h"
#include "gnrc.h"
#include "mtx.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static std::string form_of(int m, const DVAL *v)
{
    Dstr *d = Dval_get_basetype(v) == BT_GENERIC ? Gnrc_dval2asc(m, nullptr, v) : Dutl_dval2asc(m, nullptr, v);
    if (d == nullptr)
        abort();
    return std::string(Dstr_getstr(d), (size_t)Dstr_length(d));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int m = MTX_OPEN();
    estk_ring_clear();
    if (size > 0) {
        std::vector<char> exact(data, data + size);
        DVAL v;
        const char *end = Dutl_nonasc2dval_n(m, exact.data(), exact.size(), &v);
        if (end != nullptr && (end <= exact.data() || end > exact.data() + exact.size()))
            abort();
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    DVAL v;
    const char *end = Dutl_asc2dval(m, text.c_str(), &v);
    if (end != nullptr) {
        if (end <= text.c_str() || end > text.c_str() + strlen(text.c_str()))
            abort();
        std::string w = form_of(m, &v);
        DVAL again;
        if (Dutl_asc2dval(m, w.c_str(), &again) == nullptr || form_of(m, &again) != w) {
            fprintf(stderr, "form not stable: %s\n", w.c_str());
            abort();
        }
        Dutl_free(&v);
    }
    Mtx_clear(m);
    /* Interned templates are kept for the life of a process; each input
     * stands for a new one. */
    dutl_staticdvals_reset();
    return 0;
}
