// The cost model and the search workers that share one best record.
#ifndef JOINORDER_SEARCH_H
#define JOINORDER_SEARCH_H

#include <pthread.h>

#include "permutations.h"
#include "threads.h"

const int NUM_THREADS = 8;

// The best order found so far.  Workers read and write both only while
// holding mutex; the main thread reads them after joining every worker.
extern int best_cost;
extern int best_order[MAX_TABLES];
// Initialised by the main thread before the first worker starts and
// destroyed after the last one is joined.
extern pthread_mutex_t mutex;

int estimate_cost(int* order);
// Thread entry: scores the block of rows that the worker index *arg names.
void* evaluate_chunk(void* arg);

// Initialises the mutex, starts the eight workers, joins them and
// destroys the mutex.  Returns null, or the name of the call that failed,
// errno then holding the reason it gave.
// *outcome tells whether every worker started has been joined; when it is
// THREADS_NOT_JOINED, one may still be reading the table.
const char* run_search(threads_outcome* outcome);

#endif
