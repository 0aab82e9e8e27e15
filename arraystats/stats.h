// What the main thread does around the workers: filling data, running
// the workers, combining their results.
#ifndef ARRAYSTATS_STATS_H
#define ARRAYSTATS_STATS_H

#include <cstddef>
#include <cstdint>

#include "input/read_settings.h"
#include "input/reader.h"

// How the elements are read, chosen from the kind of input.
enum reading_strategy {
    PLAIN_READER,     // the plain reader alone
    FILE_WINDOWS,     // a large regular file: windows on several threads, then the plain reader
    PIPE_WINDOWS,     // a pipe with a large count: its buffers read and parsed as windows, then the plain reader
};

// What read_elements decides before it reads: the strategy, and the most
// elements that can arrive, where that is known before reading (what the
// rest of a regular file can hold, every number but the first taking two
// bytes at least, or a small count, whose array costs little however few
// elements come; never more than wanted; 0 where unknown).
struct reading_plan {
    reading_strategy strategy;
    size_t bound;
    long long from, to;  // FILE_WINDOWS: the reader's position, and the file's size
    bool enlarge_pipe;
};

// The plan for reading wanted elements from in, as settings say, from
// in->input and, for a regular file, where the reader stands in it.
reading_plan plan_reading(const input_reader* in, size_t wanted, const read_settings* settings);

// Reads count elements into data, as settings say.  *status is
// READ_NUMBER when all were read, otherwise the status of the element that
// failed, data holding the ones before it.  Memory follows the elements
// actually read, never a large count: data's size is exact; its capacity
// is, for a regular file, the most elements the rest of the file can hold
// (or the count, where that is smaller), whose pages are never touched
// past the elements read; otherwise, where the plain reader alone reads,
// the count, for counts of up to settings->direct_elements; otherwise
// exact too.  Returns null, or the
// name of the call that failed (memory, threads), errno then holding its
// reason, and data is not to be used.
const char* read_elements(input_reader* in, int count, const read_settings* settings, read_status* status);

// Starts the four workers and joins them.  Returns null, or the name of
// the call that failed (errno then holding its reason); every worker that
// was started has been joined.
const char* run_workers(void);

// Folds the four result slots into the statistics of the whole array.
void combine(int* min, int* max, int64_t* sum);

#endif
