#include "file_windows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "digits.h"
#include "memory_advice.h"
#include "number_grammar.h"
#include "parse/span_parser.h"
#include "pipe_reader.h"
#include "threads.h"

// How a window ended the reading, if it did.
enum window_ending {
    WINDOW_DONE,         // all its numbers are in: the next window goes on
    WINDOW_ENOUGH,       // the element that completes the count is in it
    WINDOW_HANDOVER,     // the plain reader goes on at position
    WINDOW_READ_ERROR,  // pread failed with error at position
};

struct window_outcome {
    window_ending how;
    size_t elements;     // the elements of this window and all before it
    long long position;  // where the reading goes on
    int error;           // WINDOW_READ_ERROR
};

const size_t NO_WINDOW = SIZE_MAX;

// Written by the main thread before the window threads start; read-only
// while they run.  The windows cut the file from windows_from to
// windows_to, its size when the reading began, in pieces of
// windows_settings->window_bytes.
static const input_look* windows_input;
static const read_settings* windows_settings;
static long long windows_from;
static long long windows_to;
static size_t windows_total;
static size_t windows_wanted;
static int* windows_out;
static size_t windows_room;
static span_parser windows_parse;
static start_counter windows_count_starts;
// Whether the windows are a pipe's buffers, copied from the ring
// (pipe_reader.h), rather than pieces of a file read with pread; and
// where their elements go: slabs mapped as the counts are told, or, where
// windows_slabs is null, windows_out.
static bool windows_ring;
static element_slabs* windows_slabs;

// Set by start_windows on the main thread before the window threads
// start; then written and read by the window threads, always holding
// windows_lock (three times a window: take_window, tell_count and
// window_ended; the lock costs nothing next to a window's work, and every
// checker of threads can see the order); read by the main thread once
// they are joined.  A thread waiting for its turn to tell
// waits on turn_to_tell; the one whose turn it is, waiting for windows to
// be confirmed, on more_confirmed.
//
// The next window to take: raised by take_window.
static size_t next_window;
// How many windows have told their counts, and the elements those hold:
// raised by tell_count.
static size_t windows_told;
static size_t elements_told;
// The first window not yet confirmed, and the elements of the windows
// before it: raised by window_ended when the windows up to one are
// confirmed.
static size_t first_unconfirmed;
static size_t confirmed_total;
// Windows after first_unconfirmed that are confirmed already, and the
// elements up to each one's end, window k in slot k % WINDOWS_AHEAD: set
// by window_ended, cleared as first_unconfirmed passes them.
static bool confirmed_early[WINDOWS_AHEAD];
static size_t early_elements[WINDOWS_AHEAD];
// The first window that ended the reading, and how: set by window_ended,
// lowered only.
static size_t ending_window;
static window_outcome ending;
// Where the last window that ended nothing stopped: raised by
// window_ended.
static long long done_position;
// The bytes of windows_out asked to be in memory already: raised by
// tell_count.
static size_t bytes_populated;
// Set by stop_windows when a thread could not be started.
static bool windows_stopped;
// Whether the rest of windows_out has been asked for small pages, huge
// ones having proved slow: set by the first window thread that finds so,
// in populate.
static std::atomic<bool> windows_out_small;
static pthread_mutex_t windows_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t turn_to_tell = PTHREAD_COND_INITIALIZER;
static pthread_cond_t more_confirmed = PTHREAD_COND_INITIALIZER;

// Makes bytes [from, to) of the array present.  The array asked for huge
// pages as a whole; once they prove slow, what is not yet present asks for
// small ones, with one call: each call takes the lock of the process's
// whole memory map, and waits for every thread making pages present.
static void populate(size_t from, size_t to)
{
    char* array = reinterpret_cast<char*>(windows_out);
    if (!huge_pages_wanted() && !windows_out_small.exchange(true))
        advise_small_pages(array + from, windows_room * sizeof(int) - from);
    make_huge_present(array + from, array + to);
}

// Where element index goes, with room for *run elements from there on.
static int* element_place(size_t index, size_t* run)
{
    if (windows_slabs == nullptr) {
        *run = windows_room - index;
        return windows_out + index;
    }
    *run = SLAB_ELEMENTS - index % SLAB_ELEMENTS;
    return windows_slabs->elements[index / SLAB_ELEMENTS] + index % SLAB_ELEMENTS;
}

