// libFuzzer target: the span parser of every kernel this processor runs,
// and of every emulated kernel (test_support/emulated_kernels.h), against
// `std::istream >> int` on the same bytes.  The first byte chooses the
// number limit (its low four bits; 15 means none) and what fills the
// padding after the span (its high four bits), which must never change
// the result; the rest is the span.  Any disagreement on the values, the
// status or where reading stops aborts, as does a start counter that
// counts the span's stretches of non-blank bytes wrongly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support/emulated_kernels.h"
#include "test_support/span_check.h"

static const char FILLS[16] = {' ', '0', '1', '9', '-', '+', 'x', '\0', '\n', '\t', '\x80', '\xff', '.', '5', '\r', '7'};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    size_t max = (bytes[0] & 15) == 15 ? size : bytes[0] & 15;
    char fill = FILLS[bytes[0] >> 4];
    std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    span_result want = read_with_istream(input, max);
    static const std::vector<kernel> kernels = kernels_under_test();
    for (const kernel& p : kernels) {
        if (!p.supported())
            continue;
        span_result got = parse_bytes(p.parse_span, input, max, fill);
        if (got.values != want.values || got.status != want.status || got.stop != want.stop) {
            fprintf(stderr, "%s span parser and istream disagree: %zu numbers, status %d, stop %lld; "
                    "istream %zu numbers, status %d, stop %lld\n",
                    p.name, got.values.size(), got.status, got.stop, want.values.size(), want.status, want.stop);
            abort();
        }
        size_t starts = count_bytes(p.count_starts, input, fill);
        if (starts != count_stretches(input)) {
            fprintf(stderr, "%s start counter counted %zu, not %zu\n", p.name, starts, count_stretches(input));
            abort();
        }
    }
    return 0;
}
