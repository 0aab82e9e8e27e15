// Byte classes and the eight-digits-at-a-time conversion that every
// number reader of both tools is built on.  Everything here has internal
// linkage, so that a translation unit built for a wider instruction set
// cannot lend its copy to the others.
#ifndef COMMON_DIGITS_H
#define COMMON_DIGITS_H

#include <cstdint>
#include <cstring>

static inline bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline bool is_digit(char c)
{
    return static_cast<unsigned>(c - '0') < 10;
}

// The last byte in [begin, end) that is not a digit, or null.  No number
// runs on past it: a blank or other text ends the number before it, and
// so does a sign, which starts the next.
static inline const char* last_non_digit(const char* begin, const char* end)
{
    for (const char* p = end; p != begin; p--)
        if (!is_digit(p[-1]))
            return p - 1;
    return nullptr;
}

#if !defined(__BYTE_ORDER__) || !defined(__ORDER_LITTLE_ENDIAN__) || !defined(__ORDER_BIG_ENDIAN__)
#error "the processor's byte order is unknown: the eight-byte loads need it"
#endif

// The eight bytes at p as a little-endian word: byte 0 is p[0], in the
// low eight bits, whatever the processor's own byte order.
static inline uint64_t load_little_endian(const char* p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#elif __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the processor's byte order is neither little- nor big-endian"
#endif
    return word;
}

static const uint64_t POWERS_OF_TEN[9] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
};

// Reads the run of digits, at most eight, that starts at p: stores its
// length in *digits and returns its value.  Loads eight bytes whatever the
// run's length, so the eight from p on must be readable; only bytes of the
// run decide the result.
static inline uint64_t digit_values(const char* p, int* digits)
{
    uint64_t v = load_little_endian(p) ^ 0x3030303030303030u;  // digits become 0 .. 9
    // Bit 7 of each byte set where that byte is not a digit; the mask
    // keeps each addition within its byte.
    uint64_t not_digit = (((v & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u) | v) & 0x8080808080808080u;
    int n = not_digit == 0 ? 8 : __builtin_ctzll(not_digit) / 8;
    *digits = n;
    if (n == 0)
        return 0;
    // Move the n digits to the top bytes, zeros below them, and fold
    // neighbours together: pairs, then quads, then all eight.
    v <<= 8 * (8 - n);
    v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffu;
    v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffu;
    v = (v * 10000 + (v >> 32)) & 0x00000000ffffffffu;
    return v;
}

#endif
