#include "slabs.h"
#include "memory_advice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

const size_t SLAB_BYTES = SLAB_ELEMENTS * sizeof(int);

// Maps bytes (a multiple of SLAB_BYTES) at an address aligned to
// SLAB_BYTES, or returns null.
static void* map_aligned(size_t bytes)
{
    void* area = mmap(nullptr, bytes + SLAB_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(area);
    uintptr_t aligned = (start + SLAB_BYTES - 1) & ~(SLAB_BYTES - 1);
    if (aligned > start)
        munmap(area, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + bytes), start + SLAB_BYTES - aligned);
    return reinterpret_cast<void*>(aligned);
}

// A slab is a mapping of its own, aligned to its size so that the kernel
// can back it with one huge page: filling slabs otherwise spends more
// time in page faults than in parsing (which slabs ask for huge pages:
// slabs.h).  Unmapping returns a slab to the system at once, which keeps
// the move into data within one slab of the elements.
static int* map_slab(bool huge)
{
    void* slab = map_aligned(SLAB_BYTES);
    if (slab != nullptr && huge)
        advise_huge_pages(slab, SLAB_BYTES);
    return static_cast<int*>(slab);
}

static void unmap_slab(int* slab)
{
    if (slab != nullptr)
        munmap(slab, SLAB_BYTES);
}

// Maps one more slab, the list's first in small pages and every other
// one where huge pages are still wanted in huge pages.  Returns it, or
// null where there is no room in the list or no memory.
static int* add_slab(element_slabs* slabs)
{
    int* slab = slabs->used < MAX_SLABS ? map_slab(slabs->used > 0) : nullptr;
    if (slab == nullptr)
        return nullptr;
    slabs->elements[slabs->used] = slab;
    slabs->counts[slabs->used] = 0;
    slabs->used++;
    return slab;
}

int* slabs_room(element_slabs* slabs, size_t* room)
{
    if (slabs->used == 0 || slabs->counts[slabs->used - 1] == SLAB_ELEMENTS) {
        int* slab = add_slab(slabs);
        if (slab == nullptr)
            return nullptr;
        // The first write to a huge page makes all of it present: made
        // present here instead, it is timed.  Small pages come as written.
        if (slabs->used > 1 && huge_pages_wanted())
            make_advised_present(slab, slab + SLAB_ELEMENTS);
    }
    size_t last = slabs->used - 1;
    *room = SLAB_ELEMENTS - slabs->counts[last];
    return slabs->elements[last] + slabs->counts[last];
}

bool slabs_cover(element_slabs* slabs, size_t n, size_t* first_new)
{
    *first_new = slabs->used;
    while (slabs->used * SLAB_ELEMENTS < n) {
        if (add_slab(slabs) == nullptr)
            return false;
    }
    return true;
}

void slabs_keep_first(element_slabs* slabs, size_t n)
{
    size_t keep = (n + SLAB_ELEMENTS - 1) / SLAB_ELEMENTS;
    for (size_t k = keep; k < slabs->used; k++)
        unmap_slab(slabs->elements[k]);
    slabs->used = std::min(slabs->used, keep);
    for (size_t k = 0; k < slabs->used; k++)
        slabs->counts[k] = std::min(SLAB_ELEMENTS, n - k * SLAB_ELEMENTS);
    slabs->size = n;
}

void slabs_added(element_slabs* slabs, size_t n)
{
    slabs->counts[slabs->used - 1] += n;
    slabs->size += n;
}

void* slabs_join_in_place(element_slabs* slabs, size_t* bytes)
{
    // Every slab but the last is full (slabs_room, slabs_keep_first);
    // checked, as a gap would shift all after it.
    for (size_t k = 0; k + 1 < slabs->used; k++)
        if (slabs->counts[k] != SLAB_ELEMENTS)
            return nullptr;
    *bytes = slabs->used * SLAB_BYTES;
    char* joined = static_cast<char*>(map_aligned(*bytes));
    if (joined == nullptr)
        return nullptr;
    advise_huge_pages(joined, *bytes);
    for (size_t k = 0; k < slabs->used; k++) {
        char* to = joined + k * SLAB_BYTES;
        void* moved = MAP_FAILED;
#ifdef MREMAP_FIXED
        // The slab's pages change address; none is copied.
        moved = mremap(slabs->elements[k], SLAB_BYTES, SLAB_BYTES, MREMAP_MAYMOVE | MREMAP_FIXED, to);
#endif
        // Only without MREMAP_FIXED, or where the system refuses the move.
        if (moved == MAP_FAILED) {
            memcpy(to, slabs->elements[k], slabs->counts[k] * sizeof(int));
            unmap_slab(slabs->elements[k]);
        }
        slabs->elements[k] = nullptr;
    }
    slabs->used = 0;
    slabs->size = 0;
    return joined;
}

void slabs_free_one(element_slabs* slabs, size_t k)
{
    unmap_slab(slabs->elements[k]);
    slabs->elements[k] = nullptr;
}

void slabs_free(element_slabs* slabs)
{
    for (size_t k = 0; k < slabs->used; k++)
        unmap_slab(slabs->elements[k]);
    slabs->used = 0;
    slabs->size = 0;
}
