#include "read_count.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

const int END = -1;
const int FAILED = -2;

// The next byte of fd (0 to 255), END at the end of input or FAILED with
// errno set.  Interrupted reads are retried; a non-blocking descriptor
// with nothing to read yet is waited on.
static int next_byte(int fd)
{
    for (;;) {
        unsigned char byte;
        ssize_t n = read(fd, &byte, 1);
        if (n == 1)
            return byte;
        if (n == 0)
            return END;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return FAILED;
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR)
            return FAILED;
    }
}

count_result read_count(int fd, int* count)
{
    int c;
    do
        c = next_byte(fd);
    while (c >= 0 && isspace(c));

    bool negative = c == '-';
    if (c == '+' || c == '-')
        c = next_byte(fd);

    // Accumulate the magnitude but stop growing it once it is past any
    // 32-bit value, so that a long run of digits cannot overflow; the
    // digits are still consumed.
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    int digits = 0;
    while (c >= 0 && isdigit(c)) {
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (c - '0');
        digits++;
        c = next_byte(fd);
    }
    if (c == FAILED)
        return COUNT_READ_ERROR;
    // Leave the byte that ended the number to whoever reads fd next, as
    // ungetc would.  Pipes and terminals cannot seek: there it is gone.
    if (c != END)
        lseek(fd, -1, SEEK_CUR);

    if (digits == 0)
        return COUNT_REFUSED;
    long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX)
        return COUNT_REFUSED;
    *count = static_cast<int>(value);
    return COUNT_READ;
}
