// Both tools where the system grants little: a root holding only the
// binary and the libraries it links (none for a static build), a capped
// address space, a small stack.  Every run must end in the full answer or
// in one line naming the call that failed, never in a signal.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "process.h"
#ifdef FIXED_KERNEL
#include "test_support/fixed_kernel_check.h"
#endif

static const std::string JOINORDER_PROMPT = "Enter number of tables (1 to 8): ";
static const std::string ARRAYSTATS_PROMPT = "Enter number of elements: ";

struct tool_run {
    std::string name;  // as the tool names itself in its messages
    std::string path;
    std::string input;
    std::vector<std::string> outputs;  // each complete output it may print
    std::vector<std::string> prompts;  // what stdout may hold after a failed call
};

// The count n, then the elements 1 to n, one per line: with n = 100000
// enough for the element storage to grow many times.
static std::string one_to(int n)
{
    std::string text = std::to_string(n) + "\n";
    for (int i = 1; i <= n; i++)
        text += std::to_string(i) + "\n";
    return text;
}

static tool_run joinorder_run(const std::string& count, const std::vector<std::string>& results)
{
    tool_run run = {"joinorder", JOINORDER_PATH, count, {}, {JOINORDER_PROMPT}};
    for (const std::string& result : results)
        run.outputs.push_back(JOINORDER_PROMPT + result);
    return run;
}

static tool_run arraystats_run(const std::string& input, const std::string& count,
                               const std::string& results)
{
    std::string elements = ARRAYSTATS_PROMPT + "Enter " + count + " elements:\n";
    return {"arraystats", ARRAYSTATS_PATH, input, {elements + results}, {ARRAYSTATS_PROMPT, elements}};
}

// Eight tables may end in either of two equally cheap orders.
static const tool_run JOINORDER_8 = joinorder_run(
    "8\n", {"Best Cost: 16\nJoin Order: 5 6 4 7 3 0 1 2 \n", "Best Cost: 16\nJoin Order: 2 0 1 3 7 4 6 5 \n"});
static const tool_run JOINORDER_3 = joinorder_run("3\n", {"Best Cost: 5\nJoin Order: 1 0 2 \n"});
static const tool_run ARRAYSTATS_SMALL =
    arraystats_run("5\n3 -1 4 1 5\n", "5", "Min: -1\nMax: 5\nSum: 12\nAverage: 2.4\n");
static const tool_run ARRAYSTATS_MEDIUM = arraystats_run(
    one_to(100000), "100000", "Min: 1\nMax: 100000\nSum: 5000050000\nAverage: 50000.5\n");

static bool is_one_of(const std::string& text, const std::vector<std::string>& allowed)
{
    for (const std::string& a : allowed)
        if (text == a)
            return true;
    return false;
}

// One line "NAME: CALL failed: REASON", CALL being one or more words and
// REASON that of a system short of memory.
static bool names_a_failed_call(const std::string& err, const std::string& name)
{
    const std::string head = name + ": ";
    for (int reason : {ENOMEM, EAGAIN}) {
        const std::string tail = std::string(" failed: ") + strerror(reason) + "\n";
        if (err.size() <= head.size() + tail.size() || err.compare(0, head.size(), head) != 0 ||
            err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string call = err.substr(head.size(), err.size() - head.size() - tail.size());
        return call.find_first_not_of("abcdefghijklmnopqrstuvwxyz_ ") == std::string::npos;
    }
    return false;
}

// Empty when the run ended as a run under a cap may; otherwise what it did.
static std::string misbehaviour(const tool_run& t, const run_result& r)
{
    if (r.status == 0 && r.err.empty() && is_one_of(r.out, t.outputs))
        return "";
    if (r.status == 1 && names_a_failed_call(r.err, t.name) && is_one_of(r.out, t.prompts))
        return "";
    return "status " + std::to_string(r.status) + ", stdout \"" + r.out + "\", stderr \"" + r.err + "\"";
}

// Whether the ELF file in names a program interpreter among its program
// headers, read as Header and Program (the 32- or 64-bit layout).
template <typename Header, typename Program>
static bool names_interpreter(std::ifstream& in, const std::string& path)
{
    Header header;
    in.seekg(0);
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    for (int i = 0; in && i < header.e_phnum; i++) {
        Program program;
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof program));
        in.read(reinterpret_cast<char*>(&program), sizeof program);
        if (in && program.p_type == PT_INTERP)
            return true;
    }
    EXPECT_TRUE(in) << path << " ends within its program headers";
    return false;
}

