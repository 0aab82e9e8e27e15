/*
 * Picks a parser by what the processor supports, and maps a parser to its name and start counter,
 * any unlisted pointer counting as portable.
 */
#include "span_parser.h"

span_parser fastest_span_parser(void)
{
    // Asked before AVX2, which would otherwise win where both are supported.
    if (span_avx512_supported())
        return parse_span_avx512;
    if (span_avx2_supported())
        return parse_span_avx2;
    return parse_span_portable;
}

const char* span_parser_name(span_parser p)
{
    if (p == parse_span_avx512)
        return "avx512";
    if (p == parse_span_avx2)
        return "avx2";
    return "portable";
}

start_counter start_counter_for(span_parser p)
{
    if (p == parse_span_avx512)
        return count_starts_avx512;
    if (p == parse_span_avx2)
        return count_starts_avx2;
    return count_starts_portable;
}
