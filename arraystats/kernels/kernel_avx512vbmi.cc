// The AVX-512 kernel for processors with byte permutes and compresses
// (VBMI, VBMI2): it converts at once every number whose run of digits
// ends just before a byte of a tile (64 bytes at an address that is a
// multiple of 64).  One compress of the byte positions by the tile's run
// starts, and one by the bytes just after its runs, give each number's
// first and last digit; a permute then gathers each number's digits,
// from the tile and the one before it, into a lane of its own,
// right-justified behind zeros, where multiply-adds turn them into its
// value, eight or sixteen numbers a step, and another reads the byte
// before each number for its sign.  What it
// cannot take so (a byte that is no part of a number, a run of more than
// 16 digits, a value out of range) it leaves to the stride loop of the
// other vector kernels, which settles it and hands back at the next
// tile.  Starts are counted as in the AVX-512 kernel, and its row of the
// table borrows that kernel's block reducer.  Chosen only where
// avx512vbmi_supported.
#include "kernel_units.h"

// Built only for x86-64 (its line in arraystats/sources.cmake), but for
// the emulated copy of the test build (KERNEL_EMULATED,
// arraystats/emulated.cmake), whose intrinsics are SIMDe's, included
// first, and which needs no check of the processor.
#if !defined(__x86_64__) && !defined(KERNEL_EMULATED)
#error "x86-64 code: ARRAYSTATS_KERNELS lists this kernel for another processor"
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#ifndef KERNEL_EMULATED
#include <immintrin.h>
#endif

#include "number_grammar.h"

#define KERNEL_TARGET "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
const char avx512vbmi_needs[] = KERNEL_TARGET;

