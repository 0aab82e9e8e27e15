// What the readers tell the kernel about the memory they fill with
// elements.  Filling a large array in small pages, one fault each (and,
// on a virtual machine, a second one in the host), took longer than
// parsing the elements, so arrays filled at once ask for huge pages and
// are made present ahead of their writers.  Both are advice: where the
// kernel has no such call, or declines, the pages come as written.
//
// Huge pages are not always the cheaper: a virtual machine that hands its
// free memory back to its host (free page reporting) has each huge page
// found and zeroed afresh, which can take several times as long as the
// same bytes in small pages (bench/RESULTS.md).  So making huge pages
// present is timed, and once it proves slower than small pages would be,
// memory is asked for in small pages for the rest of the process.
#ifndef ARRAYSTATS_MEMORY_ADVICE_H
#define ARRAYSTATS_MEMORY_ADVICE_H

#include <cstddef>

// Whether huge pages are still asked for: until making them present has
// proved slow.
bool huge_pages_wanted(void);

// Asks for huge pages for the whole 2 MiB pages within [start, start +
// bytes); once huge pages have proved slow, for small pages instead
// (advise_small_pages).
void advise_huge_pages(void* start, size_t bytes);

// Asks for small pages for the whole small pages within [start, start +
// bytes), where the system would otherwise give huge ones.
void advise_small_pages(void* start, size_t bytes);

// Makes the small pages from the one holding start up to the one holding
// end, that one left out, present and writable.
void make_present(void* start, void* end);

// The same, for memory that advise_huge_pages was asked about; where huge
// pages are still asked for, it times the work, with the calling thread's
// processor time, and judges them (huge_pages_slow).
void make_advised_present(void* start, void* end);

// Whether making bytes present in huge pages in that many nanoseconds of
// processor time is slow: slower than 0.5 ms a MiB, about what small
// pages would have taken.
bool huge_pages_slow(size_t bytes, long long nanoseconds);

// Gives the whole small pages within [start, end) back to the system, for
// memory whose contents are no longer needed; they read as zeros if used
// again.  Where the kernel has no such call, nothing is given back.
void release_pages(void* start, void* end);

#endif
