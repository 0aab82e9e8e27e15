#include "read_count.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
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

// How a thread writes into a pipe: piece bytes at a time, pausing
// pause_us between pieces, and, where the read end is left non-blocking,
// only after a pause, so that the reader first finds the pipe empty.
struct pipe_writer {
    size_t piece;
    int pause_us;
    bool nonblocking;
};

// The read end of a pipe into which a thread writes text as w says; join
// *writer when done.
static int pipe_with(const std::string& text, pipe_writer w, std::thread* writer)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    if (w.nonblocking && fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0)
        return -1;
    size_t piece = w.piece;
    int pause_us = w.pause_us;
    int first_pause_us = w.nonblocking ? 100000 : 0;
    *writer = std::thread([=] {
        usleep(first_pause_us);
        for (size_t at = 0; at < text.size(); at += piece) {
            size_t size = std::min(piece, text.size() - at);
            if (write(fds[1], text.data() + at, size) != static_cast<ssize_t>(size))
                break;
            if (pause_us > 0)
                usleep(pause_us);
        }
        close(fds[1]);
    });
    return fds[0];
}

TEST(ReadCount, LeavesEveryByteAfterTheNumberInAPipe)
{
    // The pipe is looked into before it is read: the byte that ended the
    // number and everything after it are still there, whether the input
    // came at once, in large pieces or a byte at a time, and whether the
    // pipe was left non-blocking or not.
    const std::string BLANKS(3000000, ' ');
    struct {
        std::string input;
        count_result result;
        int value;  // on COUNT_READ
        std::string rest;
    } cases[] = {
        {"3\nREST\n", COUNT_READ, 3, "\nREST\n"},
        {"  -12x9", COUNT_READ, -12, "x9"},
        {"3", COUNT_READ, 3, ""},
        {"abc", COUNT_REFUSED, 0, "abc"},
        {"+-", COUNT_REFUSED, 0, "-"},
        {"", COUNT_REFUSED, 0, ""},
        {"99999999999999999999 1", COUNT_REFUSED, 0, " 1"},
        {BLANKS + "7 rest", COUNT_READ, 7, " rest"},
        {std::string(3000000, '0') + "5\n", COUNT_READ, 5, "\n"},
    };
    pipe_writer writers[] = {
        {1 << 20, 0, false}, {4096, 0, false}, {1, 50, false},
        {1 << 20, 0, true},  {4096, 0, true},  {1, 50, true},
    };
    for (auto& c : cases) {
        for (auto& w : writers) {
            if (w.piece == 1 && c.input.size() > 100)
                continue;  // a byte at a time only where it takes little time
            std::string what = "input of " + std::to_string(c.input.size()) + " bytes \"" +
                               c.input.substr(c.input.size() > 20 ? c.input.size() - 20 : 0) +
                               "\" written " + std::to_string(w.piece) + " bytes at a time" +
                               (w.nonblocking ? ", non-blocking" : "");
            std::thread writer;
            int fd = pipe_with(c.input, w, &writer);
            ASSERT_GE(fd, 0);
            int value = -12345;
            EXPECT_EQ(read_count(fd, &value), c.result) << what;
            if (c.result == COUNT_READ) {
                EXPECT_EQ(value, c.value) << what;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the rest is read blocking
            std::string rest;
            for (int b = next_byte(fd); b != EOF; b = next_byte(fd))
                rest += static_cast<char>(b);
            writer.join();
            EXPECT_EQ(rest, c.rest) << what;
            close(fd);
        }
    }
}

TEST(ReadCount, FromATerminalOnlyTheByteThatEndsTheNumberIsTaken)
{
    // A terminal can neither seek nor be looked into: it is read a byte
    // at a time, and the byte that ended the number is gone.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const std::string typed = "  42x rest\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int value = 0;
    EXPECT_EQ(read_count(terminal, &value), COUNT_READ);
    EXPECT_EQ(value, 42);
    char rest[64];
    ssize_t n = read(terminal, rest, sizeof rest);
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<size_t>(n) : 0), " rest\n");
    close(terminal);
    close(master);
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
