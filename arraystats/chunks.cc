#include "chunks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/mman.h>

#include "reduce.h"

// The allocator keeps memory it could reuse, which would leave freed
// chunks counted against the process; chunk-sized blocks get their own
// mappings instead, which free returns to the system at once.  Set once,
// before the first chunk, from the main thread.
static void return_freed_chunks_to_the_system(void)
{
    static bool done = false;
    if (!done)
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(CHUNK_ELEMENTS * sizeof(int) / 2));
    done = true;
}

int* chunks_room(element_chunks* chunks, size_t* room)
{
    size_t used = chunks->size % CHUNK_ELEMENTS;
    if (used == 0 && chunks->size / CHUNK_ELEMENTS == chunks->blocks.size()) {
        return_freed_chunks_to_the_system();
        chunks->blocks.reserve(chunks->blocks.size() + 1);
        chunks->blocks.push_back(new int[CHUNK_ELEMENTS]);
    }
    *room = CHUNK_ELEMENTS - used;
    return chunks->blocks.back() + used;
}

void chunks_added(element_chunks* chunks, size_t n)
{
    chunks->size += n;
}

void chunks_append(element_chunks* chunks, const int* values, size_t n)
{
    while (n > 0) {
        size_t room;
        int* out = chunks_room(chunks, &room);
        size_t step = std::min(room, n);
        memcpy(out, values, step * sizeof(int));
        chunks_added(chunks, step);
        values += step;
        n -= step;
    }
}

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

void chunks_move_to_data(element_chunks* chunks)
{
    std::vector<int>().swap(data);
    data.reserve(chunks->size);
    advise_huge_pages();
    size_t left = chunks->size;
    for (size_t k = 0; k < chunks->blocks.size(); k++) {
        size_t n = std::min(left, CHUNK_ELEMENTS);
        data.insert(data.end(), chunks->blocks[k], chunks->blocks[k] + n);
        left -= n;
        delete[] chunks->blocks[k];
        chunks->blocks[k] = nullptr;
    }
    chunks_free(chunks);
}

void chunks_free(element_chunks* chunks)
{
    for (int* block : chunks->blocks)
        delete[] block;
    chunks->blocks.clear();
    chunks->size = 0;
}
