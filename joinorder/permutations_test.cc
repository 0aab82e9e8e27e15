#include "permutations.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

typedef std::vector<std::vector<int>> rows_t;

// Builds the table for n tables and returns its rows, checking the fill
// counter on the way.
static rows_t enumerate(int n)
{
    num_tables = n;
    EXPECT_EQ(build_table(), nullptr);
    rows_t rows;
    for (int i = 0; i < num_permutations; i++)
        rows.emplace_back(permutations[i], permutations[i] + n);
    free_table();
    EXPECT_EQ(permutations, nullptr);
    return rows;
}

TEST(Factorial, SmallValues)
{
    const int expected[] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320};
    for (int n = 0; n <= 8; n++)
        EXPECT_EQ(factorial(n), expected[n]) << "n = " << n;
}

TEST(GeneratePermutations, RowSequences)
{
    EXPECT_EQ(enumerate(1), (rows_t{{0}}));
    EXPECT_EQ(enumerate(2), (rows_t{{0, 1}, {1, 0}}));
    EXPECT_EQ(enumerate(3), (rows_t{{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 2, 1}, {1, 2, 0}, {2, 1, 0}}));

    rows_t four = enumerate(4);
    ASSERT_EQ(four.size(), 24u);
    rows_t first_eight(four.begin(), four.begin() + 8);
    // Row 6 is where this sequence parts from the textbook form of Heap's
    // method, which gives 3 1 0 2 there.
    EXPECT_EQ(first_eight, (rows_t{{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 0, 1, 3}, {0, 2, 1, 3},
                                   {1, 2, 0, 3}, {2, 1, 0, 3}, {3, 1, 2, 0}, {1, 3, 2, 0}}));
    EXPECT_EQ(four[23], (std::vector<int>{1, 0, 3, 2}));
}

TEST(GeneratePermutations, EveryCountGivesEachPermutationOnce)
{
    for (int n = 1; n <= MAX_TABLES; n++) {
        rows_t rows = enumerate(n);
        ASSERT_EQ(static_cast<int>(rows.size()), factorial(n)) << n << " tables";
        std::set<std::vector<int>> distinct;
        for (std::vector<int> row : rows) {
            distinct.insert(row);
            std::sort(row.begin(), row.end());
            for (int j = 0; j < n; j++)
                ASSERT_EQ(row[j], j) << n << " tables: a row is not a permutation";
        }
        EXPECT_EQ(distinct.size(), rows.size()) << n << " tables";
    }
}

TEST(GeneratePermutations, CounterStartsWhereTheCallerSays)
{
    // The counter names the next row to write; the recursion relies on
    // that, and so does a caller filling a table in parts.
    num_tables = 2;
    int a[2], b[2], c[2];
    int* rows[3] = {a, b, c};
    int work[2] = {0, 1};
    int counter = 1;
    generate_permutations(2, work, rows, &counter);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(std::vector<int>(b, b + 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(std::vector<int>(c, c + 2), (std::vector<int>{1, 0}));
}
