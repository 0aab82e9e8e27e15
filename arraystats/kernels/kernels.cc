#include "kernel.h"
#include "kernel_units.h"

// The AVX2 kernel reduces with the portable loop, which the compiler
// already turns into vector code of the baseline instruction set.
const kernel KERNELS[] = {
    {"avx512", avx512_supported, parse_span_avx512, count_starts_avx512, reduce_block_avx512},
    {"avx2", avx2_supported, parse_span_avx2, count_starts_avx2, reduce_block_portable},
    {"portable", portable_supported, parse_span_portable, count_starts_portable, reduce_block_portable},
};

const size_t KERNEL_COUNT = sizeof KERNELS / sizeof KERNELS[0];
