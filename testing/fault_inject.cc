// Linked into test builds of the tools with -Wl,--wrap for each call below.
// FAULT_INJECT=name:n makes the n-th call (counting from 1) of that
// function fail as it would when the system runs out of resources.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/mman.h>

extern "C" {
void* __real_malloc(size_t size);
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int __real_pthread_join(pthread_t, void**);
int __real_pthread_mutex_init(pthread_mutex_t*, const pthread_mutexattr_t*);
int __real_pthread_mutex_lock(pthread_mutex_t*);
void* __real__Znwm(size_t size);
void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
}

static bool should_fail(const char* name, std::atomic<int>* calls)
{
    const char* request = getenv("FAULT_INJECT");
    if (request == nullptr)
        return false;
    size_t len = strlen(name);
    if (strncmp(request, name, len) != 0 || request[len] != ':')
        return false;
    return ++*calls == atoi(request + len + 1);
}

extern "C" {

void* __wrap_malloc(size_t size)
{
    static std::atomic<int> calls;
    if (should_fail("malloc", &calls)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                          void* (*start)(void*), void* arg)
{
    static std::atomic<int> calls;
    if (should_fail("pthread_create", &calls))
        return EAGAIN;
    return __real_pthread_create(thread, attr, start, arg);
}

int __wrap_pthread_join(pthread_t thread, void** value)
{
    // The thread is still joined, so that the failure leaves no thread
    // behind for the thread checker to report; the caller sees an error.
    static std::atomic<int> calls;
    int result = __real_pthread_join(thread, value);
    if (should_fail("pthread_join", &calls))
        return EDEADLK;
    return result;
}

int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr)
{
    static std::atomic<int> calls;
    if (should_fail("pthread_mutex_init", &calls))
        return ENOMEM;
    return __real_pthread_mutex_init(mutex, attr);
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static std::atomic<int> calls;
    if (should_fail("pthread_mutex_lock", &calls))
        return EINVAL;
    return __real_pthread_mutex_lock(mutex);
}

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    static std::atomic<int> calls;
    if (should_fail("mmap", &calls)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mmap(address, length, protection, flags, fd, offset);
}

void* __wrap__Znwm(size_t size)
{
    static std::atomic<int> calls;
    if (should_fail("new", &calls))
        throw std::bad_alloc();
    return __real__Znwm(size);
}

}  // extern "C"
