// The AVX-512 kernel: each 64-byte stride of text is classified with one
// load and byte comparisons straight into mask registers (AVX-512BW), and
// blocks are reduced sixteen elements a step, the sum widened to 64 bits
// in two sets of eight lanes.  Chosen only where avx512_supported.
#include "kernel_units.h"

// Built only for x86-64 (its line in arraystats/sources.cmake), but for
// the emulated copy of the test build (KERNEL_EMULATED,
// arraystats/emulated.cmake), whose intrinsics are SIMDe's, included
// first, and which needs no check of the processor.
#if !defined(__x86_64__) && !defined(KERNEL_EMULATED)
#error "x86-64 code: ARRAYSTATS_KERNELS lists this kernel for another processor"
#endif

#include <climits>
#include <cstdint>
#ifndef KERNEL_EMULATED
#include <immintrin.h>
#endif

#include "number_grammar.h"

#define KERNEL_TARGET "avx2,avx512f,avx512bw,bmi,bmi2,popcnt"
const char avx512_needs[] = KERNEL_TARGET;

#ifndef KERNEL_EMULATED
bool avx512_supported(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}
#endif

#include "target_begin.h"

#include "parse/span_strides.h"
#include "kernels/avx512_classify.h"

size_t parse_span_avx512(const char* begin, const char* end, int* out, size_t max,
                       read_status* status, const char** stop)
{
    return parse_strides(begin, end, out, max, status, stop);
}

size_t count_starts_avx512(const char* begin, const char* end)
{
    return count_stride_starts(begin, end);
}

PartialResult reduce_block_avx512(const int* v, size_t n)
{
    __m512i low = _mm512_set1_epi32(v[0]);
    __m512i high = low;
    __m512i sum_front = _mm512_setzero_si512();
    __m512i sum_back = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512i x = _mm512_loadu_si512(v + i);
        low = _mm512_min_epi32(low, x);
        high = _mm512_max_epi32(high, x);
        sum_front = _mm512_add_epi64(sum_front, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(x)));
        sum_back = _mm512_add_epi64(sum_back, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(x, 1)));
    }
    if (i < n) {
        // The last few: lanes past the end load nothing and add zero.
        __mmask16 left = static_cast<__mmask16>((1u << (n - i)) - 1);
        __m512i x = _mm512_maskz_loadu_epi32(left, v + i);
        low = _mm512_mask_min_epi32(low, left, low, x);
        high = _mm512_mask_max_epi32(high, left, high, x);
        sum_front = _mm512_add_epi64(sum_front, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(x)));
        sum_back = _mm512_add_epi64(sum_back, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(x, 1)));
    }
    PartialResult r;
    r.min = _mm512_reduce_min_epi32(low);
    r.max = _mm512_reduce_max_epi32(high);
    r.sum = _mm512_reduce_add_epi64(_mm512_add_epi64(sum_front, sum_back));
    return r;
}

#include "target_end.h"
