#include "input.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

input_kind input_kind_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return INPUT_OTHER;  // whose read then says what is wrong
    if (S_ISREG(st.st_mode))
        return INPUT_FILE;
    if (S_ISFIFO(st.st_mode))
        return INPUT_PIPE;
    if (S_ISSOCK(st.st_mode)) {
        int type;
        socklen_t size = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
            return INPUT_OTHER;
        return type == SOCK_STREAM ? INPUT_STREAM_SOCKET : INPUT_MESSAGES;
    }
    return INPUT_OTHER;
}

// Waits until fd has input, after a call that found none where fd was
// left non-blocking.  Returns false, errno set by poll, where waiting
// failed.
static bool wait_for_input(int fd)
{
    struct pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

ssize_t read_some(int fd, void* buffer, size_t size)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_input(fd))
            return -1;
    }
}

ssize_t read_message(int fd, void* buffer, size_t size)
{
    for (;;) {
        // With MSG_TRUNC the length returned is the message's own.
        ssize_t n = recv(fd, buffer, size, MSG_TRUNC);
        if (n >= 0 && static_cast<size_t>(n) > size) {
            errno = EMSGSIZE;
            return -1;
        }
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_input(fd))
            return -1;
    }
}
