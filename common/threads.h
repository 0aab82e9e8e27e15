// Starting and joining a fixed set of threads: the workers of both tools
// and arraystats' window threads, which read a large file or a pipe; and
// the workers' blocks.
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

// The tool's name as its messages show it, for lock_mutex and
// unlock_mutex: set by main before any thread starts.
extern const char* threads_tool_name;

// pthread_mutex_lock and pthread_mutex_unlock, as every thread of both
// tools calls them.  A thread whose lock or unlock failed cannot go on
// (the data the mutex guards is no longer its own to touch) and cannot
// stop the others safely (telling them takes the same mutex), so the
// process ends at once: one line on standard error naming the call and
// its reason, and status 1, as for any other failed call.  Nothing is
// waiting in standard output then: each tool flushes it before it reads,
// and its threads run only between those flushes.
void lock_mutex(pthread_mutex_t* mutex);
void unlock_mutex(pthread_mutex_t* mutex);

// The block of items that worker k of workers handles: [*start, *end).
// Each gets chunk = items / workers, the last one also the items left
// over; with fewer items than workers, chunk is 0 and every worker but the
// last has an empty block at 0.
void worker_block(int k, int workers, int items, int* start, int* end);

#endif
