// Every span parser the processor runs, and every emulated one, held to
// `std::istream >> int` on the same bytes, and the vector parsers to the
// portable one on long inputs.
#include "span_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_support/emulated_kernels.h"
#include "test_support/random_input.h"
#include "test_support/read_status_name.h"
#include "test_support/span_check.h"

static std::ostream& operator<<(std::ostream& os, const span_result& r)
{
    os << r.values.size() << " numbers {";
    for (size_t i = 0; i < r.values.size() && i < 8; i++)
        os << (i ? " " : "") << r.values[i];
    if (r.values.size() > 8)
        os << " ... " << r.values.back();
    os << "}, ";
    os << read_status_name(r.status);
    return os << " @" << r.stop;
}

// Shows bytes that are not printable as escapes.
static std::string printable(const std::string& bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            s += escape;
        }
    }
    return s;
}

// Padding contents that could fool a parser that looked at them.
static const char FILLS[] = {' ', '0', '9', '-', '+', 'x', '\0', '\n', '\x80', '\xff'};

// More than any input of these tests holds.
const size_t NO_LIMIT = 1 << 20;

// Names the kernel in test output.
static void PrintTo(const kernel& k, std::ostream* os)
{
    *os << k.name;
}

// Each test skips where this processor cannot run its kernel (which is
// then one that has no emulated copy).  The skip is in SetUp, which
// GoogleTest runs before the test's body and whose skip keeps the body
// from running; a skip in a function the body calls only returns from
// that function.
struct SpanParser : ::testing::TestWithParam<kernel> {
    void SetUp() override
    {
        if (!GetParam().supported())
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " kernel";
    }
};

TEST_P(SpanParser, Examples)
{
    std::string digits100(100, '7');
    struct {
        std::string input;
        size_t max;
    } cases[] = {
        {"5\n3 -1 4 1 5\n", NO_LIMIT},
        {" \t\n\v\f\r+7", NO_LIMIT},
        {"2147483647 -2147483648", NO_LIMIT},
        {"2147483648", NO_LIMIT},
        {"-2147483649", NO_LIMIT},
        {"+2147483647 1", NO_LIMIT},
        {"18446744073709551621", NO_LIMIT},
        {"-18446744073709551621", NO_LIMIT},
        {"00000000000000000012 -0000000000000000000000000000000000000000000000000000000000000000000002147483648", NO_LIMIT},
        {"0000000000000002147483648", NO_LIMIT},
        {"1 " + digits100 + " 2", NO_LIMIT},
        {"12-3+4", NO_LIMIT},
        {"7 -", NO_LIMIT},
        {"7 +", NO_LIMIT},
        {"- 3", NO_LIMIT},
        {"--3", NO_LIMIT},
        {"+-3", NO_LIMIT},
        {"2.5", NO_LIMIT},
        {"007x", NO_LIMIT},
        {std::string("1 \0 2", 5), NO_LIMIT},
        {"1 \x80 2", NO_LIMIT},
        {"1 \xff", NO_LIMIT},
        {"3 \xc2\xa0" "4", NO_LIMIT},
        {"", NO_LIMIT},
        {std::string(200, ' '), NO_LIMIT},
        {std::string(130, ' ') + "-42" + std::string(70, '\n'), NO_LIMIT},
        // The number limit, reached exactly at a number's end, with and
        // without more input after it.
        {"1 2 3", 2},
        {"1 2 3", 3},
        {"1 2 3  ", 3},
        {"1 2 x", 2},
        {"9", 1},
        {"1 2 3", 0},
        {"", 0},
        {"x", 0},
    };
    for (auto& c : cases) {
        span_result want = read_with_istream(c.input, c.max);
        for (char fill : FILLS)
            EXPECT_EQ(parse_bytes(GetParam().parse_span, c.input, c.max, fill), want)
                << "input \"" << printable(c.input) << "\", max " << c.max << ", padding 0x" << std::hex
                << (static_cast<unsigned>(fill) & 0xff);
    }
}

