#include "pipe_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "digits.h"
#include "input.h"
#include "threads.h"

struct ahead_slot {
    char* bytes;      // READ_BUFFER_SIZE + READ_PADDING
    long long size;   // what read_some returned for it
    int error;
    long long start;  // where its bytes lie in the input, from buffer 0's start
};

// Written by the main thread before the thread starts and after it is
// joined; read-only while it runs.
static int ahead_fd;
static int ahead_wake[2];     // a byte on [1] tells the thread to stop
static char* ahead_ring;      // the slots' bytes, one allocation
static char* ahead_home;      // the reader's own buffer, to go back to
static pthread_t ahead_thread;
static size_t ahead_first;    // the first buffer the thread reads
static long long ahead_first_start;

// Read and written only while holding ahead_lock.  Buffer k lies in slot
// k % AHEAD_BUFFERS; its bytes belong to the thread from when k is below
// ahead_limit until ahead_read passes k, and to the parsers from then
// until ahead_limit passes k + AHEAD_BUFFERS.
static ahead_slot ahead_slots[AHEAD_BUFFERS];
// Buffers read: raised by the thread as it fills one.
static size_t ahead_read;
// The thread reads buffer k only while k < ahead_limit: raised as the
// parsers are done with buffers.  So at most AHEAD_BUFFERS buffers (2
// MiB) have been taken from the pipe and not consumed, however the
// threads are scheduled: with the plain reader alone, the one it parses
// and those waiting behind it; with the windows, those of the windows not
// yet confirmed and the one before them.
static size_t ahead_limit;
static bool ahead_stop;
// Set by ring_windows_ended: the windows waiting for buffers give up.
static bool ahead_windows_ended;
static pthread_mutex_t ahead_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ahead_filled = PTHREAD_COND_INITIALIZER;
static pthread_cond_t ahead_freed = PTHREAD_COND_INITIALIZER;

// Used by the main thread only: whether the thread runs, and the buffer
// the plain reader takes next.
static bool ahead_running;
static size_t ahead_next;

