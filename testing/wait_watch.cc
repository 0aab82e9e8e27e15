// See wait_watch.h.  Every wait is stamped from one clock when it begins,
// holding its mutex, and every signal and broadcast when it is made,
// holding the same mutex: a waiter whose stamp is later than the last
// wake-up of its condition variable began to wait after it, so nothing
// has woken it yet.
#include "wait_watch.h"

#include <atomic>
#include <pthread.h>

extern "C" {
int __real_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
int __real_pthread_cond_signal(pthread_cond_t* cond);
int __real_pthread_cond_broadcast(pthread_cond_t* cond);
}

static std::atomic<unsigned long> watch_clock;

// The last wake-up of each condition variable signalled so far.
const int WATCH_CONDITIONS = 32;
static std::atomic<pthread_cond_t*> woken_condition[WATCH_CONDITIONS];
static std::atomic<unsigned long> woken_at[WATCH_CONDITIONS];

// The waits under way: a stamp (0 in a free slot) and the condition
// variable waited on.
const int WATCH_SLOTS = 64;
static std::atomic<unsigned long> wait_since[WATCH_SLOTS];
static std::atomic<pthread_cond_t*> wait_condition[WATCH_SLOTS];

// Set when a table was full: threads_waiting_unwoken then says -1.
static std::atomic<bool> overflowed;

static unsigned long last_wake_of(pthread_cond_t* cond)
{
    for (int k = 0; k < WATCH_CONDITIONS; k++)
        if (woken_condition[k].load() == cond)
            return woken_at[k].load();
    return 0;
}

static void note_wake(pthread_cond_t* cond)
{
    unsigned long now = ++watch_clock;
    for (int k = 0; k < WATCH_CONDITIONS; k++) {
        pthread_cond_t* none = nullptr;
        if (woken_condition[k].load() == cond ||
            woken_condition[k].compare_exchange_strong(none, cond) || none == cond) {
            woken_at[k].store(now);
            return;
        }
    }
    overflowed.store(true);
}

int threads_waiting_unwoken(void)
{
    const unsigned long started = watch_clock.load();
    int waiting = 0;
    for (int k = 0; k < WATCH_SLOTS; k++) {
        unsigned long since = wait_since[k].load();
        if (since == 0)
            continue;
        pthread_cond_t* cond = wait_condition[k].load();
        if (wait_since[k].load() != since || since < last_wake_of(cond))
            return -1;
        waiting++;
    }
    // Anything that began or woke meanwhile may have been missed.
    if (overflowed.load() || watch_clock.load() != started)
        return -1;
    return waiting;
}

extern "C" {

int __wrap_pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex)
{
    int slot = -1;
    for (int k = 0; k < WATCH_SLOTS && slot < 0; k++) {
        unsigned long free_slot = 0;
        // Claimed with a stamp no wake-up can be older than, then stamped.
        if (wait_since[k].compare_exchange_strong(free_slot, ~0UL))
            slot = k;
    }
    if (slot >= 0) {
        wait_condition[slot].store(cond);
        wait_since[slot].store(++watch_clock);
    } else {
        overflowed.store(true);
    }
    int result = __real_pthread_cond_wait(cond, mutex);
    if (slot >= 0)
        wait_since[slot].store(0);
    return result;
}

int __wrap_pthread_cond_signal(pthread_cond_t* cond)
{
    note_wake(cond);
    return __real_pthread_cond_signal(cond);
}

int __wrap_pthread_cond_broadcast(pthread_cond_t* cond)
{
    note_wake(cond);
    return __real_pthread_cond_broadcast(cond);
}

}  // extern "C"
