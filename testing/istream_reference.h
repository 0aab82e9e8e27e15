// The reference that both tools' tests and fuzzers hold their readers to: one
// extraction with `std::istream >> int`.  On failure it sets failbit and
// stores 0 for text that is not a number, the nearest limit for a number
// out of range, and nothing when the input ends first.
#ifndef TESTING_ISTREAM_REFERENCE_H
#define TESTING_ISTREAM_REFERENCE_H

#include <istream>

#include "read_status.h"

// Extracts one number from stream, then reports it as the reader would:
// the status, the value (0 unless a number was read) and the offset after
// it.  Leaves the stream usable for the next extraction.
inline read_status istream_read(std::istream& stream, int* value, long long* offset)
{
    const int untouched = 12345;
    int extracted = untouched;
    stream >> extracted;
    bool failed = stream.fail();
    stream.clear();
    *offset = static_cast<long long>(stream.tellg());
    *value = failed ? 0 : extracted;
    if (!failed)
        return READ_NUMBER;
    if (extracted == untouched)
        return READ_END;
    return extracted == 0 ? READ_NOT_A_NUMBER : READ_OUT_OF_RANGE;
}

#endif
