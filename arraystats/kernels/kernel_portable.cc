// The portable kernel: numbers eight bytes at a time in general-purpose
// registers, and the plain reducing loop.  Runs anywhere; the reference
// that the other kernels are held to.
#include "kernel_units.h"
#include "number_grammar.h"

const char portable_needs[] = "";

bool portable_supported(void)
{
    return true;
}

size_t parse_span_portable(const char* begin, const char* end, int* out, size_t max,
                           read_status* status, const char** stop)
{
    const char* p = begin;
    for (size_t n = 0; n < max; n++) {
        read_status one = parse_one_number(&p, end, &out[n]);
        if (one != READ_NUMBER) {
            *status = one;
            *stop = p;
            return n;
        }
    }
    *status = READ_NUMBER;
    *stop = p;
    return max;
}

size_t count_starts_portable(const char* begin, const char* end)
{
    size_t n = 0;
    bool after_blank = true;
    for (const char* p = begin; p < end; p++) {
        bool blank = is_blank(*p);
        n += after_blank && !blank;
        after_blank = blank;
    }
    return n;
}

PartialResult reduce_block_portable(const int* v, size_t n)
{
    PartialResult r = {v[0], v[0], 0};
    for (size_t i = 0; i < n; i++) {
        if (v[i] < r.min)
            r.min = v[i];
        if (v[i] > r.max)
            r.max = v[i];
        r.sum += v[i];
    }
    return r;
}
