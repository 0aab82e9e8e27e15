// arraystats: minimum, maximum, sum and average of a list of integers,
// reduced on four threads.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "command_line.h"
#include "output.h"
#include "input/reader.h"
#include "reduce.h"
#include "stats.h"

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

// Static storage keeps the buffer off the stack; reader_init is told only READ_BUFFER_SIZE, so the
// READ_PADDING bytes lie beyond the size it knows.
static char input_buffer[READ_BUFFER_SIZE + READ_PADDING];

// Reports the call that failed, with the reason errno holds.
static int fail(const char* call)
{
    return report_failed_call(NAME, call, errno);
}

int main(int argc, char** argv)
{
    int status = start_tool(argc, argv, NAME, USAGE);
    // A negative status means carry on; zero or above is already the exit status.
    if (status >= 0)
        return status;

    input_reader in;
    reader_init(&in, STDIN_FILENO, input_buffer, READ_BUFFER_SIZE);

    // Each prompt is flushed before the read that waits for its answer.
    std::cout << "Enter number of elements: ";
    if (!flush_output(NAME))
        return 1;
    read_status count_status = read_number(&in, &data_size);
    // Tested before the value, so that a failed read is reported with its error and not as a bad
    // size.
    if (count_status == READ_ERROR)
        return report_read_error(NAME, in.error);
    // Refusing zero as well as negative counts also keeps the division for the average from
    // dividing by zero.
    if (count_status != READ_NUMBER || data_size <= 0) {
        reader_give_back(&in);
        std::cout << "Invalid array size.\n";
        return finish_output(NAME, 1);
    }

    std::cout << "Enter " << data_size << " elements:\n";
    if (!flush_output(NAME))
        return 1;
    read_status element_status;
    const char* failed = read_elements(&in, data_size, tool_read_settings(), &element_status);
    // A non-null result names the call that failed and goes first, while errno still holds its
    // reason; element_status is consulted only after it.
    if (failed != nullptr)
        return fail(failed);
    if (element_status == READ_ERROR)
        return report_read_error(NAME, in.error);
    reader_give_back(&in);
    // Input ending early has its own message: a count of 5 followed by 1 2 3 gives "expected 5,
    // got 3".
    if (element_status == READ_END) {
        std::cout << "Too few elements: expected " << data_size << ", got " << data.size() << ".\n";
        return finish_output(NAME, 1);
    }
    if (element_status != READ_NUMBER) {
        // Positions count from 1: for elements 4 x 6, one is stored before the x, so position 2 is
        // reported. Out-of-range numbers land here too.
        std::cout << "Invalid element at position " << data.size() + 1 << ".\n";
        return finish_output(NAME, 1);
    }

    failed = run_workers();
    if (failed != nullptr)
        return fail(failed);

    int min, max;
    int64_t sum;
    combine(&min, &max, &sum);
    // Converted before dividing, so a sum of 7 over 2 elements gives 3.5, not 3.
    double average = static_cast<double>(sum) / static_cast<double>(data_size);
    std::cout << "Min: " << min << "\n"
              << "Max: " << max << "\n"
              << "Sum: " << sum << "\n"
              << "Average: " << average << "\n";
    return finish_output(NAME, 0);
}
