// The plain reader: reads decimal integers from a file descriptor through
// a large buffer, with the grammar of common/number_grammar.h, as
// `std::cin >> int` would, at many times its speed.
//
// The reader asks the system for more bytes only when the next number
// cannot be finished without them, and takes whatever one read(2) returns,
// so at a terminal or behind a pipe it never waits for input that the
// number does not need.
#ifndef ARRAYSTATS_READER_H
#define ARRAYSTATS_READER_H

#include <cstddef>

#include "input.h"
#include "read_status.h"
#include "kernels/kernel.h"
#include "parse/span_parser.h"
#include "read_settings.h"

// Bytes after a buffer's bytes that the parsers may load.
const size_t READ_PADDING = SPAN_PADDING;


struct input_reader;

// Where the reader's next bytes come from: stores where they are in
// *buffer and returns how many, 0 at the end of the input, or -1 with
// *error set when reading failed.  reader_init picks one read(2) into the
// reader's own buffer (read_next_buffer), or one message where the input
// is made of them (read_next_message); after a pipe's windows, the ring
// hands over the buffers they read and did not use (pipe_reader.h).
typedef long long (*buffer_source)(input_reader* in, char** buffer, int* error);

// The reader's state: a plain record, filled by reader_init.
struct input_reader {
    input_look input;   // look_at_input(fd), taken once by reader_init: it reads input.read_fd
    char* buffer;       // owned by the caller
    size_t buffer_size;  // the most one read(2) asks for
    size_t pos;         // unread bytes are buffer[pos, end)
    size_t end;
    bool at_end;        // read(2) gave end of input or failed: never read again
    int error;          // errno of the read that failed, or 0
    const kernel* kernel_in_use;  // its span parser reads the numbers that lie wholly in the buffer
    buffer_source next_buffer;  // where the bytes come from
};

// buffer must hold buffer_size + READ_PADDING bytes, all initialised: the
// span parsers load whole words that may reach past the bytes read.
// Looks at fd, once for the whole run: every choice of how to read it
// follows from in->input.
void reader_init(input_reader* in, int fd, char* buffer, size_t buffer_size);

// The default buffer sources: read_some, or for INPUT_MESSAGES
// read_message (input.h), into the reader's own buffer.  A message is
// taken whole or not at all: one longer than the buffer is an error, not
// a number cut short.
long long read_next_buffer(input_reader* in, char** buffer, int* error);
long long read_next_message(input_reader* in, char** buffer, int* error);

// Reads the next number into *value (only on READ_NUMBER).
read_status read_number(input_reader* in, int* value);

// Reads up to max numbers into out, as that many read_number calls would,
// and returns how many it read.  *status is READ_NUMBER when all max were
// read, otherwise the status of the read that stopped it.  Much faster
// than single reads on long lists.
size_t read_numbers(input_reader* in, int* out, size_t max, read_status* status);

// Where the reader's next unread byte lies in its input, where the input
// seeks (in->input.seeks): the descriptor's offset less the bytes read
// and not consumed.  -1 elsewhere, and where lseek fails.
long long reader_position(const input_reader* in);

// Makes the reader go on at position of its file, with nothing in its
// buffer, as if every byte before position had been consumed.
void reader_seek(input_reader* in, long long position);

// Moves the bytes of the reader's buffer not yet consumed to the start of
// buffer, which becomes the reader's buffer (buffer_size + READ_PADDING bytes).
void reader_move_buffer(input_reader* in, char* buffer);

// Hands the bytes read but not consumed back to the input, where it
// seeks, so that the next reader of the file starts right after the last
// byte this one used (at reader_position).  Elsewhere they are lost with
// the process.
void reader_give_back(const input_reader* in);

#endif
