// Helpers shared by the tests and the fuzz target of the element reading
// paths: the count and its elements read through the windowed file path or
// a pipe (parsed by the plain reader alone or in windows), and
// the same bytes read with `std::istream >> int` for comparison.  A
// failure to set up (a file, a pipe) aborts.
#ifndef ARRAYSTATS_ELEMENTS_CHECK_H
#define ARRAYSTATS_ELEMENTS_CHECK_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "input/file_windows.h"
#include "istream_reference.h"
#include "input/pipe_reader.h"
#include "reduce.h"
#include "stats.h"

// What reading the count and its elements gave: the elements, how the
// reading ended and the input offset where it stopped, as the descriptor
// tells it (reader_position).  A pipe has no offset (-1): there unread
// holds the bytes the reader still held when it stopped, which must be
// the input's from where `std::istream` stopped, whose unread is the rest
// of the input.  failed names a call that failed (none is expected).
struct elements_outcome {
    std::vector<int> values;
    read_status status;
    long long offset;
    const char* failed;
    std::string unread = "";
    bool operator==(const elements_outcome& o) const
    {
        if (values != o.values || status != o.status || failed != o.failed)
            return false;
        if (offset >= 0 && o.offset >= 0)
            return offset == o.offset;
        // The bytes held through a pipe lead the rest that istream left.
        const elements_outcome& held = offset < 0 ? *this : o;
        const elements_outcome& rest = offset < 0 ? o : *this;
        return rest.offset >= 0 && rest.unread.compare(0, held.unread.size(), held.unread) == 0;
    }
};

static inline std::ostream& operator<<(std::ostream& os, const elements_outcome& o)
{
    os << o.values.size() << " elements";
    for (size_t i = 0; i < o.values.size() && i < 12; i++)
        os << (i == 0 ? ": " : " ") << o.values[i];
    os << ", status " << o.status << " @" << o.offset << ", " << o.unread.size() << " bytes unread";
    if (o.offset < 0)
        os << " \"" << o.unread.substr(0, 40) << "\"";
    return o.failed != nullptr ? os << ", " << o.failed << " failed" : os;
}

// The count, then as many elements as it asks for, as the tool reads
// them, through istream.
static inline elements_outcome elements_with_istream(const std::string& bytes)
{
    std::istringstream stream(bytes);
    elements_outcome o = {{}, READ_NUMBER, 0, nullptr};
    int count = 0;
    o.status = istream_read(stream, &count, &o.offset);
    if (o.status == READ_NUMBER && count > 0)
        o.values.reserve(std::min(static_cast<size_t>(count), bytes.size() / 2 + 1));
    for (int i = 0; o.status == READ_NUMBER && i < count; i++) {
        int value;
        o.status = istream_read(stream, &value, &o.offset);
        if (o.status == READ_NUMBER)
            o.values.push_back(value);
    }
    o.unread = bytes.substr(static_cast<size_t>(o.offset));
    return o;
}

// Reads the count, then its elements with read_elements as settings say,
// the elements' buffers coming from source where it is given.
static inline elements_outcome read_count_and_elements(input_reader* in, const read_settings* settings,
                                                       buffer_source source = nullptr)
{
    elements_outcome o = {{}, READ_NUMBER, 0, nullptr};
    int count = 0;
    o.status = read_number(in, &count);
    if (source != nullptr)
        in->next_buffer = source;
    if (o.status == READ_NUMBER && count > 0) {
        o.failed = read_elements(in, count, settings, &o.status);
        o.values.assign(data.begin(), data.end());
    }
    o.offset = reader_position(in);
    if (o.offset < 0)
        o.unread.assign(in->buffer + in->pos, in->end - in->pos);
    return o;
}

// The reader's buffer of every reading here, zeroed once and then holding
// what the reading before left in it: a reader takes a buffer of any
// contents.  Kept for the process, since the tests read thousands of
// small inputs, and under a sanitizer clearing a fresh buffer each time
// took longer than reading.
static char check_reader_buffer[READ_BUFFER_SIZE + READ_PADDING];

// Where the plain reader first read after the count: set by
// counting_buffer_source, -1 until then.
static long long plain_reader_from = -1;

