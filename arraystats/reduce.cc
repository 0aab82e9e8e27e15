#include "reduce.h"
#include "threads.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

element_vector data;
int data_size = 0;
PartialResult results[NUM_THREADS];

// The memory size_data took from malloc and data has not yet taken, and
// its size.  Written only by the main thread, before the workers start.
static void* reserved_memory;
static size_t reserved_bytes;

bool size_data(size_t elements)
{
    element_vector().swap(data);
    if (elements == 0)
        return true;
    reserved_bytes = elements * sizeof(int);
    reserved_memory = malloc(reserved_bytes);
    if (reserved_memory == nullptr)
        return false;
    data.resize(elements);
    return true;
}

// A mapping that adopt_data gave data, and its size: unmapped, not freed,
// when data lets go of it.  Main thread only.
static void* adopted_mapping;
static size_t adopted_bytes;

void adopt_data(void* mapping, size_t bytes, size_t elements)
{
    element_vector().swap(data);
    reserved_memory = mapping;
    reserved_bytes = elements * sizeof(int);
    adopted_mapping = mapping;
    adopted_bytes = bytes;
    data.resize(elements);
}

void* take_element_memory(size_t bytes)
{
    void* memory = reserved_memory;
    if (memory == nullptr || bytes > reserved_bytes)
        abort();
    reserved_memory = nullptr;
    return memory;
}

void give_back_element_memory(void* memory)
{
    if (memory != nullptr && memory == adopted_mapping) {
        munmap(memory, adopted_bytes);
        adopted_mapping = nullptr;
        return;
    }
    free(memory);
}

// Set before main runs, read-only afterwards.
static const block_reducer reduce_block = chosen_kernel()->reduce_block;

void* reduce(void* arg)
{
    int k = *static_cast<int*>(arg);
    int start, end;
    worker_block(k, NUM_THREADS, data_size, &start, &end);

    // Seeded from data[start] even when the block is empty.  That happens
    // only with fewer elements than workers, where start is 0, so the seed
    // is a real element and the combined minimum and maximum stay exact.
    if (end > start)
        results[k] = reduce_block(data.data() + start, static_cast<size_t>(end - start));
    else
        results[k] = PartialResult{data[start], data[start], 0};
    return nullptr;
}
