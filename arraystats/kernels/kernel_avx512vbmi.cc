// The AVX-512 kernel for processors with byte permutes and compresses
// (VBMI, VBMI2): it converts at once every number that ends in a tile (64
// bytes at an address that is a multiple of 64).  One
// compress of the byte positions by the tile's run starts, and one by its
// run ends, give each number's first and last digit; a permute then
// gathers each number's digits, from the tile and the one before it, into
// a lane of its own, right-justified behind zeros, where multiply-adds
// turn them into its value, eight or sixteen numbers a step.  What it
// cannot take so (a byte that is no part of a number, a run of more than
// 16 digits, a value out of range) it leaves to the stride loop of the
// other vector kernels, which settles it and hands back at the next
// tile.  Starts are counted as in the AVX-512 kernel, and its row of the
// table borrows that kernel's block reducer.  Chosen only where
// avx512vbmi_supported.
#include "kernel_units.h"

// Built only for x86-64 (its line in arraystats/sources.cmake).
#if !defined(__x86_64__)
#error "x86-64 code: ARRAYSTATS_KERNELS lists this kernel for another processor"
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "number_grammar.h"

bool avx512vbmi_supported(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

#define KERNEL_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#include "target_begin.h"

#include "parse/span_strides.h"
#include "kernels/avx512_classify.h"

// What runs of digits do in a tile of 64 bytes, bit i for byte i, which
// takes a bit of the tiles on each side.  A run of digits is taken
// whole, whatever the tiles it spans.
struct tile_runs {
    uint64_t starts;           // a run's first digit
    uint64_t ends;             // a run's last digit
    uint64_t negative_starts;  // starts after a '-'
    // Bytes that stop the fast path: anything but blanks, digits and
    // signs followed by a digit.
    uint64_t odd;
    // Where a run goes on into the tile from the one before: how many of
    // its digits stand before the tile (64 for 64 or more), and whether a
    // '-' stands before them.  0 and false where none does.
    unsigned carried;
    bool carried_minus;
};

static inline tile_runs runs_of(const span_masks& before, const span_masks& m, const span_masks& after)
{
    uint64_t digit_before = (m.digit << 1) | (before.digit >> 63);
    uint64_t digit_after = (m.digit >> 1) | (after.digit << 63);
    tile_runs r;
    r.starts = m.digit & ~digit_before;
    r.ends = m.digit & ~digit_after;
    r.negative_starts = r.starts & ((m.minus << 1) | (before.minus >> 63));
    r.odd = ~(m.digit | m.blank | m.sign) | (m.sign & ~digit_after);
    r.carried = 0;
    if (m.digit & before.digit >> 63 & 1)
        r.carried = ~before.digit == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(~before.digit));
    r.carried_minus = r.carried != 0 && r.carried < 64 && (before.minus >> (63 - r.carried) & 1);
    return r;
}

static inline const char* tile_of(const char* p)
{
    return p - (reinterpret_cast<uintptr_t>(p) & (STRIDE - 1));
}

// The masks of the tile at offset at from base: blanks for bytes before
// begin and from end on.  The bytes before begin need not be readable, so
// a tile that holds begin is classified from a copy; a tile that starts
// at or after end is not read.
static span_masks classify_tile(const char* base, size_t at, const char* begin, const char* end)
{
    const span_masks blanks = {0, ~uint64_t{0}, 0, 0};
    size_t size = static_cast<size_t>(end - base);
    if (at >= size)
        return blanks;
    const char* tile = base + at;
    span_masks m;
    if (tile < begin) {
        alignas(64) char copy[STRIDE];
        size_t before = static_cast<size_t>(begin - tile);
        memset(copy, ' ', before);
        memcpy(copy + before, begin, STRIDE - before);
        m = classify_stride(copy);
    } else {
        __builtin_prefetch(tile + PREFETCH_DISTANCE);
        m = classify_stride(tile);
    }
    if (size - at < STRIDE) {
        uint64_t inside = (uint64_t{1} << (size - at)) - 1;
        m.digit &= inside;
        m.blank |= ~inside;
        m.sign &= inside;
        m.minus &= inside;
    }
    return m;
}

