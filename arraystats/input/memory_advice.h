// What the readers tell the kernel about the memory they fill with
// elements.  Filling a large array in small pages, one fault each (and,
// on a virtual machine, a second one in the host), took longer than
// parsing the elements, so arrays filled at once ask for huge pages and
// are made present ahead of their writers.  Both are advice: where the
// kernel has no such call, or declines, the pages come as written.
#ifndef ARRAYSTATS_MEMORY_ADVICE_H
#define ARRAYSTATS_MEMORY_ADVICE_H

#include <cstddef>

// Asks for huge pages for the whole 2 MiB pages within [start, start + bytes).
void advise_huge_pages(void* start, size_t bytes);

// Makes the small pages from the one holding start up to the one holding
// end, that one left out, present and writable.
void make_present(void* start, void* end);

// Gives the whole small pages within [start, end) back to the system, for
// memory whose contents are no longer needed; they read as zeros if used
// again.  Where the kernel has no such call, nothing is given back.
void release_pages(void* start, void* end);

#endif