TEST_P(SpanParser, AgreesWithIstreamOnRandomInput)
{
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; round++) {
        // Some inputs longer than a 64-byte stride, so that numbers cross
        // from one stride to the next.
        std::string input = random_input(random, round % 4 == 0 ? 60 : 24);
        size_t max = round % 3 == 0 ? random() % 6 : NO_LIMIT;
        char fill = FILLS[random() % sizeof FILLS];
        ASSERT_EQ(parse_bytes(GetParam().parse_span, input, max, fill), read_with_istream(input, max))
            << "input \"" << printable(input) << "\", max " << max;
    }
}

// A line of numbers and odd bytes with every position in a stride covered.
static std::string mixed_line(unsigned seed, size_t length)
{
    std::mt19937 random(seed);
    std::string line;
    while (line.size() < length) {
        line += std::to_string(static_cast<int32_t>(random()) >> (random() % 32));
        line += PIECES[random() % (random() % 16 == 0 ? PIECES.size() : 7)];
    }
    return line;
}

// Each piece once at every offset from a 64-byte boundary of memory,
// between plain numbers, so that it starts, ends and is cut by a boundary
// at every byte: a number that runs on from one aligned 64 bytes into the
// next, its sign the last byte before a boundary, a long run whose
// leading zeros cross one or more, a value out of range in any place
// among eight or sixteen numbers; read whole and with a limit that stops
// just before, at and after it.
TEST_P(SpanParser, PiecesAtEveryOffsetFromATileBoundary)
{
    const std::string pieces[] = {
        "-1234567890", "+1234567890", "-2147483648", "2147483647", "2147483648", "-2147483649",
        "99999999", "-999999999", "4294967296", "1234567890123456", "12345678901234567",
        "00000000000000000012", "-0000000000000002147483648", "0000000000000002147483648",
        "5-3+4", "+-3", "-", "x", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "-7\v", "\f+8",
        // More than 16 digits whose last 16 are a number in range: a
        // converter that took 17 digits or more as 16 would read these.
        "10000000000000005", "-10000000000000005", "200000000000000000007", "1 1 10000000000000000000000000000003",
        // Runs that begin a tile or two before the one they end in.
        "-" + std::string(70, '0') + "12", "+" + std::string(150, '0') + "2147483647",
        std::string(200, '0') + "2147483648",
    };
    const size_t BEFORE = 90;  // bytes of plain numbers before the piece, at least
    size_t size = 1024 + SPAN_PADDING;
    std::unique_ptr<char, decltype(&free)> memory(static_cast<char*>(aligned_alloc(64, size)), free);
    ASSERT_NE(memory, nullptr);
    std::mt19937 random(7);
    for (const std::string& piece : pieces) {
        for (size_t offset = 0; offset < 64; offset++) {
            // Plain numbers and blanks, the piece from byte 192 - offset of
            // the aligned memory on, then plain numbers again.
            std::string input;
            while (input.size() < BEFORE)
                input += std::to_string(static_cast<int32_t>(random()) >> (random() % 32)) + " ";
            while (input.size() < 128 - offset + 64)
                input += " ";
            input.resize(128 + 64 - offset - 1);
            input += " " + piece + " ";
            for (int i = 0; i < 6; i++)
                input += std::to_string(static_cast<int32_t>(random()) >> (random() % 32)) + "\n";
            size_t before_piece = read_with_istream(input.substr(0, 128 + 64 - offset), NO_LIMIT).values.size();
            for (size_t max : {NO_LIMIT, before_piece, before_piece + 1, before_piece + 2}) {
                ASSERT_EQ(parse_at(GetParam().parse_span, memory.get(), input, max, '5'),
                          read_with_istream(input, max))
                    << "piece \"" << printable(piece) << "\" at offset " << offset << ", max " << max;
            }
        }
    }
}