// The numbers of one window, found before it is parsed.  The window's
// text is [text, avail): the bytes from its start on, the window's own up
// to own_end and then what it read beyond to finish its last number;
// text[-1] is the byte before it (a blank before the first window).
struct window_text {
    const char* first;  // where its own text starts: after the tail of a number begun before it
    const char* cut;    // a blank after its last number, or first
    const char* last;   // where its last number starts, when it has one
    size_t numbers;     // the stretches of non-blank bytes that start in [first, cut)
                        // (count_starts): its numbers, where its text is plain
    bool unfinished;    // a last number starts in it and is not finished in what it read
};

// Where the last number before the blank at cut starts, knowing that one
// starts in [first, cut).
static const char* last_number(const char* first, const char* cut)
{
    const char* p = cut;
    while (p > first && is_blank(p[-1]))
        p--;
    while (p > first && !is_blank(p[-1]))
        p--;
    return p;
}

static window_text find_numbers(const char* text, const char* own_end, const char* avail)
{
    window_text w;
    const char* p = text;
    if (!is_blank(text[-1]))
        while (p < avail && !is_blank(*p))
            p++;
    w.first = p;
    w.cut = p;
    w.last = p;
    w.unfinished = false;
    w.numbers = p < own_end ? windows_count_starts(p, own_end) : 0;
    if (w.numbers == 0)
        return w;
    const char* q = own_end;
    if (is_blank(own_end[-1])) {
        w.cut = own_end - 1;
    } else {
        while (q < avail && !is_blank(*q))
            q++;
        w.cut = q;
    }
    if (w.cut == avail) {
        // The last number's end is not in sight: the plain reader reads it.
        const char* start = last_number(w.first, own_end);
        w.numbers--;
        w.unfinished = true;
        w.cut = start == w.first ? w.first : start - 1;
    }
    if (w.numbers > 0)
        w.last = last_number(w.first, w.cut);
    return w;
}

// Slabs just mapped, to be made present once windows_lock is let go.
const size_t MOST_NEW_SLABS = 8;
struct slab_run {
    int* fresh[MOST_NEW_SLABS];
    size_t first;   // the index of fresh[0] among the slabs
    size_t count;
    size_t mapped;  // slabs mapped in all
};

// Maps the slabs for the first n elements (no more than are wanted).
// Called holding windows_lock.
static slab_run map_slabs(size_t n)
{
    size_t first_new;
    slabs_cover(windows_slabs, std::min(n, windows_wanted), &first_new);
    slab_run run;
    run.first = first_new;
    run.mapped = windows_slabs->used;
    run.count = std::min(run.mapped - first_new, MOST_NEW_SLABS);
    for (size_t j = 0; j < run.count; j++)
        run.fresh[j] = windows_slabs->elements[first_new + j];
    return run;
}

// Asks the system for the pages of slabs just mapped that asked for huge
// pages, which it zeroes: so no parser waits on a fault for 2 MiB.  Every
// slab but the first asks for huge pages, until they prove slow
// (slabs.h).  A slab in small pages is left to fault as it is written: a
// fault takes only the lock of its own mapping, while making 2 MiB of
// small pages present held the lock of the process's whole memory map for
// half a millisecond, and every slab mapped meanwhile, mapped holding
// windows_lock, waited for it with every window behind.
static void make_slabs_present(const slab_run& run)
{
    for (size_t j = 0; j < run.count; j++) {
        if (run.first + j > 0 && huge_pages_wanted())
            make_huge_present(run.fresh[j], run.fresh[j] + SLAB_ELEMENTS);
    }
}

// Maps the slab after the elements told, and makes it present where it
// asks for huge pages, called by a window thread between windows.  Zeroing a slab takes milliseconds:
// done by a thread holding a window, it would hold back every buffer of
// the ring behind that window, which is read into again only once it is
// confirmed, and leave the other threads idle; between windows it holds
// back nothing.  At most one slab lies ahead of the elements told, as when
// tell_count maps it.
static void slab_ahead(void)
{
    lock_mutex(&windows_lock);
    slab_run run = {};
    if (ending_window == NO_WINDOW && !windows_stopped)
        run = map_slabs(elements_told + SLAB_ELEMENTS);
    unlock_mutex(&windows_lock);
    make_slabs_present(run);
}

// Whether window k, whose turn it is, may tell numbers now (see
// ELEMENTS_AHEAD in read_settings.h).  Called holding windows_lock.
static bool within_bounds(size_t k, size_t numbers)
{
    return k == first_unconfirmed || (k < first_unconfirmed + WINDOWS_AHEAD &&
                                      elements_told + numbers <= confirmed_total + ELEMENTS_AHEAD);
}

