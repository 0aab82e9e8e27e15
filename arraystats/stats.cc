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
#include "threads.h"

// The elements while they are read.  Used only by the main thread.
static element_chunks chunks;

// Up to this many elements go straight into data, sized for the count:
// at most 4 MiB however few of them arrive, and no second copy.
const size_t DIRECT_ELEMENTS = 1 << 20;

const uintptr_t HUGE_PAGE_BYTES = 2 << 20;

// Asks for huge pages for data's buffer where it is filled at once, by
// the slicing threads or by the move from chunks.  Each small page that a
// large array is given costs a fault, and on virtual machines a second
// one in the host when it is first written: filling the array in small
// pages took longer than parsing its elements.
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

// Makes data hold exactly its first n elements and then those of chunks,
// in order.  Each chunk is freed as soon as it has been moved, so the
// move holds one chunk more than the elements (and, in the rare case of
// elements both in data and in chunks, data's first n twice for a
// moment).  Returns null, or the name of the call that found no memory
// for data, which is then empty, the chunks being left to chunks_free.
static const char* join_chunks_to_data(size_t n, element_chunks* from)
{
    if (from->size == 0) {
        data.resize(n);
        return nullptr;
    }
    element_vector front;
    front.swap(data);
    if (!size_data(n + from->size))
        return "malloc";
    advise_huge_pages();
    int* to = data.data();
    if (n > 0)
        memcpy(to, front.data(), n * sizeof(int));
    element_vector().swap(front);
    to += n;
    for (size_t k = 0; k < from->used; k++) {
        memcpy(to, from->blocks[k], from->counts[k] * sizeof(int));
        to += from->counts[k];
        chunks_free_block(from, k);
    }
    return nullptr;
}

// The elements go straight into data where their number is bounded in
// advance: a count of up to DIRECT_ELEMENTS, or a regular file sliced by
// threads, whose size bounds it.  Otherwise, or when memory for that
// bound cannot be had, they gather in chunks first.
const char* read_elements(input_reader* in, int count, read_status* status)
{
    const size_t wanted = static_cast<size_t>(count);
    *status = READ_NUMBER;
    chunks_free(&chunks);
    size_data(0);
    const char* failed = nullptr;
    size_t n = 0;
    size_t room = file_slices_room(in, wanted);
    if (room > 0 && size_data(room)) {
        advise_huge_pages();
        failed = read_file_slices(in, wanted, data.data(), room, &n, status);
    } else if (wanted <= DIRECT_ELEMENTS) {
        if (!size_data(wanted))
            return "malloc";
        room = wanted;
    } else {
        room = 0;
    }
    if (failed == nullptr && *status == READ_NUMBER && n < wanted)
        start_reading_ahead(in, wanted - n);
    if (failed == nullptr && *status == READ_NUMBER && n < room)
        n += read_numbers(in, data.data() + n, room - n, status);
    while (failed == nullptr && *status == READ_NUMBER && n + chunks.size < wanted) {
        size_t space;
        int* out = chunks_room(&chunks, &space);
        if (out == nullptr)
            failed = "mmap";
        else
            chunks_added(&chunks, read_numbers(in, out, std::min(space, wanted - n - chunks.size), status));
    }
    const char* stopped = stop_reading_ahead(in);
    if (failed == nullptr)
        failed = stopped;
    if (failed == nullptr)
        failed = join_chunks_to_data(n, &chunks);
    chunks_free(&chunks);
    return failed;
}

const char* run_workers(void)
{
    int index[NUM_THREADS];
    pthread_t threads[NUM_THREADS];
    return threads_failed_call(run_threads(NUM_THREADS, reduce, index, threads, nullptr));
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
