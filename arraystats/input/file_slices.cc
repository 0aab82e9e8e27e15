#include "file_slices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "parse/digits.h"
#include "parse/span_parser.h"

long long sliced_min_bytes = 4 << 20;
size_t sliced_min_elements = 1 << 16;
size_t slice_window_bytes = 1 << 18;
size_t slice_slack_elements = 1 << 15;
size_t slice_drops = 0;

// How a slicing thread ended.
enum slice_end {
    SLICE_DONE,         // parsed up to its slice's end: the next slice goes on
    SLICE_ENOUGH,       // the elements before it and its own reach wanted
    SLICE_HANDOVER,     // the plain reader goes on at stop
    SLICE_FAILED,       // an element failed at stop, with status
    SLICE_CALL_FAILED,  // memory ran out: call names it
    SLICE_ABANDONED,    // an earlier slice ended the reading
};

// One window a thread parsed: its bytes and how many elements they held.
struct slice_window {
    long long start;
    long long end;
    size_t count;
};

struct slice_state {
    element_chunks chunks;
    char* window;           // slice_window_bytes + SPAN_PADDING
    slice_window* windows;  // the windows parsed, in order
    size_t window_count;
    size_t window_capacity;
    slice_end how;
    read_status status;  // SLICE_FAILED: the element's status
    long long stop;      // SLICE_FAILED, SLICE_HANDOVER: file offset
    int error;           // READ_ERROR: errno of the pread
    const char* call;    // SLICE_CALL_FAILED
};

// Written by the main thread before the slicing threads start; read-only
// while they run.  Slice k is [slice_edges[k], slice_edges[k + 1]); every
// inner edge is a blank, or equal to the next edge.
static int slice_fd;
static long long slice_edges[SLICES + 1];
static long long slice_file_end;
static size_t slice_wanted;
static span_parser slice_parse;

// Slot k is written only by thread k while it runs, and by the main
// thread before it starts and after it is joined.
static slice_state slices[SLICES];

// What thread k tells the others, written by it and read by the others,
// always while holding slice_lock (once a window, so the lock costs
// nothing and every checker of threads can see the order): the elements
// it holds; the most it has ever held, which its slice holds at least;
// whether it ended in a way that leaves every later slice unused;
// whether it has ended at all.  slice_drop[k] is set by an earlier thread
// that needs the memory of slice k's elements, and cleared by thread k
// when it has freed them.  A thread waiting for the earlier ones to end,
// or for the word to drop, waits on slice_ended.
static size_t slice_progress[SLICES];
static size_t slice_seen[SLICES];
static bool slice_final[SLICES];
static bool slice_finished[SLICES];
static bool slice_drop[SLICES];
static pthread_mutex_t slice_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t slice_ended = PTHREAD_COND_INITIALIZER;

// Past slice_slack_elements beyond the count (file_slices.h), a later
// slice waits, and an earlier slice that needs to go on makes the latest
// ones drop what they hold and read it again later if need be.

// Reads size bytes at offset, fewer only at the end of the file.  Returns
// how many, or -1 with errno set.
static long long read_at(int fd, char* buffer, size_t size, long long offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return static_cast<long long>(done);
}

// The elements of earlier slices so far: no more than they will hold.
// The caller holds slice_lock, as for every function down to
// earlier_slice_ended_reading.
static size_t elements_before(int k)
{
    size_t n = 0;
    for (int i = 0; i < k; i++)
        n += slice_seen[i];
    return n;
}

// The elements all slices hold, but those that are about to be dropped.
static size_t elements_held(void)
{
    size_t n = 0;
    for (int i = 0; i < SLICES; i++)
        n += slice_drop[i] ? 0 : slice_progress[i];
    return n;
}

static bool earlier_slices_finished(int k)
{
    for (int i = 0; i < k; i++)
        if (!slice_finished[i])
            return false;
    return true;
}

// Whether extra more elements would take the slices past the count and
// the slack.
static bool over_budget(size_t extra)
{
    return elements_held() + extra > slice_wanted + slice_slack_elements;
}

