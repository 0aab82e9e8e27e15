#include "reader.h"
#include "parse/digits.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Neither blank nor digit nor sign.
static const char SENTINEL = 'x';

void reader_init(input_reader* in, int fd, char* buffer, size_t block_size)
{
    in->fd = fd;
    in->block = buffer;
    in->block_size = block_size;
    in->pos = 0;
    in->end = 0;
    in->block_offset = 0;
    in->at_end = false;
    in->error = 0;
    in->kernel_in_use = chosen_kernel();
    in->next_block = read_next_block;
    memset(in->block + block_size, SENTINEL, READ_PADDING);
    in->block[0] = SENTINEL;
}

size_t read_numbers(input_reader* in, int* out, size_t max, read_status* status)
{
    size_t n = 0;
    while (n < max) {
        // Numbers before the block's last byte that is not a digit lie
        // wholly in it; the one from there on may go on in the next.
        // Cutting at the last blank instead would leave numbers joined by
        // signs (1-1-1...) to read_number one at a time, each after a
        // search back over the rest of the block.
        const char* begin = in->block + in->pos;
        const char* cut = last_non_digit(begin, in->block + in->end);
        if (cut != nullptr) {
            const char* stop;
            n += in->kernel_in_use->parse_span(begin, cut, out + n, max - n, status, &stop);
            in->pos = static_cast<size_t>(stop - in->block);
            if (*status == READ_NOT_A_NUMBER || *status == READ_OUT_OF_RANGE)
                return n;
            if (n == max)
                break;
        }
        // The number that may run on into the next block.
        read_status one = read_number(in, &out[n]);
        if (one != READ_NUMBER) {
            *status = one;
            return n;
        }
        n++;
    }
    *status = READ_NUMBER;
    return n;
}

long long reader_file_position(const input_reader* in)
{
    struct stat st;
    if (fstat(in->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    off_t position = lseek(in->fd, 0, SEEK_CUR);
    if (position < 0)
        return -1;
    return static_cast<long long>(position) - static_cast<long long>(in->end - in->pos);
}

void reader_seek(input_reader* in, long long position)
{
    long long start = reader_file_position(in);
    lseek(in->fd, static_cast<off_t>(position), SEEK_SET);
    in->block_offset += static_cast<long long>(in->pos) + (position - start);
    in->pos = 0;
    in->end = 0;
    in->block[0] = SENTINEL;
}

void reader_move_block(input_reader* in, char* buffer)
{
    size_t left = in->end - in->pos;
    memmove(buffer, in->block + in->pos, left);
    in->block_offset += static_cast<long long>(in->pos);
    in->block = buffer;
    in->pos = 0;
    in->end = left;
    in->block[left] = SENTINEL;
}

void reader_give_back(const input_reader* in)
{
    long long position = reader_file_position(in);
    if (position >= 0)
        lseek(in->fd, static_cast<off_t>(position), SEEK_SET);
}

long long read_block(int fd, char* buffer, size_t size, int* error)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Standard input was left non-blocking: wait as a blocking
            // read would.
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        *error = errno;
        return -1;
    }
}

long long read_next_block(input_reader* in, char** block, int* error)
{
    *block = in->block;
    return read_block(in->fd, in->block, in->block_size, error);
}

// Called when every byte of the block has been consumed.  Returns false at
// the end of the input and when reading fails; then in->error tells which,
// and the reader takes nothing more.
static bool refill(input_reader* in)
{
    if (in->at_end)
        return false;
    char* block = in->block;
    long long n = in->next_block(in, &block, &in->error);
    if (n <= 0) {
        in->at_end = true;
        return false;
    }
    in->block = block;
    in->block_offset += static_cast<long long>(in->end);
    in->pos = 0;
    in->end = static_cast<size_t>(n);
    in->block[in->end] = SENTINEL;
    return true;
}

// What a number cut short by the end of the input amounts to: a read that
// failed is an error whatever came before it.
static read_status cut_short(const input_reader* in, read_status at_end)
{
    return in->error != 0 ? READ_ERROR : at_end;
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
            return cut_short(in, READ_END);
        p = in->block;
    }

    bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        p++;
        if (p == in->block + in->end) {
            in->pos = in->end;
            if (!refill(in))
                return cut_short(in, READ_NOT_A_NUMBER);
            p = in->block;
        }
    }
    if (!is_digit(*p)) {
        in->pos = static_cast<size_t>(p - in->block);
        return READ_NOT_A_NUMBER;
    }

    // The digits are taken eight bytes at a time.  The magnitude stops
    // growing once it is past every 32-bit value, so a run of digits of any
    // length cannot overflow it; the digits are still consumed.
    const uint64_t limit = static_cast<uint64_t>(INT_MAX) + 1;
    uint64_t magnitude = 0;
    for (;;) {
        int digits;
        do {
            uint64_t chunk = digit_values(p, &digits);
            if (magnitude <= limit)
                magnitude = magnitude * POWERS_OF_TEN[digits] + chunk;
            p += digits;
        } while (digits == 8);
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
    if (in->error != 0)
        return READ_ERROR;

    if (negative ? magnitude > limit : magnitude > limit - 1)
        return READ_OUT_OF_RANGE;
    *value = negative ? static_cast<int>(-static_cast<int64_t>(magnitude))
                      : static_cast<int>(magnitude);
    return READ_NUMBER;
}
