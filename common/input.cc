#include "input.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A descriptor of the file that fd reads, opened without O_DIRECT and at
// fd's offset, where fd has O_DIRECT; otherwise fd.
static int descriptor_to_read(int fd, off_t position)
{
#ifdef O_DIRECT
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_DIRECT) == 0)
        return fd;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own = open(path, O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return fd;  // whose reads then fail, and say so
    if (lseek(own, position, SEEK_SET) != position) {
        close(own);
        return fd;
    }
    return own;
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
    input_look look = {fd, INPUT_OTHER, false, 0, -1, false, fd};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return look;  // whose read then says what is wrong
    look.kind = kind_of(fd, st, &look.skips_empty_messages);
    if (look.kind != INPUT_FILE)
        return look;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        look.kind = INPUT_OTHER;  // read as a stream: the read says what is wrong
        return look;
    }
    look.seeks = true;
    look.size = static_cast<long long>(st.st_size);
    look.position = static_cast<long long>(position);
    look.read_fd = descriptor_to_read(fd, position);
    return look;
}

void give_back_position(const input_look* look, long long position)
{
    lseek(look->read_fd, static_cast<off_t>(position), SEEK_SET);
    if (look->read_fd != look->fd)
        lseek(look->fd, static_cast<off_t>(position), SEEK_SET);
}

bool call_again(int fd, short events)
{
    // No call is interrupted while neither tool installs a signal handler; kept should one.
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    struct pollfd ready = {fd, events, 0};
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

ssize_t read_message(int fd, void* buffer, size_t size, bool skip_empty)
{
    for (;;) {
        // With MSG_TRUNC the length returned is the message's own.
        ssize_t n = recv(fd, buffer, size, MSG_TRUNC);
        if (n >= 0 && static_cast<size_t>(n) > size) {
            errno = EMSGSIZE;
            return -1;
        }
        if (n == 0 && skip_empty)
            continue;
        if (n >= 0 || !call_again(fd, POLLIN))
            return n;
    }
}