#ifndef KERNEL_EMULATED
bool avx512vbmi_supported(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

#include "target_begin.h"

#include "parse/span_strides.h"
#include "kernels/avx512_classify.h"

static inline const char* tile_of(const char* p)
{
    return p - (reinterpret_cast<uintptr_t>(p) & (STRIDE - 1));
}

// What the tile loop needs of a tile's bytes, bit i for byte i.
struct tile_masks {
    uint64_t digit;
    uint64_t sign;   // '+' or '-'
    uint64_t valid;  // digits, blanks and signs
};

// The tile's masks, the unions made among the mask registers so that
// only three masks move to general registers.
static inline tile_masks classify_tile(__m512i bytes, const byte_classes& c, __m512i* digits)
{
    byte_masks m = classify_bytes(bytes, c, digits);
    __mmask64 sign = _kor_mask64(m.minus, m.plus);
    return {m.digit, sign, _kor_mask64(_kor_mask64(m.digit, sign), m.blank)};
}

// The masks and digit values of a tile that is not wholly inside the
// span: its bytes before begin and from end on count as blanks.  The
// bytes before begin need not be readable, so it is classified from a
// copy.
static tile_masks edge_tile(const char* tile, const char* begin, const char* end, const byte_classes& c,
                            __m512i* values)
{
    alignas(64) char copy[STRIDE];
    size_t from = tile < begin ? static_cast<size_t>(begin - tile) : 0;
    size_t to = end > tile ? std::min(STRIDE, static_cast<size_t>(end - tile)) : 0;
    memset(copy, ' ', STRIDE);
    if (to > from)
        memcpy(copy + from, tile + from, to - from);
    return classify_tile(_mm512_load_si512(copy), c, values);
}

// The constants of the conversion, read from memory where they are used
// rather than held in registers across the loop, which would run out of
// them; but for the two tables of positions, which the tile loop uses on
// every tile and loads once.
// Byte i: the position of byte i of a tile among the 128 bytes of the
// tile before it and the tile, and that of the byte before it.
alignas(64) static const uint8_t TILE_POSITIONS[64] = {
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};
alignas(64) static const uint8_t POSITIONS_BEFORE[64] = {
    63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,
    79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126};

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

// Hides v's value from the compiler, which then keeps it in a register
// rather than making it again where it is used.  (Not in the emulated
// copy, where a vector is no register's.)
static inline void kept(__m512i* v)
{
#ifndef KERNEL_EMULATED
    __asm__("" : "+v"(*v));
#else
    (void)v;
#endif
}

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

// Converts numbers done to done + 7 of convert_numbers's count (fewer
// where fewer are left), each in an 8-byte lane: the last eight digits
// of each from one gather, those before them from a second.  Returns
// false, having stored nothing, where one of them is more than 16 digits
// long (a bit of over_16) or out of range.
__attribute__((always_inline)) static inline bool convert_eight(__m512i before, __m512i here, __m512i first,
                                                              __m512i last, uint64_t negative, uint64_t over_16,
                                                              size_t done, size_t count, int* out)
{
    __m512i numbers_of = _mm512_add_epi8(constant(NUMBER_OF_BYTE_8), _mm512_set1_epi8(static_cast<char>(done)));
    __m512i low = eight_digit_values(gather_digits(before, here, first, last, numbers_of, constant(OFFSET_IN_8), 0));
    __m512i high = eight_digit_values(gather_digits(before, here, first, last, numbers_of, constant(OFFSET_IN_8), 8));
    __m512i values = _mm512_add_epi64(low, _mm512_mul_epu32(high, _mm512_set1_epi64(100000000)));
    size_t left = count - done;
    __mmask8 lanes = left >= 8 ? 0xff : static_cast<__mmask8>((1u << left) - 1);
    __mmask8 minus = static_cast<__mmask8>(negative >> done);
    // number_value's range (number_grammar.h): INT_MAX, or one more for a
    // negative number, whose magnitude less one is then in the range of
    // INT_MAX, and whose value is that with every bit flipped.
    values = _mm512_mask_sub_epi64(values, minus, values, _mm512_set1_epi64(1));
    unsigned bad = _mm512_mask_cmpgt_epu64_mask(lanes, values, _mm512_set1_epi64(INT_MAX)) |
                   (static_cast<unsigned>(over_16 >> done) & lanes);
    if (bad != 0)
        return false;
    __m256i values_32 = _mm512_cvtepi64_epi32(values);
    values_32 = _mm256_mask_xor_epi32(values_32, minus, values_32, _mm256_set1_epi32(-1));
    _mm256_mask_storeu_epi32(out + done, lanes, values_32);
    return true;
}

// Converts count numbers at once and stores them at out: number j's
// first and last digits at the positions of byte j of first and last, in
// the 128 bytes whose digit values are before and here (so from 0 to
// 127); a number is negative where a '-' stands just before its first
// digit.  Returns false where a number is more than 16 digits long or out
// of range, having stored all of the steps of eight or sixteen numbers
// before its step and none of its step: leading zeros may bring a long
// run back in range, and the general code decides both.  At most 32
// numbers, as every number takes a digit and a byte that ends it.
// Inlined by force into the tile loop, where the compiler would otherwise
// call it and pass its vectors through memory.
__attribute__((always_inline)) static inline bool convert_numbers(__m512i before, __m512i here, __m512i first,
                                                                 __m512i last, size_t count, int* out)
{
    // The digit value of a '-' is '-' - '0'.
    __m512i sign_positions = _mm512_sub_epi8(first, _mm512_set1_epi8(1));
    uint64_t negative = _mm512_cmpeq_epi8_mask(_mm512_permutex2var_epi8(before, sign_positions, here),
                                               _mm512_set1_epi8('-' - '0'));
    __m512i spans = _mm512_sub_epi8(last, first);  // digits - 1
    uint64_t numbers = (uint64_t{1} << count) - 1;
    uint64_t over_16 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(15)) & numbers;
    // Up to eight numbers take one step of 8-byte lanes, whatever their
    // lengths; more take steps of 4-byte lanes where none is over 4 digits.
    if (count > 8 && (_mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(3)) & numbers) == 0) {
        // (Then no number is over 16 digits either.)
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
    // Eight numbers a step, each in an 8-byte lane; most tiles take one.
    if (!convert_eight(before, here, first, last, negative, over_16, 0, count, out))
        return false;
    for (size_t done = 8; done < count; done += 8)
        if (!convert_eight(before, here, first, last, negative, over_16, done, count, out))
            return false;
    return true;
}

