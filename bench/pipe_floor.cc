// pipe_floor: the floor of reading a pipe as arraystats reads it.  It
// enlarges its standard input, where that is a pipe, to 1 MiB as
// arraystats does for a large count, reads it to the end 256 KiB at a
// time, and prints how many bytes it read, so that a benchmark can check
// that it read them all.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main()
{
#ifdef F_SETPIPE_SZ
    fcntl(0, F_SETPIPE_SZ, 1 << 20);
#endif
    static char buffer[1 << 18];
    long long total = 0;
    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n > 0)
            total += n;
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return 1;
    }
    printf("%lld\n", total);
    return 0;
}
