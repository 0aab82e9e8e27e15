#include "kernel.h"
#include "kernel_units.h"

// Each row stands under the guard that the build defines where its unit is
// built (HAVE_KERNEL_NAME, from ARRAYSTATS_KERNELS in
// arraystats/sources.cmake), so that the table names only entry points that
// exist.  The portable kernel, the last resort, is built everywhere and
// comes last.
#ifndef HAVE_KERNEL_PORTABLE
#error "ARRAYSTATS_KERNELS must build the portable kernel on every processor"
#endif

const kernel KERNELS[] = {
#ifdef HAVE_KERNEL_AVX512VBMI
    // Reduces blocks with the AVX-512 kernel's reducer, built for the same
    // processors.
    {"avx512vbmi", avx512vbmi_needs, avx512vbmi_supported, parse_span_avx512vbmi, count_starts_avx512vbmi, reduce_block_avx512},
#endif
#ifdef HAVE_KERNEL_AVX512
    {"avx512", avx512_needs, avx512_supported, parse_span_avx512, count_starts_avx512, reduce_block_avx512},
#endif
#ifdef HAVE_KERNEL_AVX2
    // The AVX2 kernel reduces with the portable loop, which the compiler
    // already turns into vector code of the baseline instruction set.
    {"avx2", avx2_needs, avx2_supported, parse_span_avx2, count_starts_avx2, reduce_block_portable},
#endif
    {"portable", portable_needs, portable_supported, parse_span_portable, count_starts_portable, reduce_block_portable},
};

const size_t KERNEL_COUNT = sizeof KERNELS / sizeof KERNELS[0];
