// Runs a built executable for end-to-end tests.
#ifndef TESTING_PROCESS_H
#define TESTING_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal number
};

// Runs argv[0] with the given arguments, standard input and extra
// environment entries (NAME=value), and collects everything it writes.
run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& env = {});

// A figure of /proc/self/io for this process and the children it has
// reaped: key "rchar:" for the bytes read, "syscr:" for the read calls.
// -1 where the system keeps no such account.
long long io_so_far(const char* key);

// Conditions under which run_program_with starts the program.
struct run_options {
    std::vector<std::string> env;    // extra NAME=value entries
    int input_delay_ms = 0;          // wait this long before writing input
    bool nonblocking_input = false;  // the child's end of its input pipe is O_NONBLOCK
    long address_space = 0;          // RLIMIT_AS of the child in bytes; 0: inherited
    long stack = 0;                  // RLIMIT_STACK of the child in bytes; 0: inherited
    bool output_reader_gone = false; // the child's output pipe has no reader
    // The child's end of its output pipe is O_NONBLOCK, and the pipe is full
    // when it starts; the test reads nothing for this long, then drains the
    // filling before the child's output.  0: a plain output pipe.
    int full_output_ms = 0;
    // The child's standard input is this descriptor instead of a pipe that
    // the input string is written into (which must then be empty): a
    // socket, say, that the test writes into and reads the rest of.  -1:
    // a pipe.
    int input_fd = -1;
    // RLIMIT_NOFILE of the child; 0: inherited.  The child then starts
    // with only its three standard descriptors below that limit.
    long open_files = 0;
    // The child is killed after this long (its status is then 128 +
    // SIGKILL), so that a test of a tool that waits forever fails instead
    // of hanging; 0: no bound.
    int timeout_ms = 0;
};

// run_program under those conditions.  A limit that cannot be set, or an
// exec that fails, ends the child with status 127.
run_result run_program_with(const std::vector<std::string>& argv, const std::string& input,
                            const run_options& options);

// Runs a tool's faulty build (see fault_inject.cc) with FAULT_INJECT set
// to fault, "name:n", under the given conditions; *fired tells whether
// that fault really fired.
run_result run_with_fault(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& fault, bool* fired,
                          const run_options& options = run_options());

// The reason a tool gives for a call that fault_inject.cc makes fail:
// strerror of the error number it makes that call fail with.
std::string injected_failure_reason(const std::string& call);

// Options for a run that is to end from a thread, as a failed lock ends
// either tool, leaving the other threads unjoined on purpose: the thread
// checker's report of threads left unjoined is turned off for it (where
// it is not the thread checker, the variable is not read).
run_options ending_from_a_thread(void);

// A running program whose standard input and output are pipes, for
// dialogues in which the test answers only after it has seen a prompt.
struct child_process {
    pid_t pid;
    int in_fd;   // the child's standard input
    int out_fd;  // the child's standard output
    std::string out;  // everything read from out_fd so far
};

child_process start_program(const std::string& path);
// Reads until out ends with expected or timeout_ms passes; true on success.
bool wait_for_output(child_process* child, const std::string& expected, int timeout_ms);
void send_input(child_process* child, const std::string& text);
void close_input(child_process* child);
// Reads the rest of the output and reaps the child; returns its status.
int finish_program(child_process* child);

#endif
