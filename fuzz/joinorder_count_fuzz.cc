// libFuzzer target: the joinorder count reader against `std::istream >>
// int` on the same bytes: the same count, or both refuse, and the file
// left at the byte where istream stopped.  Any disagreement aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "istream_reference.h"
#include "read_count.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string input(reinterpret_cast<const char*>(bytes), size);
    static int file = -1;
    if (file < 0)
        file = memfd_create("fuzz-count", 0);
    if (file < 0 || ftruncate(file, 0) != 0 ||
        pwrite(file, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
        lseek(file, 0, SEEK_SET) != 0)
        abort();
    int got = -1;
    bool accepted = read_count(file, &got) == COUNT_READ;
    off_t left_at = lseek(file, 0, SEEK_CUR);

    std::istringstream stream(input);
    int want = -1;
    long long want_left_at;
    bool want_accepted = istream_read(stream, &want, &want_left_at) == READ_NUMBER;
    if (accepted && left_at != want_left_at) {
        fprintf(stderr, "read_count leaves the file at %lld, istream at %lld\n",
                static_cast<long long>(left_at), static_cast<long long>(want_left_at));
        abort();
    }

    if (accepted != want_accepted) {
        fprintf(stderr, "read_count %s, istream %s\n", accepted ? "accepts" : "refuses",
                want_accepted ? "accepts" : "refuses");
        abort();
    }
    if (accepted && got != want) {
        fprintf(stderr, "read_count gives %d, istream %d\n", got, want);
        abort();
    }
    return 0;
}
