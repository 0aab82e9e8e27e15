// The kernel table, row by row, through functions whose forms do not
// change from one commit to the next: bench/span_parsers.sh compiles this
// file with another commit's headers and links it, renamed, beside this
// commit's kernels, whatever that commit's rows hold.
#include "kernels/kernel.h"

extern "C" size_t kernel_table_rows(void)
{
    return KERNEL_COUNT;
}

extern "C" const char* kernel_table_name(size_t row)
{
    return KERNELS[row].name;
}

extern "C" bool kernel_table_supported(size_t row)
{
    return KERNELS[row].supported();
}

extern "C" span_parser kernel_table_parser(size_t row)
{
    return KERNELS[row].parse_span;
}
