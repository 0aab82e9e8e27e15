// Reading the elements of a large regular file on SLICES threads, straight
// into their final array.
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
#ifndef ARRAYSTATS_FILE_SLICES_H
#define ARRAYSTATS_FILE_SLICES_H

#include <cstddef>

#include "reader.h"

// Threads: as many as the workers that reduce the array.
const int SLICES = 4;

// Smaller inputs are read as fast by the plain reader, without threads;
// the bytes of a window, and how far past its end a window reads to
// finish its last number.  Fixed for the tool; tests lower them to put
// window edges everywhere in small inputs.  Written only while no file is
// being read.
extern long long sliced_min_bytes;
extern size_t sliced_min_elements;
extern size_t slice_window_bytes;
extern size_t slice_overlap_bytes;
// How many times a window has handed over to the plain reader, since the
// program started: written by the slicing threads while holding their
// lock, read by tests once no file is being read.
extern size_t slice_handovers;

// The most elements the rest of the file can hold, when in reads a
// regular file with at least sliced_min_bytes left and wanted is at least
// sliced_min_elements, and at most wanted; otherwise 0, and the file is
// not sliced.  Every number but the first takes two bytes at least.
size_t file_slices_room(const input_reader* in, size_t wanted);

// When file_slices_room(in, wanted) gave room > 0: parses elements into
// out (room elements, their memory not yet touched) until it holds
// wanted, one fails, or a window hands over; stores how many in *got and
// leaves in right after the last byte used.  *status is READ_NUMBER
// unless a pread failed (READ_ERROR, in->error set).  Returns null, or
// the name of the call that failed.
const char* read_file_slices(input_reader* in, size_t wanted, int* out, size_t room, size_t* got,
                             read_status* status);

#endif