// Whether the ELF file at path names a program interpreter (the dynamic
// loader); a static build names none.
static bool has_interpreter(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    in.read(reinterpret_cast<char*>(ident), EI_NIDENT);
    EXPECT_TRUE(in && memcmp(ident, ELFMAG, SELFMAG) == 0) << path << " is no ELF file";
    if (ident[EI_CLASS] == ELFCLASS64)
        return names_interpreter<Elf64_Ehdr, Elf64_Phdr>(in, path);
    return names_interpreter<Elf32_Ehdr, Elf32_Phdr>(in, path);
}

// ---- a root holding only the binary and what ldd lists for it

// The absolute paths of the libraries that ldd lists for path, the
// dynamic loader included.
static std::vector<std::string> linked_libraries(const std::string& path)
{
    run_result r = run_program({"/bin/sh", "-c", "exec ldd \"$0\"", path}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> libraries;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "\tname => /path (0x...)", "\t/path (0x...)", or "\tname (0x...)"
        // for the kernel's vDSO, which has no file.
        std::istringstream words(line);
        std::string word, file;
        while (words >> word) {
            if (word == "=>")
                words >> file;
            else if (file.empty() && word[0] == '/')
                file = word;
        }
        if (!file.empty() && file[0] == '/')
            libraries.push_back(file);
    }
    return libraries;
}

