// The window engine: a source of text (window_source.h) cut into
// windows, parsed on WINDOW_THREADS threads (read_settings.h) straight
// into the elements' final places; and its first source, a large regular
// file.
//
// The threads take windows in order.  Each gets its window's text from
// the source, counts the numbers that start in it, waits until the window
// before it has told how many elements come before it, tells the next
// window how many come before that one, and only then parses its numbers
// into their places.  So every element is written once, where it stays,
// and the threads stop taking windows once the count is reached.  A
// number belongs to the window that holds its first byte.
//
// A window whose text is not plain numbers between blanks (a byte that is
// not part of a number, a number out of range, a sign right after digits)
// hands over to the plain reader at its first number, and one whose last
// number runs past what it read (as the input's last number does when no
// blank follows it) at that number.  The plain reader then reads the rest
// exactly as reading from the front would.
#ifndef ARRAYSTATS_FILE_WINDOWS_H
#define ARRAYSTATS_FILE_WINDOWS_H

#include <cstddef>

#include "kernels/kernel.h"
#include "read_settings.h"
#include "reader.h"
#include "slabs.h"
#include "window_source.h"

// Where the windows' elements go: into out (room elements, their memory
// not yet touched), made present as the counts are told; or, where slabs
// is not null, into slabs mapped as the counts are told.
struct element_places {
    int* out;
    size_t room;
    element_slabs* slabs;
};

// Where the windows stopped.
struct windows_stop {
    size_t elements;     // read into their places, in order from the first
    long long position;  // where the plain reader goes on, counted as the source's starts
    int error;           // errno of a read of the source that failed, or 0
};

// Parses the windows of source with kernel_in_use's parsers until places
// hold wanted elements, a window hands over or a read fails; the first
// window starts at from.  Slabs then count exactly the elements read.
// Returns null, or the name of the call that failed (a thread not
// started or not joined), errno then holding its reason.
const char* read_windows(const window_source* source, const kernel* kernel_in_use, long long from, size_t wanted,
                         const element_places* places, windows_stop* stop);

// Parses elements into out (room elements, their memory not yet
// touched), in windows of settings->window_bytes cutting the file from
// from, where the reader stands, to to, its size, until it holds wanted,
// one fails, or a window hands over; stores how many in *got and leaves
// in right after the last byte used.  *status is READ_NUMBER unless a
// pread failed (READ_ERROR, in->error set).  Returns null, or the name of
// the call that failed, errno then holding its reason.
const char* read_file_windows(input_reader* in, long long from, long long to, size_t wanted, int* out, size_t room,
                             const read_settings* settings, size_t* got, read_status* status);

#endif
