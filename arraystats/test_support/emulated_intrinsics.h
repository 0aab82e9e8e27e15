// Included first (the compiler's -include) into the test build's second
// copy of each AVX-512 kernel unit, built for the baseline processor:
// every x86 vector intrinsic the units use becomes SIMDe's portable
// implementation of it (libsimde-dev), so that those kernels run, slowly,
// on a processor without AVX-512.  KERNEL_EMULATED, defined for those
// units, turns off their target pragma (target_begin.h), under which the
// compiler would make real AVX-512 instructions of the emulation again.
//
// What SIMDe 0.7.4 lacks, or has wrong, is written below as a stand-in
// from the instruction's definition in Intel's reference, each checked
// in emulated_intrinsics_test.cc: element by element, touching memory
// only where the mask selects, as the instruction does.
#ifndef ARRAYSTATS_EMULATED_INTRINSICS_H
#define ARRAYSTATS_EMULATED_INTRINSICS_H

#if defined(__x86_64__) || defined(__i386__)
// The compiler's own declarations first, so that the units' later
// #include <immintrin.h> adds nothing; SIMDe's names then take the
// intrinsics' names over, and the mask types are the compiler's.
#include <immintrin.h>
#else
#include <cstdint>
typedef uint8_t __mmask8;
typedef uint16_t __mmask16;
typedef uint32_t __mmask32;
typedef uint64_t __mmask64;
#endif

#include <cstdint>
#include <cstring>

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// The lanes of a vector as an array, and back.
template <typename T, typename V>
static inline void emulated_lanes(T* lanes, const V& v)
{
    memcpy(lanes, &v, sizeof v);
}

template <typename V, typename T>
static inline V emulated_vector(const T* lanes)
{
    V v;
    memcpy(&v, lanes, sizeof v);
    return v;
}

// KORQ: the bitwise or of two 64-bit masks.
static inline __mmask64 emulated_kor_mask64(__mmask64 a, __mmask64 b)
{
    return a | b;
}

// PDEP: the low bits of source, in order, into the places of mask's set
// bits, lowest first; every other bit clear.
static inline uint64_t emulated_pdep_u64(uint64_t source, uint64_t mask)
{
    uint64_t result = 0;
    for (uint64_t bit = 1; mask != 0; bit <<= 1) {
        uint64_t lowest = mask & (0 - mask);
        if (source & bit)
            result |= lowest;
        mask &= mask - 1;
    }
    return result;
}

// VPCOMPRESSB, zero-masked: the bytes of a whose bit in k is set, in
// order, from byte 0 on; the bytes after them zero.
static inline simde__m512i emulated_maskz_compress_epi8(__mmask64 k, simde__m512i a)
{
    uint8_t in[64], out[64] = {0};
    emulated_lanes(in, a);
    size_t n = 0;
    for (int i = 0; i < 64; i++)
        if ((k >> i) & 1)
            out[n++] = in[i];
    return emulated_vector<simde__m512i>(out);
}

// VPMOVSXDQ: eight 32-bit lanes sign-extended to eight 64-bit ones.
static inline simde__m512i emulated_cvtepi32_epi64(simde__m256i a)
{
    int32_t in[8];
    int64_t out[8];
    emulated_lanes(in, a);
    for (int i = 0; i < 8; i++)
        out[i] = in[i];
    return emulated_vector<simde__m512i>(out);
}

// VPCMPUQ with predicate "greater than", under a mask: bit i set where
// k's bit i is and lane i of a, unsigned, is greater than lane i of b.
static inline __mmask8 emulated_mask_cmpgt_epu64_mask(__mmask8 k, simde__m512i a, simde__m512i b)
{
    uint64_t x[8], y[8];
    emulated_lanes(x, a);
    emulated_lanes(y, b);
    unsigned mask = 0;
    for (int i = 0; i < 8; i++)
        if (((k >> i) & 1) && x[i] > y[i])
            mask |= 1u << i;
    return static_cast<__mmask8>(mask);
}

// VPXORD under a merging mask, 256 bits: lane i is a ^ b where k's bit i
// is set, src's lane i where not.
static inline simde__m256i emulated_mask_xor_epi32(simde__m256i src, __mmask8 k, simde__m256i a, simde__m256i b)
{
    int32_t s[8], x[8], y[8];
    emulated_lanes(s, src);
    emulated_lanes(x, a);
    emulated_lanes(y, b);
    for (int i = 0; i < 8; i++)
        if ((k >> i) & 1)
            s[i] = x[i] ^ y[i];
    return emulated_vector<simde__m256i>(s);
}