// The parser stores nothing past the numbers it returns, whatever stops
// it: what follows them in the caller's array is left as it was.
TEST_P(SpanParser, WritesNothingPastTheNumbersItStores)
{
    const int UNTOUCHED = 0x5a5a5a5a;
    std::string ones;
    for (int i = 0; i < 30; i++)
        ones += "1 ";
    const std::string inputs[] = {
        ones + "2147483648 5", ones + "x", ones + "00000000000000000000000000001 2",
        "1 2 3 4 5 6 7 8 9 1234567890 -2147483649 5", "-1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 99999999999",
        mixed_line(13, 600),
    };
    for (const std::string& input : inputs) {
        for (size_t max : {NO_LIMIT, size_t{3}, size_t{9}, size_t{17}, size_t{31}}) {
            std::vector<char> buffer(input.size() + SPAN_PADDING, ' ');
            memcpy(buffer.data(), input.data(), input.size());
            std::vector<int> out(input.size() + 64, UNTOUCHED);
            read_status status;
            const char* stop;
            size_t n = GetParam().parse_span(buffer.data(), buffer.data() + input.size(), out.data(),
                                             std::min(max, out.size()), &status, &stop);
            ASSERT_EQ(n, read_with_istream(input, max).values.size()) << printable(input) << ", max " << max;
            for (size_t i = n; i < out.size(); i++)
                ASSERT_EQ(out[i], UNTOUCHED) << "element " << i << " of \"" << printable(input) << "\", max " << max;
        }
    }
}

TEST_P(SpanParser, SpansEndingAtEveryOffset)
{
    // The bytes after end are the rest of the line: the parser must not
    // look at them.
    std::string line = mixed_line(11, 300);
    std::vector<char> buffer(line.size() + SPAN_PADDING, ' ');
    memcpy(buffer.data(), line.data(), line.size());
    for (size_t length = 0; length <= line.size(); length++) {
        std::string span = line.substr(0, length);
        span_result got;
        got.values.resize(length / 2 + 1);
        const char* stop = nullptr;
        size_t n = GetParam().parse_span(buffer.data(), buffer.data() + length, got.values.data(), NO_LIMIT,
                                    &got.status, &stop);
        got.values.resize(n);
        got.stop = stop - buffer.data();
        ASSERT_EQ(got, read_with_istream(span, NO_LIMIT)) << "span \"" << printable(span) << "\"";
    }
}

TEST_P(SpanParser, SpansStartingAtEveryAlignment)
{
    std::string line = mixed_line(12, 400);
    span_result want = read_with_istream(line, NO_LIMIT);
    size_t size = 64 + line.size() + SPAN_PADDING;
    std::unique_ptr<char, decltype(&free)> memory(static_cast<char*>(aligned_alloc(64, (size + 63) / 64 * 64)), free);
    ASSERT_NE(memory, nullptr);
    for (size_t alignment = 0; alignment < 64; alignment++)
        ASSERT_EQ(parse_at(GetParam().parse_span, memory.get() + alignment, line, NO_LIMIT, '5'), want)
            << "alignment " << alignment;
}

TEST_P(SpanParser, LongInputsAgreeWithPortable)
{
    // Over 64 KiB each: random 32-bit values one per line, small values
    // between spaces, values of every length with blank runs and leading
    // zeros, and stretches of each; read whole, and up to a limit that
    // stops mid-way.
    std::mt19937 random(5);
    std::string lines, small, mixed;
    while (lines.size() < 300000)
        lines += std::to_string(static_cast<int32_t>(random())) + "\n";
    while (small.size() < 100000)
        small += std::to_string(random() % 1000) + " ";
    while (mixed.size() < 200000) {
        mixed += std::string(random() % 4 == 0 ? 1 + random() % 100 : 1, " \n\t"[random() % 3]);
        mixed += random() % 2 ? "-" : random() % 8 == 0 ? "+" : "";
        mixed += std::string(random() % 16 == 0 ? random() % 30 : 0, '0');
        mixed += std::to_string((static_cast<uint32_t>(random()) >> 1) >> (random() % 32));
    }
    // Stretches of long runs of leading zeros, which no vector converter
    // takes, between stretches of plain numbers, which they take again.
    std::string stretches;
    for (int stretch = 0; stretch < 6; stretch++) {
        for (int i = 0; i < 2000; i++) {
            if (stretch % 2 == 0)
                stretches += (i % 3 ? "0000000000000000000012 " : "-" + std::string(70, '0') + "5\n");
            else
                stretches += std::to_string(static_cast<int32_t>(random())) + " ";
        }
    }
    struct {
        const char* name;
        const std::string& input;
    } inputs[] = {
        {"random values", lines}, {"small values", small}, {"mixed", mixed}, {"stretches", stretches}};
    for (auto& in : inputs) {
        for (size_t max : {NO_LIMIT, size_t{5000}}) {
            span_result want = parse_bytes(KERNELS[KERNEL_COUNT - 1].parse_span, in.input, max, '1');
            // Well-formed throughout: read to the end, or to the limit.
            ASSERT_EQ(want.status, max == NO_LIMIT ? READ_END : READ_NUMBER) << in.name;
            EXPECT_EQ(parse_bytes(GetParam().parse_span, in.input, max, '1'), want) << in.name << ", max " << max;
        }
    }
}

