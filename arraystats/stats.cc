#include "stats.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <pthread.h>

#include "input/slabs.h"
#include "input/file_windows.h"
#include "input/memory_advice.h"
#include "input/pipe_reader.h"
#include "reduce.h"
#include "threads.h"

// The elements that have no place in data while they are read: filled by
// the plain reader on the main thread, or mapped and filled by the window
// threads while they run (file_windows.h).
static element_slabs slabs;

// Asks for huge pages for data's memory, which is filled at once, by the
// window threads, the plain reader or the move from slabs.
static void advise_data_huge_pages(void)
{
    advise_huge_pages(data.data(), data.capacity() * sizeof(int));
}

// What the move of data's first elements copies before it gives their
// old memory back: 2 MiB.
const size_t JOIN_PIECE_ELEMENTS = 1 << 19;

// Makes data hold exactly its first n elements and then those of slabs,
// in order.  Each slab is freed as soon as it has been moved.  Elements
// are both in data and in slabs only where a regular file grew while it
// was read, past the bound taken at the start; data's old memory is then
// given back piece by piece as it is copied.  So the move holds the
// elements about once, plus one slab and one piece.  Returns null, or the
// name of the call that found no memory for data, which is then empty,
// the slabs being left to slabs_free.
static const char* join_slabs_to_data(size_t n, element_slabs* from)
{
    if (from->size == 0) {
        data.resize(n);
        return nullptr;
    }
    if (n == 0) {
        // All the elements are in slabs, as through a pipe: the slabs
        // themselves become data, moved into one mapping, not copied.
        const size_t elements = from->size;
        size_t bytes;
        if (void* joined = slabs_join_in_place(from, &bytes)) {
            adopt_data(joined, bytes, elements);
            return nullptr;
        }
    }
    element_vector front;
    front.swap(data);
    if (!size_data(n + from->size))
        return "malloc";
    advise_data_huge_pages();
    int* to = data.data();
    for (size_t done = 0; done < n; done += JOIN_PIECE_ELEMENTS) {
        size_t piece = std::min(JOIN_PIECE_ELEMENTS, n - done);
        memcpy(to + done, front.data() + done, piece * sizeof(int));
        // From the front's start each time, so that no page that straddles
        // two pieces is missed; pages already given back cost nothing.
        release_pages(front.data(), front.data() + done + piece);
    }
    element_vector().swap(front);
    to += n;
    for (size_t k = 0; k < from->used; k++) {
        memcpy(to, from->elements[k], from->counts[k] * sizeof(int));
        to += from->counts[k];
        slabs_free_one(from, k);
    }
    return nullptr;
}

// The one place where the kind of input picks how it is read.  No
// default: a kind added to input_kind and not handled here fails the
// build (-Werror=switch).
reading_plan plan_reading(const input_reader* in, size_t wanted, const read_settings* settings)
{
    reading_plan plan = {PLAIN_READER, wanted <= settings->direct_elements ? wanted : 0, 0, 0, false};
    switch (in->input.kind) {
    case INPUT_FILE: {
        const long long position = reader_position(in);
        if (position < 0)
            break;  // read as a stream: the plain reader says what is wrong
        const long long left = in->input.size - position;
        if (left > 0)
            plan.bound = static_cast<size_t>(std::min<long long>(static_cast<long long>(wanted), (left + 1) / 2));
        if (left > 0 && left >= settings->windows_min_bytes && wanted >= settings->windows_min_elements) {
            plan.strategy = FILE_WINDOWS;
            plan.from = position;
            plan.to = in->input.size;
        }
        break;
    }
    case INPUT_PIPE:
        // Nothing is left to read where the count's read met the end.
        if (in->at_end || wanted < settings->pipe_min_elements)
            break;
        plan.enlarge_pipe = true;
        if (wanted >= settings->pipe_windows_min_elements) {
            // The windows write into slabs, whatever the count.
            plan.strategy = PIPE_WINDOWS;
            plan.bound = 0;
        }
        break;
    case INPUT_MESSAGES:
        // The plain reader, a message at a time: reader_init chose that
        // buffer source, since the count is read a message at a time too.
        break;
    case INPUT_STREAM_SOCKET:
    case INPUT_OTHER:
        break;
    }
    return plan;
}

