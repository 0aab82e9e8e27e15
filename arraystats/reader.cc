#include "reader.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

// Neither blank nor digit nor sign.
static const char SENTINEL = 'x';

static inline bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline bool is_digit(char c)
{
    return static_cast<unsigned>(c - '0') < 10;
}

void reader_init(input_reader* in, int fd, char* buffer, size_t block_size)
{
    in->fd = fd;
    in->block = buffer;
    in->block_size = block_size;
    in->pos = 0;
    in->end = 0;
    in->block_offset = 0;
    in->at_end = false;
    in->block[0] = SENTINEL;
}

long long reader_offset(const input_reader* in)
{
    return in->block_offset + static_cast<long long>(in->pos);
}

// Called when every byte of the block has been consumed.  Returns false at
// the end of the input.  A read error counts as the end: like a stream in
// its failed state, the reader takes nothing more after it.
static bool refill(input_reader* in)
{
    if (in->at_end)
        return false;
    for (;;) {
        ssize_t n = read(in->fd, in->block, in->block_size);
        if (n > 0) {
            in->block_offset += static_cast<long long>(in->end);
            in->pos = 0;
            in->end = static_cast<size_t>(n);
            in->block[in->end] = SENTINEL;
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard input was left non-blocking: wait as a blocking
            // read would.
            struct pollfd p = {in->fd, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        in->at_end = true;
        return false;
    }
}

read_status read_number(input_reader* in, int* value)
{
    // The sentinel after the last byte read stops every scan below, so the
    // scans need no bounds check; reaching block + end means the block is
    // used up, and then the next one is read.
    const char* p = in->block + in->pos;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (p != in->block + in->end)
            break;
        in->pos = in->end;
        if (!refill(in))
            return READ_END;
        p = in->block;
    }

    bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        p++;
        if (p == in->block + in->end) {
            in->pos = in->end;
            if (!refill(in))
                return READ_NOT_A_NUMBER;
            p = in->block;
        }
    }
    if (!is_digit(*p)) {
        in->pos = static_cast<size_t>(p - in->block);
        return READ_NOT_A_NUMBER;
    }

    // The magnitude stops growing once it is past every 32-bit value, so a
    // run of digits of any length cannot overflow it; the digits are still
    // consumed.
    const uint64_t limit = static_cast<uint64_t>(INT_MAX) + 1;
    uint64_t magnitude = 0;
    for (;;) {
        while (is_digit(*p)) {
            if (magnitude <= limit)
                magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
            p++;
        }
        // Digits up to the end of the block: the number may go on in the
        // next one.
        if (p != in->block + in->end)
            break;
        in->pos = in->end;
        if (!refill(in))
            break;
        p = in->block;
    }
    in->pos = static_cast<size_t>(p - in->block);

    if (negative ? magnitude > limit : magnitude > limit - 1)
        return READ_OUT_OF_RANGE;
    *value = negative ? static_cast<int>(-static_cast<int64_t>(magnitude))
                      : static_cast<int>(magnitude);
    return READ_NUMBER;
}
