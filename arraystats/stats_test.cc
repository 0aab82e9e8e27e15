#include "stats.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "reduce.h"
#include "test_input.h"

TEST(Combine, FoldsTheSlots)
{
    results[0] = PartialResult{3, 3, 3};
    results[1] = PartialResult{-1, -1, -1};
    results[2] = PartialResult{4, 4, 4};
    results[3] = PartialResult{1, 5, 6};
    int min, max;
    int64_t sum;
    combine(&min, &max, &sum);
    EXPECT_EQ(min, -1);
    EXPECT_EQ(max, 5);
    EXPECT_EQ(sum, 12);

    results[0] = PartialResult{INT_MAX, INT_MAX, INT_MAX};
    results[1] = PartialResult{INT_MIN, INT_MAX, INT_MAX};
    results[2] = PartialResult{INT_MIN, INT_MIN, 3LL * INT_MAX};
    results[3] = PartialResult{0, 0, 0};
    combine(&min, &max, &sum);
    EXPECT_EQ(min, INT_MIN);
    EXPECT_EQ(max, INT_MAX);
    EXPECT_EQ(sum, 5LL * INT_MAX);
}

TEST(ReadElements, MemoryFollowsTheInputNotTheCount)
{
    memory_input m;
    ASSERT_TRUE(open_input(&m, "1 2 3\n", READ_BLOCK_SIZE));
    EXPECT_EQ(read_elements(&m.in, 2000000000), READ_END);
    EXPECT_EQ(data, (std::vector<int>{1, 2, 3}));
    EXPECT_LE(data.capacity(), 1u << 16);
    close_input(&m);
    std::vector<int>().swap(data);
}

TEST(ReadElements, HonestInputEndsAtExactlyTheCount)
{
    for (int count : {1, 3, 65536, 65537, 1000003}) {
        std::string text;
        std::vector<int> expected;
        std::mt19937 random(count);
        for (int i = 0; i < count; i++) {
            int v = static_cast<int>(random());
            expected.push_back(v);
            text += std::to_string(v) + (i % 7 ? " " : "\n");
        }
        memory_input m;
        ASSERT_TRUE(open_input(&m, text, READ_BLOCK_SIZE));
        std::vector<int>().swap(data);
        ASSERT_EQ(read_elements(&m.in, count), READ_NUMBER) << count;
        EXPECT_EQ(data, expected) << count;
        // Grown in steps that end at the count: no slack left over.
        EXPECT_EQ(data.capacity(), static_cast<size_t>(count));
        close_input(&m);
    }
    std::vector<int>().swap(data);
}

TEST(ReadElements, StopsAtTheFailingElement)
{
    struct {
        std::string input;
        int count;
        read_status status;
        size_t read;
    } cases[] = {
        {"1 x 3 4", 4, READ_NOT_A_NUMBER, 1},
        {"99999999999 5", 2, READ_OUT_OF_RANGE, 0},
        {"5 6", 3, READ_END, 2},
        {"1 2 3x", 3, READ_NUMBER, 3},
    };
    for (auto& c : cases) {
        memory_input m;
        ASSERT_TRUE(open_input(&m, c.input, 4));
        EXPECT_EQ(read_elements(&m.in, c.count), c.status) << c.input;
        EXPECT_EQ(data.size(), c.read) << c.input;
        close_input(&m);
    }
}

TEST(RunWorkers, MatchesOneSerialPass)
{
    for (int n : {1, 2, 3, 4, 5, 7, 10, 1001}) {
        std::mt19937 random(n);
        data.clear();
        for (int i = 0; i < n; i++)
            data.push_back(static_cast<int>(random()));
        data_size = n;
        ASSERT_EQ(run_workers(), nullptr);
        int min, max;
        int64_t sum;
        combine(&min, &max, &sum);
        int64_t serial_sum = 0;
        for (int v : data)
            serial_sum += v;
        EXPECT_EQ(min, *std::min_element(data.begin(), data.end())) << n;
        EXPECT_EQ(max, *std::max_element(data.begin(), data.end())) << n;
        EXPECT_EQ(sum, serial_sum) << n;
    }
}
