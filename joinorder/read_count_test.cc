#include "read_count.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// The byte that read(2) gives next on fd, or EOF at its end.
static int next_byte(int fd)
{
    unsigned char byte;
    return read(fd, &byte, 1) == 1 ? byte : EOF;
}

// A regular file holding text, positioned at its start.
static int file_with(const std::string& text)
{
    FILE* file = tmpfile();
    if (file == nullptr)
        return -1;
    int fd = dup(fileno(file));
    fclose(file);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ReadCount, AcceptsAndRefuses)
{
    struct {
        std::string input;
        bool ok;
        int value;        // when ok
        int next;         // the byte left for the next read of the file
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
        int fd = file_with(c.input);
        ASSERT_GE(fd, 0);
        int value = -12345;
        count_result got = read_count(fd, &value);
        EXPECT_EQ(got, c.ok ? COUNT_READ : COUNT_REFUSED) << "input \"" << c.input << "\"";
        if (c.ok)
            EXPECT_EQ(value, c.value) << "input \"" << c.input << "\"";
        else
            EXPECT_EQ(value, -12345) << "input \"" << c.input << "\"";
        EXPECT_EQ(next_byte(fd), c.next) << "input \"" << c.input << "\"";
        close(fd);
    }
}

TEST(ReadCount, TakesFromAPipeOnlyTheByteThatEndsTheNumber)
{
    // A pipe cannot give a byte back: the one that ended the number is
    // gone, the rest is still there.
    struct {
        std::string input;
        count_result result;
        std::string rest;
    } cases[] = {
        {"3\nREST\n", COUNT_READ, "REST\n"},
        {"  -12x9", COUNT_READ, "9"},
        {"3", COUNT_READ, ""},
        {"abc", COUNT_REFUSED, "bc"},
        {"+-", COUNT_REFUSED, ""},
    };
    for (auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        close(fds[1]);
        int value;
        EXPECT_EQ(read_count(fds[0], &value), c.result) << "input \"" << c.input << "\"";
        std::string rest;
        for (int b = next_byte(fds[0]); b != EOF; b = next_byte(fds[0]))
            rest += static_cast<char>(b);
        EXPECT_EQ(rest, c.rest) << "input \"" << c.input << "\"";
        close(fds[0]);
    }
}

TEST(ReadCount, AFailedReadIsNotARefusal)
{
    int directory = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    int closed = dup(directory);
    ASSERT_GE(closed, 0);
    close(closed);
    struct {
        int fd;
        int error;
    } cases[] = {
        {directory, EISDIR},
        {closed, EBADF},
    };
    for (auto& c : cases) {
        int value = -12345;
        errno = 0;
        EXPECT_EQ(read_count(c.fd, &value), COUNT_READ_ERROR) << c.error;
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(value, -12345) << c.error;
    }
    close(directory);
}