// VMOVDQU32 to memory under a mask: only the selected lanes are written,
// and no byte of the others is touched (they may be past the end of the
// caller's memory).
static inline void emulated_mask_storeu_epi32_lanes(void* to, unsigned k, const int32_t* lanes, int count)
{
    char* p = static_cast<char*>(to);
    for (int i = 0; i < count; i++)
        if ((k >> i) & 1)
            memcpy(p + 4 * i, &lanes[i], 4);
}

static inline void emulated_mask_storeu_epi32_256(void* to, __mmask8 k, simde__m256i a)
{
    int32_t lanes[8];
    emulated_lanes(lanes, a);
    emulated_mask_storeu_epi32_lanes(to, k, lanes, 8);
}

static inline void emulated_mask_storeu_epi32_512(void* to, __mmask16 k, simde__m512i a)
{
    int32_t lanes[16];
    emulated_lanes(lanes, a);
    emulated_mask_storeu_epi32_lanes(to, k, lanes, 16);
}

// VMOVDQU32 from memory, zero-masked: only the selected lanes are read,
// the others are zero.
static inline simde__m512i emulated_maskz_loadu_epi32(__mmask16 k, const void* from)
{
    const char* p = static_cast<const char*>(from);
    int32_t lanes[16] = {0};
    for (int i = 0; i < 16; i++)
        if ((k >> i) & 1)
            memcpy(&lanes[i], p + 4 * i, 4);
    return emulated_vector<simde__m512i>(lanes);
}

// The reductions: the least and the greatest of sixteen signed 32-bit
// lanes, and the sum of eight 64-bit lanes (wrapping, as the
// instructions' adds do).
static inline int emulated_reduce_min_epi32(simde__m512i a)
{
    int32_t lanes[16];
    emulated_lanes(lanes, a);
    int32_t least = lanes[0];
    for (int i = 1; i < 16; i++)
        least = lanes[i] < least ? lanes[i] : least;
    return least;
}

static inline int emulated_reduce_max_epi32(simde__m512i a)
{
    int32_t lanes[16];
    emulated_lanes(lanes, a);
    int32_t greatest = lanes[0];
    for (int i = 1; i < 16; i++)
        greatest = lanes[i] > greatest ? lanes[i] : greatest;
    return greatest;
}

static inline long long emulated_reduce_add_epi64(simde__m512i a)
{
    uint64_t lanes[8];
    emulated_lanes(lanes, a);
    uint64_t sum = 0;
    for (int i = 0; i < 8; i++)
        sum += lanes[i];
    return static_cast<long long>(sum);
}

// The intrinsics' names, for the kernel units.  The compiler's own
// definitions are for AVX-512 code only, and SIMDe 0.7.4's name for
// _mm512_madd_epi16 takes the four arguments of its masked form.
#undef _kor_mask64
#define _kor_mask64(a, b) emulated_kor_mask64(a, b)
#undef _pdep_u64
#define _pdep_u64(source, mask) emulated_pdep_u64(source, mask)
#undef _mm512_maskz_compress_epi8
#define _mm512_maskz_compress_epi8(k, a) emulated_maskz_compress_epi8(k, a)
#undef _mm512_cvtepi32_epi64
#define _mm512_cvtepi32_epi64(a) emulated_cvtepi32_epi64(a)
#undef _mm512_mask_cmpgt_epu64_mask
#define _mm512_mask_cmpgt_epu64_mask(k, a, b) emulated_mask_cmpgt_epu64_mask(k, a, b)
#undef _mm256_mask_xor_epi32
#define _mm256_mask_xor_epi32(src, k, a, b) emulated_mask_xor_epi32(src, k, a, b)
#undef _mm256_mask_storeu_epi32
#define _mm256_mask_storeu_epi32(to, k, a) emulated_mask_storeu_epi32_256(to, k, a)
#undef _mm512_mask_storeu_epi32
#define _mm512_mask_storeu_epi32(to, k, a) emulated_mask_storeu_epi32_512(to, k, a)
#undef _mm512_maskz_loadu_epi32
#define _mm512_maskz_loadu_epi32(k, from) emulated_maskz_loadu_epi32(k, from)
#undef _mm512_reduce_min_epi32
#define _mm512_reduce_min_epi32(a) emulated_reduce_min_epi32(a)
#undef _mm512_reduce_max_epi32
#define _mm512_reduce_max_epi32(a) emulated_reduce_max_epi32(a)
#undef _mm512_reduce_add_epi64
#define _mm512_reduce_add_epi64(a) emulated_reduce_add_epi64(a)
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simde_mm512_madd_epi16(a, b)

#endif
