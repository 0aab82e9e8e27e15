// Reading the table count from a stdio stream.
#ifndef JOINORDER_READ_COUNT_H
#define JOINORDER_READ_COUNT_H

#include <cstdio>

// Reads one decimal integer: leading white space, an optional + or -, then
// digits, stopping at (and leaving unread) the first character that cannot
// continue the number.  Returns false when no digit follows or the value
// lies outside the 32-bit range; otherwise stores it in *count.
bool read_count(FILE* in, int* count);

#endif
