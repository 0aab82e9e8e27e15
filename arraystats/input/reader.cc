// The plain reader (reader.h).
#include "reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "input.h"
#include "number_grammar.h"

// Where a kind of input's bytes come from: one message at a time where
// the input is made of them, one read(2) elsewhere.  No default: a kind
// added to input_kind and not handled here fails the build
// (-Werror=switch).
static buffer_source source_for(input_kind kind)
{
    switch (kind) {
    case INPUT_MESSAGES:
        return read_next_message;
    case INPUT_FILE:
    case INPUT_PIPE:
    case INPUT_STREAM_SOCKET:
    case INPUT_OTHER:
        return read_next_buffer;
    }
    return read_next_buffer;
}

void reader_init(input_reader* in, int fd, char* buffer, size_t buffer_size)
{
    in->input = look_at_input(fd);
    in->buffer = buffer;
    in->buffer_size = buffer_size;
    in->pos = 0;
    in->end = 0;
    in->at_end = false;
    in->error = 0;
    in->kernel_in_use = chosen_kernel();
    in->next_buffer = source_for(in->input.kind);
}

size_t read_numbers(input_reader* in, int* out, size_t max, read_status* status)
{
    size_t n = 0;
    while (n < max) {
        // Numbers before the buffer's last byte that is not a digit lie
        // wholly in it; the one from there on may go on in the next.
        // Cutting at the last blank instead would leave numbers joined by
        // signs (1-1-1...) to read_number one at a time, each after a
        // search back over the rest of the buffer.
        const char* begin = in->buffer + in->pos;
        const char* cut = last_non_digit(begin, in->buffer + in->end);
        if (cut != nullptr) {
            const char* stop;
            n += in->kernel_in_use->parse_span(begin, cut, out + n, max - n, status, &stop);
            in->pos = static_cast<size_t>(stop - in->buffer);
            if (*status == READ_NOT_A_NUMBER || *status == READ_OUT_OF_RANGE)
                return n;
            if (n == max)
                break;
        }
        // The number that may run on into the next buffer.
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

long long reader_position(const input_reader* in)
{
    if (!in->input.seeks)
        return -1;
    off_t offset = lseek(in->input.read_fd, 0, SEEK_CUR);
    if (offset < 0)
        return -1;
    return static_cast<long long>(offset) - static_cast<long long>(in->end - in->pos);
}

void reader_seek(input_reader* in, long long position)
{
    lseek(in->input.read_fd, static_cast<off_t>(position), SEEK_SET);
    in->pos = 0;
    in->end = 0;
}

void reader_move_buffer(input_reader* in, char* buffer)
{
    size_t left = in->end - in->pos;
    memmove(buffer, in->buffer + in->pos, left);
    in->buffer = buffer;
    in->pos = 0;
    in->end = left;
}

void reader_give_back(const input_reader* in)
{
    long long position = reader_position(in);
    if (position >= 0)
        give_back_position(&in->input, position);
}

long long read_next_buffer(input_reader* in, char** buffer, int* error)
{
    *buffer = in->buffer;
    ssize_t n = read_input(&in->input, in->buffer, in->buffer_size);
    if (n < 0)
        *error = errno;
    return n;
}

long long read_next_message(input_reader* in, char** buffer, int* error)
{
    *buffer = in->buffer;
    ssize_t n = read_message(in->input.read_fd, in->buffer, in->buffer_size, in->input.skips_empty_messages);
    if (n < 0)
        *error = errno;
    return n;
}

// Called when every byte of the buffer has been consumed.  Returns false at
// the end of the input and when reading fails; then in->error tells which,
// and the reader takes nothing more.
static bool refill(input_reader* in)
{
    if (in->at_end)
        return false;
    char* buffer = in->buffer;
    long long n = in->next_buffer(in, &buffer, &in->error);
    if (n <= 0) {
        in->at_end = true;
        return false;
    }
    in->buffer = buffer;
    in->pos = 0;
    in->end = static_cast<size_t>(n);
    return true;
}

// What a number cut short by the end of the input amounts to: a read that
// failed is an error whatever came before it.
static read_status cut_short(const input_reader* in, read_status at_end)
{
    return in->error != 0 ? READ_ERROR : at_end;
}

// Goes on in the next buffer once [*p, *end) is used up: false at the end
// of the input and where reading failed, *p and *end then as they were.
static bool refill_at(input_reader* in, const char** p, const char** end)
{
    in->pos = in->end;
    if (!refill(in))
        return false;
    *p = in->buffer;
    *end = in->buffer + in->end;
    return true;
}

// Takes the digits from p on into *magnitude, across buffers, and returns
// where they end.
static const char* take_all_digits(input_reader* in, const char* p, const char* end, bool negative,
                                   uint64_t* magnitude)
{
    for (;;) {
        p = take_digits(p, end, magnitude);
        if (p != end)
            return p;
        // Out of range already, whatever digits follow: only a file,
        // whose offset is left after them, reads on.
        if (!in->input.seeks && *magnitude > MAGNITUDE_LIMIT - !negative)
            return p;
        if (!refill_at(in, &p, &end))
            return p;
    }
}

read_status read_number(input_reader* in, int* value)
{
    // Each step of the grammar runs to the end of the buffer at most; where
    // it gets there the number may go on in the next buffer, so the next
    // one is read and the step resumed.  That is all this function adds to
    // the grammar.
    const char* p = in->buffer + in->pos;
    const char* end = in->buffer + in->end;
    while ((p = skip_blanks(p, end)) == end) {
        if (!refill_at(in, &p, &end))
            return cut_short(in, READ_END);
    }
    bool negative = *p == '-';
    if (is_sign(*p) && ++p == end && !refill_at(in, &p, &end))
        return cut_short(in, READ_NOT_A_NUMBER);
    if (!is_digit(*p)) {
        in->pos = static_cast<size_t>(p - in->buffer);
        return READ_NOT_A_NUMBER;
    }
    uint64_t magnitude = 0;
    p = take_all_digits(in, p, end, negative, &magnitude);
    in->pos = static_cast<size_t>(p - in->buffer);
    if (in->error != 0)
        return READ_ERROR;
    return number_value(negative, magnitude, value);
}
