// Writing standard output, whose failure must not pass for success.
#ifndef COMMON_OUTPUT_H
#define COMMON_OUTPUT_H

// Gives standard output a buffer larger than anything the tools print
// between two flushes, so that nothing is written but by flush_output.
// Called first thing in main, before anything is printed.
void buffer_output(void);

// Sends what standard output holds (the C++ streams write through it),
// waiting where standard output was left non-blocking, as a blocking write
// would wait.  A failed write is reported on standard error as
// "NAME: write error: REASON", REASON being that of the failed write, and
// then false is returned: nobody would see the rest.
bool flush_output(const char* name);

// Ends a run: sends what standard output holds, and returns status, or 1
// where that failed, since a run whose output was lost must not end with
// status 0.
int finish_output(const char* name, int status);

// Sends what standard output holds, then reports on standard error
// "NAME: CALL failed: REASON", REASON being strerror(error); returns 1.
int report_failed_call(const char* name, const char* call, int error);

// The same for a read of standard input that failed: "NAME: read error:
// REASON", then what read_error_cause (input.h) adds.
int report_read_error(const char* name, int error);

#endif
