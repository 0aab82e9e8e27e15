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

// GoogleTest's hook at the start of each test.  The skip is each test's
// own, so that GoogleTest reports every test as skipped ("[  SKIPPED ]",
// which ctest counts as a skip); a skip in a global environment's set-up
// would leave the tests unrun and reported as passed.
struct fixed_kernel_listener : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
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

static ::testing::TestEventListener* const fixed_kernel_check = [] {
    ::testing::TestEventListener* listener = new fixed_kernel_listener;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    return listener;
}();
#endif

#endif
