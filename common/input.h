// Reading standard input as both tools do.
#ifndef COMMON_INPUT_H
#define COMMON_INPUT_H

#include <cstddef>
#include <sys/types.h>

// One read(2) of at most size bytes, retried after a signal and waited
// out where fd was left non-blocking, as a blocking read would wait.
// Returns the bytes read, 0 at the end of the input, or -1 with errno set
// (by read, or by poll where waiting failed).
ssize_t read_some(int fd, void* buffer, size_t size);

#endif
