// Reading standard input as both tools do.
#ifndef COMMON_INPUT_H
#define COMMON_INPUT_H

#include <cstddef>
#include <sys/types.h>

// What an input is, which decides how the tools read it.  Each choice
// made on it is a switch without a default (arraystats' plan_reading and
// the plain reader's buffer source in reader_init, joinorder's
// scan_input), so that a kind added here and forgotten there fails the
// build (-Werror=switch).
enum input_kind {
    INPUT_FILE,           // a regular file: it can be read and then positioned back
    INPUT_PIPE,           // a pipe: it can be looked into with tee(2)
    INPUT_STREAM_SOCKET,  // it can be looked into with recv(MSG_PEEK)
    INPUT_MESSAGES,       // a datagram or sequenced-packet socket: each message is taken whole
    INPUT_OTHER,          // a terminal, a device, or an input that fstat cannot tell
};

// One look at a descriptor: everything the tools ask of it before they
// read, from one fstat (and, for a regular file, one lseek and one fcntl;
// for a socket, one getsockopt).
struct input_look {
    int given_fd;        // the descriptor looked at
    input_kind kind;
    bool seeks;          // it is read and then positioned back: a regular file whose offset lseek tells
    long long size;      // a regular file's size when looked at, or 0
    long long position;  // a regular file's offset when looked at, or -1
    // INPUT_MESSAGES: datagrams, where an empty one carries no byte and is
    // skipped; on a sequenced-packet socket a read of 0 bytes is the end,
    // since it cannot be told from the peer's shutdown.
    bool skips_empty_messages;
    // The descriptor to read: given_fd itself, or, for a regular file
    // opened with O_DIRECT (whose reads must be aligned as the tools' are
    // not), the same file opened again without it, at the same offset,
    // through /proc/self/fd.  The offset left for the next reader is then
    // set on given_fd too (give_back_position).
    int read_fd;
    // Where the file could not be opened again so (no /proc), read_fd is
    // given_fd, with O_DIRECT: read_input and read_input_at then read it in
    // aligned blocks.
    bool direct;
};
input_look look_at_input(int fd);

// What O_DIRECT reads are aligned to, in memory, in the file and in
// length: 4 KiB, a multiple of every usual logical block size.
const size_t DIRECT_ALIGN = 4096;

// Leaves the offset at position, where the next reader of the file is to
// start: on look->read_fd, and on look->given_fd where that is another
// descriptor.
void give_back_position(const input_look* look, long long position);

// Whether a call on fd that failed, errno telling why, is to be made
// again: after a signal, and where fd was left non-blocking (EAGAIN),
// once poll finds fd ready for events, as a blocking call would have
// waited.  False where the failure stands, errno then set by the call or
// by poll.
bool call_again(int fd, short events);

// One read(2) of at most size bytes, made again as call_again says.
// Returns the bytes read, 0 at the end of the input, or -1 with errno set.
ssize_t read_some(int fd, void* buffer, size_t size);

// read_some of look->read_fd, and for a direct file (look->direct) the
// same through aligned blocks, its offset then moved past the bytes
// returned as read(2) would.
ssize_t read_input(const input_look* look, void* buffer, size_t size);

// pread(2) of look->read_fd at offset, through aligned blocks for a
// direct file; fewer than size bytes only at the end of the file.
// Returns the bytes read, or -1 with errno set.
ssize_t read_input_at(const input_look* look, void* buffer, size_t size, long long offset);

// What a tool's read error message adds after the system's text: where
// a read in aligned blocks of a file opened with O_DIRECT was refused
// (EINVAL), that this is why; otherwise "".
const char* read_error_cause(void);

// read_some for INPUT_MESSAGES: one message, whole.  A message longer than
// size, whose rest the system would drop unseen, is -1 with errno
// EMSGSIZE.  Where skip_empty (datagrams), an empty message is passed
// over; elsewhere it is the end, 0.
ssize_t read_message(int fd, void* buffer, size_t size, bool skip_empty);

#endif
