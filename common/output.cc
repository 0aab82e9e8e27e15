#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "input.h"
#ifdef HAVE_FPENDING
#include <stdio_ext.h>
#endif

// The tools print at most a few hundred bytes between two flushes (the
// longest is --help), so stdio never writes on its own.  Owned by stdout
// from buffer_output on; only the main thread prints.
static char output_buffer[1 << 13];

void buffer_output(void)
{
    setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
}

// Writes all of [bytes, bytes + size) to fd, each failed write made again
// as call_again (input.h) says: after a signal, and once there is room
// where fd was left non-blocking.  Returns false with errno set by the
// write, or by poll where waiting failed.
static bool write_all(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && !call_again(fd, POLLOUT)) {
            return false;
        }
    }
    return true;
}

bool flush_output(const char* name)
{
#ifdef HAVE_FPENDING
    // stdio gives up on a write that would block and drops what it held,
    // so the bytes are written here: they are the first __fpending ones of
    // the buffer, which stdio refills from its start after each purge.
    size_t pending = __fpending(stdout);
    errno = 0;
    bool written = !ferror(stdout) && write_all(STDOUT_FILENO, output_buffer, pending);
    __fpurge(stdout);
#else
    errno = 0;
    bool written = fflush(stdout) == 0 && !ferror(stdout);
#endif
    if (written)
        return true;
    // A write that failed before this flush left no errno behind.
    fprintf(stderr, "%s: write error: %s\n", name, strerror(errno != 0 ? errno : EIO));
    return false;
}

int finish_output(const char* name, int status)
{
    return flush_output(name) ? status : 1;
}

int report_failed_call(const char* name, const char* call, int error)
{
    if (flush_output(name))
        fprintf(stderr, "%s: %s failed: %s\n", name, call, strerror(error));
    return 1;
}

int report_read_error(const char* name, int error)
{
    if (flush_output(name))
        fprintf(stderr, "%s: read error: %s%s\n", name, strerror(error), read_error_cause());
    return 1;
}
