// End-to-end: runs the built joinorder and compares exact output, error
// output and exit status.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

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

static const std::string RESULT_3 = "Best Cost: 5\nJoin Order: 1 0 2 \n";

// Runs joinorder from sh with the given arguments and redirections after
// its name, for standard streams that are closed or cannot be used.
static run_result run_redirected(const std::string& redirections, const std::string& input,
                                 const run_options& options = run_options())
{
    return run_program_with({"/bin/sh", "-c", "exec \"$0\" " + redirections, JOINORDER_PATH},
                            input, options);
}

static const std::string FULL = "joinorder: write error: No space left on device\n";

TEST(Joinorder, UnusableStandardStreams)
{
    struct {
        std::string redirections;
        std::string input;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"<&-", "", PROMPT, "joinorder: read error: Bad file descriptor\n", 1},
        {"</", "", PROMPT, "joinorder: read error: Is a directory\n", 1},
        // A prompt that cannot be written stops the run before any read.
        {">/dev/full", "3\n", "", FULL, 1},
        {">/dev/full", "9\n", "", FULL, 1},
        {"</ >/dev/full", "", "", FULL, 1},
        {"<&- >/dev/full", "", "", FULL, 1},
        {">&-", "3\n", "", "joinorder: write error: Bad file descriptor\n", 1},
        {"--help >/dev/full", "", "", FULL, 1},
        {"--version >/dev/full", "", "", FULL, 1},
    };
    for (auto& c : cases) {
        run_result r = run_redirected(c.redirections, c.input);
        EXPECT_EQ(r.out, c.out) << c.redirections;
        EXPECT_EQ(r.err, c.err) << c.redirections;
        EXPECT_EQ(r.status, c.status) << c.redirections;
    }
}

// Read system calls made so far by this process and the children it has
// reaped, or -1 where the system does not count them.
static long long reads_so_far(void)
{
    return io_so_far("syscr:");
}

TEST(Joinorder, LeavesTheRestOfTheInputToTheNextReader)
{
    // cat, run after joinorder on the same standard input, shows what
    // joinorder left: every byte from the one that ended the number on,
    // from a file and through a pipe alike.  A prompt that cannot be
    // written stops it before it reads.
    const std::string FROM_PIPE = "{ \"$0\" \"$@\" >/dev/null; exec cat; }";
    const std::string PROMPT_LOST = "{ \"$0\" \"$@\" >/dev/full 2>/dev/null; exec cat; }";
    const std::string FROM_FILE =
        "f=$(mktemp) && cat >\"$f\" && { \"$0\" \"$@\" >/dev/null; cat; } <\"$f\"; rm -f \"$f\"";
    // Ten million blanks or zeros before the count: read 64 KiB at a time, not a
    // system call a byte.
    const std::string BLANKS = std::string(10000000, ' ') + "3\nREST\n";
    const std::string ZEROS = std::string(10000000, '0') + "3x rest";
    struct {
        std::string script;
        std::vector<std::string> args;
        std::string input;
        std::string rest;
    } cases[] = {
        {FROM_PIPE, {}, "3\nREST\n", "\nREST\n"},
        {FROM_FILE, {}, "3\nREST\n", "\nREST\n"},
        {FROM_PIPE, {}, "  12x rest", "x rest"},  // refused, still read only up to x
        {FROM_FILE, {}, "  12x rest", "x rest"},
        {FROM_PIPE, {}, "abc", "abc"},
        {FROM_FILE, {}, "abc", "abc"},
        {FROM_PIPE, {}, BLANKS, "\nREST\n"},
        {FROM_FILE, {}, BLANKS, "\nREST\n"},
        {FROM_PIPE, {}, ZEROS, "x rest"},
        {FROM_FILE, {}, ZEROS, "x rest"},
        {PROMPT_LOST, {}, "3\nREST\n", "3\nREST\n"},
        {FROM_PIPE, {"--help"}, "3\nREST\n", "3\nREST\n"},
        {FROM_FILE, {"--version"}, "3\nREST\n", "3\nREST\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {"/bin/sh", "-c", c.script, JOINORDER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string what = c.script + " with " + std::to_string(c.input.size()) + " bytes \"" +
                           c.input.substr(c.input.size() > 20 ? c.input.size() - 20 : 0) + "\"";
        long long before = reads_so_far();
        run_result r = run_program(argv, c.input);
        long long reads = reads_so_far() - before;
        EXPECT_EQ(r.out, c.rest) << what;
        EXPECT_EQ(r.err, "") << what;
        // cat, the shell and the loader make a few hundred reads; a read
        // a byte would make ten million.
        if (before >= 0) {
            EXPECT_LT(reads, 20000) << what;
        }
    }
}

TEST(Joinorder, FailedSystemCallsAreReported)
{
    // Each line gives the reason the call failed with (fault_inject.cc).
    struct {
        std::string fault;
        std::string err;
    } cases[] = {
        {"malloc:1", "joinorder: malloc failed: Cannot allocate memory\n"},  // the row table
        {"malloc:4", "joinorder: malloc failed: Cannot allocate memory\n"},  // a row, after three were allocated
        {"malloc:8", "joinorder: malloc failed: Cannot allocate memory\n"},  // the working array
        {"pthread_mutex_init:1", "joinorder: pthread_mutex_init failed: Cannot allocate memory\n"},
        {"pthread_create:1", "joinorder: pthread_create failed: Resource temporarily unavailable\n"},
        {"pthread_create:5", "joinorder: pthread_create failed: Resource temporarily unavailable\n"},
        {"pthread_join:8", "joinorder: pthread_join failed: Resource deadlock avoided\n"},
        {"pthread_mutex_lock:3", "joinorder: pthread_mutex_lock failed: Invalid argument\n"},
    };
#ifndef JOINORDER_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    for (auto& c : cases) {
        bool fired;
        run_result r = run_with_fault({JOINORDER_FAULTY_PATH}, "3\n", c.fault, &fired);
        EXPECT_TRUE(fired) << c.fault;
        EXPECT_EQ(r.out, PROMPT) << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
        EXPECT_EQ(r.status, 1) << c.fault;
    }
#endif
}

TEST(Joinorder, AFailedJoinStillWaitsForEveryWorker)
{
    // Returning at the first failed join left workers running while the
    // process exited: now and then one of them crashed.
#ifndef JOINORDER_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    for (int run = 0; run < 100; run++) {
        bool fired;
        run_result r = run_with_fault({JOINORDER_FAULTY_PATH}, "8\n", "pthread_join:1", &fired);
        ASSERT_TRUE(fired) << "run " << run;
        ASSERT_EQ(r.status, 1) << "run " << run;
        ASSERT_EQ(r.err, "joinorder: pthread_join failed: Resource deadlock avoided\n") << "run " << run;
    }
#endif
}
