// libFuzzer target: every way arraystats reads numbers, against
// `std::istream >> int` on the same bytes.  The first byte chooses the
// path and its sizes:
//   - the plain reader on a file, with a small buffer, so that numbers
//     straddle buffer boundaries, reading one number at a time or in
//     batches;
//   - the count and its elements from a file read in windows on threads, with
//     windows of a few bytes, so that window edges and overlaps fall
//     everywhere;
//   - the count and its elements from a pipe, the writer writing pieces
//     of a few bytes, parsed by the plain reader alone or by the window
//     threads, each piece a window, into slabs.
// The rest is the input.  Any disagreement on a value, or on where and
// why reading stops, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "test_support/elements_check.h"
#include "istream_reference.h"
#include "input/reader.h"

static int memory_file = -1;

static void disagree(const char* what, size_t index)
{
    fprintf(stderr, "reader and istream disagree on %s of number %zu\n", what, index);
    abort();
}

// The count and its elements through the windowed file or the pipe path.
static int check_elements(const std::string& input, bool windowed, size_t size_choice)
{
    // Small overlaps leave numbers unfinished at window edges.
    size_t overlap = input.size() % 3 == 0 ? READ_SETTINGS.window_overlap_bytes : input.size() % 5;
    // Through a pipe, the size's low four bits give the pieces, the next
    // how they are parsed.
    const pipe_parsing parsing = EVERY_PIPE_PARSING[(size_choice >> 4) % 2];
    elements_outcome got = windowed ? elements_from_file_windows(input, 1 + size_choice, overlap)
                                  : elements_through_pipe(input, 1 + size_choice % 16, static_cast<unsigned>(input.size()), parsing);
    elements_outcome want = elements_with_istream(input);
    if (!(got == want)) {
        fprintf(stderr, "%s path and istream disagree\n", windowed ? "windowed file" : "pipe");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    // Bits 6 and 7 pick the path, the rest a size.
    int path = bytes[0] >> 6;
    if (path >= 2)
        return check_elements(input, path == 2, bytes[0] & 0x1f);
    size_t buffer_size = 1 + bytes[0] % 16;
    size_t batch = (bytes[0] / 16) % 4 * 5;  // 0: one read_number at a time

    if (memory_file < 0)
        memory_file = memfd_create("fuzz-input", 0);
    if (memory_file < 0 || ftruncate(memory_file, 0) != 0 ||
        pwrite(memory_file, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        lseek(memory_file, 0, SEEK_SET) != 0)
        abort();

    std::vector<char> buffer(buffer_size + READ_PADDING);
    input_reader in;
    reader_init(&in, memory_file, buffer.data(), buffer_size);
    std::istringstream stream(input);

    std::vector<int> values(batch == 0 ? 1 : batch);
    for (size_t index = 0;;) {
        read_status status;
        size_t n;
        if (batch == 0) {
            status = read_number(&in, &values[0]);
            n = status == READ_NUMBER ? 1 : 0;
        } else {
            n = read_numbers(&in, values.data(), batch, &status);
        }

        int want = 0;
        long long want_offset = 0;
        for (size_t i = 0; i < n; i++, index++) {
            if (istream_read(stream, &want, &want_offset) != READ_NUMBER)
                disagree("the outcome", index);
            if (values[i] != want)
                disagree("the value", index);
        }
        if (status == READ_NUMBER) {
            if (reader_position(&in) != want_offset)
                disagree("where reading stops", index - 1);
            continue;
        }
        if (istream_read(stream, &want, &want_offset) != status)
            disagree("the outcome", index);
        if (reader_position(&in) != want_offset)
            disagree("where reading stops", index);
        return 0;
    }
}
