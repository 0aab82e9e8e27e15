// The tool's choice of kernel, alone in its unit so that a test build of
// the tool can link a choice of its own in its place.
#include "kernel.h"

const kernel* chosen_kernel(void)
{
    for (size_t i = 0; i + 1 < KERNEL_COUNT; i++)
        if (KERNELS[i].supported())
            return &KERNELS[i];
    return &KERNELS[KERNEL_COUNT - 1];
}
