// The reading of files in windows, held to `std::istream >> int` reading the
// same bytes from the front: the elements, the status and the offset
// where reading stopped, with window edges and overlaps put everywhere by
// small inputs and windows of a few bytes.
#include "file_windows.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/elements_check.h"
#include "test_support/random_input.h"
#include "test_support/test_input.h"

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
