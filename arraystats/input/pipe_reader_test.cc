// Reading a pipe, by the plain reader alone or first by the window threads
// through the ring, held to `std::istream >> int` on the same bytes,
// whatever sizes the writer's writes have; and what the ring takes.
#include "pipe_reader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/ioctl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support/elements_check.h"
#include "test_support/random_input.h"
#include "file_windows.h"
#include "kernels/kernel.h"
#include "reduce.h"
#include "slabs.h"
#include "stats.h"
#ifdef WAIT_WATCH
#include "wait_watch.h"
#endif

TEST(PipeReader, AgreesWithIstreamWhateverTheWriteSizes)
{
    // In windows, each of the ring's buffers is a window: pieces of a few
    // bytes put window edges everywhere, and buffers without a blank.
    std::mt19937 random(9);
    for (int round = 0; round < 600; round++) {
        std::string input = random_elements_input(random, 60);
        size_t max_piece = 1 + random() % 16;
        const elements_outcome expected = elements_with_istream(input);
        for (pipe_parsing parsing : EVERY_PIPE_PARSING) {
            ASSERT_EQ(elements_through_pipe(input, max_piece, round, parsing), expected)
                << parsing_name(parsing) << ", input \"" << input << "\", pieces of up to " << max_piece;
        }
    }
}

TEST(PipeReader, ManyBuffersThroughTheRing)
{
    // More than the ring holds, in writes of up to 100 KiB.
    std::mt19937 random(10);
    std::string input = "600000\n";
    for (int i = 0; i < 600000; i++)
        input += std::to_string(static_cast<int32_t>(random())) + (i % 9 ? " " : "\n");
    ASSERT_GT(input.size(), RING_BUFFERS * READ_BUFFER_SIZE);
    const std::string inputs[] = {input, input + "x", input.substr(0, input.size() / 2)};
    for (unsigned seed = 1; seed <= 3; seed++) {
        const std::string& text = inputs[seed - 1];
        const elements_outcome expected = elements_with_istream(text);
        for (pipe_parsing parsing : EVERY_PIPE_PARSING)
            EXPECT_EQ(elements_through_pipe(text, 100000, seed, parsing), expected) << parsing_name(parsing) << ", input " << seed;
    }
}

TEST(PipeReader, WindowsHandOverWhereTheTextIsNotPlainNumbers)
{
    // Many buffers of plain numbers, then at about two thirds of the way
    // something a window cannot read as counted, then plain numbers
    // again: the plain reader goes on from the window that meets it, in
    // the rest of the ring, exactly as reading from the front.  Each case
    // in whole writes of 64 KiB and in pieces of up to 3000 bytes, which
    // cut numbers everywhere.
    std::mt19937 random(12);
    std::string head, tail;
    for (int i = 0; i < 400000; i++)
        head += std::to_string(static_cast<int32_t>(random())) + (i % 7 ? " " : "\n");
    for (int i = 0; i < 200000; i++)
        tail += std::to_string(static_cast<int32_t>(random() % 1000)) + "\n";
    const std::string count = "600001\n";
    const std::string middles[] = {
        "x",                                      // refused
        "12-34",                                  // a sign right after digits: two numbers
        "+-3",                                    // refused after the sign
        "2147483648",                             // out of range
        std::string(300000, '7'),                 // digits over more than a buffer: out of range
        std::string(300000, '0') + "5",           // leading zeros over more than a buffer: a number
        std::string(300000, ' ') + "5",           // blanks over more than a buffer
        "5\n" + std::string(600000, '\n') + "6",  // blank buffers
    };
    for (const std::string& middle : middles) {
        std::string input = count + head + middle + "\n" + tail;
        const elements_outcome expected = elements_with_istream(input);
        for (size_t piece : {size_t(65536), size_t(3000)}) {
            for (pipe_parsing parsing : {WINDOWS_INTO_SLABS}) {
                EXPECT_EQ(elements_through_pipe(input, piece, 13, parsing), expected)
                    << parsing_name(parsing) << ", \"" << middle.substr(0, 20) << "\" (" << middle.size()
                    << " bytes), pieces of up to " << piece;
            }
        }
    }
    // The input ends within the last number, with no line break after it,
    // or after a sign, one element short of the count.
    for (std::string end : {"", " -", "\n+"}) {
        std::string input = count + head + tail;
        input.pop_back();
        input += end;
        const elements_outcome expected = elements_with_istream(input);
        for (pipe_parsing parsing : {WINDOWS_INTO_SLABS})
            EXPECT_EQ(elements_through_pipe(input, 65536, 14, parsing), expected) << parsing_name(parsing) << ", \"" << end << "\"";
    }
}

