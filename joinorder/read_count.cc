#include "read_count.h"

#include <cctype>
#include <climits>

bool read_count(FILE* in, int* count)
{
    int c;
    do
        c = getc(in);
    while (c != EOF && isspace(c));

    bool negative = c == '-';
    if (c == '+' || c == '-')
        c = getc(in);

    // Accumulate the magnitude but stop growing it once it is past any
    // 32-bit value, so that a long run of digits cannot overflow; the
    // digits are still consumed.
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    int digits = 0;
    while (c != EOF && isdigit(c)) {
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (c - '0');
        digits++;
        c = getc(in);
    }
    if (c != EOF)
        ungetc(c, in);

    if (digits == 0)
        return false;
    long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX)
        return false;
    *count = static_cast<int>(value);
    return true;
}
