#include "memory_advice.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

const uintptr_t HUGE_PAGE_BYTES = 2 << 20;
const long long SLOWEST_HUGE_NS_PER_MIB = 500000;

// Whether huge pages have been made present too slowly: set, once, by the
// first thread that found so (make_advised_present), and read by every
// thread that maps or advises memory for elements, for the rest of the
// process.  Only advice depends on it, nothing read or written.
static std::atomic<bool> huge_pages_found_slow(false);

static uintptr_t page_bytes(void)
{
    return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
}

static uintptr_t address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// at rounded down to a multiple of page, a power of two.
static uintptr_t page_start(uintptr_t at, uintptr_t page)
{
    return at & ~(page - 1);
}

// Gives advice on [first, last), where that is not empty.
static void advise(uintptr_t first, uintptr_t last, int advice)
{
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Gives advice on the whole pages of page bytes within [start, end).
static void advise_whole_pages(const void* start, const void* end, uintptr_t page, int advice)
{
    advise(page_start(address(start) + page - 1, page), page_start(address(end), page), advice);
}

bool huge_pages_wanted(void)
{
    return !huge_pages_found_slow.load(std::memory_order_relaxed);
}

void advise_small_pages(void* start, size_t bytes)
{
#ifdef MADV_NOHUGEPAGE
    advise_whole_pages(start, static_cast<char*>(start) + bytes, page_bytes(), MADV_NOHUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

void advise_huge_pages(void* start, size_t bytes)
{
    if (!huge_pages_wanted()) {
        advise_small_pages(start, bytes);
        return;
    }
#ifdef MADV_HUGEPAGE
    advise_whole_pages(start, static_cast<char*>(start) + bytes, HUGE_PAGE_BYTES, MADV_HUGEPAGE);
#endif
}

void make_present(void* start, void* end)
{
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = page_bytes();
    advise(page_start(address(start), page), page_start(address(end), page), MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)end;
#endif
}

bool huge_pages_slow(size_t bytes, long long nanoseconds)
{
    // In whole MiB: nanoseconds scaled to bytes could overflow.
    const long long mib = static_cast<long long>(bytes >> 20);
    return mib > 0 && nanoseconds > mib * SLOWEST_HUGE_NS_PER_MIB;
}

// The calling thread's processor time, in nanoseconds; -1 where the system
// does not tell it.  Time the thread spends off its processor is not
// counted, so a busy machine does not make huge pages look slow.
static long long thread_time_ns(void)
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
#endif
    // No such clock, or it failed: huge pages are then never found slow.
    return -1;
}

void make_advised_present(void* start, void* end)
{
    if (!huge_pages_wanted()) {
        make_present(start, end);
        return;
    }
    const long long began = thread_time_ns();
    make_present(start, end);
    const long long ended = thread_time_ns();
    const size_t bytes = static_cast<size_t>(static_cast<char*>(end) - static_cast<char*>(start));
    if (began >= 0 && ended >= 0 && huge_pages_slow(bytes, ended - began))
        huge_pages_found_slow.store(true, std::memory_order_relaxed);
}

void release_pages(void* start, void* end)
{
#ifdef MADV_DONTNEED
    advise_whole_pages(start, end, page_bytes(), MADV_DONTNEED);
#else
    (void)start;
    (void)end;
#endif
}
