// The README's promises that a line of shell shows, run as the README
// writes them, and the examples of the manual pages: each test reads its
// lines from README.md or the page's source itself, so that an edit of
// either is tested as written.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"

static std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of the README's section that starts with the heading line
// heading, up to the next heading of that level.
static std::vector<std::string> readme_section(const std::string& heading)
{
    std::istringstream readme(read_file(SOURCE_DIR "/README.md"));
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.compare(0, 3, "## ") == 0)
            inside = line == heading;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// The code blocks of a section: runs of lines indented by four spaces,
// each without its indent and joined by line breaks.
static std::vector<std::string> code_blocks(const std::vector<std::string>& lines)
{
    std::vector<std::string> blocks;
    bool in_block = false;
    for (const std::string& line : lines) {
        if (line.compare(0, 4, "    ") == 0) {
            if (!in_block)
                blocks.emplace_back();
            else
                blocks.back() += "\n";
            blocks.back() += line.substr(4);
            in_block = true;
        } else {
            in_block = false;
        }
    }
    return blocks;
}

static bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The one block that ends with key; a test fails where none or several do.
static std::string block_with(const std::vector<std::string>& blocks, const std::string& key)
{
    std::string found;
    int count = 0;
    for (const std::string& block : blocks) {
        if (ends_with(block, key)) {
            found = block;
            count++;
        }
    }
    EXPECT_EQ(count, 1) << "README blocks holding " << key;
    return found;
}

// One command of a transcript and what it prints.
struct transcript_step {
    std::string command;
    std::string out;
};

// A block written as a terminal shows it: each line that starts with
// "$ " is a command, and the lines after it, up to the next command, are
// what it prints.  A block that does not start with a command is none.
static std::vector<transcript_step> transcript(const std::string& block)
{
    std::vector<transcript_step> steps;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 2, "$ ") == 0)
            steps.push_back({line.substr(2), ""});
        else if (!steps.empty())
            steps.back().out += line + "\n";
        else
            ADD_FAILURE() << "a transcript that starts with no command:\n" << block;
    }
    return steps;
}

// Runs each step of a transcript by bash, the built tools first on the
// PATH, with nothing on standard input: each must print what the
// transcript shows, nothing on standard error, and end with status 0.
// Returns the commands run.
static std::vector<std::string> run_transcripts(const std::vector<std::string>& blocks)
{
    const std::string path = "PATH=\"$(dirname \"$0\")\":\"$(dirname \"$1\")\":$PATH\n";
    std::vector<std::string> commands;
    for (const std::string& block : blocks) {
        for (const transcript_step& step : transcript(block)) {
            run_result r = run_program({"/bin/bash", "-c", path + step.command, ARRAYSTATS_PATH, JOINORDER_PATH}, "");
            EXPECT_EQ(r.out, step.out) << step.command;
            EXPECT_EQ(r.err, "") << step.command;
            EXPECT_EQ(r.status, 0) << step.command;
            commands.push_back(step.command);
        }
    }
    return commands;
}

