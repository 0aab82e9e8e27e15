// The test build's second copy of each AVX-512 kernel, its intrinsics
// emulated with SIMDe (emulated_intrinsics.h), so that its tests run on
// any processor of the machines the tests are built on.  Built, and
// HAVE_EMULATED_KERNELS defined, only where libsimde-dev is installed;
// never part of the tool.
#ifndef ARRAYSTATS_EMULATED_KERNELS_H
#define ARRAYSTATS_EMULATED_KERNELS_H

#include <vector>

#include "kernels/kernel.h"

// Each row is named after the kernel it copies, with "_emulated" after
// the name, and is supported on every processor.  Empty where the tests
// were built without SIMDe.
extern const kernel EMULATED_KERNELS[];
extern const size_t EMULATED_KERNEL_COUNT;

// The emulated copy of the kernel named name, or null.
const kernel* emulated_kernel(const char* name);

// The kernels whose parsers, counters and reducers the unit tests run:
// every kernel of KERNELS that this processor runs, every emulated
// kernel, and each kernel the processor lacks and has no emulated copy
// of (whose tests then skip).
std::vector<kernel> kernels_under_test(void);

#endif
