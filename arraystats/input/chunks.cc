#include "chunks.h"
#include "memory_advice.h"

#include <cstdint>
#include <sys/mman.h>

const size_t CHUNK_BYTES = CHUNK_ELEMENTS * sizeof(int);

// A chunk is a mapping of its own, aligned to its size so that the kernel
// can back it with one huge page: filling chunks otherwise spends more
// time in page faults than in parsing.  The first chunk of a list keeps
// small pages, so that a short list costs no more than it fills.
// Unmapping returns a chunk to the system at once, which keeps the move
// into data within one chunk of the elements.
static int* map_chunk(bool huge)
{
    void* area = mmap(nullptr, 2 * CHUNK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(area);
    uintptr_t aligned = (start + CHUNK_BYTES - 1) & ~(CHUNK_BYTES - 1);
    if (aligned > start)
        munmap(area, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + CHUNK_BYTES), start + CHUNK_BYTES - aligned);
    void* chunk = reinterpret_cast<void*>(aligned);
    if (huge)
        advise_huge_pages(chunk, CHUNK_BYTES);
    return static_cast<int*>(chunk);
}

static void unmap_chunk(int* chunk)
{
    if (chunk != nullptr)
        munmap(chunk, CHUNK_BYTES);
}

int* chunks_room(element_chunks* chunks, size_t* room)
{
    size_t last = chunks->used - 1;
    if (chunks->used == 0 || chunks->counts[last] == CHUNK_ELEMENTS) {
        int* chunk = chunks->used < MAX_CHUNKS ? map_chunk(chunks->used > 0) : nullptr;
        if (chunk == nullptr)
            return nullptr;
        last = chunks->used++;
        chunks->elements[last] = chunk;
        chunks->counts[last] = 0;
    }
    *room = CHUNK_ELEMENTS - chunks->counts[last];
    return chunks->elements[last] + chunks->counts[last];
}

void chunks_added(element_chunks* chunks, size_t n)
{
    chunks->counts[chunks->used - 1] += n;
    chunks->size += n;
}

void chunks_free_one(element_chunks* chunks, size_t k)
{
    unmap_chunk(chunks->elements[k]);
    chunks->elements[k] = nullptr;
}

void chunks_free(element_chunks* chunks)
{
    for (size_t k = 0; k < chunks->used; k++)
        unmap_chunk(chunks->elements[k]);
    chunks->used = 0;
    chunks->size = 0;
}