static bool holds(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

TEST(Readme, QuickStartAsWritten)
{
    // Every line of the quick start prints what the README shows: a
    // literal line for each tool, and input after the count's numbers
    // left unread, with the line that puts the count in front.
    const std::vector<std::string> commands = run_transcripts(code_blocks(readme_section("## Quick start")));
    for (const char* line : {"printf '5 3 -1 4 1 5\\n' | arraystats", "echo 3 | joinorder", "seq 1 5 | arraystats",
                             "{ seq 1 5 | wc -l; seq 1 5; } | arraystats"})
        EXPECT_TRUE(holds(commands, line)) << "the quick start lacks " << line;
}

// The blocks between .EX and .EE of a manual page's section, each line
// with the page's escapes for a minus, a backslash and a quote undone,
// and the empty one (\&, which keeps a trailing space) left out.
static std::vector<std::string> man_examples(const std::string& page, const std::string& section)
{
    std::istringstream source(read_file(SOURCE_DIR "/man/" + page));
    std::vector<std::string> blocks;
    bool inside = false;
    bool in_block = false;
    for (std::string line; std::getline(source, line);) {
        if (line.compare(0, 4, ".SH ") == 0) {
            inside = line == ".SH " + section;
        } else if (inside && line == ".EX") {
            blocks.emplace_back();
            in_block = true;
        } else if (line == ".EE") {
            in_block = false;
        } else if (inside && in_block) {
            std::string text;
            for (size_t i = 0; i < line.size(); i++) {
                if (line.compare(i, 2, "\\-") == 0) {
                    text += '-';
                    i++;
                } else if (line.compare(i, 2, "\\e") == 0) {
                    text += '\\';
                    i++;
                } else if (line.compare(i, 4, "\\(aq") == 0) {
                    text += '\'';
                    i += 3;
                } else if (line.compare(i, 2, "\\&") == 0) {
                    i++;
                } else {
                    text += line[i];
                }
            }
            blocks.back() += (blocks.back().empty() ? "" : "\n") + text;
        }
    }
    return blocks;
}

TEST(ManPages, ExamplesAsWritten)
{
    // Each page's EXAMPLES, run as the page writes them.
    const std::vector<std::string> arraystats = run_transcripts(man_examples("arraystats.1.in", "EXAMPLES"));
    for (const char* line : {"printf '5 3 -1 4 1 5\\n' | arraystats", "seq 1 5 | arraystats",
                             "{ seq 1 5 | wc -l; seq 1 5; } | arraystats"})
        EXPECT_TRUE(holds(arraystats, line)) << "arraystats(1) lacks " << line;
    const std::vector<std::string> joinorder = run_transcripts(man_examples("joinorder.1.in", "EXAMPLES"));
    EXPECT_TRUE(holds(joinorder, "echo 3 | joinorder")) << "joinorder(1) lacks echo 3 | joinorder";
}

TEST(Readme, ScriptLines)
{
    // Every block of "From a script", run by bash as written with the
    // built tools first on the PATH, on files that lay the numbers out in
    // every way the README names, join them by signs, or hold what the
    // tool refuses: a word after the numbers, a byte that is no text, a
    // NUL byte, nothing.  Each case names its block by how it ends.
    const std::vector<std::string> blocks = code_blocks(readme_section("## From a script"));
    ASSERT_FALSE(blocks.empty());
    const std::string TAIL = "| arraystats | tail -n 4";
    const std::string PIPEFAIL = "| arraystats | sed -n 's/^Average: //p'";
    const std::string PIPESTATUS = "| arraystats | tail -n 4; echo \"arraystats: status ${PIPESTATUS[1]}\"";
    const std::string BEST_COST = "echo 5 | joinorder | sed -n 's/.*Best Cost: //p'";
    const std::string ENTER = "Enter number of elements: ";
    struct {
        std::string key;      // how the block run ends
        std::string numbers;  // numbers.txt
        std::string out;
        int status;
    } cases[] = {
        {TAIL, "10\n20\n30\n", "Min: 10\nMax: 30\nSum: 60\nAverage: 20\n", 0},
        {TAIL, "4\n-2\n7", "Min: -2\nMax: 7\nSum: 9\nAverage: 3\n", 0},
        {TAIL, "5\n\n6\n", "Min: 5\nMax: 6\nSum: 11\nAverage: 5.5\n", 0},
        {TAIL, "1 2 3\n4 5\n", "Min: 1\nMax: 5\nSum: 15\nAverage: 3\n", 0},
        {TAIL, "10 -2+3\n", "Min: -2\nMax: 10\nSum: 11\nAverage: 3.66667\n", 0},
        {TAIL, "+7-7 +1\t-1\r\n", "Min: -7\nMax: 7\nSum: 0\nAverage: 0\n", 0},
        // A refusal goes through tail, whose status 0 the pipeline takes.
        {TAIL, "1 x\n", ENTER + "Enter 2 elements:\nInvalid element at position 2.\n", 0},
        {PIPEFAIL, "10\n20\n30\n", "20\n", 0},
        {PIPEFAIL, "4\n-2\n7", "3\n", 0},
        {PIPEFAIL, "5\n\n6\n", "5.5\n", 0},
        {PIPEFAIL, "1 2 3\n4 5\n", "3\n", 0},
        {PIPEFAIL, "10 -2+3\n", "3.66667\n", 0},
        {PIPEFAIL, "1 x\n", "", 1},
        {PIPEFAIL, "1 2 3x\n", "", 1},
        {PIPEFAIL, "1 2 5+\n", "", 1},
        {PIPEFAIL, "1 2 \xe9\n", "", 1},
        {PIPEFAIL, std::string("1 2\0\n", 5), "", 1},
        {PIPEFAIL, "", "", 1},
        {PIPESTATUS, "10 -2+3\n", "Min: -2\nMax: 10\nSum: 11\nAverage: 3.66667\narraystats: status 0\n", 0},
        {PIPESTATUS, "1 2 3x\n",
         ENTER + "Enter 4 elements:\nInvalid element at position 4.\narraystats: status 1\n", 0},
        {PIPESTATUS, "\n", "Enter number of elements: Invalid array size.\narraystats: status 1\n", 0},
        {BEST_COST, "", "17\n", 0},
    };
    for (const std::string& block : blocks) {
        bool tested = false;
        for (auto& c : cases)
            tested = tested || ends_with(block, c.key);
        EXPECT_TRUE(tested) << "no case runs the README's block\n" << block;
    }

    char dir_template[] = "/tmp/readme-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string path = "PATH=\"$(dirname \"$0\")\":\"$(dirname \"$1\")\":$PATH; cd \"$2\" || exit 99\n";
    for (auto& c : cases) {
        std::string block = block_with(blocks, c.key);
        std::ofstream(dir + "/numbers.txt", std::ios::trunc | std::ios::binary) << c.numbers;
        run_result r = run_program({"/bin/bash", "-c", path + block, ARRAYSTATS_PATH, JOINORDER_PATH, dir}, "");
        EXPECT_EQ(r.out, c.out) << block << "\non numbers " << c.numbers;
        EXPECT_EQ(r.err, "") << block << "\non numbers " << c.numbers;
        EXPECT_EQ(r.status, c.status) << block << "\non numbers " << c.numbers;
    }
    unlink((dir + "/numbers.txt").c_str());
    rmdir(dir.c_str());
}

TEST(Readme, CiRunsTheTestLine)
{
    // The README's line that builds and runs every test is a line of
    // .ci/run as it stands, and the line before it builds the tools alone.
    const std::vector<std::string> blocks = code_blocks(readme_section("## Build, run and test"));
    std::string test_line = block_with(blocks, "&& ctest --test-dir build --output-on-failure");
    ASSERT_FALSE(test_line.empty());
    EXPECT_EQ(test_line.find('\n'), std::string::npos) << test_line;
    std::istringstream ci(read_file(SOURCE_DIR "/.ci/run"));
    bool found = false;
    for (std::string line; std::getline(ci, line);)
        found = found || line == test_line;
    EXPECT_TRUE(found) << ".ci/run does not run the README's test line\n" << test_line;

    std::string first = blocks.front();
    EXPECT_NE(first.find("cmake --build build -j2 --target arraystats joinorder && "), std::string::npos) << first;
}

TEST(Readme, LicenceIsOneText)
{
    // LICENSE, the package's copyright file (Debian's format: each line
    // indented by a space, a blank line written " ."), what --version
    // says, and the README's line name one licence and one holder.
    std::string licence = read_file(SOURCE_DIR "/LICENSE");
    const std::string HOLDER = "2026 The arraystats and joinorder developers";
    const std::string FIRST = "Copyright (c) " + HOLDER + "\n\n";
    ASSERT_EQ(licence.compare(0, FIRST.size(), FIRST), 0) << licence;
    std::string permission = licence.substr(FIRST.size());
    EXPECT_NE(permission.find("Permission is hereby granted, free of charge"), std::string::npos);

    std::string copyright = read_file(SOURCE_DIR "/packaging/copyright");
    EXPECT_NE(copyright.find("Files: *\nCopyright: " + HOLDER + "\nLicense: Expat\n"), std::string::npos)
        << copyright;
    const std::string PARAGRAPH = "\nLicense: Expat\n ";
    size_t at = copyright.find(PARAGRAPH);
    ASSERT_NE(at, std::string::npos) << copyright;
    std::istringstream debian(copyright.substr(at + PARAGRAPH.size() - 1));
    std::string text;
    for (std::string line; std::getline(debian, line) && !line.empty();)
        text += (line == " ." ? "" : line.substr(1)) + "\n";
    EXPECT_EQ(text, permission);

    for (const char* tool : {ARRAYSTATS_PATH, JOINORDER_PATH}) {
        run_result r = run_program({tool, "--version"}, "");
        EXPECT_NE(r.out.find("\nCopyright (C) " + HOLDER + ".\nLicense MIT: the MIT (Expat) licence"),
                  std::string::npos)
            << r.out;
    }

    std::vector<std::string> section = readme_section("## Licence");
    std::string said;
    for (const std::string& line : section)
        said += line + "\n";
    EXPECT_NE(said.find("The MIT licence (Expat), in `LICENSE`"), std::string::npos) << said;
}
