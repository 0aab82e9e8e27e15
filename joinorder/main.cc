// joinorder: finds the cheapest order in which to join 1 to 8 tables by
// scoring every order on eight threads.
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "command_line.h"
#include "output.h"
#include "permutations.h"
#include "read_count.h"
#include "search.h"

// As messages name the tool.
static const char NAME[] = "joinorder";

// Reports the call that failed, with the reason errno holds.
static int fail(const char* call)
{
    return report_failed_call(NAME, call, errno);
}

// Writes the result lines; every index, the last one too, is followed by
// one space.
static void print_best(void)
{
    printf("Best Cost: %d\nJoin Order: ", best_cost);
    for (int i = 0; i < num_tables; i++)
        printf("%d ", best_order[i]);
    putchar('\n');
}

static const char USAGE[] =
    "Usage: joinorder\n"
    "Reads a number of tables from 1 to 8 on standard input, scores every order\n"
    "in which they can be joined on eight threads, and prints the cheapest cost\n"
    "and an order that has it.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when the result was printed; 1 when the count is refused,\n"
    "input cannot be read, output cannot be written or a system call fails;\n"
    "2 for an unknown argument.  Full documentation: man joinorder\n";

int main(int argc, char** argv)
{
    int status = start_tool(argc, argv, NAME, USAGE);
    if (status >= 0)
        return status;

    printf("Enter number of tables (1 to %d): ", MAX_TABLES);
    // A program driving us through a pipe waits for the prompt before it
    // answers, so the prompt must not sit in a buffer while we read.  When
    // it cannot be written there is nobody to answer: stop before reading.
    if (!flush_output(NAME))
        return 1;

    count_result got = read_count(STDIN_FILENO, &num_tables);
    if (got == COUNT_READ_ERROR)
        return report_read_error(NAME, errno);
    if (got == COUNT_NO_MEMORY)
        return fail("malloc");
    if (got == COUNT_REFUSED || num_tables <= 0 || num_tables > MAX_TABLES) {
        puts("Invalid number of tables.");
        return finish_output(NAME, 1);
    }

    const char* failed = build_table();
    if (failed != nullptr)
        return fail(failed);
    threads_outcome workers;
    failed = run_search(&workers);
    if (failed != nullptr) {
        int reason = errno;
        // A worker that could not be joined may still be reading the table.
        if (workers != THREADS_NOT_JOINED)
            free_table();
        errno = reason;
        return fail(failed);
    }

    print_best();
    free_table();
    return finish_output(NAME, 0);
}
