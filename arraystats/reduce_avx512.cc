// The AVX-512 block reduction: sixteen elements a step, the sum widened
// to 64 bits in two sets of eight lanes.  Built for AVX-512 by the target
// pragma below, not by compiler flags, so the rest of the program still
// runs on any x86-64; the workers call it only after
// reduce_avx512_supported.
#include "reduce.h"

#if defined(__x86_64__)

#include <immintrin.h>

bool reduce_avx512_supported(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

// Everything from here to the pop is compiled for AVX-512; every header
// is included above it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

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

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

// Other architectures: never supported, never called.
bool reduce_avx512_supported(void)
{
    return false;
}

PartialResult reduce_block_avx512(const int* v, size_t n)
{
    return reduce_block_portable(v, n);
}

#endif
