#include "input.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static input_kind kind_of(int fd, const struct stat& st)
{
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

input_look look_at_input(int fd)
{
    input_look look = {INPUT_OTHER, false, 0, -1};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return look;  // whose read then says what is wrong
    look.kind = kind_of(fd, st);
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
    return look;
}

bool call_again(int fd, short events)
{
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

ssize_t read_message(int fd, void* buffer, size_t size)
{
    for (;;) {
        // With MSG_TRUNC the length returned is the message's own.
        ssize_t n = recv(fd, buffer, size, MSG_TRUNC);
        if (n >= 0 && static_cast<size_t>(n) > size) {
            errno = EMSGSIZE;
            return -1;
        }
        if (n >= 0 || !call_again(fd, POLLIN))
            return n;
    }
}
