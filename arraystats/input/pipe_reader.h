// Reading a pipe ahead of its parsers: a thread reads into a ring of
// buffers while the buffers before are parsed, and the pipe's buffer is
// enlarged where the system allows, so that the writer wakes less often.
// A buffer is handed over as soon as its read(2) returns, so a parser
// never waits for more than the next number needs.
//
// The buffers are numbered in the order they are read, buffer k in slot
// k % AHEAD_BUFFERS.  They are parsed either by the plain reader alone,
// one after the other (its buffer source), or first by the window threads
// (file_windows.h), each of which copies its window's text from the ring,
// and then by the plain reader from where the windows stopped.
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

// Starts the thread as start_reading_ahead does, for the window threads:
// the bytes in's buffer holds and has not consumed become buffer 0, and
// the thread reads from buffer 1 on (from 0 where there are none).
// Returns false, in reading as before, where memory or a thread cannot be
// had.
bool start_ring_windows(input_reader* in);

// Window k's text, for the window threads: the bytes after the last blank
// of buffer k - 1, then buffer k; the window's own text ends after the
// last blank of buffer k, or with it where it has none.
struct ring_window {
    long long start;  // where text[0] lies in the input, counted from buffer 0's start
    size_t own;       // text[0, own) is the window's own
    size_t avail;     // text[0, avail) was copied
    bool last;        // buffer k is where the input ended, or where reading failed
};

// Waits until buffer k has been read, then copies window k's text to
// text, which has room for 2 * READ_BUFFER_SIZE bytes, and the byte
// before it to text[-1] (a blank for window 0).  Returns false, copying
// nothing, where the window is not needed: buffer k - 1 was the last, or
// ring_windows_ended was called.
bool ring_window_text(size_t k, char* text, ring_window* window);

// The windows before window k are done with the ring: buffers before
// k - 1 may be read into again.  Called in any order, by any window
// thread.
void ring_windows_done_before(size_t k);

// A window ended the reading: the windows waiting for a buffer are not
// needed.
void ring_windows_ended(void);

// Once the window threads are joined: in goes on at position (counted as
// ring_window's start) with the rest of the buffer that holds it, then the
// buffers after it, as start_reading_ahead's source.
void ring_resume_at(input_reader* in, long long position);

// Stops the thread, if one runs, and puts the bytes that in has not
// consumed back into its own buffer, so that it reads on by itself.
// Bytes the thread read beyond them are lost.  Returns null, or the name
// of the call that failed, errno then holding its reason.
const char* stop_reading_ahead(input_reader* in);


#endif
