#include "span_parser.h"
#include "span_number.h"

size_t parse_span_portable(const char* begin, const char* end, int* out, size_t max,
                           read_status* status, const char** stop)
{
    const char* p = begin;
    for (size_t n = 0; n < max; n++) {
        read_status one = parse_one_number(&p, end, &out[n]);
        if (one != READ_NUMBER) {
            *status = one;
            *stop = p;
            return n;
        }
    }
    *status = READ_NUMBER;
    *stop = p;
    return max;
}
