// The window engine, and its first source of text, a regular file read
// with pread (file_windows.h).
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
#include "parse/span_parser.h"
#include "threads.h"

// How a window ended the reading, if it did.
enum window_ending {
    WINDOW_DONE,         // all its numbers are in: the next window goes on
    WINDOW_ENOUGH,       // the element that completes the count is in it
    WINDOW_HANDOVER,     // the plain reader goes on at position
    WINDOW_READ_ERROR,  // reading its text failed with error at position
};

struct window_result {
    window_ending how;
    size_t elements;     // the elements of this window and all before it
    long long position;  // where the reading goes on
    int error;           // WINDOW_READ_ERROR
};

const size_t NO_WINDOW = SIZE_MAX;

// Written by the main thread before the window threads start; read-only
// while they run.  The elements go into windows_out or, where
// windows_slabs is not null, into windows_slabs, whatever the source.
static const window_source* windows_source;
static size_t windows_wanted;
static int* windows_out;
static size_t windows_room;
static element_slabs* windows_slabs;
static span_parser windows_parse;
static start_counter windows_count_starts;

// Set by start_windows on the main thread before the window threads
// start; then written and read by the window threads, always holding
// windows_lock (take_window, tell_count and window_ended, and slab_ahead
// between a thread's windows where the elements go into slabs; the lock
// costs nothing next to a window's work, and every checker of threads
// can see the order); read by the main thread once they are joined.  A
// thread waiting for its turn to tell waits on turn_to_tell; the one
// whose turn it is, waiting for windows to be confirmed, on
// more_confirmed.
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
static window_result ending;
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
    make_advised_present(array + from, array + to);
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

