/*
 * Reads a span one number at a time through parse_one_number, and counts starts byte by byte.
 */
#include "span_parser.h"
#include "span_number.h"

size_t parse_span_portable(const char* begin, const char* end, int* out, size_t max,
                           read_status* status, const char** stop)
{
    const char* p = begin;
    // With max 0 nothing is read: the status is READ_NUMBER and stop is begin, even for an empty
    // span.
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
    // The span's first byte counts as following a blank, so "12 3" gives 2 starts.
    bool after_blank = true;
    for (const char* p = begin; p < end; p++) {
        bool blank = is_blank(*p);
        n += after_blank && !blank;
        after_blank = blank;
    }
    return n;
}
