#include "stats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>

#include "input/chunks.h"
#include "input/file_slices.h"
#include "input/pipe_reader.h"
#include "reduce.h"

// The elements while they are read.  Used only by the main thread.
static element_chunks chunks;

// Up to this many elements go straight into data, sized for the count:
// at most 4 MiB however few of them arrive, and no second copy.
const size_t DIRECT_ELEMENTS = 1 << 20;

static const char* read_into_data(input_reader* in, size_t wanted, read_status* status)
{
    if (!size_data(wanted))
        return "malloc";
    data.resize(read_numbers(in, data.data(), wanted, status));
    return nullptr;
}

const uintptr_t HUGE_PAGE_BYTES = 2 << 20;

// Asks for huge pages for data's buffer, which the move fills at once:
// filling it otherwise spends more time in page faults than in copying.
static void advise_huge_pages(void)
{
#ifdef MADV_HUGEPAGE
    uintptr_t start = reinterpret_cast<uintptr_t>(data.data());
    uintptr_t end = start + data.capacity() * sizeof(int);
    start = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    end &= ~(HUGE_PAGE_BYTES - 1);
    if (start < end)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

// Makes data hold exactly the elements of chunks, in order.  Each chunk is
// freed as soon as it has been moved, so the move holds one chunk more
// than the elements.  Returns null, or the name of the call that found no
// memory for data, which is then empty, the chunks being left to
// chunks_free.
static const char* move_chunks_to_data(element_chunks* from)
{
    if (!size_data(from->size))
        return "malloc";
    if (from->size == 0)
        return nullptr;
    advise_huge_pages();
    int* to = data.data();
    for (size_t k = 0; k < from->used; k++) {
        memcpy(to, from->blocks[k], from->counts[k] * sizeof(int));
        to += from->counts[k];
        chunks_free_block(from, k);
    }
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
        failed = move_chunks_to_data(&chunks);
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
