// Where the window engine (file_windows.h) takes the text of its windows
// from: a regular file, read with pread into each thread's memory
// (file_windows.cc), or a pipe, read in turn into a ring whose buffers
// are parsed where they lie (pipe_reader.cc).  The engine numbers the
// windows, tells the counts in order and parses; a source only gives the
// text of window k and learns when the windows no longer need it.
#ifndef ARRAYSTATS_WINDOW_SOURCE_H
#define ARRAYSTATS_WINDOW_SOURCE_H

#include <cstddef>

// Window k's text as its source gives it: text[-1] is the byte before it
// (a blank before the first window), text[0, own) the window's own bytes
// and text[0, bytes_read) all that was read, the parsers' padding after
// them.
struct window_text {
    char* text;
    long long start;    // where text[0] lies in the input
    size_t own;         // at most bytes_read
    size_t bytes_read;
    bool last;          // no window follows it: the input ends after it in this
                        // source, or the plain reader is to read on after it
    int error;          // errno of the read that failed, or 0
};

// The engine's own step of taking a window: numbers the next window in
// *k, or returns false where no more is needed.
typedef bool (*take_window_step)(size_t* k);

struct window_source {
    // Takes the next window with take, and stores its text in *text,
    // memory_bytes of memory being the calling thread's own to read it
    // into.  Returns false where take did, or the source has no more.
    bool (*next_window)(take_window_step take, size_t* k, char* memory, window_text* text);
    // The windows before window k are confirmed: their text is no longer
    // needed.  Called in any order, by any window thread.
    void (*confirmed_before)(size_t k);
    // A window ended the reading, or a thread could not be started: no
    // window waits for text any more.
    void (*ended)(void);
    // Each window thread's memory for a window's text; 0 where the source
    // keeps the text itself.
    size_t memory_bytes;
};

#endif
