// End-to-end: runs the built joinorder and compares exact output, error
// output and exit status.
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "process.h"

static const std::string PROMPT = "Enter number of tables (1 to 8): ";
static const std::string REFUSAL = "Invalid number of tables.\n";

TEST(Joinorder, ExactDialogues)
{
    struct {
        std::string input;
        std::string output;  // after the prompt
        int status;
    } cases[] = {
        {"1\n", "Best Cost: 0\nJoin Order: 0 \n", 0},
        {"2\n", "Best Cost: 2\nJoin Order: 0 1 \n", 0},
        {"3\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"3", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"  +3 tables\nmore", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"3x\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"3.5\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"00000000003\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"9\n", REFUSAL, 1},
        {"0\n", REFUSAL, 1},
        {"-0\n", REFUSAL, 1},
        {"-1\n", REFUSAL, 1},
        {"abc\n", REFUSAL, 1},
        {"abc 3\n", REFUSAL, 1},
        {"+\n", REFUSAL, 1},
        {"- 3\n", REFUSAL, 1},
        {"", REFUSAL, 1},
        {"4294967299\n", REFUSAL, 1},  // 2^32 + 3: must not be taken as 3
        {"-4294967295\n", REFUSAL, 1},
    };
    for (auto& c : cases) {
        run_result r = run_program({JOINORDER_PATH}, c.input);
        EXPECT_EQ(r.out, PROMPT + c.output) << "input \"" << c.input << "\"";
        EXPECT_EQ(r.err, "") << "input \"" << c.input << "\"";
        EXPECT_EQ(r.status, c.status) << "input \"" << c.input << "\"";
    }
}

TEST(Joinorder, LargerCountsGiveTheCostAndAListedOrder)
{
    struct {
        std::string input;
        std::string cost_line;
        std::set<std::string> orders;
    } cases[] = {
        {"4\n", "Best Cost: 10\n", {"2 0 1 3 ", "2 1 0 3 ", "3 0 1 2 ", "3 1 0 2 "}},
        {"5\n", "Best Cost: 17\n", {"3 1 2 0 4 ", "3 2 0 1 4 ", "4 2 1 0 3 ", "4 0 2 1 3 "}},
        {"6\n", "Best Cost: 26\n", {"4 0 1 2 3 5 ", "4 2 3 1 0 5 ", "5 0 1 2 3 4 ", "5 1 0 3 2 4 "}},
        {"7\n", "Best Cost: 20\n", {"3 1 2 0 4 6 5 ", "5 6 4 0 1 2 3 ", "5 6 4 2 1 0 3 "}},
        {"8\n", "Best Cost: 16\n", {"5 6 4 7 3 0 1 2 ", "2 0 1 3 7 4 6 5 "}},
    };
    for (auto& c : cases) {
        for (int run = 0; run < 10; run++) {
            run_result r = run_program({JOINORDER_PATH}, c.input);
            ASSERT_EQ(r.status, 0) << c.input;
            ASSERT_EQ(r.err, "") << c.input;
            std::string head = PROMPT + c.cost_line + "Join Order: ";
            ASSERT_EQ(r.out.substr(0, head.size()), head) << c.input;
            ASSERT_EQ(r.out.back(), '\n') << c.input;
            std::string order = r.out.substr(head.size(), r.out.size() - head.size() - 1);
            EXPECT_EQ(c.orders.count(order), 1u) << c.input << "printed \"" << order << "\"";
        }
    }
}

TEST(Joinorder, PromptIsVisibleBeforeItReads)
{
    // Answers only after the prompt has arrived through the pipe.
    child_process child = start_program(JOINORDER_PATH);
    EXPECT_TRUE(wait_for_output(&child, PROMPT, 10000)) << "got \"" << child.out << "\"";
    send_input(&child, "2\n");
    EXPECT_EQ(finish_program(&child), 0);
    EXPECT_EQ(child.out, PROMPT + "Best Cost: 2\nJoin Order: 0 1 \n");
}

TEST(Joinorder, FailedWriteIsAnError)
{
    for (std::string input : {"3\n", "9\n"}) {
        run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" >/dev/full", JOINORDER_PATH}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.err, "joinorder: write error: No space left on device\n") << input;
    }
}

TEST(Joinorder, FailedSystemCallsAreReported)
{
    struct {
        std::string fault;
        std::string err;
    } cases[] = {
        {"malloc:1", "joinorder: malloc failed\n"},    // the row table
        {"malloc:4", "joinorder: malloc failed\n"},    // a row, after three were allocated
        {"malloc:8", "joinorder: malloc failed\n"},    // the working array
        {"pthread_mutex_init:1", "joinorder: pthread_mutex_init failed\n"},
        {"pthread_create:1", "joinorder: pthread_create failed\n"},
        {"pthread_create:5", "joinorder: pthread_create failed\n"},
        {"pthread_join:8", "joinorder: pthread_join failed\n"},
        {"pthread_mutex_lock:3", "joinorder: pthread_mutex_lock failed\n"},
    };
    for (auto& c : cases) {
        run_result r = run_program({JOINORDER_FAULTY_PATH}, "3\n", {"FAULT_INJECT=" + c.fault});
        EXPECT_EQ(r.out, PROMPT) << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
        EXPECT_EQ(r.status, 1) << c.fault;
    }
}
