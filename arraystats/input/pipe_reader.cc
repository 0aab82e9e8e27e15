// The pipe's ring, the window engine's second source of text
// (pipe_reader.h).
#include "pipe_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "digits.h"
#include "file_windows.h"
#include "input.h"
#include "number_grammar.h"
#include "threads.h"
#include "window_source.h"

// The buffers are numbered in the order they are read, buffer k in slot
// k % RING_BUFFERS, and window k is the text of buffer k.

struct ring_slot {
    char* bytes;      // READ_BUFFER_SIZE + READ_PADDING, RING_CARRY_ROOM before them
    long long size;   // what read_some returned for it
    int error;
    long long start;  // where its bytes lie in the input, from buffer 0's start
};

// A slot of the ring: room before its buffer for the number carried from
// the buffer before (ring_window_text) and the byte before that, then the
// buffer and the parsers' padding; a multiple of 64 bytes, so that every
// buffer starts where a tile does.
const size_t RING_CARRY_ROOM = (RING_CARRY_BYTES + 1 + 63) / 64 * 64;
const size_t RING_SLOT_BYTES = (RING_CARRY_ROOM + READ_BUFFER_SIZE + READ_PADDING + 63) / 64 * 64;

// The slots: memory of the program's own, as the plain reader's buffer
// is.  The system zeroes each page as it is first touched, so that the
// room and padding around each buffer hold values; a run that reads no
// pipe in windows touches none of it; and a process that reads many
// pipes, as the tests do, sets it up once.  Written by the main thread
// and the window threads as ring_slots says.
alignas(64) static char ring_memory[RING_BUFFERS * RING_SLOT_BYTES];

// Written by the main thread before the window threads start and after
// they are joined; read-only while they run.
static int ring_fd;
static int ring_wake[2];   // a byte on [1] tells a window waiting for the pipe that the windows have ended
static char* ring_home;    // the reader's own buffer, to go back to
// Whether the ring is in use: set by start_ring_windows, cleared by
// end_pipe_windows.
static bool ring_in_use;

// Read and written only while holding ring_lock.  Buffer k lies in slot
// k % RING_BUFFERS.  Its bytes belong to the window thread that reads it
// from when ring_limit passes k; from when ring_buffers_read passes k
// they are read only, by windows k and k + 1 and, once the window threads
// are joined, by the plain reader, until ring_limit passes
// k + RING_BUFFERS.
static ring_slot ring_slots[RING_BUFFERS];
// Buffers read: raised by the window thread that reads one.
static size_t ring_buffers_read;
// Where the next buffer read lies in the input.
static long long ring_next_start;
// Buffer k is read only while k < ring_limit, raised as windows are
// confirmed (ring_windows_confirmed): buffer k is read into again only
// once window k + 1, which may start in it, is confirmed.  So at most
// RING_BUFFERS buffers (2 MiB) have been taken from the pipe and not
// consumed, however the threads are scheduled: those of the windows not
// yet confirmed and the one before them.
static size_t ring_limit;
// Set by ring_windows_ended: no window waits for a slot or for the pipe.
static bool ring_ended;
// Set by the window thread whose read met the end of the input or failed:
// no buffer follows.
static bool ring_input_over;
static pthread_mutex_t ring_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ring_freed = PTHREAD_COND_INITIALIZER;

// The window threads read the ring themselves, one at a time in buffer
// order, holding ring_turn_lock, and each then parses the buffer it read
// where it lies: no hand-off between threads stands between a read and
// its parse.  Held by the window threads only, around the engine's taking
// of a window and ring_read_buffer (next_ring_window), so that the
// windows are numbered in the order their buffers are read; taken before
// ring_lock, never while holding it.
static pthread_mutex_t ring_turn_lock = PTHREAD_MUTEX_INITIALIZER;

// Used by the main thread only, once the window threads are joined: the
// buffer the plain reader takes next.
static size_t ring_next;

