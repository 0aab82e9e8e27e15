// The AVX-512 span parser: each 64-byte window is classified with one
// load and byte comparisons straight into mask registers (AVX-512BW).
// Built for AVX-512 by the target pragma below, not by compiler flags, so
// the rest of the program still runs on any x86-64; the program calls it
// only after span_avx512_supported.
#include "span_parser.h"

#if defined(__x86_64__)

#include <climits>
#include <cstdint>
#include <immintrin.h>

#include "span_number.h"

bool span_avx512_supported(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

// Everything from here to the pop is compiled for AVX-512.  Every header
// is included above, so no inline function of theirs gets an AVX-512 copy
// here.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,bmi,bmi2,popcnt")
#endif

#include "span_windows.h"

// Bit i set where byte i is in [low, low + count).
static inline uint64_t in_range(__m512i bytes, char low, char count)
{
    return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(low)), _mm512_set1_epi8(count));
}

static inline uint64_t equal_to(__m512i bytes, char c)
{
    return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
}

static inline span_masks classify_window(const char* p)
{
    __m512i bytes = _mm512_loadu_si512(p);
    span_masks m;
    m.digit = in_range(bytes, '0', 10);
    m.blank = in_range(bytes, '\t', 5) | equal_to(bytes, ' ');
    m.minus = equal_to(bytes, '-');
    m.sign = m.minus | equal_to(bytes, '+');
    return m;
}

size_t parse_span_avx512(const char* begin, const char* end, int* out, size_t max,
                       read_status* status, const char** stop)
{
    return parse_windows(begin, end, out, max, status, stop);
}

size_t count_starts_avx512(const char* begin, const char* end)
{
    return count_window_starts(begin, end);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

// Other architectures: never supported, never called.
bool span_avx512_supported(void)
{
    return false;
}

size_t parse_span_avx512(const char* begin, const char* end, int* out, size_t max,
                         read_status* status, const char** stop)
{
    return parse_span_portable(begin, end, out, max, status, stop);
}

size_t count_starts_avx512(const char* begin, const char* end)
{
    return count_starts_portable(begin, end);
}

#endif
