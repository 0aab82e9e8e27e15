// Elements gathered while they are read, in slabs of fixed size, until
// their number is known; then moved into an array sized exactly.  Growing
// the array itself would copy it on every step and hold up to twice its
// size at once.
#ifndef ARRAYSTATS_SLABS_H
#define ARRAYSTATS_SLABS_H

#include <climits>
#include <cstddef>

#include "read_settings.h"

// Enough for every element a 32-bit count can ask for.
const size_t MAX_SLABS = INT_MAX / SLAB_ELEMENTS + 1;

// Nothing here allocates on the heap: near the limits of memory even the
// exception that reports a failed allocation may not be had, so every
// failure is a return value.  64 KiB each, so never on a stack.
struct element_slabs {
    int* elements[MAX_SLABS];   // slab k: room for SLAB_ELEMENTS
    size_t counts[MAX_SLABS];   // elements used in slab k
    size_t used;                 // slabs in use
    size_t size;                 // elements held in all
};

// A list's first slab is in small pages, so that a short list costs no
// more than it fills; every later one asks for huge pages, until huge
// pages prove slow (memory_advice.h), and then for small ones.
//
// Returns where the next elements go, with room for *room of them (at
// least one), taking a new slab when the last one is full (and making it
// present where it asks for huge pages); null when the system has no
// memory for it (mmap failed).
int* slabs_room(element_slabs* slabs, size_t* room);
// Counts n elements written at the place slabs_room returned.
void slabs_added(element_slabs* slabs, size_t n);
// Makes the slabs room for the first n elements, counting none of those
// not yet counted: the window threads write them in place, in any order.
// Returns false where the system has no memory for a slab.  Stores in
// *first_new the first slab mapped now.
bool slabs_cover(element_slabs* slabs, size_t n, size_t* first_new);
// Counts exactly the first n elements as written, and returns the slabs
// past them to the system.
void slabs_keep_first(element_slabs* slabs, size_t n);
// Where every slab but the last is full: moves the slabs, in order, into
// one mapping of *bytes bytes, which then holds the elements from its
// start and is returned; the slabs are then none.  Their pages move, where
// the system can move pages (mremap), else they are copied, slab by slab.
// Returns null, leaving the slabs as they are, where they are not so or
// the mapping cannot be had.
void* slabs_join_in_place(element_slabs* slabs, size_t* bytes);
// Returns slab k to the system at once; slabs_free passes over it.
void slabs_free_one(element_slabs* slabs, size_t k);
void slabs_free(element_slabs* slabs);

#endif
