// What both tools do alike, as one table over the two: the command line,
// a reader of their output that went away, and input and output left
// non-blocking.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"

struct tool {
    std::string name;    // as its messages name it
    std::string path;
    std::string input;   // a valid dialogue's input
    std::string output;  // and its whole output
};

static const tool TOOLS[] = {
    {"arraystats", ARRAYSTATS_PATH, "3\n10 20 30\n",
     "Enter number of elements: Enter 3 elements:\nMin: 10\nMax: 30\nSum: 60\nAverage: 20\n"},
    {"joinorder", JOINORDER_PATH, "3\n", "Enter number of tables (1 to 8): Best Cost: 5\nJoin Order: 1 0 2 \n"},
};

// The whole of what --version prints: the name and version, then the
// copyright and the licence, as GNU tools print them.
static std::string version_text(const std::string& name)
{
    return name + " " PROJECT_VERSION "\n"
                  "Copyright (C) 2026 The arraystats and joinorder developers.\n"
                  "License MIT: the MIT (Expat) licence <https://spdx.org/licenses/MIT.html>.\n"
                  "This is free software: you are free to change and redistribute it.\n"
                  "There is NO WARRANTY, to the extent permitted by law.\n";
}

TEST(BothTools, ConventionalCommandLine)
{
    for (const tool& t : TOOLS) {
        const std::string TRY = "Try '" + t.name + " --help' for more information.\n";
        struct {
            std::vector<std::string> args;
            std::string out;  // the whole output, or its first line where it ends in "..."
            std::string err;
            int status;
        } cases[] = {
            {{"--version"}, version_text(t.name), "", 0},
            {{"--version", "numbers.txt"}, version_text(t.name), "", 0},
            {{"--help"}, "Usage: " + t.name + "\n...", "", 0},
            {{"--help", "numbers.txt"}, "Usage: " + t.name + "\n...", "", 0},
            {{"--"}, t.output, "", 0},  // the end of options, then nothing
            {{"numbers.txt"}, "", t.name + ": extra operand 'numbers.txt'\n" + TRY, 2},
            {{"--bogus"}, "", t.name + ": unrecognized option '--bogus'\n" + TRY, 2},
            {{"-n"}, "", t.name + ": invalid option -- 'n'\n" + TRY, 2},
            {{"-x"}, "", t.name + ": invalid option -- 'x'\n" + TRY, 2},
            {{"--", "5"}, "", t.name + ": extra operand '5'\n" + TRY, 2},
            {{"-"}, "", t.name + ": extra operand '-'\n" + TRY, 2},
        };
        for (auto& c : cases) {
            std::vector<std::string> argv = {t.path};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            // Standard input holds a valid dialogue, which only "--" reads.
            run_result r = run_program(argv, t.input);
            std::string what = t.name + " " + c.args[0];
            const std::string MORE = "...";
            if (c.out.size() > MORE.size() && c.out.compare(c.out.size() - MORE.size(), MORE.size(), MORE) == 0) {
                std::string head = c.out.substr(0, c.out.size() - MORE.size());
                EXPECT_EQ(r.out.substr(0, head.size()), head) << what;
            } else {
                EXPECT_EQ(r.out, c.out) << what;
            }
            EXPECT_EQ(r.err, c.err) << what;
            EXPECT_EQ(r.status, c.status) << what;
        }

        // --help points to the manual page, and a lost --help is an error.
        run_result help = run_program({t.path, "--help"}, "");
        EXPECT_NE(help.out.find("man " + t.name), std::string::npos) << help.out;
        run_result full = run_program({"/bin/sh", "-c", "exec \"$0\" --help > /dev/full", t.path}, "");
        EXPECT_EQ(full.err, t.name + ": write error: No space left on device\n");
        EXPECT_EQ(full.status, 1) << t.name;
    }
}

TEST(BothTools, AReaderThatWentAwayIsAWriteError)
{
    run_options options;
    options.output_reader_gone = true;
    for (const tool& t : TOOLS) {
        for (std::string arg : {"", "--help", "--version"}) {
            std::vector<std::string> argv = {t.path};
            if (!arg.empty())
                argv.push_back(arg);
            run_result r = run_program_with(argv, t.input, options);
            EXPECT_EQ(r.err, t.name + ": write error: Broken pipe\n") << t.name << " " << arg;
            EXPECT_EQ(r.status, 1) << t.name << " " << arg;
        }
    }
}

