// Reading a pipe with a large count on the window threads (file_windows.h):
// they read its buffers in turn into a ring, and each parses the one it
// read, where it lies; the plain reader then goes on from where the
// windows stopped, through the buffers they left.  The pipe's buffer is
// enlarged where the system allows, so that the writer wakes less often.
// A buffer is parsed as soon as its read(2) returns, so no window waits
// for more than the next number needs.
//
// The buffers are numbered in the order they are read, buffer k in slot
// k % RING_BUFFERS, and window k is the text of buffer k.
#ifndef ARRAYSTATS_PIPE_READER_H
#define ARRAYSTATS_PIPE_READER_H

#include <cstddef>

#include "read_settings.h"
#include "reader.h"

// Enlarges the pipe fd to PIPE_BUFFER_BYTES, so that the writer wakes
// less often and writes while this side parses.  Best effort: beyond the
// system's limit it is refused, and nothing changes.
void enlarge_pipe(int fd);

// Makes the ring for the window threads: the bytes in's buffer holds and
// has not consumed become buffer 0, and the windows read from buffer 1 on
// (from 0 where there are none).  Returns false, in reading as before,
// where memory or the wake pipe cannot be had.
bool start_ring_windows(input_reader* in);

// The window threads read the ring's buffers one at a time, in order:
// each takes its window and reads its buffer holding this lock.
void ring_lock_reading(void);
void ring_unlock_reading(void);

// Reads buffer k, the next in order, once its slot is free (see
// ring_windows_done_before); called holding the lock above.  Returns
// false where the window is not needed: the buffer before was the last,
// or ring_windows_ended was called.
bool ring_read_buffer(size_t k);

// Window k's text, for the window thread that read buffer k: the bytes
// after the last blank of buffer k - 1, then buffer k; the window's own
// text ends after the last blank of buffer k, or with it where it has
// none.  Where the number carried from buffer k - 1 is longer than
// RING_CARRY_BYTES, the window is empty and last, and starts at it.
struct ring_window {
    long long start;  // where text[0] lies in the input, counted from buffer 0's start
    size_t own;       // text[0, own) is the window's own
    size_t avail;     // text[0, avail) was read
    bool last;        // nothing of the input follows in the ring
};

// Stores in *text where window k's text lies, in buffer k's slot, the
// byte before it at (*text)[-1] (a blank for window 0).
void ring_window_text(size_t k, char** text, ring_window* window);

// The windows before window k are done with the ring: buffers before
// k - 1 may be read into again.  Called in any order, by any window
// thread.
void ring_windows_done_before(size_t k);

// A window ended the reading: no window waits for the ring any more.
void ring_windows_ended(void);

// Once the window threads are joined: in goes on at position (counted as
// ring_window's start) with the rest of the buffer that holds it, then the
// buffers read after it, then the pipe itself.
void ring_resume_at(input_reader* in, long long position);

// Once the reading is done, the window threads joined: puts the bytes
// that in has not consumed back into its own buffer, so that it reads on
// by itself, and frees the ring.  Does nothing where there is none.
void end_ring_windows(input_reader* in);

#endif
