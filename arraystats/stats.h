// What the main thread does around the workers: filling data, running
// the workers, combining their results.
#ifndef ARRAYSTATS_STATS_H
#define ARRAYSTATS_STATS_H

#include <cstdint>

#include "input/read_settings.h"
#include "input/reader.h"

// Reads count elements into data, as settings say.  *status is
// READ_NUMBER when all were read, otherwise the status of the element that
// failed, data holding the ones before it.  Memory follows the elements
// actually read, never a large count: data's size is exact; its capacity
// is, for a regular file, the most elements the rest of the file can hold
// (or the count, where that is smaller), whose pages are never touched
// past the elements read; otherwise the count, for counts of up to
// settings->direct_elements; otherwise exact too.  Returns null, or the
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