TEST(BothTools, NonBlockingInputIsWaitedFor)
{
    // The input pipe is left non-blocking and its writer answers half a
    // second after the start, so the first reads find it empty.
    run_options options;
    options.nonblocking_input = true;
    options.input_delay_ms = 500;
    struct {
        std::string name;
        std::string path;
        std::string input;
        std::string out;
        int status;
    } cases[] = {
        {"arraystats", ARRAYSTATS_PATH, TOOLS[0].input, TOOLS[0].output, 0},
        {"arraystats", ARRAYSTATS_PATH, "0\n", "Enter number of elements: Invalid array size.\n", 1},
        {"joinorder", JOINORDER_PATH, TOOLS[1].input, TOOLS[1].output, 0},
        {"joinorder", JOINORDER_PATH, "9\n", "Enter number of tables (1 to 8): Invalid number of tables.\n", 1},
    };
    for (auto& c : cases) {
        run_result r = run_program_with({c.path}, c.input, options);
        EXPECT_EQ(r.out, c.out) << c.name << " " << c.input;
        EXPECT_EQ(r.err, "") << c.name << " " << c.input;
        EXPECT_EQ(r.status, c.status) << c.name << " " << c.input;
    }
    // With standard output full, the prompt's failed write stops the run.
    for (const tool& t : TOOLS) {
        run_result r = run_program_with({"/bin/sh", "-c", "exec \"$0\" >/dev/full", t.path}, t.input, options);
        EXPECT_EQ(r.out, "") << t.name;
        EXPECT_EQ(r.err, t.name + ": write error: No space left on device\n") << t.name;
        EXPECT_EQ(r.status, 1) << t.name;
    }
}

TEST(BothTools, NonBlockingOutputIsWaitedFor)
{
    // Standard output is left non-blocking and its pipe is full when the
    // tool starts; the test drains it half a second later, so the first
    // writes find no room.
    run_options options;
    options.full_output_ms = 500;
    for (const tool& t : TOOLS) {
        for (std::string arg : {"", "--version"}) {
            std::vector<std::string> argv = {t.path};
            if (!arg.empty())
                argv.push_back(arg);
            run_result r = run_program_with(argv, t.input, options);
            EXPECT_EQ(r.out, arg.empty() ? t.output : version_text(t.name)) << t.name << " " << arg;
            EXPECT_EQ(r.err, "") << t.name << " " << arg;
            EXPECT_EQ(r.status, 0) << t.name << " " << arg;
        }
    }
}

#ifdef O_DIRECT
// Why /tmp holds no file that can be opened with O_DIRECT, or "" where it
// does (tmpfs, for one, refuses the flag).
static std::string why_no_direct_files()
{
    char path[] = "/tmp/o-direct-XXXXXX";
    int made = mkstemp(path);
    if (made < 0)
        return std::string("no file can be made in /tmp: ") + strerror(errno);
    close(made);
    int fd = open(path, O_RDONLY | O_DIRECT);
    int why = errno;
    unlink(path);
    if (fd < 0)
        return std::string("the file system of /tmp takes no O_DIRECT: ") + strerror(why);
    close(fd);
    return "";
}