// Waits, a minute at most, until fd's pipe holds at most left bytes;
// false where it did not.
static bool wait_until_left(int fd, size_t left)
{
    for (int waited_ms = 0; waited_ms < 60000; waited_ms++) {
        int held = 0;
        if (ioctl(fd, FIONREAD, &held) != 0)
            return false;
        if (static_cast<size_t>(held) <= left)
            return true;
        usleep(1000);
    }
    return false;
}

// The end of a text written at once: within PIPE_BUF, so that a write of
// it into an empty pipe is taken whole.
const size_t LAST_WRITE = 1000;

// n elements "1", each after a blank.
static std::string ones(size_t n)
{
    std::string text;
    text.reserve(2 * n);
    for (size_t i = 0; i < n; i++)
        text += " 1";
    return text;
}

// n elements 1, then last.
static std::vector<int> ones_then(size_t n, int last)
{
    std::vector<int> elements(n, 1);
    elements.push_back(last);
    return elements;
}

TEST(PipeReader, DoesNotWaitForInputTheLastNumberDoesNotNeed)
{
    // The writer keeps the pipe open after what it wrote, until the
    // reader has answered, as a program answering prompts does: the
    // elements end before it, or one is refused, while a window waits for
    // the next buffer.  Where no blank follows the last element needed,
    // or the refused byte, the text after the last blank of a buffer is
    // all a window has to decide on; a number already out of range
    // cannot come back into it, whatever digits follow.
    const size_t M = 1 << 20;
    struct {
        std::string text;
        size_t count;
        read_status status;
        std::vector<int> elements;
        std::string held;  // what the reader's own buffer holds after
    } cases[] = {
        {"1 2 3\n4", 3, READ_NUMBER, {1, 2, 3}, "\n4"},
        {"1 x 3\n4", 5, READ_NOT_A_NUMBER, {1, 0, 0, 0, 0}, "x 3\n4"},
        {"1 2 3-4 +\n5 6", 9, READ_NOT_A_NUMBER, {1, 2, 3, -4, 0, 0, 0, 0, 0}, "\n5 6"},
        {"1 2 3,", 3, READ_NUMBER, {1, 2, 3}, ","},
        {"1 2 q", 5, READ_NOT_A_NUMBER, {1, 2}, "q"},
        {"1 1 99999999999", 5, READ_OUT_OF_RANGE, {1, 1}, ""},
        {"1 1 -2147483649", 5, READ_OUT_OF_RANGE, {1, 1}, ""},
        {ones(M) + ",", M, READ_NUMBER, std::vector<int>(M, 1), ","},
        {ones(M - 1) + " 7x", M, READ_NUMBER, ones_then(M - 1, 7), "x"},
        {ones(M) + "+7-", M, READ_NUMBER, std::vector<int>(M, 1), "+7-"},
        {ones(3 * M) + "x", 3 * M, READ_NUMBER, std::vector<int>(3 * M, 1), "x"},
        {ones(M - 5) + " q", M, READ_NOT_A_NUMBER, std::vector<int>(M - 5, 1), "q"},
        {ones(3 * M - 5) + " q", 3 * M, READ_NOT_A_NUMBER, std::vector<int>(3 * M - 5, 1), "q"},
        {ones(M - 5) + " 99999999999", M, READ_OUT_OF_RANGE, std::vector<int>(M - 5, 1), ""},
    };
    for (auto& c : cases) {
        for (pipe_parsing parsing : EVERY_PIPE_PARSING) {
            const std::string what = std::string(parsing_name(parsing)) + ", " + std::to_string(c.count) + " wanted, \"" +
                                     (c.text.size() > 40 ? "..." + c.text.substr(c.text.size() - 20) : c.text) + "\"";
            const read_settings settings = pipe_parsing_settings(parsing);
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            std::promise<void> answer_seen;
            // The last LAST_WRITE bytes go in one write, made when the
            // pipe is empty, so that one read takes them: the last
            // buffer holds blanks before the end.
            std::thread writer([&c, &fds, seen = answer_seen.get_future()] {
                const size_t last = c.text.size() - std::min(c.text.size(), LAST_WRITE);
                for (size_t done = 0; done < last;) {
                    ssize_t n = write(fds[1], c.text.data() + done, last - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
                if (wait_until_left(fds[0], 0)) {
                    EXPECT_EQ(write(fds[1], c.text.data() + last, c.text.size() - last),
                              static_cast<ssize_t>(c.text.size() - last));
                }
                seen.wait();
                close(fds[1]);
            });
            std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
            input_reader in;
            reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
            auto reading = std::async(std::launch::async, [&in, &settings, &c] {
                read_status status;
                EXPECT_EQ(read_elements(&in, static_cast<int>(c.count), &settings, &status), nullptr);
                return status;
            });
            // The verdict only: a reader that answers does so at once.
            bool answered = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            answer_seen.set_value();  // lets a reader that waited anyway finish
            EXPECT_TRUE(answered) << what << ": the reader waited for more input";
            EXPECT_EQ(reading.get(), c.status) << what;
            std::vector<int> elements(data.begin(), data.end());
            elements.resize(c.elements.size());  // a refusal leaves the rest of the count unread
            EXPECT_EQ(elements, c.elements) << what;
            // What the windows read but did not use is back in the
            // reader's own buffer.
            EXPECT_EQ(in.buffer, buffer.data()) << what;
            EXPECT_EQ(std::string(in.buffer + in.pos, in.end - in.pos), c.held) << what;
            while (read(fds[0], buffer.data(), READ_BUFFER_SIZE) > 0) {
            }
            writer.join();
            close(fds[0]);
        }
    }
}

#ifdef WAIT_WATCH
// The pipe of check_what_the_ring_takes, for its span parser.
static int ring_test_pipe = -1;
// Whether that span parser held the refusing window until the ring was
// full: the last window the ring lets in begun, one thread waiting, for a
// slot, and input left in the pipe.
static std::atomic<bool> ring_held_full;
// Whether the window holding the '-', the last that the ring lets in
// while the refusing window is not confirmed, has begun to parse.
static std::atomic<bool> ring_last_window_parsing;
static const kernel* ring_test_kernel;

// The span parser of the chosen kernel, except that the window that holds
// the refusal ('x') waits first, a minute at most, until the others have
// read all that the ring lets them: the last window it lets in has told
// its count (and so has every window before it), exactly one thread waits,
// and the pipe still holds input.  Then the waiting thread can only be
// waiting for a slot.
static size_t parse_span_held(const char* begin, const char* end, int* out, size_t max, read_status* status,
                              const char** stop)
{
    if (memchr(begin, '-', static_cast<size_t>(end - begin)) != nullptr)
        ring_last_window_parsing = true;
    // Only the refusing window holds an x, and only its first piece waits.
    if (!ring_held_full && memchr(begin, 'x', static_cast<size_t>(end - begin)) != nullptr) {
        bool full = false;
        for (int waited_ms = 0; waited_ms < 60000 && !full; waited_ms++) {
            int held = 0;
            full = ring_last_window_parsing && threads_waiting_unwoken() == 1 &&
                   ioctl(ring_test_pipe, FIONREAD, &held) == 0 && held > 0;
            if (!full)
                usleep(1000);
        }
        ring_held_full = full;
    }
    return ring_test_kernel->parse_span(begin, end, out, max, status, stop);
}
#endif

// Slabs for the tests that call the windows themselves: 64 KiB, never on a
// stack.
static element_slabs slabs_for_test;

// Appends numbers to input until it is offset bytes long, with a blank
// before that offset.
static void fill_to(std::string* input, size_t offset)
{
    while (input->size() + 2 <= offset)
        *input += "5\n";
    if (input->size() < offset)
        *input += " ";
}

// Reads a count and elements from a pipe holding 3 MiB whose element
// refused lies in window (and buffer) refusing; then checks what the next
// reader of the pipe finds.  Where held, the refusing window is held, once
// it has told its count, until the other windows have read as far as the
// ring lets them, the pipe written so that every read fills a buffer.
static void check_what_the_ring_takes(pipe_parsing parsing, size_t refusing, bool held)
{
    // The next reader of the pipe finds the input from some point on: what
    // the windows read into the ring past the refusal, and the rest of the
    // buffer that holds it, are gone with the process.
    //
    // Held, the input goes into a pipe of 1 MiB in three writes of 1 MiB,
    // each made when the pipe is empty, so that it lands whole and every
    // read fills a whole buffer.  The windows before the refusing one, and
    // those after it, hold plain numbers that they parse and confirm; the
    // refusing one is held until a thread waits for a slot to be freed,
    // with bytes in the pipe.  That is the most that can be taken: the
    // buffers from the one where the refusing window starts, eight of
    // them.  A refusing window after the first starts in the buffer before
    // its own, with a number carried across: the ring must keep that one,
    // and the plain reader goes on from it.  Not held, the input is
    // written at once, as it is read, and the bound holds on any schedule.
    const size_t COUNT = 2000000;
    const read_settings settings = pipe_parsing_settings(parsing);
    const size_t STEP = 1 << 20;
    const size_t BUFFER = READ_BUFFER_SIZE;
    std::string input = std::to_string(COUNT) + "\n";
    if (refusing == 0) {
        for (int i = 0; i < 999; i++)
            input += std::to_string(i) + "\n";
    } else {
        fill_to(&input, refusing * BUFFER - 3);
        input += "123456\n";
    }
    const size_t refused_at = input.size();
    input += "x\n";
    // The buffers from the one where the refusing window starts (that
    // window's own, the first), the most that may be taken; the window of
    // the last of them holds a '-'.
    const size_t first_kept = refusing == 0 ? 0 : refusing - 1;
    const size_t most_taken = (first_kept + RING_BUFFERS) * BUFFER;
    fill_to(&input, most_taken - BUFFER);
    input += "-1\n";
    fill_to(&input, 3 * STEP);
    input.resize(3 * STEP);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer;
    kernel held_kernel = *chosen_kernel();
#ifdef WAIT_WATCH
    ring_test_pipe = fds[0];
    ring_held_full = false;
    ring_last_window_parsing = false;
    ring_test_kernel = chosen_kernel();
    if (held)
        held_kernel.parse_span = parse_span_held;
#endif
#ifdef F_SETPIPE_SZ
    if (held) {
        ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(STEP)), static_cast<int>(STEP));
    }
#endif
    if (held) {
        writer = std::thread([&input, &fds] {
            for (size_t done = 0; done < input.size(); done += STEP) {
                if (done > 0 && !wait_until_left(fds[0], 0))
                    break;
                if (write(fds[1], input.data() + done, STEP) != static_cast<ssize_t>(STEP))
                    break;
            }
            close(fds[1]);
        });
    } else {
        writer = write_in_pieces(fds[1], input, input.size(), 1);
    }
    std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
    input_reader in;
    reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
    in.kernel_in_use = &held_kernel;
    int count;
    read_status status;
    ASSERT_EQ(read_number(&in, &count), READ_NUMBER);
    ASSERT_EQ(plan_reading(&in, static_cast<size_t>(count), &settings).strategy, PIPE_WINDOWS);
    ASSERT_EQ(read_elements(&in, count, &settings, &status), nullptr);
    EXPECT_EQ(status, READ_NOT_A_NUMBER);
#ifdef WAIT_WATCH
    if (held) {
        EXPECT_TRUE(ring_held_full) << "the windows never filled the ring";
    }
#endif
    // Every element before the refusal, and nothing after it.
    const std::vector<int> expected = elements_with_istream(input).values;
    EXPECT_EQ(std::vector<int>(data.begin(), data.begin() + std::min(data.size(), expected.size())), expected);
    // The reader's own buffer holds the rest of the buffer the refusal is
    // in: a pipe has no offset to ask, but held, the count's read took the
    // first READ_BUFFER_SIZE bytes, and every read after a whole buffer.
    std::string left(in.buffer + in.pos, in.end - in.pos);
    EXPECT_EQ(in.buffer, buffer.data());
    EXPECT_EQ(left.substr(0, 1), "x");
    if (held) {
        EXPECT_EQ(left.size(), (refused_at / BUFFER + 1) * BUFFER - refused_at);
    }
    EXPECT_TRUE(input.compare(refused_at, left.size(), left) == 0);

    std::string after;
    std::vector<char> drain(1 << 16);
    for (ssize_t n; (n = read(fds[0], drain.data(), drain.size())) > 0;)
        after.append(drain.data(), static_cast<size_t>(n));
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(input.compare(input.size() - after.size(), after.size(), after) == 0)
        << "what the next reader finds is not the end of the input";
    // The buffer being parsed and the slots filled after it: 2 MiB; held,
    // all of them.
    if (held) {
        EXPECT_EQ(after.size(), input.size() - most_taken);
    } else {
        EXPECT_GE(after.size(), input.size() - most_taken);
    }
}