// Waits until the pipe has input, or until the windows have ended: a read
// that blocked could not be called off.  Returns false on the latter.
static bool wait_for_input_or_end(void)
{
    for (;;) {
        struct pollfd p[2] = {{ring_fd, POLLIN, 0}, {ring_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the read reports what is wrong
        }
        return p[1].revents == 0;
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

void enlarge_pipe(int fd)
{
#ifdef F_SETPIPE_SZ
    fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER_BYTES);
#else
    (void)fd;
#endif
}

// Makes the ring for the window threads: the bytes in's buffer holds and
// has not consumed become buffer 0, and the windows read from buffer 1 on
// (from 0 where there are none).  Returns false, in reading as before,
// where the wake pipe cannot be had or the ring is in use.
static bool start_ring_windows(input_reader* in)
{
    if (ring_in_use)
        return false;
    if (!make_wake_pipe(ring_wake))
        return false;
    for (size_t k = 0; k < RING_BUFFERS; k++)
        ring_slots[k] = ring_slot{ring_memory + k * RING_SLOT_BYTES + RING_CARRY_ROOM, 0, 0, 0};
    ring_fd = in->input.read_fd;
    ring_home = in->buffer;
    ring_ended = false;
    ring_input_over = false;
    ring_buffers_read = 0;
    ring_next = 0;
    ring_limit = RING_BUFFERS;
    // What the count's read took after the count is buffer 0.
    size_t left = in->end - in->pos;
    if (left > 0) {
        memcpy(ring_slots[0].bytes, in->buffer + in->pos, left);
        ring_slots[0].size = static_cast<long long>(left);
        ring_buffers_read = 1;
    }
    ring_next_start = static_cast<long long>(left);
    in->pos = in->end;
    ring_in_use = true;
    return true;
}

// Reads buffer k, the next in order, once its slot is free (see
// ring_windows_confirmed); called holding ring_turn_lock.  Returns false
// where the window is not needed: the buffer before was the last, or
// ring_windows_ended was called.
static bool ring_read_buffer(size_t k)
{
    ring_slot* slot = &ring_slots[k % RING_BUFFERS];
    lock_mutex(&ring_lock);
    while (k >= ring_limit && !ring_ended)
        pthread_cond_wait(&ring_freed, &ring_lock);
    // After the end of the input or a failed read, no buffer follows.
    // Windows are taken in the order their buffers are read, so k is
    // ring_buffers_read, or 0 where buffer 0 holds what the count's read
    // left.
    bool go = !ring_ended && !ring_input_over;
    bool read_already = k < ring_buffers_read;
    long long start = ring_next_start;
    unlock_mutex(&ring_lock);
    if (!go)
        return false;
    if (read_already)
        return true;  // buffer 0, from the count's read
    if (!wait_for_input_or_end())
        return false;
    long long n = read_some(ring_fd, slot->bytes, READ_BUFFER_SIZE);
    int error = n < 0 ? errno : 0;
    lock_mutex(&ring_lock);
    slot->size = n;
    slot->error = error;
    slot->start = start;
    ring_buffers_read = k + 1;
    if (n > 0)
        ring_next_start = start + n;
    else
        ring_input_over = true;
    unlock_mutex(&ring_lock);
    return true;
}

// Where the last blank of bytes[0, size) ends: the length of what comes
// before the number that runs on past them; 0 where there is no blank.
static size_t after_last_blank(const char* bytes, size_t size)
{
    size_t cut = size;
    while (cut > 0 && !is_blank(bytes[cut - 1]))
        cut--;
    return cut;
}

// Window k's text: the bytes after the last blank of buffer k - 1, then
// buffer k; the window's own text ends after the last blank of buffer k,
// or with it where it has none.  Where the number carried from buffer
// k - 1 is longer than RING_CARRY_BYTES, the window is empty and last,
// and starts at it.  Buffers k - 1 and k stay as they are until this
// window is confirmed.  The number that runs from buffer k - 1 into
// buffer k is copied into buffer k's slot, just before its bytes, so
// that the window's text lies in one piece where it was read.
static void ring_window_text(size_t k, window_text* window)
{
    lock_mutex(&ring_lock);
    const ring_slot here = ring_slots[k % RING_BUFFERS];
    const ring_slot before = ring_slots[(k + RING_BUFFERS - 1) % RING_BUFFERS];
    unlock_mutex(&ring_lock);

    char* at = here.bytes;
    char byte_before = ' ';
    window->start = here.start;
    window->last = here.size <= 0;
    window->error = 0;
    if (k > 0) {
        const size_t size = static_cast<size_t>(before.size);
        const size_t cut = after_last_blank(before.bytes, size);
        const size_t carried = size - cut;
        if (cut == 0) {
            // No blank at all: window k - 1 hands over at its last number.
            byte_before = before.bytes[size - 1];
        } else if (carried > RING_CARRY_BYTES) {
            // Longer than any number the windows read: the window hands
            // over at its first byte, and the plain reader reads it.
            window->start = before.start + static_cast<long long>(cut);
            window->own = 0;
            window->bytes_read = 0;
            window->last = true;
            at[-1] = ' ';
            window->text = at;
            return;
        } else {
            byte_before = before.bytes[cut - 1];
            at -= carried;
            memcpy(at, before.bytes + cut, carried);
            window->start = before.start + static_cast<long long>(cut);
        }
    }
    at[-1] = byte_before;
    window->text = at;
    const size_t carried = static_cast<size_t>(here.bytes - at);
    if (window->last) {
        window->own = carried;
        window->bytes_read = carried;
        return;
    }
    const size_t size = static_cast<size_t>(here.size);
    const size_t cut = after_last_blank(here.bytes, size);
    window->own = carried + (cut > 0 ? cut : size);
    window->bytes_read = carried + size;
    // What follows the window's own text is decided without the next
    // buffer (number_decided): the plain reader goes on there, where
    // window k + 1 would wait for the pipe, though the elements may be
    // complete, or the next refused, with what has been read.
    window->last = window->own < window->bytes_read &&
                   number_decided(window->text + window->own, window->text + window->bytes_read);
}

// Takes the next window and reads its buffer, in one turn at the ring,
// so that the windows are numbered in the order their buffers are read;
// its text is then found outside the turn.
static bool next_ring_window(take_window_step take, size_t* k, char*, window_text* text)
{
    lock_mutex(&ring_turn_lock);
    bool more = take(k) && ring_read_buffer(*k);
    unlock_mutex(&ring_turn_lock);
    if (more)
        ring_window_text(*k, text);
    return more;
}

// The windows before window k are confirmed: buffers before k - 1 may be
// read into again.
static void ring_windows_confirmed(size_t k)
{
    if (k == 0)
        return;
    lock_mutex(&ring_lock);
    if (k - 1 + RING_BUFFERS > ring_limit) {
        ring_limit = k - 1 + RING_BUFFERS;
        // Only the thread that holds ring_turn_lock can be waiting.
        pthread_cond_signal(&ring_freed);
    }
    unlock_mutex(&ring_lock);
}

// No window waits for the ring any more: neither for a slot nor for the
// pipe.
static void ring_windows_ended(void)
{
    lock_mutex(&ring_lock);
    bool first = !ring_ended;
    ring_ended = true;
    pthread_cond_signal(&ring_freed);
    unlock_mutex(&ring_lock);
    if (first) {
        ssize_t ignored = write(ring_wake[1], "", 1);
        (void)ignored;  // the pipe is new and empty: the byte fits
    }
}

// The plain reader's buffer source once the windows have ended: the
// buffers the windows read and did not use, in order, then the pipe
// itself, read into the reader's own buffer.  It leaves in's buffer as it
// is: the reader takes the one it is given.
static long long next_buffer_from_ring(input_reader* in, char** buffer, int* error)
{
    if (ring_next >= ring_buffers_read) {
        long long n = read_some(in->input.read_fd, ring_home, in->buffer_size);
        *buffer = ring_home;
        if (n < 0)
            *error = errno;
        return n;
    }
    const ring_slot* slot = &ring_slots[ring_next++ % RING_BUFFERS];
    if (slot->size > 0)
        *buffer = slot->bytes;
    else if (slot->size < 0)
        *error = slot->error;
    return slot->size;
}

// Once the window threads are joined: in goes on at position (counted as
// window_text's start) with the rest of the buffer that holds it, then
// the buffers read after it, then the pipe itself.
static void ring_resume_at(input_reader* in, long long position)
{
    // The buffers from the one before the first window not confirmed on
    // are still in the ring; position lies in one of them, or at the
    // start of the next to be read.
    size_t k = ring_buffers_read;
    while (k > 0 && ring_slots[(k - 1) % RING_BUFFERS].start > position)
        k--;
    // Buffer k - 1 starts at or before position.
    size_t copied = 0;
    if (k > 0) {
        const ring_slot& slot = ring_slots[(k - 1) % RING_BUFFERS];
        if (slot.size > 0 && position < slot.start + slot.size) {
            copied = static_cast<size_t>(slot.start + slot.size - position);
            memcpy(ring_home, slot.bytes + (position - slot.start), copied);
        } else if (slot.size <= 0) {
            k--;  // the end of the input, or the failed read, comes next
        }
    }
    ring_next = k;
    in->buffer = ring_home;
    in->pos = 0;
    in->end = copied;
    in->next_buffer = next_buffer_from_ring;
}

const char* read_pipe_windows(input_reader* in, size_t wanted, element_slabs* slabs, size_t* got)
{
    *got = 0;
    if (!start_ring_windows(in))
        return nullptr;
    const window_source source = {next_ring_window, ring_windows_confirmed, ring_windows_ended, 0};
    const element_places places = {nullptr, 0, slabs};
    windows_stop stop;
    const char* failed = read_windows(&source, in->kernel_in_use, 0, wanted, &places, &stop);
    if (failed != nullptr)
        return failed;
    *got = stop.elements;
    ring_resume_at(in, stop.position);
    return nullptr;
}

void end_pipe_windows(input_reader* in)
{
    if (!ring_in_use)
        return;
    // The window threads are joined: only the buffers are left.
    if (in->buffer != ring_home)
        reader_move_buffer(in, ring_home);
    in->next_buffer = read_next_buffer;
    close(ring_wake[0]);
    close(ring_wake[1]);
    ring_in_use = false;
}
