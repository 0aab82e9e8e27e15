// How many input bytes a reader has consumed so far: where the tests
// compare it with where `std::istream` stopped.
#ifndef ARRAYSTATS_READER_OFFSET_H
#define ARRAYSTATS_READER_OFFSET_H

#include "input/reader.h"

static inline long long reader_offset(const input_reader* in)
{
    return in->buffer_offset + static_cast<long long>(in->pos);
}

#endif
