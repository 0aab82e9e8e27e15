// One number of a span, parsed eight bytes at a time: the portable
// parser's whole loop, and what the vector parsers fall back to for
// everything outside their fast path (long runs of digits, numbers out of
// range, bytes that are not a number).  Internal linkage only, so that a
// translation unit built for a wider instruction set keeps its copy to
// itself.
#ifndef ARRAYSTATS_SPAN_NUMBER_H
#define ARRAYSTATS_SPAN_NUMBER_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "digits.h"
#include "read_status.h"

// digit_values for a run that may reach end: bytes from end on count as
// not digits, whatever the padding holds.
static inline uint64_t span_digit_values(const char* p, const char* end, int* digits)
{
    if (end - p >= 8)
        return digit_values(p, digits);
    // Copied a byte at a time: fewer than eight bytes, and no library
    // call in the parsers' loops, where a call (memcpy, or the checked
    // __memcpy_chk of a fortified build) makes the compiler reload the
    // vector constants on every number.
    char tail[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    for (ptrdiff_t i = 0; i < end - p; i++)
        tail[i] = p[i];
    return digit_values(tail, digits);
}

// Parses the number that starts at *pos, blanks first, as read_number
// does.  Stores it in *value on READ_NUMBER; on every status moves *pos to
// where the span parser contract says reading stops.
static inline read_status parse_one_number(const char** pos, const char* end, int* value)
{
    const char* p = *pos;
    while (p != end && is_blank(*p))
        p++;
    if (p == end) {
        *pos = end;
        return READ_END;
    }
    bool negative = *p == '-';
    p += (*p == '-') | (*p == '+');
    if (p == end || !is_digit(*p)) {
        *pos = p;
        return READ_NOT_A_NUMBER;
    }

    // The magnitude stops growing once it is past every 32-bit value, so
    // a run of any length cannot overflow it; its digits are still
    // consumed.
    const uint64_t limit = static_cast<uint64_t>(INT_MAX) + 1;
    uint64_t magnitude = 0;
    int digits;
    do {
        uint64_t chunk = span_digit_values(p, end, &digits);
        if (magnitude <= limit)
            magnitude = magnitude * POWERS_OF_TEN[digits] + chunk;
        p += digits;
    } while (digits == 8);
    *pos = p;

    if (magnitude > limit - !negative)
        return READ_OUT_OF_RANGE;
    *value = negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    return READ_NUMBER;
}

#endif