// The constants of the conversion, read from memory where they are used
// rather than held in registers across the loop, which would run out of
// them.
// Byte i: the position of byte i of a tile among the 128 bytes of the
// tile before it and the tile.
alignas(64) static const uint8_t TILE_POSITIONS[64] = {
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// Byte b of lane j (of 8 bytes, or of 4) is number j's digit at b - 7 (or
// b - 3) from its last: lane j takes number j's first and last positions
// once for each of its bytes, and adds the byte's offset.
alignas(64) static const uint8_t NUMBER_OF_BYTE_8[64] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
alignas(64) static const uint8_t NUMBER_OF_BYTE_4[64] = {
    0, 0, 0, 0, 1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,
    5, 5, 6, 6, 6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10,
    11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
alignas(64) static const int8_t OFFSET_IN_8[64] = {
    -7, -6, -5, -4, -3, -2, -1, 0, -7, -6, -5, -4, -3, -2, -1, 0, -7, -6, -5, -4, -3, -2,
    -1, 0,  -7, -6, -5, -4, -3, -2, -1, 0, -7, -6, -5, -4, -3, -2, -1, 0,  -7, -6, -5, -4,
    -3, -2, -1, 0,  -7, -6, -5, -4, -3, -2, -1, 0, -7, -6, -5, -4, -3, -2, -1, 0};
alignas(64) static const int8_t OFFSET_IN_4[64] = {
    -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0, -3, -2,
    -1, 0,  -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0,
    -3, -2, -1, 0,  -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0, -3, -2, -1, 0};

static inline __m512i constant(const void* bytes)
{
    return _mm512_load_si512(bytes);
}

// The digits (byte values 0..9, zeros before them) of each 4-byte lane as
// the lane's 32-bit value: pairs, then fours, by multiply-adds.
static inline __m512i four_digit_values(__m512i digits)
{
    __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010a));  // 10, 1
    return _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));           // 100, 1
}

// The same for 8-byte lanes, the value in the lane's 64 bits.
static inline __m512i eight_digit_values(__m512i digits)
{
    __m512i fours = four_digit_values(digits);
    // The lane's first four digits are worth 10000 times their value.
    return _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
}

// The digits of the numbers whose positions stand in first and last
// (byte j of each for number j), in the lanes picked by number_of_byte,
// right-justified in each lane of offset_in's width, zeros before them;
// skip more digits are left off the end of each.  Positions count from
// the start of the 128 bytes of text whose digit values are before and
// here, 64 each.
static inline __m512i gather_digits(__m512i before, __m512i here, __m512i first, __m512i last,
                                    __m512i number_of_byte, __m512i offset_in, int skip)
{
    __m512i from = _mm512_permutexvar_epi8(number_of_byte, first);
    __m512i at = _mm512_add_epi8(_mm512_permutexvar_epi8(number_of_byte, last), offset_in);
    if (skip)
        at = _mm512_sub_epi8(at, _mm512_set1_epi8(static_cast<char>(skip)));
    // Positions before the number's first digit are left zero.
    __mmask64 inside = _mm512_cmpge_epu8_mask(at, from);
    return _mm512_maskz_permutex2var_epi8(inside, before, at, here);
}

// Converts count numbers at once and stores them at out: number j's
// first and last digits at the positions of byte j of first and last, in
// the 128 bytes whose digit values are before and here (so from 0 to
// 127), and bit j of negative set where it is negative.  Returns false
// where a number is more than 16 digits long or out of range, having
// stored all of the steps of eight or sixteen numbers before its step and
// none of its step: leading zeros may bring a long run back in range, and
// the general code decides both.  At most 32 numbers, as every number
// takes a digit and a byte that ends it.  Inlined by force into the tile
// loop, where the compiler would otherwise call it and pass its vectors
// through memory.
__attribute__((always_inline)) static inline bool convert_numbers(__m512i before, __m512i here, __m512i first,
                                                                 __m512i last, uint64_t negative, size_t count,
                                                                 int* out)
{
    __m512i spans = _mm512_sub_epi8(last, first);  // digits - 1
    uint64_t numbers = (uint64_t{1} << count) - 1;
    uint64_t over_16 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(15)) & numbers;
    if (over_16 != 0)
        return false;
    uint64_t over_8 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(7)) & numbers;
    uint64_t over_4 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(3)) & numbers;

    if (over_4 == 0) {
        // Sixteen numbers a step, each in a 4-byte lane: values below
        // 10000 need no range check.
        for (size_t done = 0; done < count; done += 16) {
            __m512i numbers_of = _mm512_add_epi8(constant(NUMBER_OF_BYTE_4), _mm512_set1_epi8(static_cast<char>(done)));
            __m512i values = four_digit_values(
                gather_digits(before, here, first, last, numbers_of, constant(OFFSET_IN_4), 0));
            __mmask16 minus = static_cast<__mmask16>(negative >> done);
            values = _mm512_mask_sub_epi32(values, minus, _mm512_setzero_si512(), values);
            size_t left = count - done;
            __mmask16 lanes = left >= 16 ? 0xffff : static_cast<__mmask16>((1u << left) - 1);
            _mm512_mask_storeu_epi32(out + done, lanes, values);
        }
        return true;
    }
    // Eight numbers a step, each in an 8-byte lane; numbers longer than
    // eight digits take their digits before the last eight from a second
    // gather.
    for (size_t done = 0; done < count; done += 8) {
        __m512i numbers_of = _mm512_add_epi8(constant(NUMBER_OF_BYTE_8), _mm512_set1_epi8(static_cast<char>(done)));
        __m512i values = eight_digit_values(
            gather_digits(before, here, first, last, numbers_of, constant(OFFSET_IN_8), 0));
        size_t left = count - done;
        __mmask8 lanes = left >= 8 ? 0xff : static_cast<__mmask8>((1u << left) - 1);
        __mmask8 minus = static_cast<__mmask8>(negative >> done);
        if ((over_8 >> done) & lanes) {
            __m512i high = eight_digit_values(
                gather_digits(before, here, first, last, numbers_of, constant(OFFSET_IN_8), 8));
            values = _mm512_add_epi64(values, _mm512_mul_epu32(high, _mm512_set1_epi64(100000000)));
            // number_value's range (number_grammar.h): INT_MAX, or one
            // more for a negative number.
            __m512i limit = _mm512_mask_add_epi64(_mm512_set1_epi64(INT_MAX), minus, _mm512_set1_epi64(INT_MAX),
                                                  _mm512_set1_epi64(1));
            if (_mm512_mask_cmpgt_epu64_mask(lanes, values, limit) != 0)
                return false;
        }
        __m256i values_32 = _mm512_cvtepi64_epi32(values);
        values_32 = _mm256_mask_sub_epi32(values_32, minus, _mm256_setzero_si256(), values_32);
        _mm256_mask_storeu_epi32(out + done, lanes, values_32);
    }
    return true;
}

