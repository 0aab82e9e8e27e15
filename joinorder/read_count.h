// Reading the table count from a file descriptor.
#ifndef JOINORDER_READ_COUNT_H
#define JOINORDER_READ_COUNT_H

enum count_result {
    COUNT_READ,        // *count holds the number
    COUNT_REFUSED,     // no digit, or a value outside the 32-bit range
    COUNT_READ_ERROR,  // read(2), recv(2), tee(2) or poll(2) failed; errno says why
    COUNT_NO_MEMORY,   // malloc failed for a message too large for the buffer
};

// Reads one decimal integer from fd: leading white space, an optional + or
// -, then digits, up to the first byte that cannot continue the number.
// Nothing from that byte on is taken from fd, where the system allows: a
// regular file is read 64 KiB at a time and then put back at that byte
// with lseek; a pipe is looked into with tee(2), a stream socket with
// recv(MSG_PEEK), and only the number's bytes are taken.  A message (a
// datagram, a sequenced packet, a packet of a pipe in packet mode) can
// only be taken whole: those holding bytes of the number are taken, and
// an empty one ends the input.  Anything else (a terminal), and a pipe
// where no pipe of our own can be made to look into it, is read one byte
// per read(2), and there the byte that ended the number is gone.  A
// descriptor in non-blocking mode is waited on as a blocking one would
// be.  On COUNT_READ stores the value in *count and leaves it alone
// otherwise.
count_result read_count(int fd, int* count);

#endif