TEST(PipeReader, TakesAtMostTheRingPastTheElements)
{
    // The refusing window held until the ring is full: the first window,
    // and the third, whose first number starts in the second buffer.
#ifndef WAIT_WATCH
    GTEST_SKIP() << "the linker has no --wrap, so the threads' waits cannot be seen; "
                    "PipeReader.TakesAtMostTheRingPastTheElementsOnAnySchedule checks a looser bound";
#else
#ifndef F_SETPIPE_SZ
    GTEST_SKIP() << "this system cannot resize a pipe, so reads cannot be made to fill whole buffers";
#else
    int probe[2];
    ASSERT_EQ(pipe(probe), 0);
    const bool enlarged = fcntl(probe[1], F_SETPIPE_SZ, 1 << 20) == 1 << 20;
    close(probe[0]);
    close(probe[1]);
    if (!enlarged)
        GTEST_SKIP() << "a pipe cannot be enlarged to 1 MiB here, so reads cannot be made to fill whole buffers";
    for (size_t refusing : {size_t(0), size_t(2)}) {
        for (pipe_parsing parsing : {WINDOWS_INTO_SLABS}) {
            SCOPED_TRACE(std::string(parsing_name(parsing)) + ", refusal in window " + std::to_string(refusing));
            check_what_the_ring_takes(parsing, refusing, true);
        }
    }
#endif
#endif
}

