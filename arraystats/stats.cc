#include "stats.h"

#include <algorithm>
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>

#include "reduce.h"

// data grows with the elements actually read, so that a count with little
// input behind it reserves little.  When the input is a file, its size
// bounds how many elements it can hold, and that many are reserved at
// once.  Otherwise data starts at the smallest count / 4^k that is not
// below INITIAL_ELEMENTS and grows fourfold in steps that end exactly at
// count: while the old buffer is copied into the next one the two hold
// 5 * count / 4 elements at most.
static const int64_t INITIAL_ELEMENTS = 1 << 16;
static const int GROWTH_SHIFT = 2;
// Elements are parsed in batches of this many into a local array.
static const size_t BATCH_ELEMENTS = 4096;

// Asks for transparent huge pages on data's buffer: filling a large array
// otherwise spends much of its time in page faults.  Only a hint; where
// the kernel does not take it nothing changes.
static void advise_huge_pages(void)
{
    const uintptr_t huge_page = 2 << 20;
    uintptr_t start = reinterpret_cast<uintptr_t>(data.data());
    uintptr_t end = start + data.capacity() * sizeof(int);
    start = (start + huge_page - 1) & ~(huge_page - 1);
    end &= ~(huge_page - 1);
    if (start < end)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The smallest count / 4^k (rounded up) above size, but not below
// INITIAL_ELEMENTS unless count itself is.
static size_t next_capacity(size_t size, int count)
{
    const int64_t floor = std::min<int64_t>(count, INITIAL_ELEMENTS);
    int64_t capacity = count;
    for (;;) {
        int64_t smaller = (capacity + 3) / 4;
        if (smaller >= capacity || smaller <= static_cast<int64_t>(size) || smaller < floor)
            return static_cast<size_t>(capacity);
        capacity = smaller;
    }
}

read_status read_elements(input_reader* in, int count)
{
    data.clear();
    long long bytes_left = reader_bytes_left(in);
    if (bytes_left >= 0) {
        // Every element but the last takes at least two bytes.
        data.reserve(static_cast<size_t>(std::min<long long>(count, bytes_left / 2 + 1)));
        advise_huge_pages();
    }
    const size_t wanted = static_cast<size_t>(count);
    while (data.size() < wanted) {
        if (data.size() == data.capacity()) {
            data.reserve(next_capacity(data.size(), count));
            advise_huge_pages();
        }
        int batch[BATCH_ELEMENTS];
        size_t room = std::min({data.capacity() - data.size(), wanted - data.size(), BATCH_ELEMENTS});
        read_status status;
        size_t got = read_numbers(in, batch, room, &status);
        data.insert(data.end(), batch, batch + got);
        if (status != READ_NUMBER)
            return status;
    }
    return READ_NUMBER;
}

const char* run_workers(void)
{
    int index[NUM_THREADS];
    pthread_t threads[NUM_THREADS];
    const char* failed = nullptr;
    int started = 0;
    for (int k = 0; k < NUM_THREADS; k++) {
        index[k] = k;
        if (pthread_create(&threads[k], nullptr, reduce, &index[k]) != 0) {
            failed = "pthread_create";
            break;
        }
        started++;
    }
    for (int k = 0; k < started; k++) {
        if (pthread_join(threads[k], nullptr) != 0 && failed == nullptr)
            failed = "pthread_join";
    }
    return failed;
}

void combine(int* min, int* max, int64_t* sum)
{
    *min = results[0].min;
    *max = results[0].max;
    *sum = 0;
    for (int k = 0; k < NUM_THREADS; k++) {
        if (results[k].min < *min)
            *min = results[k].min;
        if (results[k].max > *max)
            *max = results[k].max;
        *sum += results[k].sum;
    }
}
