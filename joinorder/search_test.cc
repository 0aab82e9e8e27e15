#include "search.h"

#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <vector>

typedef std::vector<int> order_t;

static void reset_best(void)
{
    best_cost = INT_MAX;
    for (int& entry : best_order)
        entry = 0;
}

static order_t best(void)
{
    return order_t(best_order, best_order + num_tables);
}

// Runs evaluate_chunk for the given workers, one after the other, each on
// a thread of its own, as the tool runs it.
static void run_workers_in_order(const std::vector<int>& workers)
{
    ASSERT_EQ(pthread_mutex_init(&mutex, nullptr), 0);
    for (int k : workers) {
        int index = k;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, evaluate_chunk, &index), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
    }
    ASSERT_EQ(pthread_mutex_destroy(&mutex), 0);
}

struct search_fixture : ::testing::Test {
    void start(int n)
    {
        num_tables = n;
        ASSERT_EQ(build_table(), nullptr);
        reset_best();
    }
    void TearDown() override
    {
        if (permutations != nullptr)
            free_table();
    }
};

TEST(EstimateCost, Examples)
{
    struct {
        order_t order;
        int cost;
    } cases[] = {
        {{0}, 0},
        {{0, 1}, 2},
        {{0, 1, 2}, 6},
        {{1, 0, 2}, 5},
        {{3, 7}, 1},  // 3 + 7 = 10, and 10 mod 10 is 0
        {{5, 6, 4, 7, 3, 0, 1, 2}, 16},
    };
    for (auto& c : cases) {
        num_tables = static_cast<int>(c.order.size());
        EXPECT_EQ(estimate_cost(c.order.data()), c.cost) << ::testing::PrintToString(c.order);
    }
}

TEST_F(search_fixture, ReversedOrderCostsTheSame)
{
    start(MAX_TABLES);
    for (int i = 0; i < num_permutations; i++) {
        order_t reversed(permutations[i], permutations[i] + num_tables);
        std::reverse(reversed.begin(), reversed.end());
        ASSERT_EQ(estimate_cost(permutations[i]), estimate_cost(reversed.data())) << "row " << i;
    }
}

TEST_F(search_fixture, ThreeTablesKeepTheFirstOfEqualCosts)
{
    // Worker 7 holds all six rows; 2 0 1 costs 5 too but comes later.
    start(3);
    run_workers_in_order({7});
    EXPECT_EQ(best_cost, 5);
    EXPECT_EQ(best(), (order_t{1, 0, 2}));

    reset_best();
    run_workers_in_order({0, 1, 2, 3, 4, 5, 6});  // empty blocks
    EXPECT_EQ(best_cost, INT_MAX);
}

// For each table count, the cheapest cost and, for each worker whose block
// holds a cheapest order, the earliest such row of its block.
struct winners_case {
    int tables;
    int cost;
    std::map<int, order_t> winners;
};

static const std::vector<winners_case> WINNERS = {
    {1, 0, {{7, {0}}}},
    {2, 2, {{7, {0, 1}}}},
    {3, 5, {{7, {1, 0, 2}}}},
    {4, 10, {{0, {2, 0, 1, 3}}, {1, {2, 1, 0, 3}}, {6, {3, 0, 1, 2}}, {7, {3, 1, 0, 2}}}},
    {5, 17, {{0, {3, 1, 2, 0, 4}}, {1, {3, 2, 0, 1, 4}}, {2, {4, 2, 1, 0, 3}}, {3, {4, 0, 2, 1, 3}}}},
    {6, 26, {{0, {4, 0, 1, 2, 3, 5}}, {1, {4, 2, 3, 1, 0, 5}}, {6, {5, 0, 1, 2, 3, 4}}, {7, {5, 1, 0, 3, 2, 4}}}},
    {7, 20, {{1, {3, 1, 2, 0, 4, 6, 5}}, {3, {5, 6, 4, 0, 1, 2, 3}}, {4, {5, 6, 4, 2, 1, 0, 3}}}},
    {8, 16, {{3, {5, 6, 4, 7, 3, 0, 1, 2}}, {6, {2, 0, 1, 3, 7, 4, 6, 5}}}},
};

TEST_F(search_fixture, EachWorkerAloneFindsTheEarliestCheapestRowOfItsBlock)
{
    for (const winners_case& c : WINNERS) {
        start(c.tables);
        for (int k = 0; k < NUM_THREADS; k++) {
            reset_best();
            run_workers_in_order({k});
            auto winner = c.winners.find(k);
            if (winner == c.winners.end()) {
                EXPECT_GT(best_cost, c.cost) << c.tables << " tables, worker " << k;
            } else {
                EXPECT_EQ(best_cost, c.cost) << c.tables << " tables, worker " << k;
                EXPECT_EQ(best(), winner->second) << c.tables << " tables, worker " << k;
            }
        }
        free_table();
    }
}

TEST_F(search_fixture, FirstWinnerToCompareKeepsItsPlace)
{
    start(4);
    run_workers_in_order({7, 6, 1, 0});
    EXPECT_EQ(best(), (order_t{3, 1, 0, 2}));

    reset_best();
    run_workers_in_order({0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(best(), (order_t{2, 0, 1, 3}));
}

TEST_F(search_fixture, ParallelSearchGivesTheCostAndAListedOrder)
{
    for (const winners_case& c : WINNERS) {
        start(c.tables);
        threads_outcome outcome;
        ASSERT_EQ(run_search(&outcome), nullptr);
        EXPECT_EQ(outcome, THREADS_JOINED);
        EXPECT_EQ(best_cost, c.cost) << c.tables << " tables";
        bool listed = false;
        for (auto& winner : c.winners)
            listed = listed || winner.second == best();
        EXPECT_TRUE(listed) << c.tables << " tables: " << ::testing::PrintToString(best());
        free_table();
    }
}

TEST_F(search_fixture, HowManyOrdersShareTheCheapestCost)
{
    // An order and its reverse cost the same, so from 2 tables on several
    // orders share the cheapest cost.  With 2 and 3 tables they all lie
    // in one worker's block, which records the first of them, so the
    // order printed never varies; from 4 tables on they lie in several
    // workers' blocks, which race to record theirs first.
    struct {
        int tables;
        int sharing;         // orders at the cheapest cost
        int workers;         // workers whose block holds one of them
    } cases[] = {
        {1, 1, 1}, {2, 2, 1}, {3, 2, 1}, {4, 4, 4}, {5, 12, 4}, {6, 48, 4}, {7, 12, 3}, {8, 4, 2},
    };
    for (auto& c : cases) {
        start(c.tables);
        int cheapest = INT_MAX;
        int sharing = 0;
        for (int i = 0; i < num_permutations; i++) {
            int cost = estimate_cost(permutations[i]);
            if (cost < cheapest) {
                cheapest = cost;
                sharing = 0;
            }
            sharing += cost == cheapest;
        }
        EXPECT_EQ(sharing, c.sharing) << c.tables << " tables";
        int workers = 0;
        for (int k = 0; k < NUM_THREADS; k++) {
            reset_best();
            run_workers_in_order({k});
            workers += best_cost == cheapest;
        }
        EXPECT_EQ(workers, c.workers) << c.tables << " tables";
        free_table();
    }
}
