// Linked into test builds of the tools with -Wl,--wrap for each call below.
// FAULT_INJECT=name:n makes the n-th call (counting from 1) of that
// function fail as it would when the system runs out of resources (a
// mutex destroy, which cannot, as it does on a held mutex).  When
// FAULT_INJECT_LOG names a file, each fault that fires appends its
// "name:n" line there, so that a test can tell a fault that fired from
// one the run never reached.
//
// FAULT_INJECT=pread:n makes the n-th pread fail with EINVAL, as a read
// of a file opened with O_DIRECT does where the file system wants a
// larger alignment than the reader's.
//
// FAULT_INJECT=hold_after_pread:OFFSET fails nothing: the thread whose
// pread reads the byte at OFFSET is held right after it next unlocks a
// mutex.  A tool that reads a file on several threads then has that
// thread held back after it has taken its part, told the others about it
// and let go of their lock, while the others go on.  It is held until a
// state is reached, a minute at most:
// - where FAULT_INJECT_RELEASE names a file, until that file exists, so
//   that a test can act on the tool while it is held; the line is logged
//   as the hold begins;
// - where FAULT_INJECT_HOLD_WAITERS=N, until N other threads wait on
//   condition variables and nothing has woken them (wait_watch.h): with
//   the held one they are all the tool's threads that could go on, so
//   they have gone as far as they can without it.  The line is logged
//   when that state is reached, and not at all where the minute ran out.
//
// FAULT_INJECT=slow_huge_page:n fails nothing either: from the n-th
// madvise(MADV_POPULATE_WRITE) on, each first spends 5 ms of the calling
// thread's processor time, as making a huge page present does on a system
// that must find and zero it afresh; the n-th is logged as it fires.
// While it is asked, every madvise that asks for huge pages is logged as
// "huge" and every one that asks for small pages as "small", so that a
// test can see what the tool asked for before and after.
//
// Every name a tool may really call is wrapped: mmap and mmap64 (with
// 64-bit file offsets a 32-bit build calls mmap64), and operator new by
// the mangled name of this target's size_t.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "wait_watch.h"

#if SIZE_MAX == UINT64_MAX
#define WRAP_NEW __wrap__Znwm
#define REAL_NEW __real__Znwm
#elif SIZE_MAX == UINT32_MAX
#define WRAP_NEW __wrap__Znwj
#define REAL_NEW __real__Znwj
#else
#error "operator new's mangled name is unknown for this size_t"
#endif

extern "C" {
void* __real_malloc(size_t size);
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int __real_pthread_join(pthread_t, void**);
int __real_pthread_mutex_init(pthread_mutex_t*, const pthread_mutexattr_t*);
int __real_pthread_mutex_destroy(pthread_mutex_t*);
int __real_pthread_mutex_lock(pthread_mutex_t*);
int __real_pthread_mutex_unlock(pthread_mutex_t*);
ssize_t __real_pread(int fd, void* buffer, size_t size, long offset);
ssize_t __real_pread64(int fd, void* buffer, size_t size, int64_t offset);
int __real_madvise(void* address, size_t length, int advice);
void* REAL_NEW(size_t size);
// The C library's own types for each name's offset: long for mmap,
// 64 bits for mmap64, whatever off_t this file was compiled with.
void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, long offset);
void* __real_mmap64(void* address, size_t length, int protection, int flags, int fd, int64_t offset);
}

// Appends "name:n\n" to FAULT_INJECT_LOG with plain system calls, none of
// which is wrapped.
static void log_fired(const char* request)
{
    const char* log = getenv("FAULT_INJECT_LOG");
    if (log == nullptr)
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[128];
    size_t len = strlen(request);
    if (len > sizeof line - 1)
        len = sizeof line - 1;
    memcpy(line, request, len);
    line[len] = '\n';
    ssize_t written = write(fd, line, len + 1);
    (void)written;
    close(fd);
}

static bool should_fail(const char* name, std::atomic<int>* calls)
{
    const char* request = getenv("FAULT_INJECT");
    if (request == nullptr)
        return false;
    size_t len = strlen(name);
    if (strncmp(request, name, len) != 0 || request[len] != ':')
        return false;
    if (++*calls != atoi(request + len + 1))
        return false;
    log_fired(request);
    return true;
}

