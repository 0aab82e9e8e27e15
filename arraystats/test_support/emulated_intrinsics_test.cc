// The stand-ins of emulated_intrinsics.h, each held to its instruction's
// definition: worked examples on every processor, and on random inputs
// the processor's own instruction wherever it has it.  The masked loads
// and stores are held to touching only the lanes they select, at the end
// of readable memory.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

#ifdef HAVE_EMULATED_KERNELS
#if defined(__x86_64__)
#define HAVE_NATIVE_AVX512
#include <immintrin.h>

// The processor's own instructions, for the comparison: defined before
// the stand-ins take the intrinsics' names over, and run only where
// __builtin_cpu_supports says the processor has them.  Vectors go in and
// out through memory, as the stand-ins' do.
// g++ 12's own intrinsics leave a vector undefined on purpose by
// initialising it from itself ("__m512i __Y = __Y"), which
// -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#define NATIVE __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2"), noinline))
NATIVE static void native_compress(uint64_t k, const void* in, void* out)
{
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(k, _mm512_loadu_si512(in)));
}
NATIVE static uint64_t native_pdep(uint64_t source, uint64_t mask)
{
    return _pdep_u64(source, mask);
}
NATIVE static void native_cvtepi32_epi64(const void* in, void* out)
{
    _mm512_storeu_si512(out, _mm512_cvtepi32_epi64(_mm256_loadu_si256(static_cast<const __m256i*>(in))));
}
NATIVE static unsigned native_cmpgt_epu64(uint8_t k, const void* a, const void* b)
{
    return _mm512_mask_cmpgt_epu64_mask(k, _mm512_loadu_si512(a), _mm512_loadu_si512(b));
}
NATIVE static void native_mask_xor_epi32(const void* src, uint8_t k, const void* a, const void* b, void* out)
{
    __m256i s = _mm256_loadu_si256(static_cast<const __m256i*>(src));
    __m256i x = _mm256_loadu_si256(static_cast<const __m256i*>(a));
    __m256i y = _mm256_loadu_si256(static_cast<const __m256i*>(b));
    _mm256_storeu_si256(static_cast<__m256i*>(out), _mm256_mask_xor_epi32(s, k, x, y));
}
NATIVE static void native_reductions(const void* v, int* min, int* max, long long* sum)
{
    __m512i x = _mm512_loadu_si512(v);
    *min = _mm512_reduce_min_epi32(x);
    *max = _mm512_reduce_max_epi32(x);
    *sum = _mm512_reduce_add_epi64(x);
}
#undef NATIVE
#pragma GCC diagnostic pop

static bool has(bool avx512f, bool avx512bw = false, bool vbmi2 = false)
{
    __builtin_cpu_init();
    return (!avx512f || (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))) &&
           (!avx512bw || __builtin_cpu_supports("avx512bw")) && (!vbmi2 || __builtin_cpu_supports("avx512vbmi2"));
}

#endif

#include "emulated_intrinsics.h"

