#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool flush_output(const char* name)
{
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    // A write that failed before this flush left no errno behind.
    fprintf(stderr, "%s: write error: %s\n", name, strerror(errno != 0 ? errno : EIO));
    return false;
}
