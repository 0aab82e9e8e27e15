// The candidate table: every order of the tables 0 .. num_tables-1, each
// once, in one fixed sequence that the search workers rely on.
#ifndef JOINORDER_PERMUTATIONS_H
#define JOINORDER_PERMUTATIONS_H

const int MAX_TABLES = 8;

// Written by the main thread before any worker starts; read-only while
// workers run.
extern int num_tables;
extern int num_permutations;
// num_permutations rows of num_tables entries each; row i is one join
// order, entry 0 being the table joined first.
extern int** permutations;

int factorial(int n);
void swap(int* a, int* b);
void generate_permutations(int n, int* work, int** rows, int* counter);

// Allocates the table for num_tables tables and fills it.  Returns null,
// or the name of the call that failed (errno then holding its reason), in
// which case nothing stays allocated and permutations is null.
const char* build_table(void);
// Frees every row, then the table.
void free_table(void);

#endif
