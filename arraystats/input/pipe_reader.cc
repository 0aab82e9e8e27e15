#include "pipe_reader.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "input.h"
#include "threads.h"

struct ahead_slot {
    char* bytes;     // READ_BUFFER_SIZE + READ_PADDING
    long long size;  // what read_some returned for it
    int error;
    bool filled;     // holds bytes the parser has not released
};

// Written by the main thread before the thread starts and after it is
// joined; read-only while it runs.
static int ahead_fd;
static int ahead_wake[2];     // a byte on [1] tells the thread to stop
static char* ahead_ring;      // the slots' bytes, one allocation
static char* ahead_home;      // the reader's own buffer, to go back to
static pthread_t ahead_thread;

// The slots' sizes, errors and states, ahead_waiting and ahead_stop: read
// and written only while holding ahead_lock.  A slot's bytes belong to the
// thread while it is not filled and to the main thread while it is.
static ahead_slot ahead_slots[AHEAD_BUFFERS];
// Slots filled and not yet handed to the parser: raised by the thread as
// it fills one, lowered by the main thread as it takes one.
static size_t ahead_waiting;
static bool ahead_stop;
static pthread_mutex_t ahead_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ahead_filled = PTHREAD_COND_INITIALIZER;
static pthread_cond_t ahead_freed = PTHREAD_COND_INITIALIZER;

// Used by the main thread only: whether the thread runs, and the slot the
// reader's buffer is, or -1.
static bool ahead_running;
static int ahead_current;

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

// Thread entry: fills the slots in turn until the end of the input, a
// failed read, or the word to stop.  It reads into a slot only while fewer
// than AHEAD_BUFFERS - 1 wait for the parser: the buffer being parsed, the
// reader's own or a slot, is the last one of the bound.
static void* read_ahead(void*)
{
    for (size_t k = 0;; k = (k + 1) % AHEAD_BUFFERS) {
        ahead_slot* slot = &ahead_slots[k];
        lock_mutex(&ahead_lock);
        while ((slot->filled || ahead_waiting == AHEAD_BUFFERS - 1) && !ahead_stop)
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
        slot->filled = true;
        ahead_waiting++;
        pthread_cond_signal(&ahead_filled);
        unlock_mutex(&ahead_lock);
        if (n <= 0)
            return nullptr;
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

void start_reading_ahead(input_reader* in)
{
    if (ahead_running)
        return;
    // Zeroed, so that the padding after each buffer is initialised.
    ahead_ring = static_cast<char*>(calloc(AHEAD_BUFFERS, READ_BUFFER_SIZE + READ_PADDING));
    if (ahead_ring == nullptr)
        return;
    if (!make_wake_pipe(ahead_wake)) {
        free(ahead_ring);
        return;
    }

    for (size_t k = 0; k < AHEAD_BUFFERS; k++)
        ahead_slots[k] = ahead_slot{ahead_ring + k * (READ_BUFFER_SIZE + READ_PADDING), 0, 0, false};
    ahead_fd = in->fd;
    ahead_home = in->buffer;
    ahead_stop = false;
    ahead_waiting = 0;
    ahead_current = -1;
    if (pthread_create(&ahead_thread, nullptr, read_ahead, nullptr) != 0) {
        close(ahead_wake[0]);
        close(ahead_wake[1]);
        free(ahead_ring);
        return;
    }
    in->next_buffer = next_buffer_ahead;
    ahead_running = true;
}

// The reader's buffer source while the thread runs: the next buffer from
// the ring, waited for if need be.
static long long next_buffer_ahead(input_reader*, char** buffer, int* error)
{
    lock_mutex(&ahead_lock);
    if (ahead_current >= 0)
        ahead_slots[ahead_current].filled = false;
    ahead_current = static_cast<int>((ahead_current + 1) % AHEAD_BUFFERS);
    ahead_slot* slot = &ahead_slots[ahead_current];
    while (!slot->filled)
        pthread_cond_wait(&ahead_filled, &ahead_lock);
    // The slot released and the one taken each make room for the thread.
    ahead_waiting--;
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