static inline __m512i digit_values(const char* p)
{
    return _mm512_sub_epi8(_mm512_loadu_si512(p), _mm512_set1_epi8('0'));
}

// The masks of the tile after tile.
static inline span_masks masks_after(const char* tile, const char* begin, const char* end)
{
    if (static_cast<size_t>(end - tile) >= 2 * STRIDE)
        return classify_stride(tile + STRIDE);
    return classify_tile(tile, STRIDE, begin, end);
}

// What the tile loop converts of a tile: the numbers that end in it
// from byte from on, where the stride loop would take over instead, and
// whether it must.
struct tile_numbers {
    const char* tile;
    const char* first_left;  // the first number not stored, sign and all, but see run_before
    bool run_before;         // that number began before the tile before: first_left is not yet found
    bool unusual;            // the stride loop must take over
    uint64_t ends;           // the numbers' last digits
    size_t count;            // how many
    uint64_t negative;       // bit j: number j is negative
    __m512i first, last;     // their first and last positions, as convert_numbers takes them
    __m512i before, here;    // the digit values of the tile before (where read) and of the tile
};

static inline tile_numbers find_numbers(const char* tile, unsigned from, const span_masks& before,
                                         const span_masks& here, const span_masks& after, const char* begin,
                                         __m512i indexes)
{
    tile_runs r = runs_of(before, here, after);
    tile_numbers t;
    t.tile = tile;
    uint64_t later = ~uint64_t{0} << from;
    t.ends = r.ends & later;
    t.count = static_cast<size_t>(__builtin_popcountll(t.ends));
    // A run that goes on into the tile from the one before: only where
    // the tile is taken whole, as a tile loop that starts mid-tile
    // never starts inside a number.
    unsigned carried = from == 0 ? r.carried : 0;
    bool carried_minus = from == 0 && r.carried_minus;
    // A '-' that stands just before the tile belongs to a number that
    // starts at its first byte.
    t.first_left = carried != 0 ? tile - carried - carried_minus
                                : tile + from - (from == 0 && (r.negative_starts & 1));
    t.run_before = carried == 64;
    // The tile before is read where a number comes from it, and only
    // where it lies in the span.
    bool before_readable = tile >= begin + STRIDE;
    t.unusual = (r.odd & later) != 0 || carried > 16 || (carried != 0 && !before_readable);
    // The carried run's start stands first, at bit 0 (a byte that goes
    // on a run is no start), and is moved back by its digits in the tile
    // before.
    uint64_t starts = (r.starts & later) | (carried != 0);
    t.negative = _pext_u64((r.negative_starts & later) | carried_minus, starts);
    t.first = _mm512_maskz_compress_epi8(starts, indexes);
    t.first = _mm512_mask_sub_epi8(t.first, carried != 0, t.first, _mm512_set1_epi8(static_cast<char>(carried)));
    t.last = _mm512_maskz_compress_epi8(t.ends, indexes);
    t.before = carried != 0 && before_readable ? digit_values(tile - STRIDE) : _mm512_setzero_si512();
    t.here = digit_values(tile);
    return t;
}