// Copies from to root + from, making the directories on the way.
static bool copy_into(const std::string& root, const std::string& from)
{
    std::string to = root + from;
    for (size_t slash = to.find('/', root.size() + 1); slash != std::string::npos;
         slash = to.find('/', slash + 1))
        if (mkdir(to.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in && out && chmod(to.c_str(), 0755) == 0;
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

static std::string temporary_directory()
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hostile.XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}

TEST(Hostile, RootWithOnlyTheLinkedLibraries)
{
#ifdef SANITIZER_BUILD
    GTEST_SKIP() << "sanitizer run-times need /proc, which a bare root lacks";
#endif
#ifdef TOOL_EMULATED
    GTEST_SKIP() << "the tool runs under an emulator, which the bare root does not hold";
#endif
    if (geteuid() != 0)
        GTEST_SKIP() << "chroot needs root";
    for (const tool_run& t : {JOINORDER_8, JOINORDER_3, ARRAYSTATS_SMALL}) {
        std::string root = temporary_directory();
        ASSERT_NE(root, "");
        ASSERT_TRUE(copy_into(root, t.path)) << t.path;
        // A static build goes in alone.
        if (has_interpreter(t.path)) {
            for (const std::string& library : linked_libraries(t.path))
                ASSERT_TRUE(copy_into(root, library)) << library;
        }
        run_result r = run_program({"/usr/sbin/chroot", root, t.path}, t.input);
        nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        if (r.status == 125 && r.err.find("Operation not permitted") != std::string::npos)
            GTEST_SKIP() << "chroot is not permitted here: " << r.err;
        EXPECT_TRUE(is_one_of(r.out, t.outputs)) << t.name << " " << t.input << r.out;
        EXPECT_EQ(r.err, "") << t.name << " " << t.input;
        EXPECT_EQ(r.status, 0) << t.name << " " << t.input;
    }
}

// ---- a capped address space

const long PAGE = 4096;
const int EXEC_KILLED = 128 + SIGSEGV;
const long KIB = 1024;
const long MIB = 1024 * 1024;

static run_result run_capped(const tool_run& t, long cap)
{
    run_options options;
    options.address_space = cap;
    return run_program_with({t.path}, t.input, options);
}

// Below some cap the dynamic loader gives up before the tool's own code
// runs, with status 127 and a message of its own (or, lower still, exec
// fails in the test's child, which also ends with 127).  A static build
// has no loader: the kernel maps all of it at exec, and where that fails
// after exec has let go of the calling program, the kernel kills the new
// one by SIGSEGV before any of its code runs, so nothing is printed.
static bool started(const tool_run& t, const run_result& r)
{
    if (r.status == EXEC_KILLED && r.out.empty() && r.err.empty() && !has_interpreter(t.path))
        return false;
    return r.status != 127;
}

static bool succeeded(const tool_run&, const run_result& r)
{
    return r.status == 0;
}

// What is wrong with a run under cap, given that the tool starts at start.
static std::string capped_misbehaviour(const tool_run& t, long cap, long start, const run_result& r)
{
    if (cap < start && r.out.empty() && !started(t, r))
        return "";
    return misbehaviour(t, r);
}

// Bisects, in whole pages, for the lowest cap above low at which the run
// satisfies reached; high must satisfy it.
static long lowest_cap(const tool_run& t, long low, long high, bool (*reached)(const tool_run&, const run_result&))
{
    while (high - low > PAGE) {
        long middle = (low + high) / 2 / PAGE * PAGE;
        if (reached(t, run_capped(t, middle)))
            high = middle;
        else
            low = middle;
    }
    return high;
}

TEST(Hostile, CappedAddressSpace)
{
#ifdef SANITIZER_BUILD
    GTEST_SKIP() << "sanitizers reserve more address space than any cap worth testing";
#endif
#ifdef TOOL_EMULATED
    GTEST_SKIP() << "the cap would fall on the emulator, not on the tool";
#endif
    const long CEILING = 1024 * MIB;
    for (const tool_run& t : {JOINORDER_8, ARRAYSTATS_SMALL, ARRAYSTATS_MEDIUM}) {
        std::string what = t.name + " with " + std::to_string(t.input.size()) + " bytes of input";
        run_result roomy = run_capped(t, CEILING);
        ASSERT_EQ(misbehaviour(t, roomy), "") << what;
        ASSERT_TRUE(succeeded(t, roomy)) << what;
        // Where the tool first gets to run, and where it first answers.
        long start = lowest_cap(t, 0, CEILING, started);
        long answer = lowest_cap(t, start, CEILING, succeeded);

        // Fine steps just above the loader's limit, where the C and C++
        // run-times set up, and just below the first answer, where the last
        // thread or a library loaded on demand no longer fits; coarse steps
        // in between.  Near the answer each cap runs twice, since there the
        // threads race for what is left.
        struct {
            long from, to, step;
            int runs;
        } sweeps[] = {
            {start - 16 * KIB, start + 256 * KIB, PAGE, 1},
            {start, answer, 4 * MIB, 1},
            {answer - 320 * KIB, answer + 32 * KIB, PAGE, 2},
        };
        int bad = 0;
        for (auto& s : sweeps) {
            for (long cap = s.from; cap <= s.to; cap += s.step) {
                for (int i = 0; i < s.runs; i++) {
                    std::string wrong = capped_misbehaviour(t, cap, start, run_capped(t, cap));
                    if (!wrong.empty() && ++bad <= 5)
                        ADD_FAILURE() << what << " under a cap of " << cap / KIB << " KiB: " << wrong;
                }
            }
        }
        EXPECT_EQ(bad, 0) << what << ": the tool starts at " << start / KIB << " KiB, answers from "
                          << answer / KIB << " KiB";
    }
}

// ---- output past the file-size limit

TEST(Hostile, WritePastTheFileSizeLimit)
{
#ifdef THREAD_SANITIZER_BUILD
    GTEST_SKIP() << "ThreadSanitizer's run-time writes a file of its own as the tool starts, and the limit "
                    "kills it by SIGXFSZ before the tool's code runs";
#endif
    // With no room under the limit the first write fails as on a full
    // disk: one line and status 1, not a death by SIGXFSZ.  The shell
    // runs the tool with the default action for that signal.
    for (const tool_run& t : {JOINORDER_3, ARRAYSTATS_SMALL}) {
        std::string out = temporary_directory();
        ASSERT_NE(out, "");
        std::string file = out + "/out";
        run_result r = run_program({"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" > \"$1\"", t.path, file}, t.input);
        std::ifstream written(file);
        std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        nftw(out.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        EXPECT_EQ(r.err, t.name + ": write error: File too large\n") << t.name;
        EXPECT_EQ(r.status, 1) << t.name;
        EXPECT_EQ(text, "") << t.name;
    }
}

// ---- a small stack

TEST(Hostile, SmallStack)
{
#ifdef TOOL_EMULATED
    GTEST_SKIP() << "the emulator gives the tool a stack of its own, whatever the limit";
#endif
    run_options options;
    options.stack = 20 * KIB;
    tool_run arraystats_one_line = ARRAYSTATS_SMALL;
    arraystats_one_line.input = "5 3 -1 4 1 5\n";
    for (const tool_run& t : {JOINORDER_8, JOINORDER_3, arraystats_one_line}) {
        run_result r = run_program_with({t.path}, t.input, options);
        EXPECT_TRUE(is_one_of(r.out, t.outputs)) << t.name << " " << t.input << r.out;
        EXPECT_EQ(r.err, "") << t.name << " " << t.input;
        EXPECT_EQ(r.status, 0) << t.name << " " << t.input;
    }
}
