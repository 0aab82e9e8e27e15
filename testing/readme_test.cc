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
    // first on the PATH.
    char dir_template[] = "/tmp/readme-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::ofstream(dir + "/numbers.txt") << "10\n20\n30\n";
    std::string path = "PATH=\"$(dirname \"$0\")\":\"$(dirname \"$1\")\":$PATH; cd \"$2\" && ";
    struct {
        std::string line;
        std::string out;
    } cases[] = {
        {"{ wc -l < numbers.txt; cat numbers.txt; } | arraystats | tail -n 4", "Min: 10\nMax: 30\nSum: 60\nAverage: 20\n"},
        {"{ wc -l < numbers.txt; cat numbers.txt; } | arraystats | sed -n 's/^Average: //p'", "20\n"},
        {"echo 5 | joinorder | sed -n 's/.*Best Cost: //p'", "17\n"},
    };
    for (auto& c : cases) {
        run_result r = run_program({"/bin/sh", "-c", path + c.line, ARRAYSTATS_PATH, JOINORDER_PATH, dir}, "");
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
        EXPECT_EQ(r.status, 0) << c.line;
    }
    unlink((dir + "/numbers.txt").c_str());
    rmdir(dir.c_str());
}
