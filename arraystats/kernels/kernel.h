// The processor-specific code of arraystats: for each instruction set, a
// span parser (parse/span_parser.h), a start counter, and where it pays a
// block reducer for the workers, in one unit per instruction set, and one
// table of them in priority order.  The portable kernel, last, runs anywhere
// and is the reference the others are held to.
#ifndef ARRAYSTATS_KERNEL_H
#define ARRAYSTATS_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "parse/span_parser.h"

// Minimum, maximum and sum of one block.  The sum is 64-bit: a block of up
// to 2^31 elements of 32 bits each cannot overflow it.
struct PartialResult {
    int min;
    int max;
    int64_t sum;
};

// Minimum, maximum and sum of the n > 0 elements at v.
typedef PartialResult (*block_reducer)(const int* v, size_t n);

struct kernel {
    const char* name;          // "avx512vbmi", "avx512", "avx2", "portable"
    // The instruction sets its code is built for, as the compiler's target
    // attribute names them, between commas ("" for the portable kernel).
    // A kernel is wider than another where it needs every set the other
    // needs, and more.
    const char* needs;
    bool (*supported)(void);   // whether this processor runs all of needs
    span_parser parse_span;
    start_counter count_starts;
    block_reducer reduce_block;
};

// In priority order: no kernel needs every instruction set that one
// before it needs (it would never be chosen); the last is the portable
// kernel.
extern const kernel KERNELS[];
extern const size_t KERNEL_COUNT;

// The kernel the tool runs: the first in KERNELS that this processor
// supports.  Test builds of the tool that fix one kernel link their own
// definition, which the linker then takes instead of the library's.
const kernel* chosen_kernel(void);

#endif