TEST_P(SpanParser, StartCountsAgreeWithTheDefinitionAndWithTheParser)
{
    // Every length from 0 to 200 and every padding, so that each
    // counter's last partial stride is tried; blanks of every kind and
    // bytes that are neither blank nor digit.
    static const char BYTES[] = {' ', '\n', '\t', '\v', '\f', '\r', '0', '7', '-', '+', 'x', '\0', '\x80', '\xff', '\x08', '\x0e', '\x1f', '!'};
    std::mt19937 random(12);
    for (size_t length = 0; length <= 200; length++) {
        for (int round = 0; round < 20; round++) {
            std::string text;
            for (size_t i = 0; i < length; i++)
                text += BYTES[random() % (round % 2 ? 6 + random() % 12 : sizeof BYTES)];
            for (char fill : FILLS)
                ASSERT_EQ(count_bytes(GetParam().count_starts, text, fill), count_stretches(text))
                    << "\"" << printable(text) << "\", padding '" << printable(std::string(1, fill)) << "'";
        }
    }
    // Numbers alone between blanks: as many starts as numbers read.
    std::string lines;
    while (lines.size() < 5000)
        lines += std::string(1 + random() % 3, " \n\t\r"[random() % 4]) +
                 std::to_string(static_cast<int32_t>(random()) >> (random() % 32));
    EXPECT_EQ(count_bytes(GetParam().count_starts, lines, '9'), read_with_istream(lines, NO_LIMIT).values.size());
}

// Each test's name ends with its kernel's.
static std::string kernel_name(const ::testing::TestParamInfo<kernel>& p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(AllKernels, SpanParser, ::testing::ValuesIn(kernels_under_test()), kernel_name);

// A row no processor runs, whose parser and counter fail the test that
// calls them, made only where SKIP_CHECK_VARIABLE is set: the test below
// runs this program so, and each of that row's tests must skip before
// its body.
static const char SKIP_CHECK_VARIABLE[] = "SPAN_PARSER_SKIP_CHECK";

static bool never_supported(void)
{
    return false;
}

static size_t parse_span_never(const char*, const char* end, int*, size_t, read_status* status, const char** stop)
{
    ADD_FAILURE() << "a test ran the parser of a kernel this processor cannot run";
    *status = READ_END;
    *stop = end;
    return 0;
}

static size_t count_starts_never(const char*, const char*)
{
    ADD_FAILURE() << "a test ran the start counter of a kernel this processor cannot run";
    return 0;
}

static std::vector<kernel> skip_check_rows(void)
{
    if (getenv(SKIP_CHECK_VARIABLE) == nullptr)
        return {};
    return {kernel{"never", "", never_supported, parse_span_never, count_starts_never, nullptr}};
}

INSTANTIATE_TEST_SUITE_P(UnsupportedKernel, SpanParser, ::testing::ValuesIn(skip_check_rows()), kernel_name);

// Every span parser test skips, and runs nothing of its kernel, where the
// processor lacks it.
TEST(SpanParserSkip, AKernelTheProcessorLacksIsNeverCalled)
{
    size_t tests = 0;
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); i++)
        if (std::string(all.GetTestSuite(i)->name()) == "AllKernels/SpanParser")
            for (int j = 0; j < all.GetTestSuite(i)->total_test_count(); j++)
                tests += std::string(all.GetTestSuite(i)->GetTestInfo(j)->name()).rfind("/portable") !=
                         std::string::npos;
    ASSERT_GT(tests, 0u);
    std::string ran = std::string(SKIP_CHECK_VARIABLE) + "=1";
    run_result r = run_program({ARRAYSTATS_TEST_PATH, "--gtest_filter=UnsupportedKernel/*"}, "", {ran});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("a test ran"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[  SKIPPED ] " + std::to_string(tests) + " tests"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 0 tests"), std::string::npos) << r.out;
}