// Sizes data for the plan's bound, and returns the elements it has room
// for: 0 where there is no bound, or where a large one found no memory (it
// is only a reservation, and slabs need none).  *failed is "malloc" where
// a small count found none, which is out of memory.
static size_t size_data_for(const reading_plan& plan, const read_settings* settings, const char** failed)
{
    const size_t room = plan.bound;
    if (room == 0)
        return 0;
    if (!size_data(room)) {
        if (room <= settings->direct_elements)
            *failed = "malloc";
        return 0;
    }
    advise_data_huge_pages();
    return room;
}

// The windows of the plan, where it has them: a file's into data (room
// elements), which then holds *n; a pipe's into slabs.
static const char* read_windows_of(input_reader* in, const reading_plan& plan, size_t wanted, size_t room,
                                   const read_settings* settings, size_t* n, read_status* status)
{
    size_t got = 0;
    switch (plan.strategy) {
    case FILE_WINDOWS:
        if (room == 0)
            return nullptr;  // no memory for data: the plain reader fills slabs
        return read_file_windows(in, plan.from, plan.to, wanted, data.data(), room, settings, n, status);
    case PIPE_WINDOWS:
        return read_pipe_windows(in, wanted, &slabs, &got);
    case PLAIN_READER:
        break;
    }
    return nullptr;
}

// The plain reader: the rest of data's room, then slabs, until there are
// wanted elements (*n of them in data) or one fails.
static const char* read_plainly(input_reader* in, size_t wanted, size_t room, size_t* n, read_status* status)
{
    if (*status == READ_NUMBER && *n < room)
        *n += read_numbers(in, data.data() + *n, room - *n, status);
    while (*status == READ_NUMBER && *n + slabs.size < wanted) {
        size_t space;
        int* out = slabs_room(&slabs, &space);
        if (out == nullptr)
            return "mmap";
        slabs_added(&slabs, read_numbers(in, out, std::min(space, wanted - *n - slabs.size), status));
    }
    return nullptr;
}

// Ends the reading of n elements in data and the rest in slabs, where
// nothing failed: data then holds them all.  Returns the call that failed,
// errno holding its reason whatever the cleaning up does.
static const char* end_reading(input_reader* in, size_t n, const char* failed)
{
    int reason = errno;
    end_pipe_windows(in);
    if (failed == nullptr) {
        failed = join_slabs_to_data(n, &slabs);
        reason = errno;
    }
    slabs_free(&slabs);
    errno = reason;
    return failed;
}

// Reading the elements follows the plan above, which makes three choices:
// - where elements go: straight into data, sized for the bound, where
//   there is one and memory for it; otherwise (a pipe's windows among
//   them) into slabs, moved into data at the end;
// - who parses: a large regular file going straight into data, or a
//   pipe with a large count, is parsed in windows on several threads
//   (file_windows.h), which hand over to this thread's plain reader where
//   their text is not plain numbers; anything else is parsed by the plain
//   reader alone;
// - where its buffers come from: read(2), a message at a time, or, for a
//   pipe's windows, the ring they read (pipe_reader.h), whose rest the
//   plain reader takes first when they hand over.
const char* read_elements(input_reader* in, int count, const read_settings* settings, read_status* status)
{
    const size_t wanted = static_cast<size_t>(count);
    const reading_plan plan = plan_reading(in, wanted, settings);
    *status = READ_NUMBER;
    slabs_free(&slabs);
    size_data(0);
    const char* failed = nullptr;
    const size_t room = size_data_for(plan, settings, &failed);
    if (failed != nullptr)
        return failed;
    if (plan.enlarge_pipe)
        enlarge_pipe(in->input.read_fd);
    size_t n = 0;  // elements in data so far
    failed = read_windows_of(in, plan, wanted, room, settings, &n, status);
    if (failed == nullptr)
        failed = read_plainly(in, wanted, room, &n, status);
    return end_reading(in, n, failed);
}

const char* run_workers(void)
{
    int index[NUM_THREADS];
    pthread_t threads[NUM_THREADS];
    return threads_failed_call(run_threads(NUM_THREADS, reduce, index, threads, nullptr));
}

void combine(int* min, int* max, int64_t* sum)
{
    *min = results[0].min;
    *max = results[0].max;
    *sum = 0;
    for (int k = 0; k < NUM_THREADS; k++) {
        if (results[k].min < *min)
            *min = results[k].min;
        if (results[k].max > *max)
            *max = results[k].max;
        *sum += results[k].sum;
    }
}
