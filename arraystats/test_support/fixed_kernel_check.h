// Included by the end-to-end tests: in a build of them for a tool whose
// kernel is fixed (FIXED_KERNEL, see fixed_kernel.cc), every test skips
// where the processor lacks that kernel and the tool has no emulated copy
// of it (FIXED_KERNEL_EMULATED).
#ifndef ARRAYSTATS_FIXED_KERNEL_CHECK_H
#define ARRAYSTATS_FIXED_KERNEL_CHECK_H

#ifdef FIXED_KERNEL
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "kernels/kernel.h"

#ifdef FIXED_KERNEL_EMULATED
const bool FIXED_KERNEL_HAS_EMULATION = true;
#else
const bool FIXED_KERNEL_HAS_EMULATION = false;
#endif

// GoogleTest's hooks.  The skip is each test's own, so that GoogleTest
// reports every test as skipped ("[  SKIPPED ]", which ctest counts as a
// skip); a skip in a global environment's set-up would leave the tests
// unrun and reported as passed.
struct fixed_kernel_listener : ::testing::EmptyTestEventListener {
    // Whether the tool runs the kernel itself or its emulated copy, said
    // once in the output.
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        const kernel* k = fixed_kernel();
        if (k != nullptr)
            printf("The tool runs the %s kernel%s.\n", FIXED_KERNEL,
                   k->supported() ? "" : FIXED_KERNEL_HAS_EMULATION ? ", emulated" : " (which this processor lacks)");
    }
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const kernel* k = fixed_kernel();
        if (k == nullptr)
            FAIL() << "no kernel named " FIXED_KERNEL;
        else if (!k->supported() && !FIXED_KERNEL_HAS_EMULATION)
            GTEST_SKIP() << "this processor cannot run the " FIXED_KERNEL " kernel, and the build has no emulated copy";
    }
    static const kernel* fixed_kernel(void)
    {
        for (size_t i = 0; i < KERNEL_COUNT; i++)
            if (strcmp(KERNELS[i].name, FIXED_KERNEL) == 0)
                return &KERNELS[i];
        return nullptr;
    }
};

static ::testing::TestEventListener* const fixed_kernel_check = [] {
    ::testing::TestEventListener* listener = new fixed_kernel_listener;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    return listener;
}();
#endif

#endif