// mmap and mmap64 count as one call, whichever name the tool uses.
static std::atomic<int> mmap_calls;

// The thread that read the byte to hold at; it is held once.
static thread_local bool hold_pending;
static std::atomic<bool> held;

static void note_pread(int64_t offset, ssize_t got)
{
    static const char NAME[] = "hold_after_pread:";
    const char* request = getenv("FAULT_INJECT");
    if (got <= 0 || request == nullptr || strncmp(request, NAME, sizeof NAME - 1) != 0 || held)
        return;
    int64_t at = atoll(request + sizeof NAME - 1);
    if (at >= offset && at < offset + got && !held.exchange(true))
        hold_pending = true;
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

// The one way a destroy fails in a correct program: the mutex is held.
int __wrap_pthread_mutex_destroy(pthread_mutex_t* mutex)
{
    static std::atomic<int> calls;
    if (should_fail("pthread_mutex_destroy", &calls))
        return EBUSY;
    return __real_pthread_mutex_destroy(mutex);
}

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static std::atomic<int> calls;
    if (should_fail("pthread_mutex_lock", &calls))
        return EINVAL;
    return __real_pthread_mutex_lock(mutex);
}

int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    int result = __real_pthread_mutex_unlock(mutex);
    if (hold_pending) {
        hold_pending = false;
        const char* release = getenv("FAULT_INJECT_RELEASE");
        const char* waiters = getenv("FAULT_INJECT_HOLD_WAITERS");
        if (release != nullptr) {
            log_fired(getenv("FAULT_INJECT"));
            for (int waited_ms = 0; access(release, F_OK) != 0 && waited_ms < 60000; waited_ms += 10)
                usleep(10 * 1000);
        } else if (waiters != nullptr) {
            const int others = atoi(waiters);
            bool reached = false;
            for (int waited_ms = 0; !reached && waited_ms < 60000; waited_ms++) {
                reached = threads_waiting_unwoken() == others;
                if (!reached)
                    usleep(1000);
            }
            if (reached)
                log_fired(getenv("FAULT_INJECT"));
        }
    }
    return result;
}

// pread and pread64 count as one call, whichever name the tool uses.
static std::atomic<int> pread_calls;

ssize_t __wrap_pread(int fd, void* buffer, size_t size, long offset)
{
    if (should_fail("pread", &pread_calls)) {
        errno = EINVAL;
        return -1;
    }
    ssize_t got = __real_pread(fd, buffer, size, offset);
    note_pread(offset, got);
    return got;
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t size, int64_t offset)
{
    if (should_fail("pread", &pread_calls)) {
        errno = EINVAL;
        return -1;
    }
    ssize_t got = __real_pread64(fd, buffer, size, offset);
    note_pread(offset, got);
    return got;
}

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, long offset)
{
    if (should_fail("mmap", &mmap_calls)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mmap(address, length, protection, flags, fd, offset);
}

void* __wrap_mmap64(void* address, size_t length, int protection, int flags, int fd, int64_t offset)
{
    if (should_fail("mmap", &mmap_calls)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return __real_mmap64(address, length, protection, flags, fd, offset);
}

int __wrap_madvise(void* address, size_t length, int advice)
{
    static const char NAME[] = "slow_huge_page:";
    const char* request = getenv("FAULT_INJECT");
    if (request == nullptr || strncmp(request, NAME, sizeof NAME - 1) != 0)
        return __real_madvise(address, length, advice);
#ifdef MADV_POPULATE_WRITE
    static std::atomic<int> populations;
    if (advice == MADV_POPULATE_WRITE) {
        const int n = ++populations;
        const int first = atoi(request + sizeof NAME - 1);
        if (n == first)
            log_fired(request);
        if (n >= first) {
            timespec start, now;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            do
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 5000000L);
        }
    }
#endif
#ifdef MADV_HUGEPAGE
    if (advice == MADV_HUGEPAGE)
        log_fired("huge");
    if (advice == MADV_NOHUGEPAGE)
        log_fired("small");
#endif
    return __real_madvise(address, length, advice);
}

void* WRAP_NEW(size_t size)
{
    static std::atomic<int> calls;
    if (should_fail("new", &calls))
        throw std::bad_alloc();
    return REAL_NEW(size);
}

}  // extern "C"
