// The grammar of one number, written once for every reader of both tools:
// leading blanks (space, \t, \n, \v, \f, \r), an optional + or -, and
// decimal digits; the number ends at the first byte that cannot continue
// it, which is left for the next read.  This is what `std::cin >> int`
// accepts.
//
// The steps below each take the bytes [p, end) and say where they stopped,
// so that a reader can resume a step in the next piece of input when a
// number runs on past the end of one (arraystats' plain reader in its next
// buffer, joinorder's count reader in whatever it read next);
// parse_one_number is the grammar whole, for a number inside one span of
// memory.  Internal linkage only, so that a translation unit built for a
// wider instruction set keeps its copy to itself.
#ifndef COMMON_NUMBER_GRAMMAR_H
#define COMMON_NUMBER_GRAMMAR_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "digits.h"
#include "read_status.h"

// A magnitude that has passed this value, past every 32-bit magnitude,
// stops growing, so that a run of digits of any length cannot overflow it.
static const uint64_t MAGNITUDE_LIMIT = static_cast<uint64_t>(INT_MAX) + 1;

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

// Step 1: the first byte from p on that is not blank, or end.
static inline const char* skip_blanks(const char* p, const char* end)
{
    while (p != end && is_blank(*p))
        p++;
    return p;
}

// Step 2: an optional sign, which a digit must follow.  Each caller
// applies it in place, for the next byte may lie in the next piece of
// input read.
static inline bool is_sign(char c)
{
    return c == '+' || c == '-';
}

// Step 3: takes the digits from p on, eight at a time, into *magnitude;
// returns the first byte that is not a digit, or end.  The digits of a
// magnitude already past MAGNITUDE_LIMIT are consumed without changing it.
static inline const char* take_digits(const char* p, const char* end, uint64_t* magnitude)
{
    uint64_t m = *magnitude;
    int digits;
    do {
        uint64_t value = span_digit_values(p, end, &digits);
        if (m <= MAGNITUDE_LIMIT)
            m = m * POWERS_OF_TEN[digits] + value;
        p += digits;
    } while (digits == 8);
    *magnitude = m;
    return p;
}

// Step 4: the number that a sign and the digits' magnitude make, stored in
// *value when it is within the 32-bit range.
static inline read_status number_value(bool negative, uint64_t magnitude, int* value)
{
    if (magnitude > MAGNITUDE_LIMIT - !negative)
        return READ_OUT_OF_RANGE;
    *value = negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    return READ_NUMBER;
}

// Whether the bytes after [p, end), which holds no blank, can no longer
// change what reading a number from p gives: they can only while [p, end)
// is a sign and digits that are still in range, which a digit after them
// would extend.  A magnitude out of range only grows with more digits.
static inline bool number_decided(const char* p, const char* end)
{
    const bool negative = p != end && *p == '-';
    if (p != end && is_sign(*p))
        p++;
    uint64_t magnitude = 0;
    p = take_digits(p, end, &magnitude);
    return p != end || magnitude > MAGNITUDE_LIMIT - !negative;
}

// The whole grammar for the number that starts at *pos, blanks first.
// Stores it in *value on READ_NUMBER; on every status moves *pos to where
// the span parser contract says reading stops.
static inline read_status parse_one_number(const char** pos, const char* end, int* value)
{
    const char* p = skip_blanks(*pos, end);
    if (p == end) {
        *pos = end;
        return READ_END;
    }
    bool negative = *p == '-';
    p += is_sign(*p);
    if (p == end || !is_digit(*p)) {
        *pos = p;
        return READ_NOT_A_NUMBER;
    }
    uint64_t magnitude = 0;
    p = take_digits(p, end, &magnitude);
    *pos = p;
    return number_value(negative, magnitude, value);
}

#endif
