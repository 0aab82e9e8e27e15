// arraystats: minimum, maximum, sum and average of a list of integers,
// reduced on four threads.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <unistd.h>

#include "reader.h"
#include "reduce.h"
#include "stats.h"

static char input_block[READ_BLOCK_SIZE + READ_PADDING];

static int fail(const char* call)
{
    std::cout.flush();
    fprintf(stderr, "arraystats: %s failed\n", call);
    return 1;
}

// A run whose output was lost must not end with status 0.
static int finish(int status)
{
    std::cout.flush();
    if (!std::cout || fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "arraystats: write error: %s\n", strerror(errno));
        return 1;
    }
    return status;
}

int main()
{
    input_reader in;
    reader_init(&in, STDIN_FILENO, input_block, READ_BLOCK_SIZE);

    // Each prompt is flushed before the read that waits for its answer.
    std::cout << "Enter number of elements: " << std::flush;
    if (read_number(&in, &data_size) != READ_NUMBER || data_size <= 0) {
        std::cout << "Invalid array size.\n";
        return finish(1);
    }

    std::cout << "Enter " << data_size << " elements:\n" << std::flush;
    read_status status;
    try {
        status = read_elements(&in, data_size);
    } catch (const std::bad_alloc&) {
        return fail("operator new");
    }
    if (status == READ_END) {
        std::cout << "Too few elements: expected " << data_size << ", got " << data.size() << ".\n";
        return finish(1);
    }
    if (status != READ_NUMBER) {
        std::cout << "Invalid element at position " << data.size() + 1 << ".\n";
        return finish(1);
    }

    const char* failed = run_workers();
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
