// Linked into test builds of arraystats in place of the tool's own choice
// of kernel: the kernel named FIXED_KERNEL, whatever the processor would
// choose.  The tests that run such a build skip where the processor lacks
// that kernel (fixed_kernel_check.h).
#include <cstdlib>
#include <cstring>

#include "kernels/kernel.h"

const kernel* chosen_kernel(void)
{
    for (size_t i = 0; i < KERNEL_COUNT; i++)
        if (strcmp(KERNELS[i].name, FIXED_KERNEL) == 0)
            return &KERNELS[i];
    abort();  // the build names a kernel the table does not hold
}
