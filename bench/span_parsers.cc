// Times the span parser of every kernel this processor runs (and of
// another commit's, where they are linked in: OTHER_kernel_table_rows below) on
// text held in memory, side by side in one run: random 32-bit numbers, numbers of
// exactly ten digits, and "1 1 1 ...", one shape at a time.  The text is
// parsed in spans of a window (256 KiB), as the tool's windows are, and each round
// times every kernel once, in turn, by the processor time of its thread.
// Prints, for each shape and kernel, the median of the rounds in millions
// of numbers a second on one core, in nanoseconds a number, and the ratio
// of its rate to that of the kernel named by the second argument (by
// default "avx512", or where the processor lacks it the widest kernel it
// runs) in the same rounds.  Every kernel's numbers must have the
// portable kernel's count and sum, or the program says so and fails.
//
// Usage: span_parsers [NUMBERS [BASELINE [ROUNDS [tsv]]]]
//   (default 4000000, avx512 or the widest, 9).  With "tsv", each
//   round's time of each kernel on each shape, a line of shape, kernel
//   and nanoseconds a number, tab-separated, for bench/span_parsers.sh.  The text of each
//   shape is the same on every run, from one seed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "input/read_settings.h"
#include "kernels/kernel.h"

// The kernel table of another commit, where bench/span_parsers.sh links
// its kernels in beside this one's, their symbols renamed with the
// prefix OTHER_; absent otherwise.  Its kernels are timed too, named
// "other:NAME".  The table is read through the functions of
// bench/kernel_table_view.cc, compiled with that commit's headers, as
// its rows may be laid out otherwise than this commit's.
extern "C" size_t OTHER_kernel_table_rows(void) __attribute__((weak));
extern "C" const char* OTHER_kernel_table_name(size_t row) __attribute__((weak));
extern "C" bool OTHER_kernel_table_supported(size_t row) __attribute__((weak));
extern "C" span_parser OTHER_kernel_table_parser(size_t row) __attribute__((weak));

// A kernel timed: its name in the output and its span parser.
struct timed_kernel {
    std::string name;
    span_parser parse_span;
};

// The tool's window.
static const size_t SPAN = READ_SETTINGS.window_bytes;

struct shape {
    const char* name;
    std::string text;
};

static shape random_int32(size_t count, std::mt19937& random)
{
    std::uniform_int_distribution<int32_t> value(INT32_MIN, INT32_MAX);
    shape s{"random int32", ""};
    for (size_t i = 0; i < count; i++)
        (s.text += std::to_string(value(random))) += '\n';
    return s;
}

// Ten digits each, either sign, all in range.
static shape ten_digits(size_t count, std::mt19937& random)
{
    std::uniform_int_distribution<int32_t> value(1000000000, INT32_MAX);
    shape s{"10-digit", ""};
    for (size_t i = 0; i < count; i++) {
        if (random() & 1)
            s.text += '-';
        (s.text += std::to_string(value(random))) += '\n';
    }
    return s;
}

static shape ones(size_t count)
{
    shape s{"1 1 1 ...", ""};
    for (size_t i = 0; i < count; i++)
        s.text += "1 ";
    s.text.back() = '\n';
    return s;
}

static double thread_seconds(void)
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct parse_total {
    size_t count;
    int64_t sum;
};

