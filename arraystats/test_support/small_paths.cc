// Linked into a test build of arraystats: lowers the sizes from which a
// file is read in slices and a pipe is read ahead on a thread, so that
// valgrind can check those paths on inputs it runs through in seconds.
// The globals are constants at load time; this runs before main.
#include "input/file_slices.h"
#include "input/pipe_reader.h"

static bool lower_thresholds(void)
{
    sliced_min_bytes = 1 << 12;
    sliced_min_elements = 1 << 6;
    slice_window_bytes = 1 << 12;
    pipe_min_elements = 1 << 6;
    ahead_min_elements = 1 << 8;
    return true;
}

static const bool thresholds_lowered = lower_thresholds();