// The most elements one window can add.
static size_t window_elements(void)
{
    return slice_window_bytes / 2 + 1;
}

// Frees the elements of slice i, whose thread has ended or is ending:
// the plain reader, or the next round, reads them again from the slice's
// start if they are needed, and the slices after it are not used.
static void drop_ended_slice(int i)
{
    slice_drops++;
    slice_state* s = &slices[i];
    chunks_free(&s->chunks);
    s->window_count = 0;
    s->how = SLICE_HANDOVER;
    s->stop = slice_edges[i];
    slice_progress[i] = 0;
    slice_drop[i] = false;
    slice_final[i] = true;
}

// Whether a slice after k has been told to drop its elements and has not
// yet.
static bool later_drops_pending(int k)
{
    for (int i = k + 1; i < SLICES; i++)
        if (slice_drop[i])
            return true;
    return false;
}

// After thread k has parsed a window that took the slices past the
// budget: has the latest slices that hold elements, after k, drop them,
// until the slices are within it again.  A running thread drops its own
// at its next window; an ended one's are dropped here.
static void make_room(int k)
{
    for (int i = SLICES - 1; i > k && over_budget(0); i--) {
        if (slice_progress[i] == 0 || slice_drop[i])
            continue;
        if (slice_finished[i]) {
            drop_ended_slice(i);
        } else {
            slice_drop[i] = true;
            pthread_cond_broadcast(&slice_ended);
        }
    }
}

static bool earlier_slice_ended_reading(int k)
{
    for (int i = 0; i < k; i++)
        if (slice_final[i])
            return true;
    return false;
}

// Parses one window [begin, cut) into the slice's chunks, at most room
// elements.  Returns how many; *status and *stop as a span parser gives
// them.  Returns with *stop null when no chunk could be had.
static size_t parse_window(slice_state* s, const char* begin, const char* cut, size_t room,
                           read_status* status, const char** stop)
{
    size_t count = 0;
    *status = READ_NUMBER;
    *stop = begin;
    while (count < room) {
        size_t space;
        int* out = chunks_room(&s->chunks, &space);
        if (out == nullptr) {
            *stop = nullptr;
            break;
        }
        size_t n = slice_parse(*stop, cut, out, std::min(space, room - count), status, stop);
        chunks_added(&s->chunks, n);
        count += n;
        if (*status != READ_NUMBER)
            break;
    }
    return count;
}

