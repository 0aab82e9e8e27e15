// The entry points of each kernel's unit (NAME_needs is its
// KERNEL_TARGET, or "" for the portable kernel), for the table in kernels.cc and
// the units themselves: everything else goes through KERNELS.  A unit is
// built only for the processors that ARRAYSTATS_KERNELS
// (arraystats/sources.cmake) lists for it, and only there does the table
// name its entry points.
#ifndef ARRAYSTATS_KERNEL_UNITS_H
#define ARRAYSTATS_KERNEL_UNITS_H

#include "kernel.h"

extern const char portable_needs[];
bool portable_supported(void);
size_t parse_span_portable(const char* begin, const char* end, int* out, size_t max, read_status* status,
                           const char** stop);
size_t count_starts_portable(const char* begin, const char* end);
PartialResult reduce_block_portable(const int* v, size_t n);

// x86-64 only.  Its row borrows the AVX-512 kernel's block reducer.
extern const char avx512vbmi_needs[];
bool avx512vbmi_supported(void);
size_t parse_span_avx512vbmi(const char* begin, const char* end, int* out, size_t max, read_status* status,
                             const char** stop);
size_t count_starts_avx512vbmi(const char* begin, const char* end);

// x86-64 only.
extern const char avx2_needs[];
bool avx2_supported(void);
size_t parse_span_avx2(const char* begin, const char* end, int* out, size_t max, read_status* status,
                       const char** stop);
size_t count_starts_avx2(const char* begin, const char* end);

// x86-64 only.
extern const char avx512_needs[];
bool avx512_supported(void);
size_t parse_span_avx512(const char* begin, const char* end, int* out, size_t max, read_status* status,
                         const char** stop);
size_t count_starts_avx512(const char* begin, const char* end);
PartialResult reduce_block_avx512(const int* v, size_t n);

#endif
