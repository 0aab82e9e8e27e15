// Starting and joining a fixed set of threads: the workers of both tools
// and the threads that read a large file; and the workers' blocks.
#ifndef COMMON_THREADS_H
#define COMMON_THREADS_H

#include <pthread.h>

enum threads_outcome {
    THREADS_JOINED,       // every thread started and was joined
    THREADS_NOT_STARTED,  // one could not be started; every one started was joined
    THREADS_NOT_JOINED,   // one could not be joined, and may still be running
};

// Starts count threads one after the other, thread k running start with
// the address of index[k], which holds k (with a null argument where index
// is null), its handle kept in threads[k].  When one cannot be started,
// calls stop, where it is not null, so that those running can end early.
// Then joins every thread started, in order, even after a failure: the
// threads use what the caller owns until they end.  When the outcome is
// not THREADS_JOINED, errno holds the reason that the call
// threads_failed_call names gave.
threads_outcome run_threads(int count, void* (*start)(void*), int* index, pthread_t* threads,
                            void (*stop)(void));

// The call that failed: "pthread_create", "pthread_join", or null.
const char* threads_failed_call(threads_outcome outcome);

// The block of items that worker k of workers handles: [*start, *end).
// Each gets chunk = items / workers, the last one also the items left
// over; with fewer items than workers, chunk is 0 and every worker but the
// last has an empty block at 0.
void worker_block(int k, int workers, int items, int* start, int* end);

#endif
