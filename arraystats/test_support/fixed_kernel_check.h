// Included by the end-to-end tests: in a build of them for a tool whose
// kernel is fixed (FIXED_KERNEL, see fixed_kernel.cc), every test skips
// where the processor lacks that kernel, and where the tool's own choice
// is that kernel anyway, which the plain build of the tests runs.
#ifndef ARRAYSTATS_FIXED_KERNEL_CHECK_H
#define ARRAYSTATS_FIXED_KERNEL_CHECK_H

#ifdef FIXED_KERNEL
#include <cstring>
#include <gtest/gtest.h>

#include "kernels/kernel.h"

// GoogleTest's hook for what holds for a whole test program.
struct fixed_kernel_environment : ::testing::Environment {
    void SetUp() override
    {
        for (size_t i = 0; i < KERNEL_COUNT; i++) {
            if (strcmp(KERNELS[i].name, FIXED_KERNEL) != 0)
                continue;
            if (!KERNELS[i].supported())
                GTEST_SKIP() << "this processor cannot run the " FIXED_KERNEL " kernel";
            if (chosen_kernel() == &KERNELS[i])
                GTEST_SKIP() << "the tool chooses the " FIXED_KERNEL " kernel here: the plain build runs it";
            return;
        }
        FAIL() << "no kernel named " FIXED_KERNEL;
    }
};

static ::testing::Environment* const fixed_kernel_check =
    ::testing::AddGlobalTestEnvironment(new fixed_kernel_environment);
#endif

#endif
