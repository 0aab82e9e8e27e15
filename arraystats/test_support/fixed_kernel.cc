// Linked into test builds of arraystats in place of the tool's own choice
// of kernel: the kernel named FIXED_KERNEL, whatever the processor would
// choose, or where the processor lacks it and the build made an emulated
// copy of it (FIXED_KERNEL_EMULATED, emulated_kernels.h), that copy.  The
// tests that run such a build skip where the processor lacks the kernel
// and there is no such copy (fixed_kernel_check.h).
#include <cstdlib>
#include <cstring>

#include "kernels/kernel.h"
#ifdef FIXED_KERNEL_EMULATED
#include "test_support/emulated_kernels.h"
#endif

const kernel* chosen_kernel(void)
{
    for (size_t i = 0; i < KERNEL_COUNT; i++) {
        if (strcmp(KERNELS[i].name, FIXED_KERNEL) != 0)
            continue;
#ifdef FIXED_KERNEL_EMULATED
        if (!KERNELS[i].supported())
            return emulated_kernel(FIXED_KERNEL);
#endif
        return &KERNELS[i];
    }
    abort();  // the build names a kernel the table does not hold
}
