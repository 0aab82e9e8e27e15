#include "stats.h"

#include <algorithm>
#include <cstdint>
#include <pthread.h>

#include "chunks.h"
#include "file_slices.h"
#include "pipe_reader.h"
#include "reduce.h"

// The elements while they are read.  Used only by the main thread.
static element_chunks chunks;

// Up to this many elements go straight into data, sized for the count:
// at most 4 MiB however few of them arrive, and no second copy.
const size_t DIRECT_ELEMENTS = 1 << 20;

static const char* read_into_data(input_reader* in, size_t wanted, read_status* status)
{
    element_vector().swap(data);
    if (!reserve_element_memory(wanted))
        return "malloc";
    data.resize(wanted);
    data.resize(read_numbers(in, data.data(), wanted, status));
    return nullptr;
}

const char* read_elements(input_reader* in, int count, read_status* status)
{
    const size_t wanted = static_cast<size_t>(count);
    chunks_free(&chunks);
    const char* failed = read_file_slices(in, wanted, &chunks, status);
    if (failed == nullptr && *status == READ_NUMBER)
        start_reading_ahead(in, wanted - chunks.size);
    if (failed == nullptr && *status == READ_NUMBER && chunks.size == 0 && wanted <= DIRECT_ELEMENTS) {
        failed = read_into_data(in, wanted, status);
        const char* stopped = stop_reading_ahead(in);
        return failed != nullptr ? failed : stopped;
    }
    while (failed == nullptr && *status == READ_NUMBER && chunks.size < wanted) {
        size_t room;
        int* out = chunks_room(&chunks, &room);
        if (out == nullptr)
            failed = "mmap";
        else
            chunks_added(&chunks, read_numbers(in, out, std::min(room, wanted - chunks.size), status));
    }
    const char* stopped = stop_reading_ahead(in);
    if (failed == nullptr)
        failed = stopped;
    if (failed == nullptr)
        failed = chunks_move_to_data(&chunks);
    chunks_free(&chunks);
    return failed;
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
