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

// Enlarges the pipe fd to PIPE_BUFFER_BYTES, so that the writer wakes
// less often and writes while this side parses.  Best effort: beyond the
// system's limit it is refused, and nothing changes.
void enlarge_pipe(int fd);

// Starts the thread that reads in's pipe ahead into a ring of
// AHEAD_BUFFERS buffers (read_settings.h), from which in then takes its
// buffers (its buffer source).  Best effort: where memory or a thread
// cannot be had, in reads as before.
void start_reading_ahead(input_reader* in);

// Stops the thread, if one runs, and puts the bytes that in has not
// consumed back into its own buffer, so that it reads on by itself.
// Bytes the thread read beyond them are lost.  Returns null, or the name
// of the call that failed, errno then holding its reason.
const char* stop_reading_ahead(input_reader* in);


#endif
