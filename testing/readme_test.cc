// The README's promises that a line of shell shows, run as written.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "process.h"

TEST(Readme, ScriptLines)
{
    // The README's lines for scripts, run as written with the built tools
    // first on the PATH, on files that lay the numbers out in every way
    // the README names: wc -w counts them all, where wc -l would miss a
    // last number with no line break after it, count a blank line, and
    // count a line of several numbers once.
    char dir_template[] = "/tmp/readme-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string path = "PATH=\"$(dirname \"$0\")\":\"$(dirname \"$1\")\":$PATH; cd \"$2\" && ";
    const std::string all_results = "{ wc -w < numbers.txt; cat numbers.txt; } | arraystats | tail -n 4";
    const std::string average = "{ wc -w < numbers.txt; cat numbers.txt; } | arraystats | sed -n 's/^Average: //p'";
    struct {
        std::string layout;
        std::string numbers;  // numbers.txt
        std::string line;
        std::string out;
    } cases[] = {
        {"one a line", "10\n20\n30\n", all_results, "Min: 10\nMax: 30\nSum: 60\nAverage: 20\n"},
        {"one a line", "10\n20\n30\n", average, "20\n"},
        {"no line break after the last", "4\n-2\n7", all_results, "Min: -2\nMax: 7\nSum: 9\nAverage: 3\n"},
        {"no line break after the last", "4\n-2\n7", average, "3\n"},
        {"a blank line", "5\n\n6\n", all_results, "Min: 5\nMax: 6\nSum: 11\nAverage: 5.5\n"},
        {"a blank line", "5\n\n6\n", average, "5.5\n"},
        {"several on a line", "1 2 3\n4 5\n", all_results, "Min: 1\nMax: 5\nSum: 15\nAverage: 3\n"},
        {"several on a line", "1 2 3\n4 5\n", average, "3\n"},
        {"", "", "echo 5 | joinorder | sed -n 's/.*Best Cost: //p'", "17\n"},
    };
    for (auto& c : cases) {
        std::ofstream(dir + "/numbers.txt", std::ios::trunc) << c.numbers;
        run_result r = run_program({"/bin/sh", "-c", path + c.line, ARRAYSTATS_PATH, JOINORDER_PATH, dir}, "");
        EXPECT_EQ(r.out, c.out) << c.line << " on numbers " << c.layout;
        EXPECT_EQ(r.err, "") << c.line << " on numbers " << c.layout;
        EXPECT_EQ(r.status, 0) << c.line << " on numbers " << c.layout;
    }
    unlink((dir + "/numbers.txt").c_str());
    rmdir(dir.c_str());
}