template <typename V>
static V from(const void* p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
static void to(void* p, const V& v)
{
    memcpy(p, &v, sizeof v);
}

TEST(EmulatedIntrinsics, WorkedExamples)
{
    EXPECT_EQ(_kor_mask64(0xf0f0000000000001u, 0x0ff0000000000003u), 0xfff0000000000003u);
    // The low bits of the source, in order, into the mask's set bits.
    EXPECT_EQ(_pdep_u64(0b1011, 0b11110000), 0b10110000u);
    EXPECT_EQ(_pdep_u64(0b101, 0x8000000000000101u), 0x8000000000000001u);
    EXPECT_EQ(_pdep_u64(~uint64_t{0}, 0), 0u);

    uint8_t bytes[64], packed[64];
    for (int i = 0; i < 64; i++)
        bytes[i] = static_cast<uint8_t>(100 + i);
    to(packed, _mm512_maskz_compress_epi8(0x8000000000000005u, from<__m512i>(bytes)));
    EXPECT_EQ(packed[0], 100);
    EXPECT_EQ(packed[1], 102);
    EXPECT_EQ(packed[2], 163);
    for (int i = 3; i < 64; i++)
        ASSERT_EQ(packed[i], 0) << i;

    int32_t narrow[8] = {-1, 2, INT32_MIN, INT32_MAX, 0, -7, 5, -2};
    int64_t wide[8];
    to(wide, _mm512_cvtepi32_epi64(from<__m256i>(narrow)));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(wide[i], narrow[i]) << i;

    uint64_t a[8] = {1, 5, ~uint64_t{0}, 3, 9, 0, 7, 8}, b[8] = {0, 5, 1, 4, 2, 0, 6, 9};
    // Greater, unsigned, where selected: lanes 0, 2, 4 and 6 are greater;
    // lane 4 is not selected.
    EXPECT_EQ(_mm512_mask_cmpgt_epu64_mask(0xef, from<__m512i>(a), from<__m512i>(b)), 0x45);

    int32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, x[8] = {0, 0, -1, -1, 6, 6, 0, 0}, y[8] = {9, 9, 0, 1, 3, 3, 0, 0};
    int32_t merged[8];
    to(merged, _mm256_mask_xor_epi32(from<__m256i>(src), 0x3e, from<__m256i>(x), from<__m256i>(y)));
    const int32_t MERGED[8] = {1, 9, -1, -2, 5, 5, 7, 8};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(merged[i], MERGED[i]) << i;

    int32_t sixteen[16] = {5, -3, 9, INT32_MIN, 0, 0, 0, INT32_MAX, 1, 1, 1, 1, -8, 2, 2, 2};
    EXPECT_EQ(_mm512_reduce_min_epi32(from<__m512i>(sixteen)), INT32_MIN);
    EXPECT_EQ(_mm512_reduce_max_epi32(from<__m512i>(sixteen)), INT32_MAX);
    int64_t eight[8] = {INT64_MAX, 1, -5, 5, 1000, -1000, 3, 4};
    // The sum wraps, as the instruction's adds do.
    EXPECT_EQ(_mm512_reduce_add_epi64(from<__m512i>(eight)), static_cast<long long>(uint64_t{INT64_MAX} + 8));

    // Pairs of 16-bit lanes multiplied and added into 32 bits.
    int16_t p[32], q[32];
    for (int i = 0; i < 32; i++) {
        p[i] = static_cast<int16_t>(i % 2 ? -32768 : 3 * i);
        q[i] = static_cast<int16_t>(i % 2 ? -32768 : 100);
    }
    int32_t sums[16];
    to(sums, _mm512_madd_epi16(from<__m512i>(p), from<__m512i>(q)));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(sums[i], 6 * i * 100 + (1 << 30)) << i;
}

// Sixteen 32-bit lanes that end where readable memory ends: the lanes
// past that end are at the start of a page that cannot be read or
// written.
struct edge_of_memory {
    char* page = nullptr;
    size_t size = 0;
    int32_t* lanes(int readable)
    {
        return reinterpret_cast<int32_t*>(page + size) - readable;
    }
    edge_of_memory()
    {
        size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        page = static_cast<char*>(p);
        if (mprotect(page + size, size, PROT_NONE) != 0)
            page = nullptr;
    }
    ~edge_of_memory()
    {
        if (page != nullptr)
            munmap(page, 2 * size);
    }
};

TEST(EmulatedIntrinsics, MaskedLoadsAndStoresTouchOnlyTheSelectedLanes)
{
    edge_of_memory edge;
    ASSERT_NE(edge.page, nullptr);
    int32_t values[16];
    for (int i = 0; i < 16; i++)
        values[i] = 1000 + i;
    for (int readable = 0; readable <= 16; readable++) {
        int32_t* lanes = edge.lanes(readable);
        for (int i = 0; i < readable; i++)
            lanes[i] = -1 - i;
        __mmask16 selected = static_cast<__mmask16>((1u << readable) - 1);
        // Loads: the selected lanes, and zeros.
        int32_t loaded[16];
        to(loaded, _mm512_maskz_loadu_epi32(selected, lanes));
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(loaded[i], i < readable ? -1 - i : 0) << readable << " readable, lane " << i;
        // Stores: every other selected lane, the rest left as it was.
        __mmask16 alternate = static_cast<__mmask16>(selected & 0x5555);
        _mm512_mask_storeu_epi32(lanes, alternate, from<__m512i>(values));
        for (int i = 0; i < readable; i++)
            ASSERT_EQ(lanes[i], i % 2 ? -1 - i : 1000 + i) << readable << " readable, lane " << i;
        if (readable <= 8) {
            for (int i = 0; i < readable; i++)
                lanes[i] = -1 - i;
            _mm256_mask_storeu_epi32(lanes, static_cast<__mmask8>(alternate), from<__m256i>(values));
            for (int i = 0; i < readable; i++)
                ASSERT_EQ(lanes[i], i % 2 ? -1 - i : 1000 + i) << readable << " readable, lane " << i;
        }
    }
}

#ifdef HAVE_NATIVE_AVX512
TEST(EmulatedIntrinsics, AgreeWithTheProcessorsOwnInstructions)
{
    std::mt19937_64 random(30);
    int compared = 0;
    alignas(64) uint8_t in[64], want[64], got[64];
    auto fill = [&](void* p, size_t n) {
        for (size_t i = 0; i < n; i += 8) {
            uint64_t r = random() >> (random() % 64);  // small values and large
            memcpy(static_cast<char*>(p) + i, &r, 8);
        }
    };
    for (int round = 0; round < 20000; round++) {
        uint64_t k = random() & random();
        fill(in, 64);

        if (has(true, true, true)) {
            native_compress(k, in, want);
            to(got, _mm512_maskz_compress_epi8(k, from<__m512i>(in)));
            ASSERT_EQ(memcmp(want, got, 64), 0) << "compress, mask " << k;
            compared |= 1;
        }
        if (has(false)) {
            __builtin_cpu_init();
            if (__builtin_cpu_supports("bmi2")) {
                uint64_t mask = random();
                ASSERT_EQ(_pdep_u64(k, mask), native_pdep(k, mask)) << "pdep " << k << " " << mask;
                compared |= 2;
            }
        }
        if (has(true)) {
            native_cvtepi32_epi64(in, want);
            to(got, _mm512_cvtepi32_epi64(from<__m256i>(in)));
            ASSERT_EQ(memcmp(want, got, 64), 0) << "cvtepi32_epi64";
            uint8_t b[64];
            fill(b, 64);
            if (round % 2)
                memcpy(b, in, 32);  // some lanes equal
            ASSERT_EQ(_mm512_mask_cmpgt_epu64_mask(static_cast<__mmask8>(k), from<__m512i>(in), from<__m512i>(b)),
                      native_cmpgt_epu64(static_cast<uint8_t>(k), in, b))
                << "cmpgt_epu64";
            native_mask_xor_epi32(in, static_cast<uint8_t>(k), in + 32, b, want);
            to(got, _mm256_mask_xor_epi32(from<__m256i>(in), static_cast<__mmask8>(k), from<__m256i>(in + 32),
                                          from<__m256i>(b)));
            ASSERT_EQ(memcmp(want, got, 32), 0) << "mask_xor_epi32";
            int min, max;
            long long sum;
            native_reductions(in, &min, &max, &sum);
            ASSERT_EQ(_mm512_reduce_min_epi32(from<__m512i>(in)), min);
            ASSERT_EQ(_mm512_reduce_max_epi32(from<__m512i>(in)), max);
            ASSERT_EQ(_mm512_reduce_add_epi64(from<__m512i>(in)), sum);
            compared |= 4;
        }
    }
    if (compared == 0)
        GTEST_SKIP() << "this processor has none of the instructions the stand-ins emulate";
    if (compared != 7)
        printf("compared with the processor's own: %s%s%s\n", compared & 1 ? "compress " : "",
               compared & 2 ? "pdep " : "", compared & 4 ? "the AVX-512F ones" : "");
}
#endif
#endif
