// Every size and threshold that decides how arraystats reads its
// elements, in one place: first those that size arrays or buffers when
// the program is built, then those in the record read_settings, which is
// handed down to every reader.  The tool reads with READ_SETTINGS; tests
// hand the same code smaller ones, to put window edges, thread hand-offs
// and chunk boundaries in small inputs.  The manual page and HACKING.md
// give these figures; ReadSettings.TheDocumentsGiveTheseFigures holds them
// to what is here.
#ifndef ARRAYSTATS_READ_SETTINGS_H
#define ARRAYSTATS_READ_SETTINGS_H

#include <cstddef>

// The most one read(2) of the plain reader asks for: 256 KiB.
const size_t READ_BUFFER_SIZE = 1 << 18;

// A pipe read by the window threads: buffers in the ring, each
// READ_BUFFER_SIZE.  A buffer is read into again only once the window
// after it is confirmed, so that at most RING_BUFFERS buffers (2 MiB)
// have been taken from the pipe and not consumed, however the threads are
// scheduled.
const size_t RING_BUFFERS = 8;
// The longest number that the window threads carry from one of the
// ring's buffers into the next: 4 KiB, as a file's windows read past
// their end; the plain reader reads a longer one.
const size_t RING_CARRY_BYTES = 1 << 12;
// What the pipe's buffer is enlarged to: 1 MiB.
const int PIPE_BUFFER_BYTES = 1 << 20;

// A file read in windows: on this many threads.
const int WINDOW_THREADS = 4;
// A window that hands over discards what the windows after it told and
// wrote.  So that this waste, and the memory made present for it, is
// bounded by what has been confirmed (parsed and found to be plain
// numbers), whatever the scheduling, a window tells its count only while
// the elements told but not confirmed stay within ELEMENTS_AHEAD (1.5M,
// 6 MiB of them), and at most WINDOWS_AHEAD windows past the first one
// not yet confirmed, which may always tell.  The first bound is in
// elements, not windows: while the thread parsing the oldest window is
// preempted, the others run many windows ahead, and at ten digits a
// number a window holds a fifth of the elements it holds at one.
const size_t ELEMENTS_AHEAD = 3 << 19;
const size_t WINDOWS_AHEAD = 256;
// The array is made present ahead of the window threads' writes this many
// bytes at a time: 2 MiB.
const size_t POPULATE_STEP = 2 << 20;

// Elements whose number is not bounded in advance are gathered in slabs
// of 2 MiB of elements: one huge page.
const size_t SLAB_ELEMENTS = 1 << 19;

struct read_settings {
    // A regular file is read in windows on several threads from this many
    // bytes left and this many elements wanted; below either the plain
    // reader is as fast, without threads.
    long long windows_min_bytes;
    size_t windows_min_elements;
    // The text of one window, and how far past its end a window reads to
    // finish its last number.
    size_t window_bytes;
    size_t window_overlap_bytes;
    // Up to this many elements of input of unknown size that the plain
    // reader reads go straight into data, sized for the count: at most
    // 4 MiB however few arrive.
    size_t direct_elements;
    // From this many elements on a pipe's buffer is enlarged.
    size_t pipe_min_elements;
    // From pipe_windows_min_elements on the window threads read the pipe
    // and parse its buffers; below it the plain reader alone is as fast,
    // without threads (bench/RESULTS.md).
    size_t pipe_windows_min_elements;
};

constexpr read_settings READ_SETTINGS = {
    4 << 20,  // windows_min_bytes: 4 MiB
    1 << 16,  // windows_min_elements: 65536
    1 << 18,  // window_bytes: 256 KiB
    1 << 12,  // window_overlap_bytes: 4 KiB
    1 << 20,  // direct_elements
    1 << 16,  // pipe_min_elements: 65536
    1 << 20,  // pipe_windows_min_elements: 1048576
};

// The settings the tool reads with: READ_SETTINGS, from a unit of its own
// (tool_settings.cc), so that the test build that takes the large-input
// paths from small inputs can link smaller ones in its place.
const read_settings* tool_read_settings(void);

#endif