// Waits until every window before window k has told its count and the
// bounds let it tell, then tells window k's, and asks for the pages its
// elements go to.  Returns false when an earlier window ended the reading
// and window k is not needed; otherwise stores the elements before
// window k in *before.
static bool tell_count(size_t k, size_t numbers, size_t* before, size_t* room)
{
    lock_mutex(&windows_lock);
    while (windows_told < k && ending_window > k)
        pthread_cond_wait(&turn_to_tell, &windows_lock);
    while (!within_bounds(k, numbers) && ending_window > k)
        pthread_cond_wait(&more_confirmed, &windows_lock);
    if (ending_window < k) {
        unlock_mutex(&windows_lock);
        return false;
    }
    *before = elements_told;
    elements_told += numbers;
    windows_told = k + 1;
    pthread_cond_broadcast(&turn_to_tell);
    if (windows_slabs != nullptr) {
        // The slabs for the elements told: mapped and made present ahead
        // by slab_ahead, unless the windows have told past it.
        slab_run fresh = map_slabs(elements_told);
        unlock_mutex(&windows_lock);
        *room = fresh.mapped * SLAB_ELEMENTS;
        make_slabs_present(fresh);
        return true;
    }
    size_t needed = std::min(std::min(elements_told, windows_wanted), windows_room) * sizeof(int);
    size_t from = bytes_populated;
    size_t to = from;
    if (needed > bytes_populated) {
        to = std::min((needed + POPULATE_STEP - 1) / POPULATE_STEP * POPULATE_STEP, windows_room * sizeof(int));
        bytes_populated = to;
    }
    unlock_mutex(&windows_lock);
    *room = windows_room;
    if (to > from)
        populate(from, to);
    return true;
}

// Records how window k ended.  A window that ended the reading counts
// only when no earlier one did.
static void window_ended(size_t k, const window_outcome& outcome)
{
    size_t done_before = 0;
    bool ended = false;
    lock_mutex(&windows_lock);
    if (outcome.how == WINDOW_DONE) {
        done_position = std::max(done_position, outcome.position);
        confirmed_early[k % WINDOWS_AHEAD] = true;
        early_elements[k % WINDOWS_AHEAD] = outcome.elements;
        size_t confirmed = first_unconfirmed;
        for (size_t slot; confirmed_early[slot = first_unconfirmed % WINDOWS_AHEAD]; first_unconfirmed++) {
            confirmed_early[slot] = false;
            confirmed_total = early_elements[slot];
        }
        // Only the window whose turn it is can be waiting for this.
        if (first_unconfirmed != confirmed)
            pthread_cond_signal(&more_confirmed);
        done_before = first_unconfirmed;
    } else if (k < ending_window) {
        ending_window = k;
        ending = outcome;
        ended = true;
        pthread_cond_broadcast(&turn_to_tell);
        pthread_cond_broadcast(&more_confirmed);
    }
    unlock_mutex(&windows_lock);
    // The ring's own lock is never taken holding windows_lock.
    if (windows_ring && ended)
        ring_windows_ended();
    else if (windows_ring && done_before > 0)
        ring_windows_done_before(done_before);
}

// Window k's text as one of the two sources gives it: text[-1] is the
// byte before it, text[0, own) its own bytes, text[0, got) all that was
// read (got is -1 where pread failed), start where text[0] lies.
struct window_read {
    char* text;
    long long start;
    long long own;
    long long got;
    bool last;  // the input ends, or reading failed, after it: a pipe's last buffer
    // Of a pipe: what the buffer holds after its last blank is decided
    // without the next buffer (number_decided), so the plain reader goes
    // on here: window k + 1 would wait for the pipe, though the elements
    // may be complete, or the next refused, with what has been read.
    bool decided_tail;
};

