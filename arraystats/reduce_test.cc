#include "reduce.h"
#include "threads.h"

#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <utility>
#include <vector>

#include "test_support/emulated_kernels.h"

// Sets the array and runs every worker's reduce on this thread.
static void reduce_all(const std::vector<int>& elements)
{
    ASSERT_TRUE(size_data(elements.size()));
    std::copy(elements.begin(), elements.end(), data.begin());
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

TEST(WorkerBlock, ChunksAndTheRestToTheLast)
{
    // Blocks as [start, end) for each worker, four workers as here and
    // eight as joinorder has.
    struct {
        int workers;
        int items;
        std::vector<std::pair<int, int>> blocks;
    } cases[] = {
        {4, 1, {{0, 0}, {0, 0}, {0, 0}, {0, 1}}},
        {4, 3, {{0, 0}, {0, 0}, {0, 0}, {0, 3}}},
        {4, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {4, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 5}}},
        {4, 7, {{0, 1}, {1, 2}, {2, 3}, {3, 7}}},
        {4, 10, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}},
        {8, 6, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 6}}},
        {8, 40320, {{0, 5040}, {5040, 10080}, {10080, 15120}, {15120, 20160},
                    {20160, 25200}, {25200, 30240}, {30240, 35280}, {35280, 40320}}},
        {4, INT_MAX, {{0, 536870911}, {536870911, 1073741822}, {1073741822, 1610612733},
                      {1610612733, INT_MAX}}},
    };
    for (auto& c : cases) {
        std::vector<std::pair<int, int>> got;
        for (int k = 0; k < c.workers; k++) {
            int start = -1, end = -1;
            worker_block(k, c.workers, c.items, &start, &end);
            got.push_back({start, end});
        }
        EXPECT_EQ(got, c.blocks) << c.items << " items, " << c.workers << " workers";
    }
}

TEST(Reduce, SumsBeyondThirtyTwoBits)
{
    reduce_all({2147483647, 2147483647, 2147483647, 2147483647, 2147483647});
    EXPECT_EQ(results[3].sum, 4294967294LL);
    reduce_all({-2147483647 - 1, -2147483647 - 1});
    EXPECT_EQ(results[3].sum, -4294967296LL);
}

TEST(Reduce, EveryBlockReducerAgreesWithThePlainLoop)
{
    // Every length up to 100 and a long one, at every start within a
    // register, with the extremes mixed in.
    std::mt19937 random(4);
    std::vector<int> v(5000);
    for (int& x : v) {
        int pick = static_cast<int>(random() % 10);
        x = pick == 0 ? INT_MIN : pick == 1 ? INT_MAX : static_cast<int>(random());
    }
    // The plain loop, the reference, is the portable kernel's.
    const block_reducer plain = KERNELS[KERNEL_COUNT - 1].reduce_block;
    ASSERT_STREQ(KERNELS[KERNEL_COUNT - 1].name, "portable");
    int checked = 0;
    for (const kernel& k : kernels_under_test()) {
        if (!k.supported() || k.reduce_block == plain)
            continue;
        checked++;
        for (size_t start = 0; start < 16; start++) {
            std::vector<size_t> lengths;
            for (size_t n = 1; n <= 100; n++)
                lengths.push_back(n);
            lengths.push_back(v.size() - start);
            for (size_t n : lengths) {
                PartialResult want = plain(v.data() + start, n);
                PartialResult got = k.reduce_block(v.data() + start, n);
                ASSERT_EQ(got.min, want.min) << k.name << " " << start << "+" << n;
                ASSERT_EQ(got.max, want.max) << k.name << " " << start << "+" << n;
                ASSERT_EQ(got.sum, want.sum) << k.name << " " << start << "+" << n;
            }
        }
        // Sums that need all 64 bits.
        std::vector<int> high(100000, INT_MAX), low(100000, INT_MIN);
        EXPECT_EQ(k.reduce_block(high.data(), high.size()).sum, 100000LL * INT_MAX) << k.name;
        EXPECT_EQ(k.reduce_block(low.data(), low.size()).sum, 100000LL * INT_MIN) << k.name;
    }
    if (checked == 0)
        GTEST_SKIP() << "this processor runs no block reducer but the plain loop";
}