// Converts tile after tile from w->p on, the numbers whose last digit
// is in each tile all at once.  A tile of this loop starts at an
// aligned address, where the last one ended, so that where the next
// starts never waits for this one's numbers: the first number of a tile
// may have begun in the tile before, whose bytes the converter takes
// too.  Where w->p is not at a tile's start (the stride loop left it
// there), it starts from w->p in its tile.  Numbers that end before w->p
// are stored; w->p is never inside a number that does not.  Returns false
// where the parse is over, with *status and *stop, and true where a tile
// holds something the stride loop must decide (a byte that is not blank,
// digit or sign followed by a digit; a run over 16 digits; a number out
// of range): w->p is then the first number not stored, sign and all, and
// *until the end of its tile.
static bool walk_tiles(span_walk* w, const char** until, read_status* status, const char** stop)
{
    const span_masks blanks = {0, ~uint64_t{0}, 0, 0};
    const char* begin = w->begin;
    const char* end = w->end;
    size_t n = w->n;
    if (w->p >= end) {
        *status = READ_END;
        *stop = end;
        return false;
    }
    const char* tile = tile_of(w->p);
    // The masks of the tile before (blanks where it holds no byte of the
    // span), of the tile, and of the tile after.
    span_masks before = tile > begin ? classify_tile(tile - STRIDE, 0, begin, end) : blanks;
    span_masks here = classify_tile(tile, 0, begin, end);
    span_masks after = masks_after(tile, begin, end);
    __m512i indexes = constant(TILE_POSITIONS);
    tile_numbers now = find_numbers(tile, static_cast<unsigned>(w->p - tile), before, here, after, begin, indexes);
    for (;;) {
        // The next tile's numbers are found before this tile's are
        // converted: each tile's chain of dependent steps is long, and
        // this way the processor runs two tiles' chains side by side.
        const char* next_tile = now.tile + STRIDE;
        bool more = next_tile < end;
        tile_numbers next = now;
        if (more) {
            __builtin_prefetch(next_tile + PREFETCH_DISTANCE);
            before = here;
            here = after;
            after = masks_after(next_tile, begin, end);
            next = find_numbers(next_tile, 0, before, here, after, begin, indexes);
        }
        if (!now.unusual && now.ends != 0) {
            size_t count = now.count;
            uint64_t ends = now.ends;
            if (count > w->max - n) {
                count = w->max - n;
                ends = _pdep_u64((uint64_t{1} << count) - 1, ends);  // the first count
            }
            now.unusual = !convert_numbers(now.before, now.here, now.first, now.last, now.negative, count, w->out + n);
            if (!now.unusual) {
                n += count;
                if (n == w->max) {
                    w->p = now.tile + STRIDE - __builtin_clzll(ends);
                    w->n = n;
                    *status = READ_NUMBER;
                    *stop = w->p;
                    return false;
                }
            }
        }
        if (now.unusual) {
            if (now.run_before) {
                // A run of 64 digits or more: found byte by byte, once,
                // before the stride loop takes it whole.
                const char* first_left = now.tile - STRIDE;
                while (first_left > begin && is_digit(first_left[-1]))
                    first_left--;
                now.first_left = first_left - (first_left > begin && first_left[-1] == '-');
            }
            w->p = now.first_left;
            w->n = n;
            *until = now.tile + STRIDE;
            return true;
        }
        if (!more) {
            w->p = end;
            w->n = n;
            *status = READ_END;
            *stop = end;
            return false;
        }
        now = next;
    }
}

// The most tiles the stride loop takes at a time from the tile loop.
const size_t MOST_STRIDE_TILES = 64;

size_t parse_span_avx512vbmi(const char* begin, const char* end, int* out, size_t max, read_status* status,
                             const char** stop)
{
    span_walk w;
    start_walk(&w, begin, end, out, max);
    // The stride loop takes the tile that holds begin, which may start
    // before it, and whatever the tile loop leaves to it.  Where the tile
    // loop hands over before it has stored a number, again and again (text
    // of long runs of leading zeros, say), each start costing more than
    // the stride loop spends on a tile, the stride loop goes on for twice
    // as many tiles the next time, up to 64; a tile loop that stores
    // numbers starts the count again.
    const char* until = tile_of(begin) + STRIDE;
    size_t tiles = 1;
    while (walk_strides(&w, until, status, stop)) {
        size_t stored = w.n;
        if (!walk_tiles(&w, &until, status, stop))
            break;
        tiles = w.n == stored ? std::min(2 * tiles, MOST_STRIDE_TILES) : 1;
        until += (tiles - 1) * STRIDE;
    }
    return w.n;
}

size_t count_starts_avx512vbmi(const char* begin, const char* end)
{
    return count_stride_starts(begin, end);
}

#include "target_end.h"
