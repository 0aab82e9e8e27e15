// The reading of files in windows, held to `std::istream >> int` reading the
// same bytes from the front: the elements, the status and the offset
// where reading stopped, with window edges and overlaps put everywhere by
// small inputs and windows of a few bytes.
#include "file_windows.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "kernels/kernel.h"
#include "test_support/elements_check.h"
#include "test_support/random_input.h"
#include "test_support/test_input.h"
#ifdef WAIT_WATCH
#include "wait_watch.h"
#endif

TEST(FileWindows, AgreeWithReadingFromTheFront)
{
    const std::string long_zeros = std::string(40, '0') + "12";
    std::string cases[] = {
        "5 1 2 3 4 5",
        "5\n1 2 3 4 5\n",
        "3 12-3 4",                     // a sign right after digits starts the next number
        "4 1 2 3 x",                    // an error after the last element needed is never seen
        "4 1 2 3 x 5",
        "4 1 - 2 3 4",                  // a sign followed by a blank
        "4 1 2 3 -",                    // a sign at the very end
        "4 1 2 3 4-",
        "3 1 99999999999 x",            // out of range before a syntax error
        "3 1 x 99999999999",
        "6 1 2 3 4 5 2147483648",
        "3 -2147483648 2147483647 0",
        "3 " + long_zeros + " " + long_zeros + " 7 8",  // runs longer than a window
        "3 1 2" + long_zeros,
        "9 1 2 3",                      // too few
        "2      ",
        "3 1\t\n\v\f\r2 3 ",
        "2 1.5 2",
        "7 " + std::string(30, ' ') + "1 2 3 4 5 6 7",
    };
    for (const std::string& input : cases) {
        elements_outcome expected = elements_with_istream(input);
        // Leading blanks move every window edge across the input.
        for (size_t shift = 0; shift < 4; shift++) {
            std::string shifted = std::string(shift, ' ') + input;
            expected.offset = elements_with_istream(shifted).offset;
            for (size_t window = 1; window <= 16; window++)
                for (size_t overlap : {size_t(0), size_t(3), READ_SETTINGS.window_overlap_bytes})
                    ASSERT_EQ(elements_from_file_windows(shifted, window, overlap), expected)
                        << "input \"" << shifted << "\", window " << window << ", overlap " << overlap;
        }
    }
}

TEST(FileWindows, AgreeWithReadingFromTheFrontOnRandomInput)
{
    std::mt19937 random(8);
    for (int round = 0; round < 1500; round++) {
        std::string input = random_elements_input(random, 40);
        size_t window = 1 + random() % 40;
        size_t overlap = random() % 3 == 0 ? READ_SETTINGS.window_overlap_bytes : random() % 5;
        ASSERT_EQ(elements_from_file_windows(input, window, overlap), elements_with_istream(input))
            << "input \"" << input << "\", window " << window << ", overlap " << overlap;
    }
}

TEST(FileWindows, WindowsThatAreNotPlainNumbersHandOverToThePlainReader)
{
    // Plain numbers between blanks, with one oddity each deep inside:
    // the window holding it hands over, and the plain reader must end
    // exactly where reading from the front does, whether the count ends
    // before the oddity, at it, or past it.
    std::string ones;
    for (int i = 0; i < 20000; i++)
        ones += i % 100 == 99 ? "-7\n" : "1 ";
    const std::string oddities[] = {
        "12-3",                                      // two numbers with no blank between
        "00000000000000000000000000000000000000005",  // longer than the overlap
        "2147483648",                                 // out of range
        "x",
    };
    bool handed_over = false;  // by some window, in some case
    for (const std::string& odd : oddities) {
        for (std::string count : {"10000", "10448", "10449", "10450", "30000"}) {
            std::string input = count + " " + ones.substr(0, 21000) + odd + " " + ones;
            elements_outcome expected = elements_with_istream(input);
            for (size_t window : {size_t(61), size_t(4096)}) {
                long long plain_from;
                ASSERT_EQ(elements_from_file_windows(input, window, 8, &plain_from), expected)
                    << "oddity " << odd << ", count " << count << ", window " << window;
                handed_over = handed_over || (plain_from >= 0 && plain_from < static_cast<long long>(input.size()));
            }
        }
    }
    EXPECT_TRUE(handed_over) << "no window ever handed over";
}

TEST(FileWindows, LargeFileWithTheToolsOwnSizes)
{
    // Past every threshold, with the real window and overlap sizes: over
    // a hundred windows, ending in a tail with no blank after it.
    std::mt19937 random(11);
    std::string input = "4000000\n";
    for (int i = 0; i < 4000000; i++)
        input += std::to_string(static_cast<int32_t>(random())) + (i % 5 ? " " : "\n");
    input += "tail";
    ASSERT_GT(input.size(), static_cast<size_t>(READ_SETTINGS.windows_min_bytes));
    memory_input m;
    ASSERT_TRUE(open_memory_input(&m, input, READ_BUFFER_SIZE));
    int count;
    ASSERT_EQ(read_number(&m.in, &count), READ_NUMBER);
    read_status status;
    ASSERT_EQ(read_elements(&m.in, count, &READ_SETTINGS, &status), nullptr);
    elements_outcome got = {std::vector<int>(data.begin(), data.end()), status, reader_position(&m.in), nullptr};
    close_memory_input(&m);
    EXPECT_EQ(got, elements_with_istream(input));
    EXPECT_EQ(data.capacity(), data.size());
}