static void parse_windows(int k, slice_state* s)
{
    char* window = s->window;
    long long pos = slice_edges[k];
    const long long end = slice_edges[k + 1];
    // A slice that runs to the end of the file has no blank after it:
    // its last number may go on if the file grows, so its tail is left to
    // the plain reader, which reads to the true end.
    const bool open_end = end >= slice_file_end;
    bool dropped = false;
    for (;;) {
        // A thread told to drop its elements does so first.  One that has
        // told later ones to drop theirs waits until they have, so that
        // the memory is free before it takes more.  Past the budget a
        // later slice waits until every earlier one has ended, so that the
        // count before it is exact; once it has had to drop its elements
        // it waits so in any case, rather than take them again only to
        // drop them again.  A thread waits for a later one only to drop,
        // which that one does before any wait of its own, and otherwise
        // only for earlier ones, so the waits cannot go round in a circle.
        pthread_mutex_lock(&slice_lock);
        for (;;) {
            if (slice_drop[k]) {
                slice_drops++;
                chunks_free(&s->chunks);
                s->window_count = 0;
                pos = slice_edges[k];
                slice_progress[k] = 0;
                slice_drop[k] = false;
                dropped = true;
                pthread_cond_broadcast(&slice_ended);
            }
            if (!later_drops_pending(k) &&
                (k == 0 || earlier_slices_finished(k) || (!dropped && !over_budget(window_elements()))))
                break;
            pthread_cond_wait(&slice_ended, &slice_lock);
        }
        bool abandoned = earlier_slice_ended_reading(k);
        size_t before = elements_before(k) + s->chunks.size;
        pthread_mutex_unlock(&slice_lock);
        if (abandoned) {
            s->how = SLICE_ABANDONED;
            return;
        }
        if (before >= slice_wanted) {
            s->how = SLICE_ENOUGH;
            return;
        }
        if (pos >= end && !open_end) {
            s->how = SLICE_DONE;
            return;
        }
        size_t size = static_cast<size_t>(std::min<long long>(slice_window_bytes, std::max(end - pos, 0LL)));
        long long got = read_at(slice_fd, window, size, pos);
        if (got < 0) {
            s->how = SLICE_FAILED;
            s->status = READ_ERROR;
            s->error = errno;
            s->stop = pos;
            return;
        }
        const char* cut = window + got;
        // Cut at the last blank, but not at the window's first byte: a
        // window starts at a blank, and cutting there would not move on.
        if (open_end || got < end - pos)
            cut = got > 0 ? last_blank(window + 1, window + got) : nullptr;
        if (cut == nullptr || s->window_count == s->window_capacity) {
            s->how = SLICE_HANDOVER;
            s->stop = pos;
            return;
        }
        read_status status;
        const char* stop;
        size_t count = parse_window(s, window, cut, slice_wanted - before, &status, &stop);
        if (stop == nullptr) {
            s->how = SLICE_CALL_FAILED;
            s->call = "mmap";
            return;
        }
        s->windows[s->window_count++] = slice_window{pos, pos + (cut - window), count};
        pthread_mutex_lock(&slice_lock);
        slice_progress[k] = s->chunks.size;
        slice_seen[k] = std::max(slice_seen[k], s->chunks.size);
        make_room(k);
        pthread_mutex_unlock(&slice_lock);
        if (status == READ_NOT_A_NUMBER || status == READ_OUT_OF_RANGE) {
            s->how = SLICE_FAILED;
            s->status = status;
            s->stop = pos + (stop - window);
            return;
        }
        pos += cut - window;
    }
}

// Thread entry: parses the slice that the index *arg names.
static void* parse_slice(void* arg)
{
    int k = *static_cast<int*>(arg);
    slice_state* s = &slices[k];
    parse_windows(k, s);
    pthread_mutex_lock(&slice_lock);
    slice_final[k] = s->how != SLICE_DONE;
    if (slice_drop[k])
        drop_ended_slice(k);
    slice_finished[k] = true;
    pthread_cond_broadcast(&slice_ended);
    pthread_mutex_unlock(&slice_lock);
    return nullptr;
}

// Where slice k starts: the first blank at or after its share of the
// bytes, looked for in a bounded stretch; where there is none the slice
// is empty and the one before it grows.
static long long find_edge(long long nominal, long long next_edge, char* buffer, size_t size)
{
    long long got = read_at(slice_fd, buffer, static_cast<size_t>(std::min<long long>(size, next_edge - nominal)), nominal);
    for (long long i = 0; i < got; i++)
        if (is_blank(buffer[i]))
            return nominal + i;
    return next_edge;
}

// Where reading stops when the element that completes wanted lies in
// slice k: just after element n of that slice.  Parses again the one
// window that holds it, in the slice's own buffer, a batch of values at a
// time.  Should that window read differently now (the file was cut short
// or failed meanwhile), every element is in hand all the same, and the
// window's end is the best place left to hand back.
static long long position_after(int k, size_t n)
{
    static int scratch[4096];
    const slice_state* s = &slices[k];
    size_t before = 0;
    for (size_t i = 0; i < s->window_count; i++) {
        const slice_window& w = s->windows[i];
        if (before + w.count < n) {
            before += w.count;
            continue;
        }
        size_t size = static_cast<size_t>(w.end - w.start);
        if (read_at(slice_fd, s->window, size, w.start) != static_cast<long long>(size))
            return w.end;
        const char* stop = s->window;
        for (size_t left = n - before; left > 0;) {
            read_status status;
            size_t got = slice_parse(stop, s->window + size, scratch, std::min(left, sizeof scratch / sizeof *scratch),
                                     &status, &stop);
            if (got == 0)
                return w.end;
            left -= got;
        }
        return w.start + (stop - s->window);
    }
    return s->window_count == 0 ? slice_edges[k] : s->windows[s->window_count - 1].end;
}

