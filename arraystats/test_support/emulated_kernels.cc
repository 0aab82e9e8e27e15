/*
 * Gathers the emulated kernels into a table of the same row type as KERNELS and builds from both
 * the list that unit tests run. Without HAVE_EMULATED_KERNELS the table counts as empty, so
 * lookups give null and the list holds just the rows of KERNELS. Both functions rely on a copy's
 * name being the native name plus a fixed suffix.
 */
#include "test_support/emulated_kernels.h"

#include <cstring>

#ifdef HAVE_EMULATED_KERNELS
// The emulated units' entry points: the native names with "_emulated"
// after them (arraystats/emulated.cmake renames them).
extern const char avx512_needs_emulated[];
size_t parse_span_avx512_emulated(const char* begin, const char* end, int* out, size_t max, read_status* status,
                                  const char** stop);
size_t count_starts_avx512_emulated(const char* begin, const char* end);
PartialResult reduce_block_avx512_emulated(const int* v, size_t n);
extern const char avx512vbmi_needs_emulated[];
size_t parse_span_avx512vbmi_emulated(const char* begin, const char* end, int* out, size_t max,
                                      read_status* status, const char** stop);
size_t count_starts_avx512vbmi_emulated(const char* begin, const char* end);

static bool everywhere(void)
{
    return true;
}

const kernel EMULATED_KERNELS[] = {
    {"avx512vbmi_emulated", avx512vbmi_needs_emulated, everywhere, parse_span_avx512vbmi_emulated,
     count_starts_avx512vbmi_emulated, reduce_block_avx512_emulated},
    {"avx512_emulated", avx512_needs_emulated, everywhere, parse_span_avx512_emulated, count_starts_avx512_emulated,
     reduce_block_avx512_emulated},
};
const size_t EMULATED_KERNEL_COUNT = sizeof EMULATED_KERNELS / sizeof EMULATED_KERNELS[0];
#else
// C++ has no zero-length arrays, so one blank row stands here; the count of 0 keeps the loops from
// reading its null name.
const kernel EMULATED_KERNELS[1] = {};
const size_t EMULATED_KERNEL_COUNT = 0;
#endif

// Allocates nothing: a fixed-kernel build of the tool asks for its
// kernel wherever the tool reads, also where memory has run out.
const kernel* emulated_kernel(const char* name)
{
    static const char SUFFIX[] = "_emulated";
    size_t length = strlen(name);
    for (size_t i = 0; i < EMULATED_KERNEL_COUNT; i++) {
        const char* row = EMULATED_KERNELS[i].name;
        // The whole remainder must equal the suffix: "avx512" is also a prefix of
        // "avx512vbmi_emulated", but "vbmi_emulated" differs, so the search goes on to
        // "avx512_emulated".
        if (strncmp(row, name, length) == 0 && strcmp(row + length, SUFFIX) == 0)
            return &EMULATED_KERNELS[i];
    }
    return nullptr;
}

std::vector<kernel> kernels_under_test(void)
{
    std::vector<kernel> kernels;
    // An unsupported kernel is dropped only when its emulated copy, appended below, stands in for
    // it.
    for (size_t i = 0; i < KERNEL_COUNT; i++)
        if (KERNELS[i].supported() || emulated_kernel(KERNELS[i].name) == nullptr)
            kernels.push_back(KERNELS[i]);
    kernels.insert(kernels.end(), EMULATED_KERNELS, EMULATED_KERNELS + EMULATED_KERNEL_COUNT);
    return kernels;
}
