#include "read_count.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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

// How reading the count ended: SCAN_READ_ERROR and SCAN_NO_MEMORY become
// COUNT_READ_ERROR and COUNT_NO_MEMORY; SCAN_CANNOT, where a way of
// looking into the input is not served, sends it to scan_bytewise.
enum scan_outcome { SCANNED, SCAN_READ_ERROR, SCAN_NO_MEMORY, SCAN_CANNOT };

// A regular file: reads it a buffer at a time, then seeks back to the
// byte that ended the number, so that the next reader of the file starts
// there.
static scan_outcome scan_file(const input_look* look, count_scan* s)
{
    const int fd = look->read_fd;
    for (;;) {
        ssize_t n = read_input(look, count_buffer, COUNT_BUFFER_SIZE);
        if (n < 0)
            return SCAN_READ_ERROR;
        if (n == 0)
            return SCANNED;
        size_t used = scan_bytes(s, count_buffer, static_cast<size_t>(n));
        if (s->state == FINISHED) {
            lseek(fd, static_cast<off_t>(used) - n, SEEK_CUR);
            return SCANNED;
        }
    }
}

// Copies into buffer up to size of the bytes waiting in fd without taking
// them, waiting for some as a blocking read would; returns how many, 0 at
// the end of the input, or -1 with errno set.
typedef ssize_t (*look_function)(int fd, char* buffer, size_t size);

// Input that can be looked into: looks at the bytes waiting, then takes
// from fd exactly those that belong to the number.  A read of a pipe in
// packet mode takes the packets it reads from whole, so there the packets
// that hold the number are taken whole, and those after them are left.
// SCAN_CANNOT where the first look fails, before anything was taken.
static scan_outcome scan_looked(int fd, count_scan* s, look_function look)
{
    bool looked = false;
    while (s->state != FINISHED) {
        ssize_t n = look(fd, count_buffer, COUNT_BUFFER_SIZE);
        if (n < 0 && call_again(fd, POLLIN))
            continue;
        if (n < 0)
            return looked ? SCAN_READ_ERROR : SCAN_CANNOT;
        looked = true;
        if (n == 0)
            break;
        size_t used = scan_bytes(s, count_buffer, static_cast<size_t>(n));
        if (used > 0 && !read_exactly(fd, count_buffer, used))
            return SCAN_READ_ERROR;
    }
    return SCANNED;
}

// A stream socket is looked into by reading it with MSG_PEEK.
static ssize_t look_into_socket(int fd, char* buffer, size_t size)
{
    return recv(fd, buffer, size, MSG_PEEK);
}

#if defined(HAVE_TEE) && defined(HAVE_PIPE2)
// The pipe of our own into which a pipe is looked, while scan_pipe runs.
static int look_pipe[2] = {-1, -1};

// A pipe is looked into by tee(2), which copies its bytes into our pipe
// and leaves them in fd; tee waits for bytes as a blocking read would.
// Our pipe is empty each time, so a buffer of this size always fits.
static ssize_t look_into_pipe(int fd, char* buffer, size_t size)
{
    ssize_t n = tee(fd, look_pipe[1], size, 0);
    if (n > 0 && !read_exactly(look_pipe[0], buffer, static_cast<size_t>(n)))
        return -1;
    return n;
}

// A pipe: SCAN_CANNOT where no pipe of our own can be made (the limit of
// open files reached) or tee does not serve fd.
static scan_outcome scan_pipe(int fd, count_scan* s)
{
    if (pipe2(look_pipe, O_CLOEXEC) != 0)
        return SCAN_CANNOT;
    scan_outcome outcome = scan_looked(fd, s, look_into_pipe);
    int saved = errno;
    close(look_pipe[0]);
    close(look_pipe[1]);
    look_pipe[0] = look_pipe[1] = -1;
    errno = saved;
    return outcome;
}
#else
static scan_outcome scan_pipe(int, count_scan*)
{
    return SCAN_CANNOT;
}
#endif

// The length of the next message waiting in fd, which is peeked into
// buffer as far as it fits: MSG_TRUNC makes recv tell a message's whole
// length (on Linux).  0 for an empty message or the end of the input.
static ssize_t peek_message(int fd, char* buffer, size_t size)
{
    for (;;) {
        ssize_t n = recv(fd, buffer, size, MSG_PEEK | MSG_TRUNC);
        if (n >= 0 || !call_again(fd, POLLIN))
            return n;
    }
}