// Runs command, its standard input a descriptor of a new file holding
// text, opened with O_DIRECT and flags and moved to start; stores the
// offset it left in *offset.  A file that cannot be opened so fails the
// test: callers skip first where why_no_direct_files says why.
static run_result run_on_direct_file(const std::vector<std::string>& command, const std::string& text, int flags,
                                     off_t start, off_t* offset)
{
    char path[] = "/tmp/o-direct-XXXXXX";
    int made = mkstemp(path);
    EXPECT_GE(made, 0);
    EXPECT_EQ(write(made, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(made);
    int fd = open(path, flags | O_DIRECT);
    int why = errno;
    unlink(path);  // read as an unlinked file, which has no path left
    if (fd < 0)
        ADD_FAILURE() << "the file system of /tmp takes no O_DIRECT: " << strerror(why);
    EXPECT_EQ(lseek(fd, start, SEEK_SET), start);
    run_options options;
    options.input_fd = fd;
    run_result r = run_program_with(command, "", options);
    *offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    return r;
}

// The command that runs path in a mount namespace of its own where /proc
// is unmounted.
static std::vector<std::string> without_proc(const std::string& path)
{
    return {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin; umount /proc && ! test -e /proc/self && exec \"$0\"", path};
}

// Why no tool can be run without /proc here, or "" where one can.
static std::string why_proc_cannot_be_hidden()
{
#if defined(SANITIZER_BUILD) || defined(TOOL_EMULATED)
    return "a sanitizer's run-time reads /proc as the tool starts and ends, and the emulator is not run without it "
           "here";
#else
    run_result probe = run_program(without_proc("/bin/true"), "");
    if (probe.status != 0)
        return "no mount namespace without /proc can be made here (unshare -m, umount /proc): status " +
               std::to_string(probe.status) + " " + probe.err;
    return "";
#endif
}
#endif

TEST(BothTools, AFileOpenedWithODirectIsReadAsAnyFile)
{
#ifndef O_DIRECT
    GTEST_SKIP() << "this system has no O_DIRECT";
#else
    const std::string why_not = why_no_direct_files();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    // The dialogue, then the rest that the next reader of the file must
    // find: each tool reads from where standard input stands, and leaves
    // the offset just after the bytes it used.
    for (const tool& t : TOOLS) {
        for (const std::string before : {"", "JUNK "}) {
            const std::string what = t.name + " at offset " + std::to_string(before.size());
            const std::string rest = "\nNEXT\n";
            const std::string text = before + t.input.substr(0, t.input.size() - 1) + rest;
            const size_t used = before.size() + t.input.size() - 1;
            off_t offset = -1;
            run_result r = run_on_direct_file({t.path}, text, O_RDONLY, static_cast<off_t>(before.size()), &offset);
            EXPECT_EQ(r.out, t.output) << what;
            EXPECT_EQ(r.err, "") << what;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(offset, static_cast<off_t>(used)) << what;
        }
    }
#endif
}

TEST(BothTools, AFileOpenedWithODirectIsReadWithoutProcToo)
{
#ifndef O_DIRECT
    GTEST_SKIP() << "this system has no O_DIRECT";
#else
    // Without /proc the file cannot be opened again without the flag: it
    // is read through its own descriptor, in aligned blocks, and each
    // tool leaves the offset where it does otherwise.  /proc is unmounted
    // in a mount namespace of the tool's own.
    const std::string why_not = why_proc_cannot_be_hidden();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const std::string why_no_file = why_no_direct_files();
    if (!why_no_file.empty())
        GTEST_SKIP() << why_no_file;
    // arraystats also with a file large enough to be read in windows.
    std::string many = "1000000\n";
    for (int i = 0; i < 1000000; i++)
        many += "12345\n";
    std::vector<tool> tools(std::begin(TOOLS), std::end(TOOLS));
    tools.push_back({"arraystats", ARRAYSTATS_PATH, many,
                     "Enter number of elements: Enter 1000000 elements:\nMin: 12345\nMax: 12345\nSum: 12345000000\n"
                     "Average: 12345\n"});
    for (const tool& t : tools) {
        // Blanks before the dialogue put its start inside a block, and
        // past the first one.
        for (off_t blanks : {0, 3, 5, 4100}) {
            for (int flags : {O_RDONLY, O_RDWR}) {
                const std::string what = t.name + ", " + std::to_string(t.input.size()) + " bytes after " +
                                         std::to_string(blanks) + " blanks, " + (flags == O_RDWR ? "O_RDWR" : "O_RDONLY");
                const std::string rest = "\nNEXT\n";
                const std::string text = std::string(static_cast<size_t>(blanks) + 2, ' ') +
                                         t.input.substr(0, t.input.size() - 1) + rest;
                const off_t used = blanks + 2 + static_cast<off_t>(t.input.size()) - 1;
                for (bool hidden : {false, true}) {
                    std::vector<std::string> command = {t.path};
                    if (hidden)
                        command = without_proc(t.path);
                    off_t offset = -1;
                    run_result r = run_on_direct_file(command, text, flags, 2, &offset);
                    const std::string how = what + (hidden ? ", without /proc" : ", with /proc");
                    EXPECT_EQ(r.out, t.output) << how;
                    EXPECT_EQ(r.err, "") << how;
                    EXPECT_EQ(r.status, 0) << how;
                    EXPECT_EQ(offset, used) << how;
                }
            }
        }
    }
#endif
}

TEST(BothTools, ADirectReadThatTheFileRefusesIsNamedInTheMessage)
{
#if !defined(O_DIRECT) || !defined(ARRAYSTATS_FAULTY_PATH) || !defined(JOINORDER_FAULTY_PATH)
    GTEST_SKIP() << "this system has no O_DIRECT, or the linker no --wrap for the tools' faulty builds";
#else
    // Without /proc, a file whose file system wants a larger alignment
    // than 4 KiB refuses the aligned reads (pread made to fail with
    // EINVAL); with /proc it is read through a descriptor of its own, by
    // read(2), and the fault never fires.
    const std::string why_not = why_proc_cannot_be_hidden();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const std::string faulty[] = {ARRAYSTATS_FAULTY_PATH, JOINORDER_FAULTY_PATH};
    const std::string prompt[] = {"Enter number of elements: ", "Enter number of tables (1 to 8): "};
    for (size_t i = 0; i < 2; i++) {
        const tool& t = TOOLS[i];
        for (bool hidden : {false, true}) {
            std::vector<std::string> command = {faulty[i]};
            if (hidden)
                command = without_proc(faulty[i]);
            char path[] = "/tmp/o-direct-XXXXXX";
            int made = mkstemp(path);
            ASSERT_GE(made, 0);
            ASSERT_EQ(write(made, t.input.data(), t.input.size()), static_cast<ssize_t>(t.input.size()));
            close(made);
            int fd = open(path, O_RDONLY | O_DIRECT);
            int why = errno;
            unlink(path);
            if (fd < 0)
                GTEST_SKIP() << "the file system of /tmp takes no O_DIRECT: " << strerror(why);
            run_options options;
            options.input_fd = fd;
            options.env = {"FAULT_INJECT=pread:1"};
            run_result r = run_program_with(command, "", options);
            close(fd);
            const std::string how = t.name + (hidden ? ", without /proc" : ", with /proc");
            if (hidden) {
                EXPECT_EQ(r.out, prompt[i]) << how;
                EXPECT_EQ(r.err, t.name + ": read error: Invalid argument (a file opened with O_DIRECT, which without "
                                          "/proc is read in aligned blocks of 4 KiB)\n") << how;
                EXPECT_EQ(r.status, 1) << how;
            } else {
                EXPECT_EQ(r.out, t.output) << how;
                EXPECT_EQ(r.err, "") << how;
                EXPECT_EQ(r.status, 0) << how;
            }
        }
    }
#endif
}