// The instruction sets a kernel needs (kernel::needs).
static std::vector<std::string> needs_of(const kernel& k)
{
    std::vector<std::string> sets;
    std::istringstream list(k.needs);
    for (std::string set; std::getline(list, set, ',');)
        sets.push_back(set);
    std::sort(sets.begin(), sets.end());
    return sets;
}

// Whether a needs everything that b needs, and more.
static bool wider(const kernel& a, const kernel& b)
{
    std::vector<std::string> x = needs_of(a), y = needs_of(b);
    return x.size() > y.size() && std::includes(x.begin(), x.end(), y.begin(), y.end());
}

// A kernel after one it is wider than would never be chosen where both
// run: the table is in priority order.
TEST(KernelTable, NoKernelIsWiderThanOneBeforeIt)
{
    for (size_t i = 0; i < KERNEL_COUNT; i++)
        for (size_t j = i + 1; j < KERNEL_COUNT; j++)
            EXPECT_FALSE(wider(KERNELS[j], KERNELS[i]) || needs_of(KERNELS[j]) == needs_of(KERNELS[i]))
                << KERNELS[j].name << " (" << KERNELS[j].needs << ") comes after " << KERNELS[i].name << " ("
                << KERNELS[i].needs << ")";
    EXPECT_STREQ(KERNELS[KERNEL_COUNT - 1].name, "portable");
    EXPECT_STREQ(KERNELS[KERNEL_COUNT - 1].needs, "");
}

// Whether this processor has the instruction set that the compiler's
// target attribute names so.  Every name a kernel needs must be here.
static bool processor_has(const std::string& set)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const struct {
        const char* name;
        bool has;
    } SETS[] = {
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512bw", __builtin_cpu_supports("avx512bw") != 0},
        {"avx512vl", __builtin_cpu_supports("avx512vl") != 0},
        {"avx512vbmi", __builtin_cpu_supports("avx512vbmi") != 0},
        {"avx512vbmi2", __builtin_cpu_supports("avx512vbmi2") != 0},
        {"bmi", __builtin_cpu_supports("bmi") != 0},
        {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"popcnt", __builtin_cpu_supports("popcnt") != 0},
    };
    for (const auto& s : SETS)
        if (set == s.name)
            return s.has;
#endif
    ADD_FAILURE() << "no test knows how to ask the processor for " << set;
    return false;
}

// A kernel's own check of the processor asks for everything it needs,
// and nothing else.
TEST(KernelTable, EachKernelRunsWhereTheProcessorHasWhatItNeeds)
{
    for (size_t i = 0; i < KERNEL_COUNT; i++) {
        bool has_all = true;
        for (const std::string& set : needs_of(KERNELS[i]))
            has_all = processor_has(set) && has_all;
        EXPECT_EQ(KERNELS[i].supported(), has_all) << KERNELS[i].name << " needs " << KERNELS[i].needs;
    }
}

// The tool's kernel is one this processor runs, and none that it runs is
// wider.
TEST(KernelChoice, TheToolRunsTheWidestSupported)
{
    const kernel* chosen = chosen_kernel();
    EXPECT_TRUE(chosen->supported()) << chosen->name;
    for (size_t i = 0; i < KERNEL_COUNT; i++) {
        if (KERNELS[i].supported()) {
            EXPECT_FALSE(wider(KERNELS[i], *chosen)) << KERNELS[i].name << " runs here and is wider than "
                                                     << chosen->name;
        }
    }
}

// FIXED_KERNEL_BUILDS names, between spaces, the kernels for which the
// build made a tool with that kernel fixed and its end-to-end and hostile
// suites (arraystats/CMakeLists.txt): the table must hold exactly those,
// or, where it holds one kernel only, whose suites are the plain ones,
// none.
TEST(KernelTable, EveryKernelHasItsFixedKernelSuites)
{
    std::vector<std::string> table, fixed;
    for (size_t i = 0; i < KERNEL_COUNT && KERNEL_COUNT > 1; i++)
        table.push_back(KERNELS[i].name);
    std::istringstream builds(FIXED_KERNEL_BUILDS);
    for (std::string name; builds >> name;)
        fixed.push_back(name);
    std::sort(table.begin(), table.end());
    std::sort(fixed.begin(), fixed.end());
    EXPECT_EQ(table, fixed) << "kernels in the table, and kernels with fixed-kernel suites";
}
