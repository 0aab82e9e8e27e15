// libFuzzer target: the arraystats block reader against `std::istream >>
// int` on the same bytes.  The first byte chooses a small block size, so
// that numbers straddle block boundaries; the rest is the input, fed
// through the reader's real read(2) path.  Any disagreement on a value, or
// on where and why reading stops, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "istream_reference.h"
#include "reader.h"

static int memory_file = -1;

static void disagree(const char* what, size_t index)
{
    fprintf(stderr, "reader and istream disagree on %s of number %zu\n", what, index);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    size_t block_size = 1 + bytes[0] % 16;
    std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    if (memory_file < 0)
        memory_file = memfd_create("fuzz-input", 0);
    if (memory_file < 0 || ftruncate(memory_file, 0) != 0 ||
        pwrite(memory_file, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        lseek(memory_file, 0, SEEK_SET) != 0)
        abort();

    std::vector<char> block(block_size + READ_PADDING);
    input_reader in;
    reader_init(&in, memory_file, block.data(), block_size);
    std::istringstream stream(input);

    for (size_t index = 0;; index++) {
        int got = 0;
        read_status status = read_number(&in, &got);

        int want = 0;
        long long want_offset = 0;
        read_status want_status = istream_read(stream, &want, &want_offset);

        if (status != want_status)
            disagree("the outcome", index);
        if (reader_offset(&in) != want_offset)
            disagree("where reading stops", index);
        if (status != READ_NUMBER)
            return 0;
        if (got != want)
            disagree("the value", index);
    }
}
