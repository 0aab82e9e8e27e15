/*
 * Each function fits a byte range to page bounds and passes it to madvise, ignoring the result, so
 * callers never learn of a refusal.
 */
#include "memory_advice.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

const uintptr_t HUGE_PAGE_BYTES = 2 << 20;

void advise_huge_pages(void* start, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // Rounds inward: 4 MiB starting at address 3 MiB gives 4 to 6 MiB, one huge page.
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(HUGE_PAGE_BYTES - 1);
    // A range holding no whole page can put first past end, and the unsigned length would wrap.
    if (first < end)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

void make_present(void* start, void* end)
{
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Both ends round down, so ranges that meet inside a page neither overlap nor leave a gap.
    uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
    uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)end;
#endif
}

void release_pages(void* start, void* end)
{
#ifdef MADV_DONTNEED
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds start up, because dropping a shared page would also zero the bytes before start.
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)start;
    (void)end;
#endif
}
