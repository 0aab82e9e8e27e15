// The array, the four result slots and the worker that fills one slot.
#ifndef ARRAYSTATS_REDUCE_H
#define ARRAYSTATS_REDUCE_H

#include <cstdint>
#include <vector>

const int NUM_THREADS = 4;

// Minimum, maximum and sum of one block.  The sum is 64-bit: a block of up
// to 2^31 elements of 32 bits each cannot overflow it.
struct PartialResult {
    int min;
    int max;
    int64_t sum;
};

// Written by the main thread before any worker starts; read-only while
// workers run.  data_size equals data.size() whenever workers run.
extern std::vector<int> data;
extern int data_size;
// Slot k is written only by worker k; the main thread reads the slots
// after joining every worker.
extern PartialResult results[NUM_THREADS];

// Thread entry: reduces the block of data that the worker index *arg names.
void* reduce(void* arg);

#endif
