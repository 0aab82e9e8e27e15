// The array, the four result slots and the worker that fills one slot.
#ifndef ARRAYSTATS_REDUCE_H
#define ARRAYSTATS_REDUCE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "kernels/kernel.h"

const int NUM_THREADS = 4;

// Memory for data.  Near the limits of memory even the exception that
// would report a failed allocation may not be had, so data is sized only
// by size_data, whose malloc is the allocation itself: a failure is a null
// pointer, and data's allocator then takes that same memory (its use also
// keeps an optimiser from dropping the malloc).  Any other allocation of
// data (push_back, a copy) is a fault of the program, and aborts.
void* take_element_memory(size_t bytes);
void give_back_element_memory(void* memory);

// The minimal allocator that hands data the memory above.  Elements that
// resize adds are left unset, not zeroed: the readers write every one of
// them before it is used, and zeroing them first would touch every page
// of a large array twice.  Elements given a value are constructed with it.
template <typename T>
struct element_allocator {
    typedef T value_type;
    element_allocator() = default;
    template <typename U>
    element_allocator(const element_allocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(take_element_memory(n * sizeof(T))); }
    void deallocate(T* p, size_t) { give_back_element_memory(p); }
    template <typename U>
    void construct(U*) {}
    template <typename U, typename V>
    void construct(U* p, V&& value) { ::new (static_cast<void*>(p)) U(static_cast<V&&>(value)); }
};
template <typename T, typename U>
bool operator==(const element_allocator<T>&, const element_allocator<U>&) { return true; }
template <typename T, typename U>
bool operator!=(const element_allocator<T>&, const element_allocator<U>&) { return false; }

typedef std::vector<int, element_allocator<int>> element_vector;

// Written by the main thread before any worker starts; read-only while
// workers run.  data_size equals data.size() whenever workers run.
extern element_vector data;

// Makes data hold exactly elements elements, their values unset, in
// memory of its own.  Returns false, data being empty, when malloc has
// none.
bool size_data(size_t elements);
// Makes data hold exactly elements elements, those the mapping of bytes
// bytes at mapping starts with (from mmap, the elements in place), which
// is unmapped when data lets go of it.
void adopt_data(void* mapping, size_t bytes, size_t elements);
extern int data_size;
// Slot k is written only by worker k; the main thread reads the slots
// after joining every worker.
extern PartialResult results[NUM_THREADS];

// Thread entry: reduces the block of data that the worker index *arg names.
void* reduce(void* arg);

#endif
