#include "stats.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "reduce.h"
#include "test_support/test_input.h"

// read_elements when no system call fails: the status of the reading.
static read_status elements_status(input_reader* in, int count)
{
    read_status status;
    EXPECT_EQ(read_elements(in, count, &READ_SETTINGS, &status), nullptr);
    return status;
}

TEST(Combine, FoldsTheSlots)
{
    results[0] = PartialResult{3, 3, 3};
    results[1] = PartialResult{-1, -1, -1};
    results[2] = PartialResult{4, 4, 4};
    results[3] = PartialResult{1, 5, 6};
    int min, max;
    int64_t sum;
    combine(&min, &max, &sum);
    EXPECT_EQ(min, -1);
    EXPECT_EQ(max, 5);
    EXPECT_EQ(sum, 12);

    results[0] = PartialResult{INT_MAX, INT_MAX, INT_MAX};
    results[1] = PartialResult{INT_MIN, INT_MAX, INT_MAX};
    results[2] = PartialResult{INT_MIN, INT_MIN, 3LL * INT_MAX};
    results[3] = PartialResult{0, 0, 0};
    combine(&min, &max, &sum);
    EXPECT_EQ(min, INT_MIN);
    EXPECT_EQ(max, INT_MAX);
    EXPECT_EQ(sum, 5LL * INT_MAX);
}

// Reads count elements from text through a pipe (whose size the reader
// cannot know) or a file (whose size it can), with a writer on its own
// thread so that a long text cannot fill the pipe.
static read_status read_through(bool pipe_input, const std::string& text, int count)
{
    std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
    input_reader in;
    if (!pipe_input) {
        memory_input m;
        EXPECT_TRUE(open_memory_input(&m, text, READ_BUFFER_SIZE));
        read_status status = elements_status(&m.in, count);
        close_memory_input(&m);
        return status;
    }
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
    });
    reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
    read_status status = elements_status(&in, count);
    writer.join();
    close(fds[0]);
    return status;
}

TEST(ReadElements, MemoryFollowsTheInputNotTheCount)
{
    for (bool pipe_input : {true, false}) {
        element_vector().swap(data);
        EXPECT_EQ(read_through(pipe_input, "1 2 3\n", 2000000000), READ_END);
        EXPECT_EQ(std::vector<int>(data.begin(), data.end()), (std::vector<int>{1, 2, 3}));
        // A few MiB at most, not the 8 GB the count asks for.
        EXPECT_LE(data.capacity(), 1u << 20) << (pipe_input ? "pipe" : "file");
    }
    element_vector().swap(data);
}

TEST(ReadElements, HonestInputEndsAtExactlyTheCount)
{
    for (bool pipe_input : {true, false}) {
        for (int count : {1, 3, 65536, 262145, 1000003}) {
            std::string text;
            std::vector<int> expected;
            std::mt19937 random(count);
            for (int i = 0; i < count; i++) {
                int v = static_cast<int>(random());
                expected.push_back(v);
                text += std::to_string(v) + (i % 7 ? " " : "\n");
            }
            element_vector().swap(data);
            ASSERT_EQ(read_through(pipe_input, text, count), READ_NUMBER) << count;
            EXPECT_EQ(std::vector<int>(data.begin(), data.end()), expected) << count;
            // Sized once, for the count: no slack left over.
            EXPECT_EQ(data.capacity(), static_cast<size_t>(count)) << count << (pipe_input ? " pipe" : " file");
        }
    }
    element_vector().swap(data);
}

TEST(ReadElements, StopsAtTheFailingElement)
{
    struct {
        std::string input;
        int count;
        read_status status;
        size_t read;
    } cases[] = {
        {"1 x 3 4", 4, READ_NOT_A_NUMBER, 1},
        {"99999999999 5", 2, READ_OUT_OF_RANGE, 0},
        {"5 6", 3, READ_END, 2},
        {"1 2 3x", 3, READ_NUMBER, 3},
    };
    for (auto& c : cases) {
        memory_input m;
        ASSERT_TRUE(open_memory_input(&m, c.input, 4));
        EXPECT_EQ(elements_status(&m.in, c.count), c.status) << c.input;
        EXPECT_EQ(data.size(), c.read) << c.input;
        close_memory_input(&m);
    }
}

TEST(RunWorkers, MatchesOneSerialPass)
{
    for (int n : {1, 2, 3, 4, 5, 7, 10, 1001}) {
        std::mt19937 random(n);
        ASSERT_TRUE(size_data(static_cast<size_t>(n)));
        for (int i = 0; i < n; i++)
            data[i] = static_cast<int>(random());
        data_size = n;
        ASSERT_EQ(run_workers(), nullptr);
        int min, max;
        int64_t sum;
        combine(&min, &max, &sum);
        int64_t serial_sum = 0;
        for (int v : data)
            serial_sum += v;
        EXPECT_EQ(min, *std::min_element(data.begin(), data.end())) << n;
        EXPECT_EQ(max, *std::max_element(data.begin(), data.end())) << n;
        EXPECT_EQ(sum, serial_sum) << n;
    }
}

