/*
 * Runs a numbered set of threads to completion, divides items among them, and wraps mutex calls so
 * that a failure ends the process. run_threads returns its failures to the caller, whereas
 * lock_mutex and unlock_mutex do not return after one.
 */
#include "threads.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char* threads_tool_name = "";

static void mutex_failed(const char* call, int error)
{
    fprintf(stderr, "%s: %s failed: %s\n", threads_tool_name, call, strerror(error));
    // _exit skips exit handlers and static destructors, which could destroy objects that other
    // threads are still using.
    _exit(1);
}

void lock_mutex(pthread_mutex_t* mutex)
{
    int error = pthread_mutex_lock(mutex);
    if (error != 0)
        mutex_failed("pthread_mutex_lock", error);
}

void unlock_mutex(pthread_mutex_t* mutex)
{
    int error = pthread_mutex_unlock(mutex);
    if (error != 0)
        mutex_failed("pthread_mutex_unlock", error);
}

threads_outcome run_threads(int count, void* (*start)(void*), int* index, pthread_t* threads,
                            void (*stop)(void))
{
    threads_outcome outcome = THREADS_JOINED;
    int reason = 0;
    int started = 0;
    for (int k = 0; k < count; k++) {
        void* arg = nullptr;
        if (index != nullptr) {
            // Each thread gets its own slot, since k itself changes while earlier threads may
            // still be reading their argument.
            index[k] = k;
            arg = &index[k];
        }
        int error = pthread_create(&threads[k], nullptr, start, arg);
        if (error != 0) {
            outcome = THREADS_NOT_STARTED;
            reason = error;
            if (stop != nullptr)
                stop();
            break;
        }
        started++;
    }
    for (int k = 0; k < started; k++) {
        int error = pthread_join(threads[k], nullptr);
        if (error != 0) {
            // A failed join replaces an earlier failed start, and the last failed join wins.
            outcome = THREADS_NOT_JOINED;
            reason = error;
        }
    }
    if (outcome != THREADS_JOINED)
        errno = reason;
    return outcome;
}

const char* threads_failed_call(threads_outcome outcome)
{
    switch (outcome) {
    case THREADS_NOT_STARTED:
        return "pthread_create";
    case THREADS_NOT_JOINED:
        return "pthread_join";
    default:
        return nullptr;
    }
}

void worker_block(int k, int workers, int items, int* start, int* end)
{
    // For 10 items and 4 workers chunk is 2: [0, 2), [2, 4), [4, 6), then [6, 10).
    int chunk = items / workers;
    *start = k * chunk;
    *end = k == workers - 1 ? items : *start + chunk;
}
