// The sizes and thresholds that decide how arraystats reads its elements,
// in one record that is handed down to every reader.  The tool reads with
// READ_SETTINGS; tests hand the same code smaller ones, to put window
// edges, thread hand-offs and chunk boundaries in small inputs.
#ifndef ARRAYSTATS_READ_SETTINGS_H
#define ARRAYSTATS_READ_SETTINGS_H

#include <cstddef>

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
    // Up to this many elements of input of unknown size go straight into
    // data, sized for the count: at most 4 MiB however few arrive.
    size_t direct_elements;
    // From this many elements on a pipe's buffer is enlarged, and from
    // ahead_min_elements on a thread reads it ahead: below that, handing
    // buffers from thread to thread costs more than it saves (measured:
    // 1.15 times slower at 1M and 4M elements, even at 10M, 0.7 times at
    // 100M).
    size_t pipe_min_elements;
    size_t ahead_min_elements;
};

constexpr read_settings READ_SETTINGS = {
    4 << 20,  // windows_min_bytes
    1 << 16,  // windows_min_elements
    1 << 18,  // window_bytes
    1 << 12,  // window_overlap_bytes
    1 << 20,  // direct_elements
    1 << 16,  // pipe_min_elements
    1 << 24,  // ahead_min_elements
};

// The settings the tool reads with: READ_SETTINGS, from a unit of its own
// (tool_settings.cc), so that the test build that takes the large-input
// paths from small inputs can link smaller ones in its place.
const read_settings* tool_read_settings(void);

#endif
