#include "search.h"

#include <cerrno>
#include <climits>

int best_cost = INT_MAX;
int best_order[MAX_TABLES];
pthread_mutex_t mutex;

// Each neighbour pair adds (a + b) mod 10 + 1, so an order and its reverse
// cost the same, and a single table costs 0.
int estimate_cost(int* order)
{
    int cost = 0;
    for (int i = 1; i < num_tables; i++)
        cost += (order[i - 1] + order[i]) % 10 + 1;
    return cost;
}

void* evaluate_chunk(void* arg)
{
    int k = *static_cast<int*>(arg);
    int start, end;
    worker_block(k, NUM_THREADS, num_permutations, &start, &end);

    for (int i = start; i < end; i++) {
        int cost = estimate_cost(permutations[i]);
        lock_mutex(&mutex);
        // Only a strictly lower cost replaces the best, so among equally
        // cheap rows the first one compared keeps its place.
        if (cost < best_cost) {
            best_cost = cost;
            for (int j = 0; j < num_tables; j++)
                best_order[j] = permutations[i][j];
        }
        unlock_mutex(&mutex);
    }
    // A plain return ends the thread as pthread_exit would, without the
    // unwinder that pthread_exit loads from libgcc_s: a system without that
    // library, or without the memory to map it, would abort here.
    return nullptr;
}

const char* run_search(threads_outcome* outcome)
{
    int index[NUM_THREADS];
    pthread_t threads[NUM_THREADS];

    *outcome = THREADS_NOT_STARTED;
    int error = pthread_mutex_init(&mutex, nullptr);
    if (error != 0) {
        errno = error;
        return "pthread_mutex_init";
    }

    *outcome = run_threads(NUM_THREADS, evaluate_chunk, index, threads, nullptr);
    // Workers that may still run still use the mutex.
    if (*outcome == THREADS_NOT_JOINED)
        return threads_failed_call(*outcome);
    const char* failed = threads_failed_call(*outcome);
    int reason = errno;

    error = pthread_mutex_destroy(&mutex);
    if (error != 0 && failed == nullptr) {
        failed = "pthread_mutex_destroy";
        reason = error;
    }
    if (failed != nullptr)
        errno = reason;
    return failed;
}
