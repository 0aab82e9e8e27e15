// Elements gathered while they are read, in chunks of fixed size, until
// their number is known; then moved into data, which is sized exactly.
// Growing data itself would copy it on every step and hold up to twice
// its size at once; a chunk is freed as soon as it has been moved, so the
// move holds one chunk more than the elements.
#ifndef ARRAYSTATS_CHUNKS_H
#define ARRAYSTATS_CHUNKS_H

#include <cstddef>
#include <vector>

// 1 MiB of elements.
const size_t CHUNK_ELEMENTS = 1 << 18;

struct element_chunks {
    std::vector<int*> blocks;  // every block but the last is full
    size_t size = 0;           // elements held
};

// Returns where the next elements go, with room for *room of them (at
// least one), taking a new chunk when the last one is full.  Throws
// std::bad_alloc when memory runs out.
int* chunks_room(element_chunks* chunks, size_t* room);
// Counts n elements written at the place chunks_room returned.
void chunks_added(element_chunks* chunks, size_t n);
// Copies n elements to the end.  Throws std::bad_alloc.
void chunks_append(element_chunks* chunks, const int* values, size_t n);
// Makes data hold exactly the elements, in order, and frees every chunk.
// Throws std::bad_alloc, leaving the chunks to chunks_free.
void chunks_move_to_data(element_chunks* chunks);
void chunks_free(element_chunks* chunks);

#endif
