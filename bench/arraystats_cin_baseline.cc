// The straightforward arraystats that the benchmark compares against:
// every number through `std::cin >> data[i]`, then the same four threads
// and the same four figures (with a 64-bit sum). Not part of the tool.
#include <cstdint>
#include <iostream>
#include <pthread.h>
#include <vector>

static const int NUM_THREADS = 4;
struct PartialResult {
    int min;
    int max;
    int64_t sum;
};
// Shared without a lock: main fills data and data_size before it creates the threads, each thread
// writes only its own slot of results, and main reads the slots after joining.
static std::vector<int> data;
static int data_size;
static PartialResult results[NUM_THREADS];

static void* reduce(void* arg)
{
    int k = *static_cast<int*>(arg);
    int chunk = data_size / NUM_THREADS;
    int start = k * chunk;
    // The last thread also takes the remainder: 10 elements give chunks of 2, 2, 2 and 4.
    int end = k == NUM_THREADS - 1 ? data_size : start + chunk;
    // Starting from an element keeps empty chunks harmless: with 3 elements chunk is 0, so the
    // first three threads report data[0] with sum 0 and the last scans all three.
    PartialResult r{data[start], data[start], 0};
    for (int i = start; i < end; i++) {
        if (data[i] < r.min)
            r.min = data[i];
        if (data[i] > r.max)
            r.max = data[i];
        r.sum += data[i];
    }
    results[k] = r;
    return nullptr;
}

int main()
{
    std::cout << "Enter number of elements: ";
    std::cin >> data_size;
    if (data_size <= 0) {
        std::cout << "Invalid array size.\n";
        return 1;
    }
    data.resize(data_size);
    std::cout << "Enter " << data_size << " elements:\n";
    for (int i = 0; i < data_size; i++)
        std::cin >> data[i];

    // Each thread gets a pointer to its own element, since k itself changes while the threads
    // start.
    int index[NUM_THREADS];
    pthread_t threads[NUM_THREADS];
    for (int k = 0; k < NUM_THREADS; k++) {
        index[k] = k;
        pthread_create(&threads[k], nullptr, reduce, &index[k]);
    }
    for (int k = 0; k < NUM_THREADS; k++)
        pthread_join(threads[k], nullptr);

    int min = results[0].min, max = results[0].max;
    int64_t sum = 0;
    for (int k = 0; k < NUM_THREADS; k++) {
        min = results[k].min < min ? results[k].min : min;
        max = results[k].max > max ? results[k].max : max;
        sum += results[k].sum;
    }
    std::cout << "Min: " << min << "\nMax: " << max << "\nSum: " << sum
              << "\nAverage: " << static_cast<double>(sum) / data_size << "\n";
    return 0;
}