static void read_failed(input_reader* in, int error, read_status* status)
{
    *status = READ_ERROR;
    in->error = error;
    in->at_end = true;
}

// Takes the slices' elements in slice order up to wanted, stopping at the
// first slice that ended the reading, and puts the reader after the last
// byte used.  Returns null or the failed call.
static const char* gather(input_reader* in, long long start, size_t wanted, element_chunks* chunks,
                          read_status* status)
{
    long long position = start;
    for (int k = 0; k < SLICES; k++) {
        slice_state* s = &slices[k];
        size_t need = wanted - chunks->size;
        if (s->chunks.size >= need) {
            position = position_after(k, need);
            if (!chunks_splice(chunks, &s->chunks, need))
                return "mmap";
            break;
        }
        if (s->how == SLICE_CALL_FAILED)
            return s->call;
        size_t count = s->chunks.size;
        if (!chunks_splice(chunks, &s->chunks, count))
            return "mmap";
        if (s->how == SLICE_DONE) {
            position = slice_edges[k + 1];
            continue;
        }
        if (s->how == SLICE_FAILED) {
            position = s->stop;
            *status = s->status;
            if (s->status == READ_ERROR)
                read_failed(in, s->error, status);
        } else if (s->how == SLICE_HANDOVER) {
            position = s->stop;
        } else {
            // A slice that stopped early is never needed, by the counts
            // above; should it be, the plain reader goes on after its
            // last element.
            position = position_after(k, count);
        }
        break;
    }
    reader_seek(in, position);
    return nullptr;
}

static void reset_slices(void)
{
    for (int k = 0; k < SLICES; k++) {
        slice_state* s = &slices[k];
        chunks_free(&s->chunks);
        free(s->windows);
        s->windows = nullptr;
        free(s->window);
        s->window = nullptr;
        slice_finished[k] = false;
        s->window_count = 0;
        s->window_capacity = 0;
        s->how = SLICE_DONE;
        s->status = READ_NUMBER;
        s->stop = 0;
        s->error = 0;
        s->call = nullptr;
        slice_progress[k] = 0;
        slice_seen[k] = 0;
        slice_drop[k] = false;
        slice_final[k] = false;
    }
}

// What find_edge and estimate_bytes look at.
const size_t PROBE_BYTES = 1 << 16;

// The bytes from start that should hold about wanted elements, by the
// density of the first PROBE_BYTES: the count of numbers there is the
// count of non-blank bytes that follow a blank or the start.
static long long estimate_bytes(long long start, size_t wanted, char* probe)
{
    long long got = read_at(slice_fd, probe, PROBE_BYTES, start);
    size_t numbers = 0;
    bool after_blank = true;
    for (long long i = 0; i < got; i++) {
        bool blank = is_blank(probe[i]);
        numbers += after_blank && !blank;
        after_blank = blank;
    }
    if (numbers == 0)
        return slice_file_end - start;
    return static_cast<long long>(static_cast<double>(got) / static_cast<double>(numbers) *
                                  static_cast<double>(wanted));
}

