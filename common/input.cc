#include "input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A descriptor of the file that fd reads, opened without O_DIRECT and at
// fd's offset, where fd has O_DIRECT; otherwise fd, *direct telling
// whether it has O_DIRECT.
static int descriptor_to_read(int fd, off_t position, bool* direct)
{
    *direct = false;
#ifdef O_DIRECT
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_DIRECT) == 0)
        return fd;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = open(path, O_RDONLY | O_CLOEXEC);
    if (own >= 0 && lseek(own, position, SEEK_SET) == position)
        return own;
    if (own >= 0)
        close(own);
    *direct = true;  // read in aligned blocks
    return fd;
#else
    (void)position;
    return fd;
#endif
}

static input_kind kind_of(int fd, const struct stat& st, bool* datagrams)
{
    if (S_ISREG(st.st_mode))
        return INPUT_FILE;
    if (S_ISFIFO(st.st_mode))
        return INPUT_PIPE;
    if (S_ISSOCK(st.st_mode)) {
        int type;
        socklen_t size = sizeof type;
        // SO_TYPE of a socket does not fail; should it, the socket is read as a stream.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
            return INPUT_OTHER;
        *datagrams = type == SOCK_DGRAM;
        return type == SOCK_STREAM ? INPUT_STREAM_SOCKET : INPUT_MESSAGES;
    }
    return INPUT_OTHER;
}

input_look look_at_input(int fd)
{
    input_look look = {fd, INPUT_OTHER, false, 0, -1, false, fd, false};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return look;  // whose read then says what is wrong
    look.kind = kind_of(fd, st, &look.skips_empty_messages);
    if (look.kind != INPUT_FILE)
        return look;
    off_t position = lseek(fd, 0, SEEK_CUR);
    // No test reaches this: on a regular file lseek fails only where the
    // offset does not fit off_t.  Such a file is then read as a stream.
    if (position < 0) {
        look.kind = INPUT_OTHER;  // read as a stream: the read says what is wrong
        return look;
    }
    look.seeks = true;
    look.size = static_cast<long long>(st.st_size);
    look.position = static_cast<long long>(position);
    look.read_fd = descriptor_to_read(fd, position, &look.direct);
    return look;
}

void give_back_position(const input_look* look, long long position)
{
    lseek(look->read_fd, static_cast<off_t>(position), SEEK_SET);
    if (look->read_fd != look->given_fd)
        lseek(look->given_fd, static_cast<off_t>(position), SEEK_SET);
}

bool call_again(int fd, short events)
{
    // No call is interrupted while neither tool installs a signal handler; kept should one.
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    struct pollfd ready = {fd, events, 0};
    // An interrupted poll also counts as ready: if there is still nothing to read, the repeated
    // call fails with EAGAIN and comes back here.
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

ssize_t read_some(int fd, void* buffer, size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0 || !call_again(fd, POLLIN))
            return n;
    }
}

// Set by a read in aligned blocks that the file refused, on whichever
// thread; read once the reading is over.
static std::atomic<bool> direct_refused;

const char* read_error_cause(void)
{
    return direct_refused ? " (a file opened with O_DIRECT, which without /proc is read in aligned blocks of 4 KiB)" : "";
}

// Reads size bytes at offset of a file opened with O_DIRECT: the blocks
// that hold them, read at an aligned offset into aligned memory, then
// copied out.  A read shorter than asked ends at the end of the file.
static ssize_t read_direct_at(int fd, char* to, size_t size, long long offset)
{
    const long long from = offset / static_cast<long long>(DIRECT_ALIGN) * static_cast<long long>(DIRECT_ALIGN);
    const size_t skip = static_cast<size_t>(offset - from);
    const size_t span = (skip + size + DIRECT_ALIGN - 1) / DIRECT_ALIGN * DIRECT_ALIGN;
    void* blocks = nullptr;
    if (posix_memalign(&blocks, DIRECT_ALIGN, span) != 0) {
        errno = ENOMEM;
        return -1;
    }
    ssize_t n;
    do
        n = pread(fd, blocks, span, static_cast<off_t>(from));
    while (n < 0 && errno == EINTR);
    ssize_t got = -1;
    if (n >= 0) {
        got = static_cast<size_t>(n) > skip ? static_cast<ssize_t>(std::min(static_cast<size_t>(n) - skip, size)) : 0;
        memcpy(to, static_cast<char*>(blocks) + skip, static_cast<size_t>(got));
    }
    int error = errno;
    if (n < 0 && error == EINVAL)
        direct_refused = true;
    free(blocks);
    errno = error;
    return got;
}

ssize_t read_input(const input_look* look, void* buffer, size_t size)
{
    if (!look->direct)
        return read_some(look->read_fd, buffer, size);
    off_t offset = lseek(look->read_fd, 0, SEEK_CUR);
    if (offset < 0)
        return -1;
    ssize_t n = read_direct_at(look->read_fd, static_cast<char*>(buffer), size, static_cast<long long>(offset));
    if (n > 0 && lseek(look->read_fd, offset + n, SEEK_SET) < 0)
        return -1;
    return n;
}

ssize_t read_input_at(const input_look* look, void* buffer, size_t size, long long offset)
{
    if (look->direct)
        return read_direct_at(look->read_fd, static_cast<char*>(buffer), size, offset);
    char* to = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(look->read_fd, to + done, size - done, static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return static_cast<ssize_t>(done);
}

ssize_t read_message(int fd, void* buffer, size_t size, bool skip_empty)
{
    for (;;) {
        // With MSG_TRUNC the length returned is the message's own.
        ssize_t n = recv(fd, buffer, size, MSG_TRUNC);
        // A 10-byte message read into 4 bytes returns 10, so n above size means the tail was lost.
        if (n >= 0 && static_cast<size_t>(n) > size) {
            errno = EMSGSIZE;
            return -1;
        }
        // Tested before the return below, which would otherwise hand the empty datagram to the
        // caller as the end of input.
        if (n == 0 && skip_empty)
            continue;
        if (n >= 0 || !call_again(fd, POLLIN))
            return n;
    }
}
