// Linked into a test build of arraystats in place of the tool's settings:
// a file is read in windows, a pipe parsed in windows into slabs,
// from inputs small enough for valgrind to check in seconds.
#include "input/read_settings.h"

static const read_settings SMALL_PATHS = {
    1 << 12,  // windows_min_bytes
    1 << 6,   // windows_min_elements
    1 << 12,  // window_bytes
    1 << 12,  // window_overlap_bytes
    1 << 16,  // direct_elements
    1 << 6,   // pipe_min_elements
    1 << 8,   // pipe_windows_min_elements
};

const read_settings* tool_read_settings(void)
{
    return &SMALL_PATHS;
}
