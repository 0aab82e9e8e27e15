// Reading standard input as both tools do.
#ifndef COMMON_INPUT_H
#define COMMON_INPUT_H

#include <cstddef>
#include <sys/types.h>

// What an input is, which decides how the tools read it; asked once, by
// input_kind_of, in both tools.
enum input_kind {
    INPUT_FILE,           // a regular file: it can be read and then positioned back
    INPUT_PIPE,           // a pipe: it can be looked into with tee(2)
    INPUT_STREAM_SOCKET,  // it can be looked into with recv(MSG_PEEK)
    INPUT_MESSAGES,       // a datagram or sequenced-packet socket: each message is taken whole
    INPUT_OTHER,          // a terminal, a device, or an input that fstat cannot tell
};
input_kind input_kind_of(int fd);

// One read(2) of at most size bytes, retried after a signal and waited
// out where fd was left non-blocking, as a blocking read would wait.
// Returns the bytes read, 0 at the end of the input, or -1 with errno set
// (by read, or by poll where waiting failed).
ssize_t read_some(int fd, void* buffer, size_t size);

// read_some for INPUT_MESSAGES: one message, whole.  A message longer than
// size, whose rest the system would drop unseen, is -1 with errno
// EMSGSIZE.
ssize_t read_message(int fd, void* buffer, size_t size);

#endif