TEST(PipeReader, TakesAtMostTheRingPastTheElementsOnAnySchedule)
{
    for (pipe_parsing parsing : {WINDOWS_INTO_SLABS}) {
        SCOPED_TRACE(parsing_name(parsing));
        check_what_the_ring_takes(parsing, 0, false);
    }
}

TEST(PipeReader, WindowsReadUpToTheWindowThatHandsOver)
{
    // 400000 numbers, then one refused: the windows read the elements
    // before the window that holds it (written 64 KiB at a time, a window
    // holds no more than 64 KiB), and the plain reader goes on from that
    // window's first number in the rest of the ring.
    std::mt19937 random(15);
    std::string input = "400010\n";
    for (int i = 0; i < 400000; i++)
        input += std::to_string(static_cast<int32_t>(random())) + "\n";
    input += "x 1 2 3\n";
    for (pipe_parsing parsing : {WINDOWS_INTO_SLABS}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer = write_in_pieces(fds[1], input, 65536, 16);
        std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
        input_reader in;
        reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
        int count;
        ASSERT_EQ(read_number(&in, &count), READ_NUMBER);
        size_t got = 0;
        ASSERT_EQ(read_pipe_windows(&in, static_cast<size_t>(count), &slabs_for_test, &got), nullptr);
        EXPECT_LE(got, 400000u) << parsing_name(parsing);
        EXPECT_GT(got, 400000u - 65536 / 2) << parsing_name(parsing);
        std::vector<int> rest(static_cast<size_t>(count) - got);
        read_status status;
        EXPECT_EQ(read_numbers(&in, rest.data(), rest.size(), &status), 400000u - got) << parsing_name(parsing);
        EXPECT_EQ(status, READ_NOT_A_NUMBER) << parsing_name(parsing);
        EXPECT_EQ(in.buffer[in.pos], 'x') << parsing_name(parsing);
        end_pipe_windows(&in);
        slabs_free(&slabs_for_test);
        writer.join();
        close(fds[0]);
    }
}

