#include "reduce.h"

std::vector<int> data;
int data_size = 0;
PartialResult results[NUM_THREADS];

void* reduce(void* arg)
{
    int k = *static_cast<int*>(arg);
    int chunk = data_size / NUM_THREADS;
    int start = k * chunk;
    int end = k == NUM_THREADS - 1 ? data_size : start + chunk;

    // Seeded from data[start] even when the block is empty.  That happens
    // only with fewer elements than workers, where start is 0, so the seed
    // is a real element and the combined minimum and maximum stay exact.
    int min = data[start];
    int max = data[start];
    int64_t sum = 0;
    for (int i = start; i < end; i++) {
        int v = data[i];
        if (v < min)
            min = v;
        if (v > max)
            max = v;
        sum += v;
    }
    results[k] = PartialResult{min, max, sum};
    return nullptr;
}