// Window k's text: of a pipe, where the window's thread read it into the
// ring; of a file, read into memory, which holds its text, a byte before
// it and the parsers' padding.
static void read_window(size_t k, char* memory, window_read* r)
{
    r->last = false;
    r->decided_tail = false;
    if (windows_ring) {
        ring_window w;
        ring_window_text(k, &r->text, &w);
        r->start = w.start;
        r->own = static_cast<long long>(w.own);
        r->got = static_cast<long long>(w.avail);
        r->last = w.last;
        r->decided_tail = w.own < w.avail && number_decided(r->text + w.own, r->text + w.avail);
        return;
    }
    r->text = memory + 1;
    const size_t window_bytes = windows_settings->window_bytes;
    r->start = windows_from + static_cast<long long>(k * window_bytes);
    r->own = std::min<long long>(window_bytes, windows_to - r->start);
    const long long reach = std::min<long long>(r->own + windows_settings->window_overlap_bytes, windows_to - r->start);
    r->text[-1] = ' ';
    if (k == 0) {
        r->got = read_input_at(windows_input, r->text, static_cast<size_t>(reach), r->start);
    } else {
        r->got = read_input_at(windows_input, r->text - 1, static_cast<size_t>(reach + 1), r->start - 1);
        r->got = r->got <= 0 ? r->got : r->got - 1;
    }
}

// Parses take numbers of [from, cut) into their places from element
// before on, piece by piece where they go into slabs; returns how many,
// with the status and stop of the last piece.
static size_t parse_into_places(const char* from, const char* cut, size_t before, size_t take, read_status* status,
                                const char** stop)
{
    size_t done = 0;
    *stop = from;
    *status = READ_NUMBER;
    while (done < take) {
        size_t run;
        int* place = element_place(before + done, &run);
        size_t piece = std::min(run, take - done);
        size_t n = windows_parse(*stop, cut, place, piece, status, stop);
        done += n;
        // A piece that ends anywhere but before a blank leaves the next
        // to a number that the count did not see: the window is then not
        // plain, whatever the next piece reads.
        if (n < piece || *status != READ_NUMBER || (done < take && !is_blank(**stop)))
            break;
    }
    return done;
}

// Reads, counts and parses window k.  memory holds a window, its overlap,
// a byte before them and the parsers' padding.
static void parse_window(size_t k, char* memory)
{
    window_read r;
    read_window(k, memory, &r);
    char* text = r.text;
    const long long start = r.start;
    window_outcome outcome = {WINDOW_DONE, 0, start, 0};
    size_t before;
    size_t room;
    if (r.got < 0) {
        // A failed read ends the reading, after the elements before it.
        outcome.how = WINDOW_READ_ERROR;
        outcome.error = errno;
        if (tell_count(k, 0, &before, &room)) {
            outcome.elements = before;
            window_ended(k, outcome);
        }
        return;
    }
    // A file cut short meanwhile ends where the read did.
    const char* avail = text + r.got;
    const char* own_end = text + std::min(r.own, r.got);
    window_text w = find_numbers(text, own_end, avail);
    if (!tell_count(k, w.numbers, &before, &room))
        return;
    const long long first = start + (w.first - text);
    if (before >= windows_wanted)
        return;  // a window before this one holds the last element needed
    size_t take = std::min(w.numbers, windows_wanted - before);
    bool fits = before + take <= room;
    read_status status = READ_NUMBER;
    const char* stop = w.first;
    size_t n = 0;
    if (fits && take > 0)
        n = parse_into_places(w.first, w.cut, before, take, &status, &stop);
    // Each number counted must have been one number, alone between
    // blanks: otherwise the count told the later windows was wrong, and
    // the plain reader reads this window again from its first number.
    // Each stretch of text holds one number at least, so n numbers that
    // end at a blank past the start of the n-th stretch were one each.
    bool plain = n == take && status == READ_NUMBER &&
                 (take == 0 || (is_blank(*stop) && (take == w.numbers ? stop > w.last : windows_count_starts(w.first, stop) == n)));
    if (!fits || !plain) {
        outcome = window_outcome{WINDOW_HANDOVER, before, first, 0};
    } else {
        outcome.elements = before + n;
        outcome.position = start + (stop - text);
        if (outcome.elements >= windows_wanted)
            outcome.how = WINDOW_ENOUGH;
        else if (w.unfinished || r.last || r.decided_tail)
            outcome.how = WINDOW_HANDOVER;
    }
    window_ended(k, outcome);
}

// Takes the next window that may be needed, or returns false.
static bool take_window(size_t* k)
{
    lock_mutex(&windows_lock);
    bool more = !windows_stopped && ending_window == NO_WINDOW && next_window < windows_total &&
                elements_told < windows_wanted;
    if (more)
        *k = next_window++;
    unlock_mutex(&windows_lock);
    return more;
}

