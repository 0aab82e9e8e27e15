// libFuzzer target: the joinorder count reader against `std::istream >>
// int` on the same bytes: the same count, or both refuse.  Any
// disagreement aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "read_count.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    std::string input(reinterpret_cast<const char*>(bytes), size);
    // fmemopen refuses an empty buffer; an empty file stands in for it.
    FILE* in = size == 0 ? fopen("/dev/null", "r") : fmemopen(&input[0], size, "r");
    if (in == nullptr)
        abort();
    int got = -1;
    bool accepted = read_count(in, &got);
    fclose(in);

    std::istringstream stream(input);
    int want = -1;
    stream >> want;
    bool want_accepted = !stream.fail();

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
