// Reads decimal integers from a file descriptor in large blocks.
//
// A number is leading blanks (space, \t, \n, \v, \f, \r), an optional + or
// -, and decimal digits; reading stops at the first byte that cannot
// continue it and leaves that byte for the next read.  This is what
// `std::cin >> int` accepts, at many times its speed.
//
// The reader asks the system for more bytes only when the next number
// cannot be finished without them, and takes whatever one read(2) returns,
// so at a terminal or behind a pipe it never waits for input that the
// number does not need.
#ifndef ARRAYSTATS_READER_H
#define ARRAYSTATS_READER_H

#include <cstddef>

#include "parse/read_status.h"
#include "kernels/kernel.h"
#include "parse/span_parser.h"

// The most one read(2) asks for.
const size_t READ_BLOCK_SIZE = 1 << 18;
// Bytes after a block that the parsers may load.
const size_t READ_PADDING = SPAN_PADDING;


struct input_reader;

// Where the reader's next block comes from: stores where the block is in
// *block and returns its size, 0 at the end of the input, or -1 with
// *error set when reading failed.  By default one read(2) into the
// reader's own block (read_next_block); a reading thread may hand over
// blocks of its own instead.
typedef long long (*block_source)(input_reader* in, char** block, int* error);

// The reader's state: a plain record, filled by reader_init.
struct input_reader {
    int fd;
    char* block;        // owned by the caller
    size_t block_size;  // the most one read(2) asks for
    size_t pos;         // unread bytes are block[pos, end)
    size_t end;
    long long block_offset;  // input offset of block[0]
    bool at_end;        // read(2) gave end of input or failed: never read again
    int error;          // errno of the read that failed, or 0
    const kernel* kernel_in_use;  // its span parser reads the numbers that lie wholly in the block
    block_source next_block;  // where blocks come from
};

// buffer must hold block_size + READ_PADDING bytes, all initialised: the
// byte after the bytes read marks their end, and the parser loads whole
// words that may reach past it.
void reader_init(input_reader* in, int fd, char* buffer, size_t block_size);

// One read(2) of at most size bytes, retried after a signal and waited
// out when fd was left non-blocking.  Returns the bytes read, 0 at the
// end of the input, or -1 with *error set to errno.
long long read_block(int fd, char* buffer, size_t size, int* error);

// The default block source: read_block into the reader's own block.
long long read_next_block(input_reader* in, char** block, int* error);

// Reads the next number into *value (only on READ_NUMBER).
read_status read_number(input_reader* in, int* value);

// Reads up to max numbers into out, as that many read_number calls would,
// and returns how many it read.  *status is READ_NUMBER when all max were
// read, otherwise the status of the read that stopped it.  Much faster
// than single reads on long lists.
size_t read_numbers(input_reader* in, int* out, size_t max, read_status* status);

// Where the next unread byte lies in the file when the input can seek
// (a regular file), or -1 when it cannot (a pipe, a terminal).
long long reader_file_position(const input_reader* in);

// Makes the reader go on at position of its file, with nothing in its
// block, as if every byte before position had been consumed.
void reader_seek(input_reader* in, long long position);

// Moves the bytes of the block not yet consumed to the start of buffer,
// which becomes the reader's block (block_size + READ_PADDING bytes).
void reader_move_block(input_reader* in, char* buffer);

// Hands the bytes read but not consumed back to the input, where it can
// seek, so that the next reader of the file starts right after the last
// byte this one used.  Elsewhere they are lost with the process.
void reader_give_back(const input_reader* in);

#endif
