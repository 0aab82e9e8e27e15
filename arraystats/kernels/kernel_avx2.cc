// The AVX2 kernel: each 64-byte stride is classified in two 32-byte
// halves.  Chosen only where avx2_supported.
#include "kernel_units.h"

// Built only for x86-64 (its line in arraystats/sources.cmake).
#if !defined(__x86_64__)
#error "x86-64 code: ARRAYSTATS_KERNELS lists this kernel for another processor"
#endif

#include <climits>
#include <cstdint>
#include <immintrin.h>

#include "number_grammar.h"

#define KERNEL_TARGET "avx2,bmi,bmi2,popcnt"
const char avx2_needs[] = KERNEL_TARGET;

bool avx2_supported(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

#include "target_begin.h"

#include "parse/span_strides.h"

// Bit i set where byte i of the 32 at p is in [low, low + count).
static inline uint32_t in_range(__m256i bytes, char low, char count)
{
    __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(low));
    // Unsigned offset < count, as offset == min(offset, count - 1).
    __m256i below = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(static_cast<char>(count - 1))), offset);
    return static_cast<uint32_t>(_mm256_movemask_epi8(below));
}

static inline uint32_t equal_to(__m256i bytes, char c)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c))));
}

static inline span_masks classify_stride(const char* p)
{
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    span_masks m;
    m.digit = in_range(low, '0', 10) | static_cast<uint64_t>(in_range(high, '0', 10)) << 32;
    m.blank = (in_range(low, '\t', 5) | equal_to(low, ' ')) |
              static_cast<uint64_t>(in_range(high, '\t', 5) | equal_to(high, ' ')) << 32;
    m.minus = equal_to(low, '-') | static_cast<uint64_t>(equal_to(high, '-')) << 32;
    m.sign = m.minus | equal_to(low, '+') | static_cast<uint64_t>(equal_to(high, '+')) << 32;
    return m;
}

size_t parse_span_avx2(const char* begin, const char* end, int* out, size_t max,
                       read_status* status, const char** stop)
{
    return parse_strides(begin, end, out, max, status, stop);
}

size_t count_starts_avx2(const char* begin, const char* end)
{
    return count_stride_starts(begin, end);
}

#include "target_end.h"
