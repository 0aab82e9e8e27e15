// When making huge pages present counts as slow, from what the project's
// machine measured for 2 MiB: 0.05 ms for a huge page freed shortly
// before, 0.5 to 0.7 ms in small pages, 4.5 ms for a huge page the system
// had to find and zero afresh.
#include "memory_advice.h"

#include <gtest/gtest.h>

TEST(MemoryAdvice, HugePagesAreSlowOnlyWhereSmallPagesWouldBeFaster)
{
    const size_t MIB = 1 << 20;
    struct {
        size_t bytes;
        long long nanoseconds;
        bool slow;
    } const cases[] = {
        {2 * MIB, 50000, false},     // a huge page freed shortly before
        {2 * MIB, 700000, false},    // as fast as small pages: still worth asking for
        {2 * MIB, 1000000, false},   // the bound itself
        {2 * MIB, 1000001, true},
        {2 * MIB, 4500000, true},    // found and zeroed afresh
        {4 * MIB, 1500000, false},   // judged by the MiB, not by the call
        {4 * MIB, 2500000, true},
        {64 * 1024, 100000000, false},  // less than a MiB says nothing
        {size_t(3) << 30, 1000000000, false},  // 3 GiB in a second, no overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(huge_pages_slow(c.bytes, c.nanoseconds), c.slow) << c.bytes << " bytes in " << c.nanoseconds << " ns";
}