TEST(ReadElements, AFailedReadIsAnErrorAfterTheElementsBeforeIt)
{
    // A stream socket whose peer closes with unread data of its own makes
    // the next read fail with ECONNRESET once the data sent is consumed.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::string sent = "1 2 ";
    ASSERT_EQ(write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ASSERT_EQ(write(fds[0], "unread", 6), 6);
    close(fds[1]);

    std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
    input_reader in;
    reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
    EXPECT_EQ(elements_status(&in, 5), READ_ERROR);
    EXPECT_EQ(in.error, ECONNRESET);
    EXPECT_EQ(std::vector<int>(data.begin(), data.end()), (std::vector<int>{1, 2}));
    close(fds[0]);
}

// The kind of input, and for a file what is left of it, picks how the
// elements are read: one row a kind and threshold.
TEST(ReadElements, ThePlanFollowsTheKindOfInput)
{
    read_settings settings = READ_SETTINGS;
    settings.windows_min_bytes = 8;
    settings.windows_min_elements = 2;
    settings.direct_elements = 16;
    settings.pipe_min_elements = 4;
    settings.pipe_windows_min_elements = 8;
    enum source { FILE_INPUT, PIPE_INPUT, STREAM_INPUT, DATAGRAM_INPUT, DEVICE_INPUT };
    struct {
        source from;
        std::string text;  // a count first, which is read before the plan
        size_t wanted;
        reading_plan expected;
    } cases[] = {
        // After the count, the rest of the file, 21 bytes, holds at most 11
        // elements.
        {FILE_INPUT, "9 1 2 3 4 5 6 7 8 9 10", 5, {FILE_WINDOWS, 5, 1, 22, false}},
        {FILE_INPUT, "9 1 2 3 4 5 6 7 8 9 10", 12, {FILE_WINDOWS, 11, 1, 22, false}},
        {FILE_INPUT, "9 1 2 3 4 5 6 7 8 9 10", 1, {PLAIN_READER, 1, 0, 0, false}},
        {FILE_INPUT, "9 1 2", 3, {PLAIN_READER, 2, 0, 0, false}},
        // Nothing left: only a small count has its array.
        {FILE_INPUT, "9", 3, {PLAIN_READER, 3, 0, 0, false}},
        {FILE_INPUT, "9", 20, {PLAIN_READER, 0, 0, 0, false}},
        {PIPE_INPUT, "9 1 2 3", 3, {PLAIN_READER, 3, 0, 0, false}},
        {PIPE_INPUT, "9 1 2 3", 4, {PLAIN_READER, 4, 0, 0, true}},
        // The windows write into slabs, whatever the count.
        {PIPE_INPUT, "9 1 2 3", 8, {PIPE_WINDOWS, 0, 0, 0, true}},
        {PIPE_INPUT, "9 1 2 3", 16, {PIPE_WINDOWS, 0, 0, 0, true}},
        {PIPE_INPUT, "9 1 2 3", 17, {PIPE_WINDOWS, 0, 0, 0, true}},
        // The count's read met the end: nothing is left to read.
        {PIPE_INPUT, "9", 20, {PLAIN_READER, 0, 0, 0, false}},
        {STREAM_INPUT, "9 1 2 3", 8, {PLAIN_READER, 8, 0, 0, false}},
        {DATAGRAM_INPUT, "9 1 2 3", 8, {PLAIN_READER, 8, 0, 0, false}},
        {DEVICE_INPUT, "", 8, {PLAIN_READER, 8, 0, 0, false}},
    };
    for (auto& c : cases) {
        int fds[2] = {-1, -1};
        if (c.from == FILE_INPUT) {
            fds[0] = memfd_create("plan", 0);
            ASSERT_EQ(write(fds[0], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
            ASSERT_EQ(lseek(fds[0], 0, SEEK_SET), 0);
        } else if (c.from == DEVICE_INPUT) {
            fds[0] = open("/dev/null", O_RDONLY);
        } else {
            if (c.from == PIPE_INPUT)
                ASSERT_EQ(pipe(fds), 0);
            else
                ASSERT_EQ(socketpair(AF_UNIX, c.from == STREAM_INPUT ? SOCK_STREAM : SOCK_DGRAM, 0, fds), 0);
            ASSERT_EQ(write(fds[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
            if (c.from != DATAGRAM_INPUT)
                close(fds[1]);
        }
        ASSERT_GE(fds[0], 0);
        std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
        input_reader in;
        reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
        int count;
        if (c.from != DEVICE_INPUT) {
            ASSERT_EQ(read_number(&in, &count), READ_NUMBER);
        }
        const reading_plan got = plan_reading(&in, c.wanted, &settings);
        const std::string what = "input " + std::to_string(c.from) + " \"" + c.text + "\", " + std::to_string(c.wanted);
        EXPECT_EQ(got.strategy, c.expected.strategy) << what;
        EXPECT_EQ(got.bound, c.expected.bound) << what;
        EXPECT_EQ(got.from, c.expected.from) << what;
        EXPECT_EQ(got.to, c.expected.to) << what;
        EXPECT_EQ(got.enlarge_pipe, c.expected.enlarge_pipe) << what;
        close(fds[0]);
        if (c.from == DATAGRAM_INPUT)
            close(fds[1]);
    }
}

TEST(ReadElements, AFileThatGrowsAfterTheLookKeepsEveryElementInOrder)
{
    // The array is sized from the file as it was looked at, for 3
    // elements; 6 more come after, in slabs, and the two are joined: the
    // array's elements first, then the slabs'.
    memory_input m;
    ASSERT_TRUE(open_memory_input(&m, "1 2 3 ", READ_BUFFER_SIZE));
    const std::string more = "4 5 6 7 8 9";
    ASSERT_EQ(pwrite(m.fd, more.data(), more.size(), 6), static_cast<ssize_t>(more.size()));
    ASSERT_EQ(plan_reading(&m.in, 9, &READ_SETTINGS).bound, 3u);
    EXPECT_EQ(elements_status(&m.in, 9), READ_NUMBER);
    EXPECT_EQ(std::vector<int>(data.begin(), data.end()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    close_memory_input(&m);
    element_vector().swap(data);
}