// For the tests below that hold one window in its parse: the span parser
// they wrap, and whether the held window saw the state it waited for.
static const kernel* held_test_kernel;
static std::atomic<bool> held_until_reached;

// Whether [begin, end) holds the byte c.
static bool holds(const char* begin, const char* end, char c)
{
    return memchr(begin, c, static_cast<size_t>(end - begin)) != nullptr;
}

#ifdef SYS_tgkill
// The thread that parsed the window holding the 9, the file's last.
static std::atomic<long> last_window_thread;

// The chosen span parser, except that the window holding the 7 waits
// first, a minute at most, until the thread that parsed the last window
// has ended: it had ended that window, and taken no other.
static size_t parse_span_after_the_last(const char* begin, const char* end, int* out, size_t max,
                                        read_status* status, const char** stop)
{
    if (holds(begin, end, '9'))
        last_window_thread = syscall(SYS_gettid);
    if (holds(begin, end, '7')) {
        bool ended = false;
        for (int waited_ms = 0; waited_ms < 60000 && !ended; waited_ms++) {
            const long thread = last_window_thread;
            ended = thread != 0 && syscall(SYS_tgkill, getpid(), thread, 0) != 0 && errno == ESRCH;
            if (!ended)
                usleep(1000);
        }
        held_until_reached = ended;
    }
    return held_test_kernel->parse_span(begin, end, out, max, status, stop);
}
#endif

TEST(FileWindows, AWindowEndingLateLeavesTheRestartAfterTheLast)
{
#ifndef SYS_tgkill
    GTEST_SKIP() << "this system cannot tell when a thread has ended";
#else
    // Fewer elements than the count, the last followed by a line break:
    // every window ends with nothing left to hand over, and the plain
    // reader goes on after the last of them, where it finds the end.  The
    // window holding the 7 ends after the last window, which must not
    // move the restart back to it: the plain reader would read the
    // numbers after it twice.
    const size_t WINDOW = 16;
    const size_t WINDOWS = 8;
    std::string body(WINDOW * WINDOWS, ' ');
    body[0] = '\n';
    for (size_t i = 2; i + 1 < body.size(); i += 2)
        body[i] = '1';
    body[WINDOW + 2] = '7';
    body[body.size() - 2] = '9';
    body.back() = '\n';
    // The windows start right after the count, at the line break.
    const std::string input = "1000" + body;
    kernel held = *chosen_kernel();
    held_test_kernel = chosen_kernel();
    held.parse_span = parse_span_after_the_last;
    last_window_thread = 0;
    held_until_reached = false;
    long long plain_from;
    EXPECT_EQ(elements_from_file_windows(input, WINDOW, 8, &plain_from, &held), elements_with_istream(input));
    EXPECT_TRUE(held_until_reached) << "the last window's thread never ended while the 7 was held";
    // Right after the 9.
    EXPECT_EQ(plain_from, static_cast<long long>(input.size() - 1));
#endif
}

#ifdef WAIT_WATCH
// The elements of the windows that have begun to parse, and of those that
// had when the other threads stopped.
static std::atomic<size_t> elements_parsing;
static std::atomic<size_t> elements_told_when_held;

// The chosen span parser, except that the window holding the 7, the
// first, waits first, a minute at most, until the other three threads
// wait with nothing to wake them: they have told all they may.
static size_t parse_span_first_held(const char* begin, const char* end, int* out, size_t max,
                                    read_status* status, const char** stop)
{
    elements_parsing += max;
    if (holds(begin, end, '7')) {
        bool stuck = false;
        for (int waited_ms = 0; waited_ms < 60000 && !stuck; waited_ms++) {
            stuck = threads_waiting_unwoken() == 3;
            if (!stuck)
                usleep(1000);
        }
        elements_told_when_held = elements_parsing.load();
        held_until_reached = stuck;
    }
    return held_test_kernel->parse_span(begin, end, out, max, status, stop);
}
#endif

TEST(FileWindows, TellNoMoreThanTheBoundPastTheConfirmed)
{
#ifndef WAIT_WATCH
    GTEST_SKIP() << "the linker has no --wrap, so the threads' waits cannot be seen";
#else
    // The first window is held in its parse, never confirmed, while the
    // others tell and parse theirs: they stop where the elements told
    // would pass ELEMENTS_AHEAD, the window's own numbers counted.  Each
    // window holds a number a line, window_bytes / 2 of them.
    const size_t ELEMENTS = 2100000;
    std::string input = "3000000\n7\n";
    input.reserve(input.size() + 2 * ELEMENTS);
    for (size_t i = 1; i < ELEMENTS; i++)
        input += "1\n";
    kernel held = *chosen_kernel();
    held_test_kernel = chosen_kernel();
    held.parse_span = parse_span_first_held;
    elements_parsing = 0;
    held_until_reached = false;
    EXPECT_EQ(elements_from_file_windows(input, READ_SETTINGS.window_bytes, READ_SETTINGS.window_overlap_bytes,
                                         nullptr, &held),
              elements_with_istream(input));
    ASSERT_TRUE(held_until_reached) << "the other windows never stopped telling";
    // Every window told has begun to parse, the held one too; the one that
    // waits would have passed the bound.
    EXPECT_LE(elements_told_when_held, ELEMENTS_AHEAD);
    EXPECT_GT(elements_told_when_held, ELEMENTS_AHEAD - READ_SETTINGS.window_bytes / 2);
#endif
}