// Waits until the pipe has input, or until the thread is told to stop: a
// read that blocked could not be called off.  Returns false on the
// latter.
static bool wait_for_input_or_stop(void)
{
    for (;;) {
        struct pollfd p[2] = {{ahead_fd, POLLIN, 0}, {ahead_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the read reports what is wrong
        }
        return p[1].revents == 0;
    }
}

// Thread entry: fills the buffers in turn, each once ahead_limit lets it,
// until the end of the input, a failed read, or the word to stop.
static void* read_ahead(void*)
{
    long long start = ahead_first_start;
    for (size_t k = ahead_first;; k++) {
        ahead_slot* slot = &ahead_slots[k % AHEAD_BUFFERS];
        lock_mutex(&ahead_lock);
        while (k >= ahead_limit && !ahead_stop)
            pthread_cond_wait(&ahead_freed, &ahead_lock);
        bool stop = ahead_stop;
        unlock_mutex(&ahead_lock);
        if (stop || !wait_for_input_or_stop())
            return nullptr;

        long long n = read_some(ahead_fd, slot->bytes, READ_BUFFER_SIZE);
        int error = n < 0 ? errno : 0;
        lock_mutex(&ahead_lock);
        slot->size = n;
        slot->error = error;
        slot->start = start;
        ahead_read = k + 1;
        pthread_cond_broadcast(&ahead_filled);
        unlock_mutex(&ahead_lock);
        if (n <= 0)
            return nullptr;
        start += n;
    }
}

// A pipe whose ends are closed on exec; pipe2 does it at once where the
// system has it.
static bool make_wake_pipe(int fds[2])
{
#ifdef HAVE_PIPE2
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    if (pipe(fds) != 0)
        return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

static long long next_buffer_ahead(input_reader*, char** buffer, int* error);

void enlarge_pipe(int fd)
{
#ifdef F_SETPIPE_SZ
    fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER_BYTES);
#else
    (void)fd;
#endif
}

// Takes the ring's memory and the wake pipe; false where either cannot be
// had.
static bool make_ring(input_reader* in)
{
    // Zeroed, so that the padding after each buffer is initialised.
    ahead_ring = static_cast<char*>(calloc(AHEAD_BUFFERS, READ_BUFFER_SIZE + READ_PADDING));
    if (ahead_ring == nullptr)
        return false;
    if (!make_wake_pipe(ahead_wake)) {
        free(ahead_ring);
        return false;
    }
    for (size_t k = 0; k < AHEAD_BUFFERS; k++)
        ahead_slots[k] = ahead_slot{ahead_ring + k * (READ_BUFFER_SIZE + READ_PADDING), 0, 0, 0};
    ahead_fd = in->fd;
    ahead_home = in->buffer;
    ahead_stop = false;
    ahead_windows_ended = false;
    ahead_read = 0;
    ahead_next = 0;
    ahead_first = 0;
    ahead_first_start = 0;
    return true;
}

static bool start_ring_thread(input_reader* in)
{
    if (pthread_create(&ahead_thread, nullptr, read_ahead, nullptr) != 0) {
        close(ahead_wake[0]);
        close(ahead_wake[1]);
        free(ahead_ring);
        return false;
    }
    in->next_buffer = next_buffer_ahead;
    ahead_running = true;
    return true;
}

void start_reading_ahead(input_reader* in)
{
    if (ahead_running || !make_ring(in))
        return;
    // The reader's own buffer, being parsed, is the first of the bound.
    ahead_limit = AHEAD_BUFFERS - 1;
    start_ring_thread(in);
}

bool start_ring_windows(input_reader* in)
{
    if (ahead_running || !make_ring(in))
        return false;
    size_t left = in->end - in->pos;
    if (left > 0) {
        memcpy(ahead_slots[0].bytes, in->buffer + in->pos, left);
        ahead_slots[0].size = static_cast<long long>(left);
        ahead_read = 1;
        ahead_first = 1;
        ahead_first_start = static_cast<long long>(left);
    }
    ahead_limit = AHEAD_BUFFERS;
    if (!start_ring_thread(in))
        return false;
    in->pos = in->end;
    return true;
}

// The reader's buffer source while the thread runs: the next buffer from
// the ring, waited for if need be.
static long long next_buffer_ahead(input_reader*, char** buffer, int* error)
{
    const size_t k = ahead_next++;
    ahead_slot* slot = &ahead_slots[k % AHEAD_BUFFERS];
    lock_mutex(&ahead_lock);
    while (ahead_read <= k)
        pthread_cond_wait(&ahead_filled, &ahead_lock);
    // The buffer the reader leaves makes room for the thread.
    ahead_limit = std::max(ahead_limit, k + AHEAD_BUFFERS);
    pthread_cond_signal(&ahead_freed);
    long long n = slot->size;
    int slot_error = slot->error;
    unlock_mutex(&ahead_lock);
    if (n > 0)
        *buffer = slot->bytes;
    else if (n < 0)
        *error = slot_error;
    return n;
}

bool ring_window_text(size_t k, char* text, ring_window* window)
{
    lock_mutex(&ahead_lock);
    for (;;) {
        if (ahead_windows_ended || (k > 0 && ahead_read >= k && ahead_slots[(k - 1) % AHEAD_BUFFERS].size <= 0)) {
            unlock_mutex(&ahead_lock);
            return false;
        }
        if (ahead_read > k)
            break;
        pthread_cond_wait(&ahead_filled, &ahead_lock);
    }
    const ahead_slot here = ahead_slots[k % AHEAD_BUFFERS];
    const ahead_slot before = ahead_slots[(k + AHEAD_BUFFERS - 1) % AHEAD_BUFFERS];
    unlock_mutex(&ahead_lock);

    // Buffers k - 1 and k stay as they are until this window is confirmed
    // (ring_windows_done_before).
    size_t copied = 0;
    window->start = here.start;
    if (k == 0) {
        text[-1] = ' ';
    } else {
        // The numbers after buffer k - 1's last blank start in this window.
        const size_t size = static_cast<size_t>(before.size);
        size_t cut = size;
        while (cut > 0 && !is_blank(before.bytes[cut - 1]))
            cut--;
        if (cut == 0) {
            // No blank at all: window k - 1 hands over at its last number.
            text[-1] = before.bytes[size - 1];
        } else {
            text[-1] = before.bytes[cut - 1];
            copied = size - cut;
            memcpy(text, before.bytes + cut, copied);
            window->start = before.start + static_cast<long long>(cut);
        }
    }
    window->last = here.size <= 0;
    if (window->last) {
        window->own = copied;
        window->avail = copied;
        return true;
    }
    const size_t size = static_cast<size_t>(here.size);
    memcpy(text + copied, here.bytes, size);
    size_t cut = size;
    while (cut > 0 && !is_blank(here.bytes[cut - 1]))
        cut--;
    window->own = copied + (cut > 0 ? cut : size);
    window->avail = copied + size;
    return true;
}

void ring_windows_done_before(size_t k)
{
    if (k == 0)
        return;
    lock_mutex(&ahead_lock);
    if (k - 1 + AHEAD_BUFFERS > ahead_limit) {
        ahead_limit = k - 1 + AHEAD_BUFFERS;
        pthread_cond_signal(&ahead_freed);
    }
    unlock_mutex(&ahead_lock);
}

void ring_windows_ended(void)
{
    lock_mutex(&ahead_lock);
    ahead_windows_ended = true;
    pthread_cond_broadcast(&ahead_filled);
    unlock_mutex(&ahead_lock);
}

void ring_resume_at(input_reader* in, long long position)
{
    lock_mutex(&ahead_lock);
    // The buffers from the one before the first window not confirmed on
    // are still in the ring; position lies in one of them, or at the
    // start of the next to be read.
    size_t k = ahead_read;
    while (k > 0 && ahead_slots[(k - 1) % AHEAD_BUFFERS].start > position)
        k--;
    // Buffer k - 1 starts at or before position.
    size_t copied = 0;
    if (k > 0) {
        const ahead_slot& slot = ahead_slots[(k - 1) % AHEAD_BUFFERS];
        if (slot.size > 0 && position < slot.start + slot.size) {
            copied = static_cast<size_t>(slot.start + slot.size - position);
            memcpy(ahead_home, slot.bytes + (position - slot.start), copied);
        } else if (slot.size <= 0) {
            k--;  // the end of the input, or the failed read, comes next
        }
    }
    ahead_windows_ended = true;
    // The reader's own buffer, holding the rest of buffer k - 1 or
    // nothing, is the first of the bound.
    ahead_limit = std::max(ahead_limit, k + AHEAD_BUFFERS - 1);
    pthread_cond_signal(&ahead_freed);
    unlock_mutex(&ahead_lock);
    ahead_next = k;
    in->buffer = ahead_home;
    in->pos = 0;
    in->end = copied;
    in->next_buffer = next_buffer_ahead;
}

const char* stop_reading_ahead(input_reader* in)
{
    if (!ahead_running)
        return nullptr;
    lock_mutex(&ahead_lock);
    ahead_stop = true;
    pthread_cond_signal(&ahead_freed);
    unlock_mutex(&ahead_lock);
    ssize_t ignored = write(ahead_wake[1], "", 1);
    (void)ignored;  // the pipe is new and empty: the byte fits
    int join_error = pthread_join(ahead_thread, nullptr);
    reader_move_buffer(in, ahead_home);
    in->next_buffer = read_next_buffer;
    ahead_running = false;
    close(ahead_wake[0]);
    close(ahead_wake[1]);
    // A thread that could not be joined may still be writing a slot.
    if (join_error != 0) {
        errno = join_error;
        return "pthread_join";
    }
    free(ahead_ring);
    ahead_ring = nullptr;
    return nullptr;
}