// The numbers of a tile that the tile loop has found and not yet stored.
struct tile_numbers {
    const char* tile;
    uint64_t ends;       // the bytes just after their runs; 0 for none
    __m512i first, last; // their first and last positions, as convert_numbers takes them
    __m512i before, here;  // the digit values of the tile before and of the tile
};

enum store_outcome { STORED, STORED_MAX, NOT_STORED };

// Stores the numbers of t at out + *n, no more than max in all, and
// moves *n on and *resume to just after the last.  NOT_STORED where the
// converter cannot take them: then nothing is counted, though the steps
// of eight or sixteen before the one it could not take may have been
// written at out + *n on.  Those are the tile's first numbers, plain and
// in range, which the stride loop, going on from *resume, stores there
// again and counts, so that the span parser still writes nothing past
// the numbers it returns (span_parser.h).  STORED_MAX where max is
// reached.
__attribute__((always_inline)) static inline store_outcome store_numbers(const tile_numbers& t, int* out, size_t max,
                                                                  size_t* n, const char** resume)
{
    uint64_t ends = t.ends;
    size_t count = static_cast<size_t>(__builtin_popcountll(ends));
    if (count > max - *n) {
        count = max - *n;
        ends = _pdep_u64((uint64_t{1} << count) - 1, ends);  // the first count
    }
    if (!convert_numbers(t.before, t.here, t.first, t.last, count, out + *n))
        return NOT_STORED;
    *n += count;
    *resume = t.tile + 63 - __builtin_clzll(ends);
    return *n == max ? STORED_MAX : STORED;
}

