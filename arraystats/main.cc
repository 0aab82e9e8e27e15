// arraystats: minimum, maximum, sum and average of a list of integers,
// reduced on four threads.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "command_line.h"
#include "output.h"
#include "input/reader.h"
#include "reduce.h"
#include "stats.h"
#include "threads.h"

static const char USAGE[] =
    "Usage: arraystats\n"
    "Reads a count and then that many integers on standard input, reduces them\n"
    "on four threads, and prints their minimum, maximum, sum and average.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when the statistics were printed; 1 when the input is\n"
    "refused or cannot be read, output cannot be written or a system call\n"
    "fails; 2 for an unknown argument.  Full documentation: man arraystats\n";

// As messages name the tool.
static const char NAME[] = "arraystats";

static char input_buffer[READ_BUFFER_SIZE + READ_PADDING];

// Reports the call that failed, with the reason errno holds.
static int fail(const char* call)
{
    int reason = errno;
    if (!flush_output(NAME))
        return 1;
    fprintf(stderr, "%s: %s failed: %s\n", NAME, call, strerror(reason));
    return 1;
}

static int read_failed(const input_reader* in)
{
    if (!flush_output(NAME))
        return 1;
    fprintf(stderr, "%s: read error: %s%s\n", NAME, strerror(in->error), read_error_cause());
    return 1;
}

// Flushes the last lines; a run whose output was lost must not end with
// status 0.
static int finish(int status)
{
    return flush_output(NAME) ? status : 1;
}

int main(int argc, char** argv)
{
    // A reader that went away, or a write past the file-size limit, is a
    // failed write like any other, reported in one line, not a death by
    // signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Even on a terminal: output is written only by the flushes below.
    buffer_output();
    threads_tool_name = NAME;
    int status = handle_command_line(argc, argv, NAME, USAGE);
    if (status >= 0)
        return status;

    input_reader in;
    reader_init(&in, STDIN_FILENO, input_buffer, READ_BUFFER_SIZE);

    // Each prompt is flushed before the read that waits for its answer.
    std::cout << "Enter number of elements: ";
    if (!flush_output(NAME))
        return 1;
    read_status count_status = read_number(&in, &data_size);
    if (count_status == READ_ERROR)
        return read_failed(&in);
    if (count_status != READ_NUMBER || data_size <= 0) {
        reader_give_back(&in);
        std::cout << "Invalid array size.\n";
        return finish(1);
    }

    std::cout << "Enter " << data_size << " elements:\n";
    if (!flush_output(NAME))
        return 1;
    read_status element_status;
    const char* failed = read_elements(&in, data_size, tool_read_settings(), &element_status);
    if (failed != nullptr)
        return fail(failed);
    if (element_status == READ_ERROR)
        return read_failed(&in);
    reader_give_back(&in);
    if (element_status == READ_END) {
        std::cout << "Too few elements: expected " << data_size << ", got " << data.size() << ".\n";
        return finish(1);
    }
    if (element_status != READ_NUMBER) {
        std::cout << "Invalid element at position " << data.size() + 1 << ".\n";
        return finish(1);
    }

    failed = run_workers();
    if (failed != nullptr)
        return fail(failed);

    int min, max;
    int64_t sum;
    combine(&min, &max, &sum);
    double average = static_cast<double>(sum) / static_cast<double>(data_size);
    std::cout << "Min: " << min << "\n"
              << "Max: " << max << "\n"
              << "Sum: " << sum << "\n"
              << "Average: " << average << "\n";
    return finish(0);
}