// Of a pipe: takes the next window and reads its buffer, in one turn at
// the ring, so that the windows are numbered in the order their buffers
// are read.
static bool take_ring_window(size_t* k)
{
    ring_lock_reading();
    bool more = take_window(k) && ring_read_buffer(*k);
    ring_unlock_reading();
    return more;
}

// Thread entry: parses windows until none is needed.  A file's window is
// read into memory of the thread's own; a thread that gets none leaves the
// windows to the others, and should none get any, the plain reader reads
// the whole file.  A pipe's is parsed in the ring.
static void* window_thread(void*)
{
    size_t k;
    if (windows_ring) {
        for (;;) {
            if (windows_slabs != nullptr)
                slab_ahead();
            if (!take_ring_window(&k))
                break;
            parse_window(k, nullptr);
        }
        return nullptr;
    }
    size_t size = windows_settings->window_bytes + windows_settings->window_overlap_bytes + 1 + SPAN_PADDING;
    char* memory = static_cast<char*>(malloc(size));
    if (memory == nullptr)
        return nullptr;
    // The parsers may load padding past what a read filled: it must hold
    // values, whatever they are.
    memset(memory, ' ', size);
    while (take_window(&k))
        parse_window(k, memory);
    free(memory);
    return nullptr;
}

// When a thread cannot be started: those running take no more windows.
static void stop_windows(void)
{
    lock_mutex(&windows_lock);
    windows_stopped = true;
    unlock_mutex(&windows_lock);
    // A thread waiting for the pipe gives up.
    if (windows_ring)
        ring_windows_ended();
}

static void start_windows(input_reader* in, long long from, long long to, size_t wanted, int* out, size_t room,
                         const read_settings* settings)
{
    windows_input = &in->input;
    windows_settings = settings;
    windows_from = from;
    windows_to = to;
    const long long window_bytes = static_cast<long long>(settings->window_bytes);
    windows_total = static_cast<size_t>((to - from + window_bytes - 1) / window_bytes);
    windows_wanted = wanted;
    windows_out = out;
    windows_room = room;
    windows_parse = in->kernel_in_use->parse_span;
    windows_count_starts = in->kernel_in_use->count_starts;
    windows_ring = false;
    windows_slabs = nullptr;
    next_window = 0;
    windows_told = 0;
    elements_told = 0;
    first_unconfirmed = 0;
    confirmed_total = 0;
    std::fill(confirmed_early, confirmed_early + WINDOWS_AHEAD, false);
    ending_window = NO_WINDOW;
    ending = window_outcome{WINDOW_DONE, 0, from, 0};
    done_position = from;
    bytes_populated = 0;
    windows_stopped = false;
    windows_out_small = false;
}

// Runs the window threads, and stores how many elements they read in
// *got and where the reading goes on in *position.  Returns null, or the
// name of the call that failed.
static const char* run_windows(input_reader* in, size_t* got, long long* position, read_status* status)
{
    *status = READ_NUMBER;
    *got = 0;
    pthread_t threads[WINDOW_THREADS];
    // A thread that could not be joined may still be writing: nothing the
    // threads wrote is used then.
    const char* failed = threads_failed_call(run_threads(WINDOW_THREADS, window_thread, nullptr, threads, stop_windows));
    if (failed != nullptr)
        return failed;

    *position = done_position;
    *got = elements_told;
    if (ending_window != NO_WINDOW) {
        *position = ending.position;
        *got = ending.elements;
        if (ending.how == WINDOW_READ_ERROR) {
            *status = READ_ERROR;
            in->error = ending.error;
            in->at_end = true;
        }
    }
    return nullptr;
}

const char* read_file_windows(input_reader* in, long long from, long long to, size_t wanted, int* out, size_t room,
                             const read_settings* settings, size_t* got, read_status* status)
{
    start_windows(in, from, to, wanted, out, room, settings);
    long long position;
    const char* failed = run_windows(in, got, &position, status);
    if (failed == nullptr)
        reader_seek(in, position);
    return failed;
}

const char* read_pipe_windows(input_reader* in, size_t wanted, int* out, size_t room, element_slabs* slabs,
                              const read_settings* settings, size_t* got)
{
    start_windows(in, 0, 0, wanted, out, room, settings);
    windows_ring = true;
    windows_slabs = slabs;
    windows_total = SIZE_MAX;
    long long position;
    read_status status;
    const char* failed = run_windows(in, got, &position, &status);
    if (failed != nullptr)
        return failed;
    if (slabs != nullptr)
        slabs_hold(slabs, *got);
    ring_resume_at(in, position);
    return nullptr;
}
