// Reading the elements of a large regular file on WINDOW_THREADS threads
// (read_settings.h), straight into their final array; and the same
// windows over a pipe's ring of buffers (pipe_reader.h), one window a
// buffer, where only the source of a window's text differs: a pipe's
// window is read by its thread, in turn with the others, and parsed
// where it was read.
//
// The rest of the file is cut into windows of fixed size, and a number
// belongs to the window that holds its first byte.  The threads take
// windows in file order.  Each reads its window with pread, counts the
// numbers that start in it, waits until the window before it has told how
// many elements come before it, tells the next window how many come
// before that one, and only then parses its numbers into their places.
// So every element is written once, where it stays, and the threads stop
// taking windows once the count is reached.
//
// A window whose text is not plain numbers between blanks (a byte that is
// not part of a number, a number out of range, a sign right after digits)
// hands over to the plain reader at its first number, and one whose last
// number runs past what it reads (as the file's last number does when no
// blank follows it) at that number.  The plain reader then reads the rest
// exactly as reading from the front would.
#ifndef ARRAYSTATS_FILE_WINDOWS_H
#define ARRAYSTATS_FILE_WINDOWS_H

#include <cstddef>

#include "read_settings.h"
#include "reader.h"
#include "slabs.h"

// Parses elements into out (room elements, their memory not yet
// touched), in windows of settings->window_bytes cutting the file from
// from, where the reader stands, to to, its size, until it holds wanted,
// one fails, or a window hands over; stores how many in *got and leaves
// in right after the last byte used.  *status is READ_NUMBER unless a
// pread failed (READ_ERROR, in->error set).  Returns null, or the name of
// the call that failed, errno then holding its reason.
const char* read_file_windows(input_reader* in, long long from, long long to, size_t wanted, int* out, size_t room,
                             const read_settings* settings, size_t* got, read_status* status);

// Parses the elements of a pipe in windows, one for each buffer that the
// window threads read into the ring (start_ring_windows, pipe_reader.h),
// into slabs, which then count exactly the elements read, until they hold
// wanted or a window hands over; stores how many in *got and leaves in
// going on from right after the last byte used, through the rest of the
// ring.  Returns null, or the name of the call that failed, errno then
// holding its reason.
const char* read_pipe_windows(input_reader* in, size_t wanted, element_slabs* slabs, const read_settings* settings,
                              size_t* got);

#endif