// Datagrams or sequenced packets: a read takes a whole message and drops
// what does not fit, so each message is peeked whole, scanned, and taken
// when it holds a byte of the number (blanks before it included).  The
// number runs on across messages; a message that begins with the byte
// that ends it is left.  An empty datagram carries no byte and is taken
// and passed over (skip_empty); on a sequenced-packet socket a read of 0
// bytes is the end, which is left.
static scan_outcome scan_messages(int fd, count_scan* s, bool skip_empty)
{
    char* message = count_buffer;
    size_t capacity = COUNT_BUFFER_SIZE;
    char* allocated = nullptr;  // where a message larger than count_buffer goes
    scan_outcome outcome = SCANNED;
    while (s->state != FINISHED) {
        ssize_t length = peek_message(fd, message, capacity);
        if (length < 0) {
            outcome = SCAN_READ_ERROR;
            break;
        }
        if (length == 0 && skip_empty) {
            if (read_some(fd, message, capacity) < 0) {
                outcome = SCAN_READ_ERROR;
                break;
            }
            continue;
        }
        if (length == 0)
            break;
        if (static_cast<size_t>(length) > capacity) {
            free(allocated);
            allocated = static_cast<char*>(malloc(static_cast<size_t>(length)));
            if (allocated == nullptr) {
                outcome = SCAN_NO_MEMORY;
                break;
            }
            message = allocated;
            capacity = static_cast<size_t>(length);
            continue;  // peek it again, whole
        }
        size_t used = scan_bytes(s, message, static_cast<size_t>(length));
        if (used > 0 && read_some(fd, message, capacity) < 0) {
            outcome = SCAN_READ_ERROR;
            break;
        }
    }
    int saved = errno;
    free(allocated);
    errno = saved;
    return outcome;
}

// Anything else, a terminal above all: one byte per read(2), so that
// nothing past the number is taken but the byte that ended it.
static scan_outcome scan_bytewise(int fd, count_scan* s)
{
    while (s->state != FINISHED) {
        char byte;
        ssize_t n = read_some(fd, &byte, 1);
        if (n < 0)
            return SCAN_READ_ERROR;
        if (n == 0)
            return SCANNED;
        scan_bytes(s, &byte, 1);
    }
    // Where fd can seek after all (a device that seeks), the byte goes
    // back; elsewhere lseek fails and changes nothing.
    lseek(fd, -1, SEEK_CUR);
    return SCANNED;
}

// Reads the count as the kind of input allows (input.h).
static scan_outcome scan_input(int fd, count_scan* s)
{
    scan_outcome outcome = SCAN_CANNOT;
    const input_look look = look_at_input(fd);
    switch (look.kind) {
    case INPUT_FILE:
        outcome = scan_file(&look, s);
        // Where the file was read through a descriptor of its own, the
        // next reader of fd starts where the count ended too.
        if (look.read_fd != fd) {
            off_t end = lseek(look.read_fd, 0, SEEK_CUR);
            if (end >= 0)
                give_back_position(&look, static_cast<long long>(end));
        }
        break;
    case INPUT_PIPE:
        outcome = scan_pipe(fd, s);
        break;
    case INPUT_STREAM_SOCKET:
        outcome = scan_looked(fd, s, look_into_socket);
        break;
    case INPUT_MESSAGES:
        outcome = scan_messages(fd, s, look.skips_empty_messages);
        break;
    case INPUT_OTHER:
        break;
    }
    // A pipe that cannot be looked into is read as a terminal is.
    return outcome == SCAN_CANNOT ? scan_bytewise(fd, s) : outcome;
}

count_result read_count(int fd, int* count)
{
    count_scan s = {BEFORE_NUMBER, false, false, 0};
    scan_outcome outcome = scan_input(fd, &s);
    if (outcome == SCAN_READ_ERROR)
        return COUNT_READ_ERROR;
    if (outcome == SCAN_NO_MEMORY)
        return COUNT_NO_MEMORY;

    // No digit, or out of the 32-bit range.
    if (!s.has_digit || number_value(s.negative, s.magnitude, count) != READ_NUMBER)
        return COUNT_REFUSED;
    return COUNT_READ;
}
