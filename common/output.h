// Writing standard output, whose failure must not pass for success.
#ifndef COMMON_OUTPUT_H
#define COMMON_OUTPUT_H

// Sends what standard output holds (the C++ streams write through it).
// A failed write, now or earlier, is reported on standard error as
// "NAME: write error: REASON", REASON being that of the failed write, and
// then false is returned: nobody would see the rest.
bool flush_output(const char* name);

#endif