// The plain reader's buffer source for elements_from_file_windows: notes
// where its first read starts, then reads as the reader would.
static inline long long counting_buffer_source(input_reader* in, char** buffer, int* error)
{
    if (plain_reader_from < 0)
        plain_reader_from = lseek(in->input.read_fd, 0, SEEK_CUR);
    return read_next_buffer(in, buffer, error);
}

// Through a file, read in windows whatever its size, windows of window
// bytes that each read overlap bytes beyond their end to finish their
// last number.  *plain_from, where given, is where the plain reader first
// read after the count, or -1 where the windows read everything: before
// the end of the file only where a window handed over.  The reader parses
// with use, where given, in place of the chosen kernel.
static inline elements_outcome elements_from_file_windows(const std::string& bytes, size_t window, size_t overlap,
                                                         long long* plain_from = nullptr, const kernel* use = nullptr)
{
    read_settings settings = READ_SETTINGS;
    settings.windows_min_bytes = 0;
    settings.windows_min_elements = 0;
    settings.window_bytes = window;
    settings.window_overlap_bytes = overlap;
    int fd = memfd_create("elements", 0);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        abort();
    input_reader in;
    reader_init(&in, fd, check_reader_buffer, READ_BUFFER_SIZE);
    if (use != nullptr)
        in.kernel_in_use = use;
    plain_reader_from = -1;
    elements_outcome o = read_count_and_elements(&in, &settings, counting_buffer_source);
    if (plain_from != nullptr)
        *plain_from = plain_reader_from;
    close(fd);
    return o;
}

// Writes bytes to fd in pieces of 1 to max_piece bytes on a thread of its
// own, then closes fd.
static inline std::thread write_in_pieces(int fd, const std::string& bytes, size_t max_piece, unsigned seed)
{
    return std::thread([fd, &bytes, max_piece, seed] {
        std::mt19937 random(seed);
        for (size_t done = 0; done < bytes.size();) {
            size_t piece = std::min<size_t>(bytes.size() - done, 1 + random() % max_piece);
            ssize_t w = write(fd, bytes.data() + done, piece);
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        close(fd);
    });
}

// How a pipe's elements are parsed: by the plain reader alone, or first by
// the window threads, which read the pipe into the ring and write into
// slabs.
enum pipe_parsing { PLAIN_FROM_PIPE, WINDOWS_INTO_SLABS };
const pipe_parsing EVERY_PIPE_PARSING[] = {PLAIN_FROM_PIPE, WINDOWS_INTO_SLABS};

static inline const char* parsing_name(pipe_parsing parsing)
{
    return parsing == PLAIN_FROM_PIPE ? "plain reader" : "windows into slabs";
}

// The settings that parse a pipe's elements as parsing says, whatever
// their number.
static inline read_settings pipe_parsing_settings(pipe_parsing parsing)
{
    read_settings settings = READ_SETTINGS;
    settings.pipe_min_elements = 0;
    settings.pipe_windows_min_elements = parsing == PLAIN_FROM_PIPE ? SIZE_MAX : 0;
    return settings;
}

// Through a pipe, the writer writing pieces of 1 to max_piece bytes.
static inline elements_outcome elements_through_pipe(const std::string& bytes, size_t max_piece, unsigned seed,
                                                     pipe_parsing parsing = PLAIN_FROM_PIPE)
{
    const read_settings settings = pipe_parsing_settings(parsing);
    int fds[2];
    if (pipe(fds) != 0)
        abort();
    std::thread writer = write_in_pieces(fds[1], bytes, max_piece, seed);
    input_reader in;
    reader_init(&in, fds[0], check_reader_buffer, READ_BUFFER_SIZE);
    elements_outcome o = read_count_and_elements(&in, &settings);
    if (in.next_buffer != read_next_buffer || in.buffer != check_reader_buffer)
        abort();  // the ring was left in use
    // Whatever the writer has left goes nowhere: into the reader's buffer,
    // no longer used.
    while (read(fds[0], check_reader_buffer, READ_BUFFER_SIZE) > 0) {
    }
    writer.join();
    close(fds[0]);
    return o;
}

#endif
