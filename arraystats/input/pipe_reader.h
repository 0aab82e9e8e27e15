// Reading a pipe with a large count on the window threads (file_windows.h):
// they read its buffers in turn into a ring, and each parses the one it
// read, where it lies; the plain reader then goes on from where the
// windows stopped, through the buffers they left.  The pipe's buffer is
// enlarged where the system allows, so that the writer wakes less often.
// A buffer is parsed as soon as its read(2) returns, so no window waits
// for more than the next number needs.
#ifndef ARRAYSTATS_PIPE_READER_H
#define ARRAYSTATS_PIPE_READER_H

#include <cstddef>

#include "read_settings.h"
#include "reader.h"
#include "slabs.h"

// Enlarges the pipe fd to PIPE_BUFFER_BYTES, so that the writer wakes
// less often and writes while this side parses.  Best effort: beyond the
// system's limit it is refused, and nothing changes.
void enlarge_pipe(int fd);

// Parses the elements of the pipe that in reads in windows, one for each
// buffer that the window threads read into the ring, into slabs, which
// then count exactly the elements read, until they hold wanted or a
// window hands over; stores how many in *got.  in then goes on from right
// after the last byte used, through the rest of the ring, until
// end_pipe_windows.  Where the ring cannot be had (its wake pipe, or a
// ring already in use), reads nothing and leaves in as it was.  Returns
// null, or the name of the call that failed, errno then holding its
// reason.
const char* read_pipe_windows(input_reader* in, size_t wanted, element_slabs* slabs, size_t* got);

// Once the reading is done: puts the bytes that in has not consumed back
// into its own buffer, so that it reads on by itself, and frees the ring.
// Does nothing where there is none.
void end_pipe_windows(input_reader* in);

#endif
