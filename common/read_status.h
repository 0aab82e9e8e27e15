// How reading one number ended.
#ifndef COMMON_READ_STATUS_H
#define COMMON_READ_STATUS_H

enum read_status {
    READ_NUMBER,        // a number in the 32-bit range was read
    READ_NOT_A_NUMBER,  // the next non-blank bytes are not a sign and a digit
    READ_OUT_OF_RANGE,  // all its digits were consumed, but it does not fit
    READ_END,           // the input ended before any non-blank byte
    READ_ERROR,         // reading the input failed (the reader keeps errno)
};

#endif
