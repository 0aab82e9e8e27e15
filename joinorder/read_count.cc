#include "read_count.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input.h"
#include "number_grammar.h"

// The count's grammar (number_grammar.h), fed any number of bytes at a
// time, so that one scan serves a buffer read from a file, a look into a
// pipe and a single byte.
enum scan_state {
    BEFORE_NUMBER,  // blanks so far
    AFTER_SIGN,     // a sign, or nothing, that a digit must follow
    IN_DIGITS,      // one digit or more
    FINISHED,       // a byte that cannot continue the number was met
};

struct count_scan {
    scan_state state;
    bool negative;
    bool has_digit;
    uint64_t magnitude;
};

// Takes bytes from [begin, begin + n) while they belong to the number and
// returns how many it took; the byte that ends the number is not taken.
static size_t scan_bytes(count_scan* s, const char* begin, size_t n)
{
    const char* p = begin;
    const char* end = begin + n;
    if (p == end || s->state == FINISHED)
        return 0;
    if (s->state == BEFORE_NUMBER) {
        p = skip_blanks(p, end);
        if (p == end)
            return n;
        s->negative = *p == '-';
        p += is_sign(*p);
        s->state = AFTER_SIGN;
        if (p == end)
            return n;
    }
    if (s->state == AFTER_SIGN) {
        if (!is_digit(*p)) {
            s->state = FINISHED;
            return static_cast<size_t>(p - begin);
        }
        s->state = IN_DIGITS;
        s->has_digit = true;
    }
    if (s->state == IN_DIGITS) {
        p = take_digits(p, end, &s->magnitude);
        if (p != end)
            s->state = FINISHED;
    }
    return static_cast<size_t>(p - begin);
}

// Reads exactly size bytes that are known to be waiting in fd.
static bool read_exactly(int fd, char* buffer, size_t size)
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
static char count_buffer[COUNT_BUFFER_SIZE];

enum scan_outcome { SCANNED, READ_FAILED, CANNOT };

// A regular file: reads it a buffer at a time, then seeks back to the
// byte that ended the number, so that the next reader of the file starts
// there.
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
        // tee waits for bytes as a blocking read would, but where fd was
        // left non-blocking it fails with EAGAIN instead; then we wait.
        // Our pipe is empty each time, so a buffer of this size always
        // fits.
        ssize_t n = tee(fd, look[1], COUNT_BUFFER_SIZE, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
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
        char byte;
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
    count_scan s = {BEFORE_NUMBER, false, false, 0};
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

    // No digit, or out of the 32-bit range.
    if (!s.has_digit || number_value(s.negative, s.magnitude, count) != READ_NUMBER)
        return COUNT_REFUSED;
    return COUNT_READ;
}
