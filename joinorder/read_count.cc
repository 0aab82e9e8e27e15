#include "read_count.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The count's grammar, fed any number of bytes at a time, so that one
// scan serves a buffer read from a file, a look into a pipe and a single
// byte.
enum scan_state {
    BEFORE_NUMBER,  // blanks so far
    AFTER_SIGN,     // a sign, no digit yet
    IN_DIGITS,      // one digit or more
    FINISHED,       // a byte that cannot continue the number was met
};

struct count_scan {
    scan_state state;
    bool negative;
    long long magnitude;  // stops growing once past every 32-bit value
    bool has_digit;
};

static bool is_blank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Takes bytes from [p, p + n) while they belong to the number and returns
// how many it took; the byte that ends the number is not taken.
static size_t scan_bytes(count_scan* s, const unsigned char* p, size_t n)
{
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    size_t i = 0;
    for (; i < n; i++) {
        unsigned char c = p[i];
        if (s->state == BEFORE_NUMBER && is_blank(c))
            continue;
        if (s->state == BEFORE_NUMBER && (c == '+' || c == '-')) {
            s->negative = c == '-';
            s->state = AFTER_SIGN;
            continue;
        }
        if (!is_digit(c)) {
            s->state = FINISHED;
            break;
        }
        s->state = IN_DIGITS;
        s->has_digit = true;
        // A long run of digits cannot overflow: its digits are still
        // taken, the value no longer grows.
        if (s->magnitude <= limit)
            s->magnitude = s->magnitude * 10 + (c - '0');
    }
    return i;
}

// One read(2), retried after a signal and waited out where fd was left
// non-blocking: the bytes read, 0 at the end of input, or -1 with errno set.
static ssize_t read_some(int fd, void* buffer, size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR)
            return -1;
    }
}

// Reads exactly size bytes that are known to be waiting in fd.
static bool read_exactly(int fd, unsigned char* buffer, size_t size)
{
    while (size > 0) {
        ssize_t n = read_some(fd, buffer, size);
        if (n <= 0)
            return false;
        buffer += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// What one look or one read takes at most: blanks or zeros before the
// count cost a system call a buffer, not a byte.
const size_t COUNT_BUFFER_SIZE = 1 << 16;

// Used only by the thread that reads the count.
static unsigned char count_buffer[COUNT_BUFFER_SIZE];

enum scan_outcome { SCANNED, READ_FAILED, CANNOT };

// A regular file: reads it a buffer at a time, then seeks back to the byte that
// ended the number, so that the next reader of the file starts there.
static scan_outcome scan_file(int fd, count_scan* s)
{
    for (;;) {
        ssize_t n = read_some(fd, count_buffer, COUNT_BUFFER_SIZE);
        if (n < 0)
            return READ_FAILED;
        if (n == 0)
            return SCANNED;
        size_t used = scan_bytes(s, count_buffer, static_cast<size_t>(n));
        if (s->state == FINISHED) {
            lseek(fd, static_cast<off_t>(used) - n, SEEK_CUR);
            return SCANNED;
        }
    }
}

#if defined(HAVE_TEE) && defined(HAVE_PIPE2)
// A pipe: looks at the bytes waiting in it through tee(2) into a pipe of
// our own, which leaves them in fd, then takes from fd exactly those that
// belong to the number.  CANNOT where the system does not look into this
// descriptor, before anything was taken.
static scan_outcome scan_pipe(int fd, count_scan* s)
{
    int look[2];
    if (pipe2(look, O_CLOEXEC) != 0)
        return CANNOT;
    scan_outcome outcome = SCANNED;
    bool looked = false;
    while (s->state != FINISHED) {
        // Without SPLICE_F_NONBLOCK tee waits for bytes as a blocking
        // read would, also where fd was left non-blocking.  Our pipe is
        // empty each time, so a buffer of this size always fits.
        ssize_t n = tee(fd, look[1], COUNT_BUFFER_SIZE, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            outcome = looked ? READ_FAILED : CANNOT;
            break;
        }
        looked = true;
        if (n == 0)
            break;
        if (!read_exactly(look[0], count_buffer, static_cast<size_t>(n))) {
            outcome = READ_FAILED;
            break;
        }
        size_t used = scan_bytes(s, count_buffer, static_cast<size_t>(n));
        if (used > 0 && !read_exactly(fd, count_buffer, used)) {
            outcome = READ_FAILED;
            break;
        }
    }
    int saved = errno;
    close(look[0]);
    close(look[1]);
    errno = saved;
    return outcome;
}
#endif

// Anything else, a terminal above all: one byte per read(2), so that
// nothing past the number is taken but the byte that ended it.
static scan_outcome scan_bytewise(int fd, count_scan* s)
{
    while (s->state != FINISHED) {
        unsigned char byte;
        ssize_t n = read_some(fd, &byte, 1);
        if (n < 0)
            return READ_FAILED;
        if (n == 0)
            return SCANNED;
        scan_bytes(s, &byte, 1);
    }
    // Where fd can seek after all (a block device), the byte goes back.
    lseek(fd, -1, SEEK_CUR);
    return SCANNED;
}

count_result read_count(int fd, int* count)
{
    count_scan s = {BEFORE_NUMBER, false, 0, false};
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    scan_outcome outcome = CANNOT;
    if (known && S_ISREG(st.st_mode))
        outcome = scan_file(fd, &s);
#if defined(HAVE_TEE) && defined(HAVE_PIPE2)
    else if (known && S_ISFIFO(st.st_mode))
        outcome = scan_pipe(fd, &s);
#endif
    if (outcome == CANNOT)
        outcome = scan_bytewise(fd, &s);
    if (outcome == READ_FAILED)
        return COUNT_READ_ERROR;

    if (!s.has_digit)
        return COUNT_REFUSED;
    long long value = s.negative ? -s.magnitude : s.magnitude;
    if (value < INT_MIN || value > INT_MAX)
        return COUNT_REFUSED;
    *count = static_cast<int>(value);
    return COUNT_READ;
}
