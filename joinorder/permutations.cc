#include "permutations.h"

#include <cstdlib>

int num_tables = 0;
int num_permutations = 0;
int** permutations = nullptr;

int factorial(int n)
{
    if (n < 2)
        return 1;
    return n * factorial(n - 1);
}

void swap(int* a, int* b)
{
    int t = *a;
    *a = *b;
    *b = t;
}

// A recursive variant of Heap's method.  It swaps after every recursive
// call, the last one of each level included, so from four tables on its
// sequence differs from the textbook one; the search's tie-breaking depends
// on this exact sequence, so keep it.
void generate_permutations(int n, int* work, int** rows, int* counter)
{
    if (n == 1) {
        // The whole working array, not only the first n entries.
        int* row = rows[*counter];
        for (int j = 0; j < num_tables; j++)
            row[j] = work[j];
        (*counter)++;
        return;
    }
    for (int i = 0; i < n; i++) {
        generate_permutations(n - 1, work, rows, counter);
        if (n % 2 == 1)
            swap(&work[0], &work[n - 1]);
        else
            swap(&work[i], &work[n - 1]);
    }
}

static void free_rows(int count)
{
    for (int i = 0; i < count; i++)
        free(permutations[i]);
    free(permutations);
    permutations = nullptr;
}

const char* build_table(void)
{
    num_permutations = factorial(num_tables);
    permutations = static_cast<int**>(malloc(num_permutations * sizeof(int*)));
    if (permutations == nullptr)
        return "malloc";
    for (int i = 0; i < num_permutations; i++) {
        permutations[i] = static_cast<int*>(malloc(num_tables * sizeof(int)));
        if (permutations[i] == nullptr) {
            free_rows(i);
            return "malloc";
        }
    }

    int* work = static_cast<int*>(malloc(num_tables * sizeof(int)));
    if (work == nullptr) {
        free_rows(num_permutations);
        return "malloc";
    }
    for (int j = 0; j < num_tables; j++)
        work[j] = j;
    int counter = 0;
    generate_permutations(num_tables, work, permutations, &counter);
    free(work);
    return nullptr;
}

void free_table(void)
{
    free_rows(num_permutations);
}