// The numbers of one window, found before it is parsed, in the window's
// text [text, read_end): the bytes from its start on, the window's own up
// to own_end and then what was read beyond to finish its last number.
struct window_numbers {
    const char* first;  // where its own text starts: after the tail of a number begun before it
    const char* cut;    // a blank after its last number, or first
    const char* last;   // where its last number starts, when it has one
    size_t numbers;     // the stretches of non-blank bytes that start in [first, cut)
                        // (count_starts): its numbers, where its text is plain
    bool unfinished;    // a last number starts in it and is not finished in what was read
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

// Past the non-blank bytes from p on, up to end.
static const char* skip_non_blanks(const char* p, const char* end)
{
    while (p < end && !is_blank(*p))
        p++;
    return p;
}

static window_numbers find_numbers(const char* text, const char* own_end, const char* read_end)
{
    window_numbers w;
    const char* p = is_blank(text[-1]) ? text : skip_non_blanks(text, read_end);
    w.first = p;
    w.cut = p;
    w.last = p;
    w.unfinished = false;
    w.numbers = p < own_end ? windows_count_starts(p, own_end) : 0;
    if (w.numbers == 0)
        return w;
    w.cut = is_blank(own_end[-1]) ? own_end - 1 : skip_non_blanks(own_end, read_end);
    if (w.cut == read_end) {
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

// Makes present the slabs just mapped that asked for huge pages (every
// one but the first, until huge pages prove slow: slabs.h), which the
// system zeroes, so that no parser waits on a fault for 2 MiB.  A slab in
// small pages faults as it is written: each fault takes only the lock of
// its own mapping, where making it present would hold the lock of the
// process's whole memory map, and every slab mapped meanwhile would wait.
static void make_slabs_present(const slab_run& run)
{
    for (size_t j = 0; j < run.count; j++) {
        if (run.first + j > 0 && huge_pages_wanted())
            make_advised_present(run.fresh[j], run.fresh[j] + SLAB_ELEMENTS);
    }
}

// Maps the slab after the elements told, and makes it present where it
// asks for huge pages, called by a window thread between windows: a
// thread that zeroed a slab while holding a window would hold back the
// windows after it (a pipe's ring, say, is read into again only once its
// oldest window is confirmed); between windows it holds back nothing.  At
// most one slab lies ahead of the elements told, as when tell_count maps
// it.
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

// Waits, holding windows_lock, until every window before window k has
// told its count and the bounds let it tell.  Returns false when an
// earlier window ended the reading, and window k is not needed.
static bool wait_for_turn(size_t k, size_t numbers)
{
    while (windows_told < k && ending_window > k)
        pthread_cond_wait(&turn_to_tell, &windows_lock);
    while (!within_bounds(k, numbers) && ending_window > k)
        pthread_cond_wait(&more_confirmed, &windows_lock);
    return ending_window > k;
}

// The room taken for the elements told: the slabs just mapped, or the
// bytes of the array to make present, to be made ready once windows_lock
// is let go.
struct room_taken {
    size_t room;      // the elements that have a place
    slab_run slabs;
    size_t from, to;  // bytes of windows_out
};

// Takes room for the elements told.  Called holding windows_lock.
static room_taken take_room(void)
{
    room_taken taken = {};
    if (windows_slabs != nullptr) {
        // Mapped and made present ahead by slab_ahead, unless the windows
        // have told past it.
        taken.slabs = map_slabs(elements_told);
        taken.room = taken.slabs.mapped * SLAB_ELEMENTS;
        return taken;
    }
    taken.room = windows_room;
    const size_t needed = std::min(std::min(elements_told, windows_wanted), windows_room) * sizeof(int);
    taken.from = bytes_populated;
    taken.to = bytes_populated;
    if (needed > bytes_populated) {
        taken.to = std::min((needed + POPULATE_STEP - 1) / POPULATE_STEP * POPULATE_STEP, windows_room * sizeof(int));
        bytes_populated = taken.to;
    }
    return taken;
}

static void make_room_ready(const room_taken& taken)
{
    make_slabs_present(taken.slabs);
    if (taken.to > taken.from)
        populate(taken.from, taken.to);
}

// Tells window k's count once its turn has come, and makes ready the
// places its elements go to.  Returns false where window k is not needed;
// otherwise stores the elements before window k in *before, and how many
// elements have a place in *room.
static bool tell_count(size_t k, size_t numbers, size_t* before, size_t* room)
{
    lock_mutex(&windows_lock);
    if (!wait_for_turn(k, numbers)) {
        unlock_mutex(&windows_lock);
        return false;
    }
    *before = elements_told;
    elements_told += numbers;
    windows_told = k + 1;
    pthread_cond_broadcast(&turn_to_tell);
    const room_taken taken = take_room();
    unlock_mutex(&windows_lock);
    *room = taken.room;
    make_room_ready(taken);
    return true;
}

// Confirms window k, which ended nothing; returns the first window not
// yet confirmed.  Called holding windows_lock.
static size_t confirm(size_t k, const window_result& result)
{
    done_position = std::max(done_position, result.position);
    confirmed_early[k % WINDOWS_AHEAD] = true;
    early_elements[k % WINDOWS_AHEAD] = result.elements;
    const size_t confirmed = first_unconfirmed;
    for (size_t slot; confirmed_early[slot = first_unconfirmed % WINDOWS_AHEAD]; first_unconfirmed++) {
        confirmed_early[slot] = false;
        confirmed_total = early_elements[slot];
    }
    // Only the window whose turn it is can be waiting for this.
    if (first_unconfirmed != confirmed)
        pthread_cond_signal(&more_confirmed);
    return first_unconfirmed;
}

// Records how window k ended.  A window that ended the reading counts
// only when no earlier one did.
static void window_ended(size_t k, const window_result& result)
{
    size_t done_before = 0;
    bool ended = false;
    lock_mutex(&windows_lock);
    if (result.how == WINDOW_DONE) {
        done_before = confirm(k, result);
    } else if (k < ending_window) {
        ending_window = k;
        ending = result;
        ended = true;
        pthread_cond_broadcast(&turn_to_tell);
        pthread_cond_broadcast(&more_confirmed);
    }
    unlock_mutex(&windows_lock);
    // The source's own locks are never taken holding windows_lock.
    if (ended)
        windows_source->ended();
    else if (done_before > 0)
        windows_source->confirmed_before(done_before);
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

// Whether the n numbers parsed, up to stop, were the take numbers
// counted, each one number alone between blanks: otherwise the count
// told the later windows was wrong.  Each stretch of text holds one
// number at least, so n numbers that end at a blank past the start of
// the n-th stretch were one each.
static bool parsed_as_counted(const window_numbers& w, size_t take, size_t n, read_status status, const char* stop)
{
    if (n != take || status != READ_NUMBER)
        return false;
    if (take == 0)
        return true;
    if (!is_blank(*stop))
        return false;
    return take == w.numbers ? stop > w.last : windows_count_starts(w.first, stop) == n;
}

// Parses the numbers of a window whose count is told, before elements
// coming before it and room of them having a place, and says how it
// ended.  A window that is not plain hands over at its first number, and
// the plain reader reads it again.
static window_result parse_told(const window_text& t, const window_numbers& w, size_t before, size_t room)
{
    const size_t take = std::min(w.numbers, windows_wanted - before);
    const window_result handover = {WINDOW_HANDOVER, before, t.start + (w.first - t.text), 0};
    if (before + take > room)
        return handover;
    read_status status = READ_NUMBER;
    const char* stop = w.first;
    size_t n = take > 0 ? parse_into_places(w.first, w.cut, before, take, &status, &stop) : 0;
    if (!parsed_as_counted(w, take, n, status, stop))
        return handover;
    window_result result = {WINDOW_DONE, before + n, t.start + (stop - t.text), 0};
    if (result.elements >= windows_wanted)
        result.how = WINDOW_ENOUGH;
    else if (w.unfinished || t.last)
        result.how = WINDOW_HANDOVER;
    return result;
}

// Counts and parses window k.
static void parse_window(size_t k, const window_text& t)
{
    size_t before;
    size_t room;
    if (t.error != 0) {
        // A failed read ends the reading, after the elements before it.
        if (tell_count(k, 0, &before, &room))
            window_ended(k, window_result{WINDOW_READ_ERROR, before, t.start, t.error});
        return;
    }
    const window_numbers w = find_numbers(t.text, t.text + t.own, t.text + t.bytes_read);
    if (!tell_count(k, w.numbers, &before, &room))
        return;
    if (before >= windows_wanted)
        return;  // a window before this one holds the last element needed
    window_ended(k, parse_told(t, w, before, room));
}

// Takes the next window that may be needed, or returns false.
static bool take_window(size_t* k)
{
    lock_mutex(&windows_lock);
    bool more = !windows_stopped && ending_window == NO_WINDOW && elements_told < windows_wanted;
    if (more)
        *k = next_window++;
    unlock_mutex(&windows_lock);
    return more;
}

// Thread entry: parses windows until none is needed.  A thread that
// cannot have the memory its source asks for leaves the windows to the
// others; should none have any, the plain reader reads the whole input.
static void* window_thread(void*)
{
    const size_t bytes = windows_source->memory_bytes;
    char* memory = nullptr;
    if (bytes > 0) {
        memory = static_cast<char*>(malloc(bytes));
        if (memory == nullptr)
            return nullptr;
        // The parsers may load padding past what a read filled: it must
        // hold values, whatever they are.
        memset(memory, ' ', bytes);
    }
    size_t k;
    window_text text;
    for (;;) {
        if (windows_slabs != nullptr)
            slab_ahead();
        if (!windows_source->next_window(take_window, &k, memory, &text))
            break;
        parse_window(k, text);
    }
    free(memory);
    return nullptr;
}

// When a thread cannot be started: those running take no more windows,
// and none waits for the source.
static void stop_windows(void)
{
    lock_mutex(&windows_lock);
    windows_stopped = true;
    unlock_mutex(&windows_lock);
    windows_source->ended();
}

static void start_windows(const window_source* source, const kernel* kernel_in_use, long long from, size_t wanted,
                          const element_places* places)
{
    windows_source = source;
    windows_wanted = wanted;
    windows_out = places->out;
    windows_room = places->room;
    windows_slabs = places->slabs;
    windows_parse = kernel_in_use->parse_span;
    windows_count_starts = kernel_in_use->count_starts;
    next_window = 0;
    windows_told = 0;
    elements_told = 0;
    first_unconfirmed = 0;
    confirmed_total = 0;
    std::fill(confirmed_early, confirmed_early + WINDOWS_AHEAD, false);
    ending_window = NO_WINDOW;
    ending = window_result{WINDOW_DONE, 0, from, 0};
    done_position = from;
    bytes_populated = 0;
    windows_stopped = false;
    windows_out_small = false;
}

const char* read_windows(const window_source* source, const kernel* kernel_in_use, long long from, size_t wanted,
                         const element_places* places, windows_stop* stop)
{
    start_windows(source, kernel_in_use, from, wanted, places);
    *stop = windows_stop{0, from, 0};
    pthread_t threads[WINDOW_THREADS];
    // A thread that could not be joined may still be writing: nothing the
    // threads wrote is used then.
    const char* failed = threads_failed_call(run_threads(WINDOW_THREADS, window_thread, nullptr, threads, stop_windows));
    if (failed != nullptr)
        return failed;
    if (ending_window != NO_WINDOW)
        *stop = windows_stop{ending.elements, ending.position, ending.how == WINDOW_READ_ERROR ? ending.error : 0};
    else
        *stop = windows_stop{elements_told, done_position, 0};
    if (windows_slabs != nullptr)
        slabs_keep_first(windows_slabs, stop->elements);
    return nullptr;
}

// The first source of windows: the rest of a regular file, cut into
// windows of file_settings->window_bytes from file_from to file_to, its
// size when the reading began, each read with pread into its thread's
// memory.  Written by the main thread before the window threads start;
// read-only while they run.
static const input_look* file_input;
static const read_settings* file_settings;
static long long file_from;
static long long file_to;
static size_t file_windows;

// Reads window k into memory, which holds its text, a byte before it and
// the parsers' padding: the window's own bytes and up to
// window_overlap_bytes beyond, to finish its last number.  A file cut
// short meanwhile ends where the read did.
static bool next_file_window(take_window_step take, size_t* k, char* memory, window_text* t)
{
    if (!take(k) || *k >= file_windows)
        return false;
    const size_t window_bytes = file_settings->window_bytes;
    t->text = memory + 1;
    t->start = file_from + static_cast<long long>(*k * window_bytes);
    t->last = false;
    t->error = 0;
    const long long own = std::min<long long>(window_bytes, file_to - t->start);
    const long long reach = std::min<long long>(own + file_settings->window_overlap_bytes, file_to - t->start);
    t->text[-1] = ' ';
    long long got;
    if (*k == 0) {
        got = read_input_at(file_input, t->text, static_cast<size_t>(reach), t->start);
    } else {
        got = read_input_at(file_input, t->text - 1, static_cast<size_t>(reach + 1), t->start - 1);
        got = got <= 0 ? got : got - 1;
    }
    if (got < 0) {
        t->error = errno;
        got = 0;
    }
    t->bytes_read = static_cast<size_t>(got);
    t->own = static_cast<size_t>(std::min(own, got));
    return true;
}

// A file's windows need nothing of the file once read.
static void file_windows_confirmed(size_t) {}
static void file_windows_ended(void) {}

const char* read_file_windows(input_reader* in, long long from, long long to, size_t wanted, int* out, size_t room,
                             const read_settings* settings, size_t* got, read_status* status)
{
    file_input = &in->input;
    file_settings = settings;
    file_from = from;
    file_to = to;
    const long long window_bytes = static_cast<long long>(settings->window_bytes);
    file_windows = static_cast<size_t>((to - from + window_bytes - 1) / window_bytes);
    const window_source source = {next_file_window, file_windows_confirmed, file_windows_ended,
                                  settings->window_bytes + settings->window_overlap_bytes + 1 + SPAN_PADDING};
    const element_places places = {out, room, nullptr};
    windows_stop stop;
    *status = READ_NUMBER;
    *got = 0;
    const char* failed = read_windows(&source, in->kernel_in_use, from, wanted, &places, &stop);
    if (failed != nullptr)
        return failed;
    *got = stop.elements;
    if (stop.error != 0) {
        *status = READ_ERROR;
        in->error = stop.error;
        in->at_end = true;
    }
    reader_seek(in, stop.position);
    return nullptr;
}
