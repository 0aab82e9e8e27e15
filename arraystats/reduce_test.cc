#include "reduce.h"

#include <gtest/gtest.h>
#include <vector>

// Sets the array and runs every worker's reduce on this thread.
static void reduce_all(const std::vector<int>& elements)
{
    data.assign(elements.begin(), elements.end());
    data_size = static_cast<int>(elements.size());
    for (int k = 0; k < NUM_THREADS; k++) {
        results[k] = PartialResult{-1, -1, -1};
        int index = k;
        EXPECT_EQ(reduce(&index), nullptr);
    }
}

static void expect_slots(const std::vector<PartialResult>& expected)
{
    for (int k = 0; k < NUM_THREADS; k++) {
        EXPECT_EQ(results[k].min, expected[k].min) << "slot " << k;
        EXPECT_EQ(results[k].max, expected[k].max) << "slot " << k;
        EXPECT_EQ(results[k].sum, expected[k].sum) << "slot " << k;
    }
}

TEST(Reduce, SlotsFollowTheBlocks)
{
    // One element: the empty blocks are seeded from it and sum to 0.
    reduce_all({9});
    expect_slots({{9, 9, 0}, {9, 9, 0}, {9, 9, 0}, {9, 9, 9}});

    // Five elements: the last worker takes the one left over.
    reduce_all({3, -1, 4, 1, 5});
    expect_slots({{3, 3, 3}, {-1, -1, -1}, {4, 4, 4}, {1, 5, 6}});

    // Fewer elements than workers: the last worker takes them all.
    reduce_all({5, -7, 2});
    expect_slots({{5, 5, 0}, {5, 5, 0}, {5, 5, 0}, {-7, 5, 0}});

    // Ten elements: blocks of two, the last one of four; equal elements.
    reduce_all({4, 4, 1, 2, -3, -3, 8, 8, 8, 8});
    expect_slots({{4, 4, 8}, {1, 2, 3}, {-3, -3, -6}, {8, 8, 32}});
}

TEST(Reduce, SumsBeyondThirtyTwoBits)
{
    reduce_all({2147483647, 2147483647, 2147483647, 2147483647, 2147483647});
    EXPECT_EQ(results[3].sum, 4294967294LL);
    reduce_all({-2147483647 - 1, -2147483647 - 1});
    EXPECT_EQ(results[3].sum, -4294967296LL);
}
