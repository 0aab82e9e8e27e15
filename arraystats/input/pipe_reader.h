// Reading a pipe ahead of the parser: a thread reads into a ring of buffers
// while the main thread parses the ones before, and the pipe's buffer is
// enlarged where the system allows, so that the writer wakes less often.
// A buffer is handed over as soon as its read(2) returns, so the parser
// never waits for more than the next number needs.
#ifndef ARRAYSTATS_PIPE_READER_H
#define ARRAYSTATS_PIPE_READER_H

#include <cstddef>

#include "read_settings.h"
#include "reader.h"

// Buffers in the ring, each READ_BUFFER_SIZE.  The thread holds at most
// AHEAD_BUFFERS - 1 of them filled and not yet handed to the parser, so
// that with the buffer being parsed at most AHEAD_BUFFERS buffers (2 MiB)
// have been taken from the pipe and not consumed, however the threads
// are scheduled.
const size_t AHEAD_BUFFERS = 8;
// What the pipe's buffer is enlarged to.
const int PIPE_BUFFER_BYTES = 1 << 20;

// When in reads a pipe (input, from examine_input) and wanted is at least
// settings->pipe_min_elements, enlarges its buffer; when wanted is at
// least settings->ahead_min_elements, also starts the thread, from which
// in then takes its buffers (its buffer source).  Best effort: where the
// buffer, memory or a thread cannot be had, in reads as before.
void start_reading_ahead(input_reader* in, const input_shape* input, size_t wanted, const read_settings* settings);

// Stops the thread, if one runs, and puts the bytes that in has not
// consumed back into its own buffer, so that it reads on by itself.
// Bytes the thread read beyond them are lost.  Returns null, or the name
// of the call that failed, errno then holding its reason.
const char* stop_reading_ahead(input_reader* in);


#endif
