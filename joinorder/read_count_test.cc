#include "read_count.h"

#include <gtest/gtest.h>
#include <string>

TEST(ReadCount, AcceptsAndRefuses)
{
    struct {
        std::string input;
        bool ok;
        int value;        // when ok
        int next;         // the character left for the next read
    } cases[] = {
        {"3", true, 3, EOF},
        {"  \t\n\v\f\r8\n", true, 8, '\n'},
        {"+5", true, 5, EOF},
        {"-1", true, -1, EOF},
        {"-0", true, 0, EOF},
        {"3x", true, 3, 'x'},
        {"3.5", true, 3, '.'},
        {"00000000003", true, 3, EOF},
        {"2147483647", true, 2147483647, EOF},
        {"-2147483648", true, -2147483648, EOF},
        {"abc", false, 0, 'a'},
        {"abc 3", false, 0, 'a'},
        {"", false, 0, EOF},
        {"   ", false, 0, EOF},
        {"+", false, 0, EOF},
        {"- 3", false, 0, ' '},  // the sign is consumed, the blank is not
        {"--3", false, 0, '-'},
        {"2147483648", false, 0, EOF},
        {"-2147483649", false, 0, EOF},
        {"4294967299", false, 0, EOF},  // would wrap to 3 in 32 bits
        {"99999999999999999999999999999 1", false, 0, ' '},
        {"18446744073709551619", false, 0, EOF},  // 2^64 + 3
    };
    for (auto& c : cases) {
        std::string text = c.input;
        FILE* in = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
        ASSERT_NE(in, nullptr);
        int value = -12345;
        bool ok = read_count(in, &value);
        EXPECT_EQ(ok, c.ok) << "input \"" << c.input << "\"";
        if (c.ok)
            EXPECT_EQ(value, c.value) << "input \"" << c.input << "\"";
        else
            EXPECT_EQ(value, -12345) << "input \"" << c.input << "\"";
        EXPECT_EQ(getc(in), c.next) << "input \"" << c.input << "\"";
        fclose(in);
    }
}
