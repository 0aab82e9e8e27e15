// The sliced reading of files, held to `std::istream >> int` reading the
// same bytes from the front: the elements, the status and the offset
// where reading stopped, with slice and window edges put everywhere by
// small inputs and windows of a few bytes.
#include "file_slices.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/elements_check.h"
#include "test_support/test_input.h"

TEST(FileSlices, AgreeWithReadingFromTheFront)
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
        // Leading blanks move every slice edge across the input.
        for (size_t shift = 0; shift < 4; shift++) {
            std::string shifted = std::string(shift, ' ') + input;
            expected.offset = elements_with_istream(shifted).offset;
            for (size_t window = 1; window <= 16; window++)
                for (size_t slack : {size_t(0), size_t(2), slice_slack_elements})
                    ASSERT_EQ(elements_from_file_slices(shifted, window, slack), expected)
                        << "input \"" << shifted << "\", window " << window << ", slack " << slack;
        }
    }
}

TEST(FileSlices, AgreeWithReadingFromTheFrontOnRandomInput)
{
    static const std::vector<std::string> pieces = {
        " ", "\n", "\t", "  ", "-", "+", "0", "7", "42", "-13", "+5", "123456789", "2147483647",
        "-2147483648", "2147483648", "99999999999999", "0000000000000000000009", "x", ".", "\xff",
    };
    std::mt19937 random(8);
    for (int round = 0; round < 1500; round++) {
        std::string body;
        int n = 1 + random() % 40;
        for (int i = 0; i < n; i++) {
            // Mostly blanks and numbers, so that many elements are read.
            int pick = random() % 10;
            body += pick < 4 ? pieces[random() % 4] : pick < 9 ? pieces[4 + random() % 10] : pieces[4 + random() % 16];
            if (random() % 4 != 0)
                body += pieces[random() % 4];
        }
        std::string input = std::to_string(1 + random() % (n + 3)) + " " + body;
        size_t window = 1 + random() % 40;
        size_t slack = random() % 3 == 0 ? slice_slack_elements : random() % 4;
        ASSERT_EQ(elements_from_file_slices(input, window, slack), elements_with_istream(input))
            << "input \"" << input << "\", window " << window << ", slack " << slack;
    }
}

TEST(FileSlices, SlicesHoldingMoreThanTheCountDropTheirElements)
{
    // Long numbers where the density of the file is judged, then short
    // ones: the part thought to hold the count holds many more, so later
    // slices outgrow the slack and drop what they hold, to read it again
    // if it is needed after all.  The outcome must not change.
    std::string head;
    while (head.size() < (1 << 16))
        head += "00000000000000000000000000000" + std::to_string(head.size() % 9) + " ";
    std::string ones;
    for (int i = 0; i < 200000; i++)
        ones += i % 1000 == 999 ? "-7\n" : "1 ";
    size_t drops_before = slice_drops;
    for (std::string count : {"50000", "150000", "201000", "300000"}) {
        std::string input = count + " " + head + ones;
        elements_outcome expected = elements_with_istream(input);
        for (size_t window : {size_t(61), size_t(4096)})
            for (size_t slack : {size_t(0), size_t(5), size_t(1000)})
                ASSERT_EQ(elements_from_file_slices(input, window, slack), expected)
                    << "count " << count << ", window " << window << ", slack " << slack;
    }
    EXPECT_GT(slice_drops, drops_before) << "no slice ever dropped its elements";
}

TEST(FileSlices, LargeFileWithTheToolsOwnSizes)
{
    // Past every threshold, with the real window size: ten windows and
    // more in each slice.
    std::mt19937 random(11);
    std::string input = "4000000\n";
    for (int i = 0; i < 4000000; i++)
        input += std::to_string(static_cast<int32_t>(random())) + (i % 5 ? " " : "\n");
    input += "tail";
    ASSERT_GT(input.size(), static_cast<size_t>(sliced_min_bytes));
    memory_input m;
    ASSERT_TRUE(open_input(&m, input, READ_BLOCK_SIZE));
    int count;
    ASSERT_EQ(read_number(&m.in, &count), READ_NUMBER);
    read_status status;
    ASSERT_EQ(read_elements(&m.in, count, &status), nullptr);
    elements_outcome got = {std::vector<int>(data.begin(), data.end()), status, reader_offset(&m.in), nullptr};
    close_input(&m);
    EXPECT_EQ(got, elements_with_istream(input));
    EXPECT_EQ(data.capacity(), data.size());
}