// Parses the text in spans ending at the first blank after each window,
// into out (room for every number), and returns the count and the sum.
static parse_total parse_all(const timed_kernel& k, const char* text, size_t size, int* out)
{
    parse_total total = {0, 0};
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* span_end = p + std::min(SPAN, static_cast<size_t>(end - p));
        while (span_end < end && *span_end != ' ' && *span_end != '\n')
            span_end++;
        read_status status;
        const char* stop;
        size_t n = k.parse_span(p, span_end, out + total.count, SIZE_MAX, &status, &stop);
        if (status != READ_END) {
            fprintf(stderr, "span_parsers: the %s kernel stopped at byte %zu\n", k.name.c_str(),
                    static_cast<size_t>(stop - text));
            exit(1);
        }
        total.count += n;
        p = span_end;
    }
    for (size_t i = 0; i < total.count; i++)
        total.sum += out[i];
    return total;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int main(int argc, char** argv)
{
    size_t count = argc > 1 ? strtoull(argv[1], nullptr, 10) : 4000000;
    const char* baseline = argc > 2 ? argv[2] : "avx512";
    int rounds = argc > 3 ? atoi(argv[3]) : 9;
    bool tsv = argc > 4 && strcmp(argv[4], "tsv") == 0;
    if (count == 0 || rounds <= 0 || (argc > 4 && !tsv)) {
        fprintf(stderr, "usage: span_parsers [NUMBERS [BASELINE [ROUNDS [tsv]]]]\n");
        return 2;
    }
    std::vector<timed_kernel> kernels;
    for (size_t i = 0; i < KERNEL_COUNT; i++)
        if (KERNELS[i].supported())
            kernels.push_back({KERNELS[i].name, KERNELS[i].parse_span});
    if (OTHER_kernel_table_rows != nullptr)
        for (size_t i = 0; i < OTHER_kernel_table_rows(); i++)
            if (OTHER_kernel_table_supported(i))
                kernels.push_back({std::string("other:") + OTHER_kernel_table_name(i), OTHER_kernel_table_parser(i)});
    const timed_kernel* base = nullptr;
    for (const timed_kernel& k : kernels)
        if (base == nullptr && k.name == baseline)
            base = &k;
    if (base == nullptr && argc <= 2) {
        // Without avx512, the widest kernel the processor runs: the first,
        // as the table is in priority order.
        base = &kernels[0];
        baseline = kernels[0].name.c_str();
    }
    if (base == nullptr) {
        fprintf(stderr, "span_parsers: this processor does not run a kernel named %s\n", baseline);
        return 2;
    }
    std::mt19937 random(20261216);
    std::vector<shape> shapes;
    shapes.push_back(random_int32(count, random));
    shapes.push_back(ten_digits(count, random));
    shapes.push_back(ones(count));

    std::string ratio = std::string("x ") + baseline;
    if (!tsv)
        printf("%-12s %-16s %10s %10s %10s\n", "shape", "kernel", "M/s 1 core", "ns each", ratio.c_str());
    std::vector<int> out(count + 1);
    for (const shape& s : shapes) {
        // Padding the parsers may read past the text's end.
        std::string text = s.text + std::string(SPAN_PADDING, '\0');
        size_t size = s.text.size();
        parse_total want = parse_all({"portable", KERNELS[KERNEL_COUNT - 1].parse_span}, text.data(), size, out.data());
        std::vector<std::vector<double>> seconds(kernels.size());
        for (int r = 0; r < rounds; r++) {
            for (size_t i = 0; i < kernels.size(); i++) {
                double start = thread_seconds();
                parse_total got = parse_all(kernels[i], text.data(), size, out.data());
                seconds[i].push_back(thread_seconds() - start);
                if (got.count != want.count || got.sum != want.sum) {
                    fprintf(stderr, "span_parsers: the %s kernel read %zu numbers summing to %lld on %s; "
                                    "the portable one %zu summing to %lld\n",
                            kernels[i].name.c_str(), got.count, static_cast<long long>(got.sum), s.name, want.count,
                            static_cast<long long>(want.sum));
                    return 1;
                }
            }
        }
        if (tsv) {
            for (size_t i = 0; i < kernels.size(); i++)
                for (double t : seconds[i])
                    printf("%s\t%s\t%.4f\n", s.name, kernels[i].name.c_str(), t * 1e9 / static_cast<double>(want.count));
            continue;
        }
        double base_seconds = 0;
        for (size_t i = 0; i < kernels.size(); i++)
            if (&kernels[i] == base)
                base_seconds = median(seconds[i]);
        for (size_t i = 0; i < kernels.size(); i++) {
            double t = median(seconds[i]);
            printf("%-12s %-16s %10.1f %10.2f %10.2f\n", s.name, kernels[i].name.c_str(),
                   static_cast<double>(want.count) / t / 1e6, t * 1e9 / static_cast<double>(want.count),
                   base_seconds / t);
        }
    }
    return 0;
}