// Converts tile after tile from w->p on: in each tile, the numbers whose
// run of digits ends just before one of its bytes (a run that reaches
// the tile's last byte is taken with the next tile).  A tile of this
// loop starts at an aligned address, where the last one ended, and
// where the next starts never waits for this one's numbers: the first
// number of a tile may have begun in the tile before, whose digits the
// converter takes too.  Each tile's numbers are found before those of
// the tile before are converted, so that the processor works on two
// tiles' long chains of dependent steps side by side.  Where w->p is
// not at a tile's start (the stride loop left it there), it starts from
// w->p in its tile; as w->p is never inside a number, and the byte
// before it is no sign and no digit of a number not stored, the loop
// takes nothing from before w->p.  Returns false where the parse is
// over, with *status and *stop, and true where a tile holds something
// the stride loop must decide (a byte that is not blank, digit or sign
// followed by a digit; a run over 16 digits; a number out of range):
// w->p is then just after the last number stored, and *until the end of
// the tile.
// In the emulated copy each vector is an array in memory, and this loop's
// frame is about 12 KiB: kept out of line there, so that a parse that
// never reaches the loop (a span of a few bytes) does not take that stack.
#ifdef KERNEL_EMULATED
__attribute__((noinline))
#endif
static bool walk_tiles(span_walk* w, const char** until, read_status* status, const char** stop)
{
    const char* begin = w->begin;
    const char* end = w->end;
    int* out = w->out;
    size_t max = w->max;
    size_t n = w->n;
    if (w->p >= end) {
        *status = READ_END;
        *stop = end;
        return false;
    }
    const char* tile = tile_of(w->p);
    // The last tile holds the byte at end, blank or past the span, just
    // after a number that ends at end.
    const char* last_tile = tile_of(end);
    unsigned from = static_cast<unsigned>(w->p - tile);
    const char* resume = w->p;  // just after the last number stored
    // Bytes before from are the stride loop's: starts from from on,
    // and the bytes just after runs from from + 1 on.
    uint64_t later = ~uint64_t{0} << from;
    uint64_t later_ends = later << 1;
    // The masks and digit values of the tile before: nothing before
    // w->p counts.
    uint64_t digit_before = 0, sign_before = 0;
    __m512i before = _mm512_setzero_si512();
    // The constants stay in registers: the compiler would otherwise
    // make each again on every tile.
    byte_classes classes = make_byte_classes();
    kept(&classes.zero);
    kept(&classes.ten);
    kept(&classes.tab);
    kept(&classes.five);
    kept(&classes.space);
    kept(&classes.minus);
    kept(&classes.plus);
    const __m512i tile_positions = constant(TILE_POSITIONS);
    const __m512i positions_before = constant(POSITIONS_BEFORE);
    tile_numbers pending;  // the tile before's, where pending.ends != 0
    pending.ends = 0;
    store_outcome outcome = STORED;
    for (;;) {
        tile_masks m;
        tile_numbers found;
        found.tile = tile;
        found.before = before;
        if (tile >= begin && static_cast<size_t>(end - tile) >= STRIDE) {
            __builtin_prefetch(tile + PREFETCH_DISTANCE);
            m = classify_tile(_mm512_loadu_si512(tile), classes, &found.here);
        } else {
            m = edge_tile(tile, begin, end, classes, &found.here);
        }
        // Bit i of a mask shifted by one: byte i - 1, byte -1 being the
        // last of the tile before.
        uint64_t digit_shifted = (m.digit << 1) | (digit_before >> 63);
        uint64_t starts = m.digit & ~digit_shifted & later;
        found.ends = ~m.digit & digit_shifted & later_ends;  // the bytes just after runs
        // Anything but blanks, digits and signs followed by a digit.  A
        // sign in the last byte is judged with the next tile.
        uint64_t odd = (~m.valid | (m.sign & ~(m.digit >> 1) & (~uint64_t{0} >> 1)) |
                        ((sign_before >> 63) & ~m.digit & 1)) &
                       later;
        if (found.ends != 0) {
            // A run that goes on into the tile from the one before starts
            // there, carried digits before the tile (none where the tile
            // before does not end in a digit; 63 stands for 64, just as
            // much too long).  Without branches, as random text carries a
            // run into about half of its tiles.
            unsigned carried = static_cast<unsigned>(__builtin_clzll(~digit_before | 1));
            uint64_t has_carried = carried != 0;
            // The carried run's start stands first, at bit 0 (a byte that
            // goes on a run is no start), moved back by its digits before
            // the tile.
            uint64_t all_starts = starts | has_carried;
            found.first = _mm512_maskz_compress_epi8(all_starts, tile_positions);
            found.first = _mm512_mask_sub_epi8(found.first, has_carried, found.first,
                                               _mm512_set1_epi8(static_cast<char>(carried)));
            found.last = _mm512_maskz_compress_epi8(found.ends, positions_before);
        }
        if (pending.ends != 0) {
            outcome = store_numbers(pending, out, max, &n, &resume);
            if (outcome != STORED)
                break;
        }
        if (odd != 0) {
            pending = found;
            outcome = NOT_STORED;
            break;
        }
        if (tile == last_tile) {
            if (found.ends != 0)
                outcome = store_numbers(found, out, max, &n, &resume);
            pending = found;
            break;
        }
        pending = found;
        digit_before = m.digit;
        sign_before = m.sign;
        before = found.here;
        later = later_ends = ~uint64_t{0};
        tile += STRIDE;
    }
    w->n = n;
    if (outcome == NOT_STORED) {
        // The stride loop takes the tile whose numbers were not stored.
        w->p = resume;
        *until = pending.tile + STRIDE;
        return true;
    }
    if (outcome == STORED_MAX) {
        w->p = resume;
        *status = READ_NUMBER;
        *stop = resume;
        return false;
    }
    w->p = end;
    *status = READ_END;
    *stop = end;
    return false;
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
        size_t stored_before = w.n;
        if (!walk_tiles(&w, &until, status, stop))
            break;
        tiles = w.n == stored_before ? std::min(2 * tiles, MOST_STRIDE_TILES) : 1;
        until += (tiles - 1) * STRIDE;
    }
    return w.n;
}

size_t count_starts_avx512vbmi(const char* begin, const char* end)
{
    return count_stride_starts(begin, end);
}

#include "target_end.h"
