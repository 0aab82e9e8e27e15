// Reading a pipe ahead of the parser: a thread reads blocks into a ring
// while the main thread parses the ones before, and the pipe's buffer is
// enlarged where the system allows, so that the writer wakes less often.
// A block is handed over as soon as its read(2) returns, so the parser
// never waits for more than the next number needs.
#ifndef ARRAYSTATS_PIPE_READER_H
#define ARRAYSTATS_PIPE_READER_H

#include <cstddef>

#include "reader.h"

// Blocks in the ring, each READ_BLOCK_SIZE: what the thread may read
// ahead of the parser.
const size_t AHEAD_BLOCKS = 8;
// What the pipe's buffer is enlarged to.
const int PIPE_BUFFER_BYTES = 1 << 20;

// Fewer elements are read without the thread.  Fixed for the tool; tests
// lower it.  Written only while no input is being read.
extern size_t ahead_min_elements;

// When in reads a pipe and wanted is at least ahead_min_elements, starts
// the thread, from which in then takes its blocks.  Best effort: where
// memory or a thread cannot be had, in reads as before.
void start_reading_ahead(input_reader* in, size_t wanted);

// Stops the thread, if one runs, and puts the bytes that in has not
// consumed back into its own block, so that it reads on by itself.
// Bytes the thread read beyond them are lost.
void stop_reading_ahead(input_reader* in);

// The next block from the thread, waiting for it if need be: stores
// where it is in *block and returns its size, or 0 at the end of the
// input, or -1 with *error set when reading failed.
long long next_block_ahead(char** block, int* error);

#endif
