// Elements gathered while they are read, in chunks of fixed size, until
// their number is known; then moved into an array sized exactly.  Growing
// the array itself would copy it on every step and hold up to twice its
// size at once.
#ifndef ARRAYSTATS_CHUNKS_H
#define ARRAYSTATS_CHUNKS_H

#include <climits>
#include <cstddef>

// 1 MiB of elements.
const size_t CHUNK_ELEMENTS = 1 << 19;

// Enough for every element a 32-bit count can ask for.
const size_t MAX_CHUNKS = INT_MAX / CHUNK_ELEMENTS + 1;

// Nothing here allocates on the heap: near the limits of memory even the
// exception that reports a failed allocation may not be had, so every
// failure is a return value.  64 KiB each, so never on a stack.
struct element_chunks {
    int* elements[MAX_CHUNKS];   // chunk k: room for CHUNK_ELEMENTS
    size_t counts[MAX_CHUNKS];   // elements used in chunk k
    size_t used;                 // chunks in use
    size_t size;                 // elements held in all
};

// Returns where the next elements go, with room for *room of them (at
// least one), taking a new chunk when the last one is full; null when the
// system has no memory for it (mmap failed).
int* chunks_room(element_chunks* chunks, size_t* room);
// Counts n elements written at the place chunks_room returned.
void chunks_added(element_chunks* chunks, size_t n);
// Returns chunk k to the system at once; chunks_free passes over it.
void chunks_free_one(element_chunks* chunks, size_t k);
void chunks_free(element_chunks* chunks);

#endif
