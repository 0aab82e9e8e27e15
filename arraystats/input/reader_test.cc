#include "reader.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "istream_reference.h"
#include "test_support/random_input.h"
#include "test_support/read_status_name.h"
#include "test_support/test_input.h"

// What one read gave: the status, the value (for a number) and the input
// offset just after it.
struct outcome {
    read_status status;
    int value;
    long long offset;
    bool operator==(const outcome& o) const
    {
        return status == o.status && value == o.value && offset == o.offset;
    }
};

static std::ostream& operator<<(std::ostream& os, const outcome& o)
{
    return os << read_status_name(o.status) << " " << o.value << " @" << o.offset;
}

// Reads numbers until the first that is not READ_NUMBER: one at a time
// with read_number when batch is 0, otherwise batch at a time with
// read_numbers.  A batch tells where reading stands only at its end, so
// the offsets of the numbers before that are -1.
static std::vector<outcome> read_all(const std::string& bytes, size_t buffer_size, size_t batch = 0)
{
    memory_input m;
    EXPECT_TRUE(open_memory_input(&m, bytes, buffer_size));
    std::vector<outcome> got;
    for (;;) {
        std::vector<int> values(batch == 0 ? 1 : batch);
        read_status status;
        size_t n;
        if (batch == 0) {
            status = read_number(&m.in, &values[0]);
            n = status == READ_NUMBER ? 1 : 0;
        } else {
            n = read_numbers(&m.in, values.data(), batch, &status);
        }
        for (size_t i = 0; i < n; i++)
            got.push_back({READ_NUMBER, values[i], -1});
        if (status == READ_NUMBER) {
            got.back().offset = reader_position(&m.in);
            continue;
        }
        got.push_back({status, 0, reader_position(&m.in)});
        break;
    }
    close_memory_input(&m);
    return got;
}

// Forgets the offsets that a batched read could not know.
static std::vector<outcome> offsets_as_in(std::vector<outcome> expected, const std::vector<outcome>& got)
{
    for (size_t i = 0; i < expected.size() && i < got.size(); i++)
        if (got[i].offset == -1)
            expected[i].offset = -1;
    return expected;
}

// The same through `std::istream >> int`.
static std::vector<outcome> read_all_with_istream(const std::string& bytes)
{
    std::istringstream stream(bytes);
    std::vector<outcome> got;
    for (;;) {
        outcome o;
        o.status = istream_read(stream, &o.value, &o.offset);
        got.push_back(o);
        if (o.status != READ_NUMBER)
            return got;
    }
}

TEST(Reader, Examples)
{
    struct {
        std::string input;
        std::vector<outcome> expected;
    } cases[] = {
        {"5\n3 -1", {{READ_NUMBER, 5, 1}, {READ_NUMBER, 3, 3}, {READ_NUMBER, -1, 6}, {READ_END, 0, 6}}},
        {" \t\n\v\f\r+7", {{READ_NUMBER, 7, 8}, {READ_END, 0, 8}}},
        {"007x", {{READ_NUMBER, 7, 3}, {READ_NOT_A_NUMBER, 0, 3}}},
        {"2.5", {{READ_NUMBER, 2, 1}, {READ_NOT_A_NUMBER, 0, 1}}},
        {"2147483647 -2147483648", {{READ_NUMBER, INT_MAX, 10}, {READ_NUMBER, INT_MIN, 22}, {READ_END, 0, 22}}},
        // Every digit of a number out of range is consumed.
        {"2147483648 1", {{READ_OUT_OF_RANGE, 0, 10}}},
        {"-2147483649", {{READ_OUT_OF_RANGE, 0, 11}}},
        {"99999999999999999999999", {{READ_OUT_OF_RANGE, 0, 23}}},
        // 2^64 + 5: a magnitude kept in 64 bits without a cap wraps to 5.
        {"18446744073709551621", {{READ_OUT_OF_RANGE, 0, 20}}},
        // A sign is consumed even when no digit follows it.
        {"- 3", {{READ_NOT_A_NUMBER, 0, 1}}},
        {"+", {{READ_NOT_A_NUMBER, 0, 1}}},
        {"--3", {{READ_NOT_A_NUMBER, 0, 1}}},
        {"", {{READ_END, 0, 0}}},
        {"  \n", {{READ_END, 0, 3}}},
        {std::string("\0" "1", 2), {{READ_NOT_A_NUMBER, 0, 0}}},
        {"\xc2\xa0" "1", {{READ_NOT_A_NUMBER, 0, 0}}},
    };
    for (auto& c : cases) {
        for (size_t buffer_size : {size_t{1}, size_t{2}, size_t{3}, READ_BUFFER_SIZE}) {
            EXPECT_EQ(read_all(c.input, buffer_size), c.expected)
                << "input \"" << c.input << "\", buffer size " << buffer_size;
            std::vector<outcome> batched = read_all(c.input, buffer_size, 2);
            EXPECT_EQ(batched, offsets_as_in(c.expected, batched))
                << "input \"" << c.input << "\", buffer size " << buffer_size << ", in batches";
        }
    }
}

TEST(Reader, AgreesWithIstreamOnRandomInput)
{
    std::mt19937 random(20261215);
    for (int round = 0; round < 20000; round++) {
        std::string input = random_input(random, 24);
        size_t buffer_size = round % 5 == 0 ? READ_BUFFER_SIZE : 1 + random() % 11;
        // Half the rounds read in batches, as the tool reads its elements.
        size_t batch = round % 2 == 0 ? 0 : 1 + random() % 6;
        std::vector<outcome> got = read_all(input, buffer_size, batch);
        ASSERT_EQ(got, offsets_as_in(read_all_with_istream(input), got))
            << "input \"" << input << "\", buffer size " << buffer_size << ", batch " << batch;
    }
}

TEST(Reader, NumbersAcrossBufferBoundaries)
{
    // A long line of numbers read with buffer sizes that split it
    // everywhere.
    std::mt19937 random(7);
    std::string input;
    for (int i = 0; i < 500; i++)
        input += std::to_string(static_cast<int32_t>(random())) + (i % 3 ? " " : "\n");
    std::vector<outcome> expected = read_all_with_istream(input);
    ASSERT_EQ(expected.size(), 501u);
    for (size_t buffer_size = 1; buffer_size <= 24; buffer_size++) {
        EXPECT_EQ(read_all(input, buffer_size), expected) << "buffer size " << buffer_size;
        std::vector<outcome> batched = read_all(input, buffer_size, 100);
        EXPECT_EQ(batched, offsets_as_in(expected, batched)) << "buffer size " << buffer_size;
    }
}

TEST(Reader, DoesNotWaitForInputANumberDoesNotNeed)
{
    // A writer that keeps the pipe open, as a program answering prompts
    // does: the numbers already there must come back without more input.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string line = "7 8\n";
    ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));

    std::vector<char> buffer(READ_BUFFER_SIZE + READ_PADDING);
    input_reader in;
    reader_init(&in, fds[0], buffer.data(), READ_BUFFER_SIZE);
    auto two_numbers = std::async(std::launch::async, [&in] {
        int a = 0, b = 0;
        read_number(&in, &a);
        read_number(&in, &b);
        return std::make_pair(a, b);
    });
    bool answered = two_numbers.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    close(fds[1]);  // lets a reader that waited anyway finish
    EXPECT_TRUE(answered) << "the reader waited for more input";
    EXPECT_EQ(two_numbers.get(), std::make_pair(7, 8));
    close(fds[0]);
}