// Whether this process may enlarge a pipe to PIPE_BUFFER_BYTES: as root,
// or up to /proc/sys/fs/pipe-max-size.
static bool may_enlarge_pipes(void)
{
    if (geteuid() == 0)
        return true;
    std::ifstream limit("/proc/sys/fs/pipe-max-size");
    long most = 0;
    return static_cast<bool>(limit >> most) && most >= PIPE_BUFFER_BYTES;
}

TEST(PipeReader, EnlargesThePipeForManyElements)
{
#ifndef F_GETPIPE_SZ
    GTEST_SKIP() << "this system cannot resize a pipe";
#else
    // The count's read is not made here, so the reader is not yet at the
    // end of the pipe: too few elements come, whatever the count.
    for (size_t wanted : {READ_SETTINGS.pipe_min_elements - 1, READ_SETTINGS.pipe_min_elements}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string text = "1 2 3 ";
        ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
        input_reader in;
        reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
        int before = fcntl(fds[0], F_GETPIPE_SZ);
        ASSERT_LT(before, PIPE_BUFFER_BYTES);
        read_status status;
        ASSERT_EQ(read_elements(&in, static_cast<int>(wanted), &READ_SETTINGS, &status), nullptr);
        EXPECT_EQ(status, READ_END);
        int after = fcntl(fds[0], F_GETPIPE_SZ);
        if (wanted < READ_SETTINGS.pipe_min_elements) {
            EXPECT_EQ(after, before) << "a few elements leave the pipe alone";
        } else if (may_enlarge_pipes()) {
            EXPECT_EQ(after, PIPE_BUFFER_BYTES) << wanted << " elements";
        } else {
            EXPECT_EQ(after, before) << "the system refused, and nothing changed";
        }
        close(fds[0]);
    }
#endif
}
