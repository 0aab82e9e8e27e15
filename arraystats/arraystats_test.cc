// End-to-end: runs the built arraystats and compares exact output, error
// output and exit status.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"

static const std::string PROMPT = "Enter number of elements: ";
static const std::string REFUSAL = PROMPT + "Invalid array size.\n";

static std::string results(const std::string& min, const std::string& max,
                           const std::string& sum, const std::string& average)
{
    return "Min: " + min + "\nMax: " + max + "\nSum: " + sum + "\nAverage: " + average + "\n";
}

TEST(Arraystats, ExactDialogues)
{
    struct {
        std::string input;
        std::string output;
        int status;
    } cases[] = {
        {"5\n3 -1 4 1 5\n", PROMPT + "Enter 5 elements:\n" + results("-1", "5", "12", "2.4"), 0},
        {"1\n7\n", PROMPT + "Enter 1 elements:\n" + results("7", "7", "7", "7"), 0},
        {"2\n-1 -2\n", PROMPT + "Enter 2 elements:\n" + results("-2", "-1", "-3", "-1.5"), 0},
        {"+3\n+1 -2 +3\n", PROMPT + "Enter 3 elements:\n" + results("-2", "3", "2", "0.666667"), 0},
        {"3\n1 2 3\n", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"), 0},
        {"3\n1 1 3\n", PROMPT + "Enter 3 elements:\n" + results("1", "3", "5", "1.66667"), 0},
        // The x after the last element is left unread.
        {"3\n1 2 3x", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"), 0},
        {"  003\n\n1\n\t2\n\n3 and more", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"), 0},
        {"4\n-7 -7 -7 -7", PROMPT + "Enter 4 elements:\n" + results("-7", "-7", "-28", "-7"), 0},
        // Sums beyond 32 bits are exact.
        {"2\n2147483647 1\n", PROMPT + "Enter 2 elements:\n" + results("1", "2147483647", "2147483648", "1.07374e+09"), 0},
        {"2\n-2147483648 -2147483648\n",
         PROMPT + "Enter 2 elements:\n" + results("-2147483648", "-2147483648", "-4294967296", "-2.14748e+09"), 0},
        {"0\n", REFUSAL, 1},
        {"-4\n1 2\n", REFUSAL, 1},
        {"abc\n", REFUSAL, 1},
        {"", REFUSAL, 1},
        {"+\n", REFUSAL, 1},
        {"2147483648\n1\n", REFUSAL, 1},
        {"99999999999999999999\n", REFUSAL, 1},
        {"4\n1 x 3 4\n", PROMPT + "Enter 4 elements:\nInvalid element at position 2.\n", 1},
        {"2.5\n1 2\n", PROMPT + "Enter 2 elements:\nInvalid element at position 1.\n", 1},
        {"2\n99999999999 5\n", PROMPT + "Enter 2 elements:\nInvalid element at position 1.\n", 1},
        {"2\n1 -2147483649\n", PROMPT + "Enter 2 elements:\nInvalid element at position 2.\n", 1},
        {"3\n1 - 2 3\n", PROMPT + "Enter 3 elements:\nInvalid element at position 2.\n", 1},
        {"3\n5 6 +", PROMPT + "Enter 3 elements:\nInvalid element at position 3.\n", 1},
        {"1\n\xff\n", PROMPT + "Enter 1 elements:\nInvalid element at position 1.\n", 1},
        {"3\n5 6\n", PROMPT + "Enter 3 elements:\nToo few elements: expected 3, got 2.\n", 1},
        {"3\n", PROMPT + "Enter 3 elements:\nToo few elements: expected 3, got 0.\n", 1},
        {"2000000000\n1 2 3\n", PROMPT + "Enter 2000000000 elements:\nToo few elements: expected 2000000000, got 3.\n", 1},
    };
    for (auto& c : cases) {
        run_result r = run_program({ARRAYSTATS_PATH}, c.input);
        EXPECT_EQ(r.out, c.output) << "input \"" << c.input << "\"";
        EXPECT_EQ(r.err, "") << "input \"" << c.input << "\"";
        EXPECT_EQ(r.status, c.status) << "input \"" << c.input << "\"";
    }
}

TEST(Arraystats, DialogueGoesOnLineByLine)
{
    // Each answer is written only after its prompt has arrived.
    child_process child = start_program(ARRAYSTATS_PATH);
    ASSERT_TRUE(wait_for_output(&child, PROMPT, 10000)) << "got \"" << child.out << "\"";
    send_input(&child, "3\n");
    ASSERT_TRUE(wait_for_output(&child, "Enter 3 elements:\n", 10000)) << "got \"" << child.out << "\"";
    send_input(&child, "10 20\n");
    send_input(&child, "30\n");
    ASSERT_TRUE(wait_for_output(&child, "Average: 20\n", 10000)) << "got \"" << child.out << "\"";
    EXPECT_EQ(finish_program(&child), 0);
    EXPECT_EQ(child.out, PROMPT + "Enter 3 elements:\n" + results("10", "30", "60", "20"));
}

TEST(Arraystats, FailedWriteIsAnError)
{
    for (std::string input : {"3\n1 2 3\n", "0\n"}) {
        run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" >/dev/full", ARRAYSTATS_PATH}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.err, "arraystats: write error: No space left on device\n") << input;
    }
}

TEST(Arraystats, FailedSystemCallsAreReported)
{
    struct {
        std::string fault;
        std::string err;
    } cases[] = {
        {"new:1", "arraystats: operator new failed\n"},
        {"pthread_create:1", "arraystats: pthread_create failed\n"},
        {"pthread_create:4", "arraystats: pthread_create failed\n"},
        {"pthread_join:2", "arraystats: pthread_join failed\n"},
    };
    for (auto& c : cases) {
        run_result r = run_program({ARRAYSTATS_FAULTY_PATH}, "5\n3 -1 4 1 5\n", {"FAULT_INJECT=" + c.fault});
        EXPECT_EQ(r.out, PROMPT + "Enter 5 elements:\n") << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
        EXPECT_EQ(r.status, 1) << c.fault;
    }
}

// Runs the tool through sh with the given command line, standard input
// from a file holding input.
static run_result run_shell(const std::string& script, const std::string& input)
{
    char path[] = "/tmp/arraystats-input-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    run_result r = run_program({"/bin/sh", "-c", script, ARRAYSTATS_PATH, path}, "");
    unlink(path);
    return r;
}

TEST(Arraystats, LeavesWhatFollowsInAFileForTheNextReader)
{
    const std::string yyy(300000, 'y');  // more than one read block
    struct {
        std::string input;
        std::string rest;  // what cat finds after arraystats
    } cases[] = {
        {"3\n1 2 3\nREST\n", "\nREST\n"},
        {"3\n1 2 3" + yyy, yyy},
        {"3\n1 2 3 " + yyy, " " + yyy},
        {"3\n1 x 3\nREST\n", "x 3\nREST\n"},
        {"3\n1 2 99999999999 rest", " rest"},
        {"2.5 1\n", ".5 1\n"},
        {"abc\nREST\n", "abc\nREST\n"},
        {"-\nREST\n", "\nREST\n"},  // the sign was taken as the start of a number
        {"5\n1 2\n", ""},
    };
    for (auto& c : cases) {
        run_result r = run_shell("(\"$0\" >/dev/null; cat) < \"$1\"", c.input);
        EXPECT_EQ(r.out, c.rest) << "input \"" << c.input.substr(0, 40) << "\"";
        EXPECT_EQ(r.err, "") << "input \"" << c.input.substr(0, 40) << "\"";
    }
}

TEST(Arraystats, ThroughAPipeTheRestOfTheLastBlockIsTaken)
{
    // A pipe cannot take bytes back: what one read returned is gone.
    run_result r = run_program({"/bin/sh", "-c", "printf '3\\n1 2 3\\nREST\\n' | (\"$0\" >/dev/null; cat)",
                                ARRAYSTATS_PATH}, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Arraystats, UnreadableInputIsAReadErrorNotARefusal)
{
    struct {
        std::string redirect;
        std::string out;
        std::string err;
    } cases[] = {
        {"< /", PROMPT, "arraystats: read error: Is a directory\n"},
        {"<&-", PROMPT, "arraystats: read error: Bad file descriptor\n"},
        // The write error is the write's own, not what a failed read left
        // behind in errno.
        {"< / > /dev/full", "", "arraystats: write error: No space left on device\n"},
        {"<&- > /dev/full", "", "arraystats: write error: No space left on device\n"},
    };
    for (auto& c : cases) {
        run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" " + c.redirect, ARRAYSTATS_PATH}, "");
        EXPECT_EQ(r.out, c.out) << c.redirect;
        EXPECT_EQ(r.err, c.err) << c.redirect;
        EXPECT_EQ(r.status, 1) << c.redirect;
    }
}

