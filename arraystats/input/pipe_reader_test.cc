// Reading a pipe ahead on a thread, held to `std::istream >> int` on the
// same bytes, whatever sizes the writer's writes have.
#include "pipe_reader.h"

#include <chrono>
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
#include "stats.h"
#ifdef WAIT_WATCH
#include "wait_watch.h"
#endif

TEST(PipeReader, AgreesWithIstreamWhateverTheWriteSizes)
{
    std::mt19937 random(9);
    for (int round = 0; round < 600; round++) {
        std::string input = random_elements_input(random, 60);
        size_t max_piece = 1 + random() % 16;
        ASSERT_EQ(elements_through_pipe(input, max_piece, round), elements_with_istream(input))
            << "input \"" << input << "\", pieces of up to " << max_piece;
    }
}

TEST(PipeReader, ManyBuffersThroughTheRing)
{
    // More than the ring holds, in writes of up to 100 KiB.
    std::mt19937 random(10);
    std::string input = "600000\n";
    for (int i = 0; i < 600000; i++)
        input += std::to_string(static_cast<int32_t>(random())) + (i % 9 ? " " : "\n");
    ASSERT_GT(input.size(), AHEAD_BUFFERS * READ_BUFFER_SIZE);
    EXPECT_EQ(elements_through_pipe(input, 100000, 1), elements_with_istream(input));
    EXPECT_EQ(elements_through_pipe(input + "x", 100000, 2), elements_with_istream(input + "x"));
    EXPECT_EQ(elements_through_pipe(input.substr(0, input.size() / 2), 100000, 3), elements_with_istream(input.substr(0, input.size() / 2)));
}

TEST(PipeReader, DoesNotWaitForInputTheLastNumberDoesNotNeed)
{
    // The writer keeps the pipe open after the last element, as a program
    // answering prompts does.
    read_settings settings = READ_SETTINGS;
    settings.ahead_min_elements = 0;
    settings.pipe_min_elements = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string text = "1 2 3\n4";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
    input_reader in;
    reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
    auto reading = std::async(std::launch::async, [&in, &settings] {
        read_status status;
        EXPECT_EQ(read_elements(&in, 3, &settings, &status), nullptr);
        return status;
    });
    bool answered = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    close(fds[1]);  // lets a reader that waited anyway finish
    EXPECT_TRUE(answered) << "the reader waited for more input";
    EXPECT_EQ(reading.get(), READ_NUMBER);
    EXPECT_EQ(std::vector<int>(data.begin(), data.end()), (std::vector<int>{1, 2, 3}));
    // What the thread read but the parser did not use is back in the
    // reader's own buffer.
    int next;
    EXPECT_EQ(read_number(&in, &next), READ_NUMBER);
    EXPECT_EQ(next, 4);
    close(fds[0]);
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

#ifdef WAIT_WATCH
// Waits, a minute at most, until exactly one thread waits on a condition
// variable and nothing has woken it; false where that was not seen.
static bool wait_until_one_thread_waits(void)
{
    for (int waited_ms = 0; waited_ms < 60000; waited_ms++) {
        if (threads_waiting_unwoken() == 1)
            return true;
        usleep(1000);
    }
    return false;
}
#endif

TEST(PipeReader, TakesAtMostTheRingPastTheElements)
{
    // The next reader of the pipe finds the input from some point on: what
    // the thread read ahead into slots the parser never reached, and the
    // rest of the buffer being parsed, are gone with the process.
    //
    // The input goes into a pipe of 1 MiB in three writes of 1 MiB, each
    // made when the pipe is empty, so that it lands whole and every read
    // fills a whole buffer; the parser starts only once the thread has read
    // as far ahead as the ring lets it: it waits for a slot to be freed,
    // with bytes in the pipe.  That is the most that can be lost, so a
    // ring one buffer too deep fails here.  Where the pipe cannot be
    // enlarged, or the thread's wait cannot be seen (no --wrap), a thread
    // writes the input as it is read; the bound holds on any schedule.
    read_settings settings = READ_SETTINGS;
    settings.ahead_min_elements = 0;
    settings.pipe_min_elements = 0;
    const size_t STEP = 1 << 20;
    std::string elements = "1000\n";
    for (int i = 0; i < 1000; i++)
        elements += std::to_string(i) + "\n";
    std::string rest;
    for (int i = 0; rest.size() < 3 * STEP; i++)
        rest += "line " + std::to_string(i) + "\n";
    rest.resize(3 * STEP - elements.size());
    std::string input = elements + rest;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer;
    bool stepped = false;
#if defined(F_SETPIPE_SZ) && defined(WAIT_WATCH)
    stepped = fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(STEP)) == static_cast<int>(STEP);
#endif
    if (stepped)
        ASSERT_EQ(write(fds[1], input.data(), STEP), static_cast<ssize_t>(STEP));
    else
        writer = write_in_pieces(fds[1], input, input.size(), 1);
    std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
    input_reader in;
    reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
    int count;
    read_status status;
    ASSERT_EQ(read_number(&in, &count), READ_NUMBER);
    start_reading_ahead(&in);
    ASSERT_TRUE(in.next_buffer != read_next_buffer) << "no thread reads ahead";
#ifdef WAIT_WATCH
    if (stepped) {
        for (size_t done = STEP; done < input.size(); done += STEP) {
            ASSERT_TRUE(wait_until_left(fds[0], 0)) << "the thread read no further than " << done - STEP;
            ASSERT_EQ(write(fds[1], input.data() + done, STEP), static_cast<ssize_t>(STEP));
        }
        close(fds[1]);
        // The thread waits for a slot to be freed, the last step still in
        // the pipe: it has taken all that the ring lets it.
        ASSERT_TRUE(wait_until_one_thread_waits()) << "the thread that reads ahead never waited for room";
        int held = 0;
        ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
        EXPECT_GT(held, 0) << "the thread waits with the pipe empty";
    }
#endif
    ASSERT_EQ(read_elements(&in, count, &settings, &status), nullptr);
    EXPECT_EQ(status, READ_NUMBER);
    // The buffer the parser stopped in is the reader's own again, and goes
    // on where the elements ended: a pipe has no offset to ask, but the
    // count's read took the first READ_BUFFER_SIZE bytes when the pipe
    // held a whole step, and every element lies in them.
    const size_t used = elements.size() - 1;
    std::string left(in.buffer + in.pos, in.end - in.pos);
    if (stepped) {
        EXPECT_EQ(in.buffer, buffer.data());
        EXPECT_EQ(left.size(), READ_BUFFER_SIZE - used);
    }
    EXPECT_TRUE(input.compare(used, left.size(), left) == 0);

    std::string after;
    std::vector<char> drain(1 << 16);
    for (ssize_t n; (n = read(fds[0], drain.data(), drain.size())) > 0;)
        after.append(drain.data(), static_cast<size_t>(n));
    if (writer.joinable())
        writer.join();
    close(fds[0]);
    ASSERT_LE(after.size(), rest.size());
    EXPECT_TRUE(input.compare(input.size() - after.size(), after.size(), after) == 0)
        << "what the next reader finds is not the end of the input";
    // The buffer being parsed and the slots waiting behind it: 2 MiB.
    EXPECT_GE(after.size(), rest.size() - AHEAD_BUFFERS * READ_BUFFER_SIZE);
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
