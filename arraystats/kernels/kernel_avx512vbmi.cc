// The AVX-512 kernel for processors with byte permutes and compresses
// (VBMI, VBMI2): it converts every number of a 64-byte stride at once.
// One compress of the byte indexes 0..63 by the stride's run starts, and
// one by its run ends, give each number's first and last digit; a permute
// then gathers each number's digits into a lane of its own, right-justified
// behind zeros, where multiply-adds turn them into its value, eight or
// sixteen numbers a step.  Starts are counted as in the AVX-512 kernel, and
// its row of the table borrows that kernel's block reducer.  Chosen only
// where avx512vbmi_supported.
#include "kernel_units.h"

// Built only for x86-64 (its line in arraystats/sources.cmake).
#if !defined(__x86_64__)
#error "x86-64 code: ARRAYSTATS_KERNELS lists this kernel for another processor"
#endif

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

// The constants of the conversion, read from memory where they are used
// rather than held in registers across the loop, which would run out of
// them.
alignas(64) static const uint8_t BYTE_INDEXES[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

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
// (byte j of each for number j) that the lanes picked by number_of_byte
// take, right-justified in each lane of offset_in's width, zeros before
// them.  skip more digits are left off the end of each.
static inline __m512i gather_digits(__m512i digits, __m512i first, __m512i last, __m512i number_of_byte,
                                    __m512i offset_in, int skip)
{
    __m512i from = _mm512_permutexvar_epi8(number_of_byte, first);
    __m512i at = _mm512_add_epi8(_mm512_permutexvar_epi8(number_of_byte, last), offset_in);
    if (skip)
        at = _mm512_sub_epi8(at, _mm512_set1_epi8(static_cast<char>(skip)));
    // Positions before the number's first digit (negative ones among them)
    // are left zero.
    __mmask64 inside = _mm512_cmpge_epi8_mask(at, from);
    return _mm512_maskz_permutexvar_epi8(inside, at, digits);
}

static bool convert_runs(const char* p, uint64_t starts, uint64_t ends, uint64_t negative_starts, size_t count,
                         int* out)
{
    // Every number takes a digit and a byte that ends it, so at most 32
    // end in a stride.
    __m512i indexes = constant(BYTE_INDEXES);
    __m512i first = _mm512_maskz_compress_epi8(starts, indexes);
    __m512i last = _mm512_maskz_compress_epi8(ends, indexes);
    __m512i spans = _mm512_sub_epi8(last, first);  // digits - 1
    uint64_t numbers = (uint64_t{1} << count) - 1;
    uint64_t over_16 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(15)) & numbers;
    if (over_16 != 0)
        return false;  // a long run: leading zeros may bring it in range
    uint64_t over_8 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(7)) & numbers;
    uint64_t over_4 = _mm512_cmpgt_epu8_mask(spans, _mm512_set1_epi8(3)) & numbers;
    // Bit j: number j is negative.
    uint64_t negative = _pext_u64(negative_starts, starts);
    __m512i digits = _mm512_sub_epi8(_mm512_loadu_si512(p), _mm512_set1_epi8('0'));

    if (over_4 == 0) {
        // Sixteen numbers a step, each in a 4-byte lane: values below
        // 10000 need no range check.
        for (size_t done = 0; done < count; done += 16) {
            __m512i numbers_of = _mm512_add_epi8(constant(NUMBER_OF_BYTE_4), _mm512_set1_epi8(static_cast<char>(done)));
            __m512i values = four_digit_values(
                gather_digits(digits, first, last, numbers_of, constant(OFFSET_IN_4), 0));
            __mmask16 minus = static_cast<__mmask16>(negative >> done);
            values = _mm512_mask_sub_epi32(values, minus, _mm512_setzero_si512(), values);
            size_t left = count - done;
            __mmask16 lanes = left >= 16 ? 0xffff : static_cast<__mmask16>((1u << left) - 1);
            _mm512_mask_storeu_epi32(out + done, lanes, values);
        }
    } else {
        // Eight numbers a step, each in an 8-byte lane; numbers longer
        // than eight digits take their digits before the last eight from
        // a second gather.
        for (size_t done = 0; done < count; done += 8) {
            __m512i numbers_of = _mm512_add_epi8(constant(NUMBER_OF_BYTE_8), _mm512_set1_epi8(static_cast<char>(done)));
            __m512i values = eight_digit_values(
                gather_digits(digits, first, last, numbers_of, constant(OFFSET_IN_8), 0));
            size_t left = count - done;
            __mmask8 lanes = left >= 8 ? 0xff : static_cast<__mmask8>((1u << left) - 1);
            __mmask8 minus = static_cast<__mmask8>(negative >> done);
            if ((over_8 >> done) & lanes) {
                __m512i high = eight_digit_values(
                    gather_digits(digits, first, last, numbers_of, constant(OFFSET_IN_8), 8));
                values = _mm512_add_epi64(values, _mm512_mul_epu32(high, _mm512_set1_epi64(100000000)));
                // number_value's range (number_grammar.h): INT_MAX, or
                // one more for a negative number.
                __m512i limit = _mm512_mask_add_epi64(_mm512_set1_epi64(INT_MAX), minus, _mm512_set1_epi64(INT_MAX),
                                                      _mm512_set1_epi64(1));
                if (_mm512_mask_cmpgt_epu64_mask(lanes, values, limit) != 0)
                    return false;  // nothing of this step stored
            }
            __m256i values_32 = _mm512_cvtepi64_epi32(values);
            values_32 = _mm256_mask_sub_epi32(values_32, minus, _mm256_setzero_si256(), values_32);
            _mm256_mask_storeu_epi32(out + done, lanes, values_32);
        }
    }
    return true;
}

size_t parse_span_avx512vbmi(const char* begin, const char* end, int* out, size_t max, read_status* status,
                             const char** stop)
{
    return parse_strides(begin, end, out, max, status, stop);
}

size_t count_starts_avx512vbmi(const char* begin, const char* end)
{
    return count_stride_starts(begin, end);
}

#include "target_end.h"