TEST(Arraystats, ConventionalCommandLine)
{
    const std::string TRY = "Try 'arraystats --help' for more information.\n";
    struct {
        std::vector<std::string> args;
        std::string out;  // "" for none, or the first line of --help
        std::string err;
        int status;
    } cases[] = {
        {{"--version"}, "arraystats 1.1.0\n", "", 0},
        {{"--help"}, "Usage: arraystats\n", "", 0},
        {{"--help", "numbers.txt"}, "Usage: arraystats\n", "", 0},
        {{"numbers.txt"}, "", "arraystats: extra operand 'numbers.txt'\n" + TRY, 2},
        {{"--bogus"}, "", "arraystats: unrecognized option '--bogus'\n" + TRY, 2},
        {{"-n"}, "", "arraystats: invalid option -- 'n'\n" + TRY, 2},
        {{"--", "5"}, "", "arraystats: extra operand '5'\n" + TRY, 2},
        {{"-"}, "", "arraystats: extra operand '-'\n" + TRY, 2},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {ARRAYSTATS_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Standard input holds a valid dialogue that must not be read.
        run_result r = run_program(argv, "1\n7\n");
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << c.args[0];
        } else {
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[0];
        }
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }

    // "--" alone ends the options and changes nothing.
    run_result r = run_program({ARRAYSTATS_PATH, "--"}, "1\n7\n");
    EXPECT_EQ(r.out, PROMPT + "Enter 1 elements:\n" + results("7", "7", "7", "7"));
    EXPECT_EQ(r.status, 0);

    run_result help = run_program({ARRAYSTATS_PATH, "--help"}, "");
    EXPECT_NE(help.out.find("man arraystats"), std::string::npos) << help.out;

    run_result full = run_program({"/bin/sh", "-c", "exec \"$0\" --help > /dev/full", ARRAYSTATS_PATH}, "");
    EXPECT_EQ(full.err, "arraystats: write error: No space left on device\n");
    EXPECT_EQ(full.status, 1);
}