// Cuts the part of the file that one round reads, [start, region end),
// into slices and gives each its buffer and its list of windows: two
// windows in a row move on by a whole window at least, so twice the
// slice's windows, and four more, always suffice.
static const char* plan_slices(long long start, long long region_bytes, char* probe)
{
    slice_edges[0] = start;
    slice_edges[SLICES] = slice_file_end;
    if (region_bytes < slice_file_end - start)
        slice_edges[SLICES] = find_edge(start + region_bytes, slice_file_end, probe, PROBE_BYTES);
    const long long end = slice_edges[SLICES];
    for (int k = SLICES - 1; k > 0; k--) {
        long long nominal = start + (end - start) / SLICES * k;
        slice_edges[k] = find_edge(nominal, slice_edges[k + 1], probe, PROBE_BYTES);
    }
    for (int k = 0; k < SLICES; k++) {
        slice_state* s = &slices[k];
        s->window_capacity = static_cast<size_t>(slice_edges[k + 1] - slice_edges[k]) / slice_window_bytes * 2 + 4;
        s->windows = static_cast<slice_window*>(malloc(s->window_capacity * sizeof(slice_window)));
        s->window = static_cast<char*>(malloc(slice_window_bytes + SPAN_PADDING));
        if (s->windows == nullptr || s->window == nullptr)
            return "malloc";
    }
    return nullptr;
}

// One round: the slicing threads read [start, region end) and what they
// found is appended to chunks.  Returns null or the failed call.
static const char* read_round(input_reader* in, long long start, long long region_bytes, size_t wanted,
                              element_chunks* chunks, read_status* status, char* probe)
{
    slice_wanted = wanted - chunks->size;
    reset_slices();
    const char* failed = plan_slices(start, region_bytes, probe);
    if (failed != nullptr) {
        reset_slices();
        return failed;
    }

    int index[SLICES];
    pthread_t threads[SLICES];
    int started = 0;
    for (int k = 0; k < SLICES; k++) {
        index[k] = k;
        if (pthread_create(&threads[k], nullptr, parse_slice, &index[k]) != 0) {
            failed = "pthread_create";
            break;
        }
        started++;
    }
    bool joined = true;
    for (int k = 0; k < started; k++)
        joined = pthread_join(threads[k], nullptr) == 0 && joined;
    // A thread that could not be joined may still be using its slot.
    if (!joined)
        return "pthread_join";
    if (failed == nullptr)
        failed = gather(in, start, wanted, chunks, status);
    reset_slices();
    return failed;
}

// Whether enough of the file and of the count is left for slicing.
static bool worth_slicing(long long start, size_t left)
{
    return start >= 0 && slice_file_end - start >= sliced_min_bytes && left >= sliced_min_elements;
}

const char* read_file_slices(input_reader* in, size_t wanted, element_chunks* chunks,
                             read_status* status)
{
    *status = READ_NUMBER;
    struct stat st;
    long long start = reader_file_position(in);
    if (start < 0 || fstat(in->fd, &st) != 0)
        return nullptr;
    slice_fd = in->fd;
    slice_file_end = st.st_size;
    slice_parse = in->parse;
    if (!worth_slicing(start, wanted - chunks->size))
        return nullptr;

    char* probe = static_cast<char*>(malloc(PROBE_BYTES));
    if (probe == nullptr)
        return "malloc";
    // Each round reads a little less than the bytes that should hold the
    // elements still wanted, so that a file holding many more elements
    // than the count is read, and held, no further than needed.  The
    // first round's estimate comes from the density at its start, each
    // later one's from what the rounds before found.  Each round leaves
    // up to one partly filled block a slice, which chunks.h has room for
    // in three rounds; what they leave is read by the plain reader.
    const int MAX_ROUNDS = 3;
    long long first = start;
    long long region_bytes = estimate_bytes(start, wanted - chunks->size, probe);
    region_bytes -= region_bytes / 64;
    size_t held_before = chunks->size;
    const char* failed = nullptr;
    for (int round = 0; round < MAX_ROUNDS; round++) {
        size_t had = chunks->size;
        failed = read_round(in, start, region_bytes, wanted, chunks, status, probe);
        if (failed != nullptr || *status != READ_NUMBER || chunks->size == had)
            break;
        start = reader_file_position(in);
        size_t left = wanted - chunks->size;
        if (!worth_slicing(start, left))
            break;
        double density = static_cast<double>(start - first) / static_cast<double>(chunks->size - held_before);
        region_bytes = static_cast<long long>(density * static_cast<double>(left));
        region_bytes -= region_bytes / 64;
    }
    free(probe);
    return failed;
}
