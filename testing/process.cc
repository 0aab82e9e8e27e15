/*
 * Runs a child program with pipes on its standard streams and gathers what it writes and how it
 * ends. For a whole run at once, run_program and run_with_fault prepare options for
 * run_program_with, which feeds the input and drains both outputs in one poll loop before reaping
 * the child. For a dialogue, start_program comes first, wait_for_output and send_input may
 * alternate, and finish_program must come last. A child_process carries the pid, the pipe ends and
 * the output so far between those calls. Both ways start the child through spawn and turn its end
 * into a number through wait_status.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Monotonic, so that setting the wall clock moves no deadline. 3 s and 250000000 ns give 3250.
static long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// Both ends close on exec. A child that kept the write end of its own input pipe would never see
// that input end.
static void make_pipe(int fds[2])
{
#ifdef HAVE_PIPE2
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
#else
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
}

// Sets one limit, soft and hard, when value is not 0.
static bool set_limit(int resource, long value)
{
    if (value == 0)
        return true;
    struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    return setrlimit(resource, &limit) == 0;
}

// In the child this never returns: execve takes over or it exits with 127. argv must not be empty,
// and argv[0] must be a path, since execve searches no PATH. The argument and environment arrays
// borrow the callers' strings.
static pid_t spawn(const std::vector<std::string>& argv, const run_options& options,
                   int in_fd, int out_fd, int err_fd)
{
    // Everything the child needs is built before fork, so that the child
    // only calls async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // An entry given replaces the inherited one of the same name.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; e++) {
        // The comparison below includes the "=", so a name that merely begins another stays: an
        // inherited FAULT_INJECT is not replaced by an entry FAULT_INJECT_LOG=x.
        const std::string inherited(*e, strcspn(*e, "="));
        bool replaced = false;
        for (const std::string& entry : options.env)
            replaced = replaced || entry.compare(0, inherited.size() + 1, inherited + "=") == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (const std::string& entry : options.env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive execve while the pipe's
        // original descriptors close.
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // As a shell starts a command: SIGPIPE and SIGXFSZ kill, whatever
        // the test process does with them.
        struct sigaction action = {};
        // An ignored signal stays ignored across exec, and this process ignores SIGPIPE once it
        // has run a program.
        action.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &action, nullptr);
        sigaction(SIGXFSZ, &action, nullptr);
        if (!set_limit(RLIMIT_AS, options.address_space) || !set_limit(RLIMIT_STACK, options.stack))
            _exit(127);
        // Inherited descriptors would use up the allowance: with open_files = 8, closing 3 to 7
        // leaves those five free for the program. With 0 nothing is closed and no limit is set.
        for (long fd = 3; fd < options.open_files; fd++)
            close(static_cast<int>(fd));
        if (!set_limit(RLIMIT_NOFILE, options.open_files))
            _exit(127);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

static int wait_status(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    // A child killed by SIGKILL (9) yields 137, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

run_result run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::string>& env)
{
    run_options options;
    options.env = env;
    return run_program_with(argv, input, options);
}

// Sets *fired by whether the injector logged the fault, so a caller can tell a run that survived
// it from one that never reached it.
run_result run_with_fault(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& fault, bool* fired, const run_options& options)
{
    char log[] = "/tmp/fault-log-XXXXXX";
    int fd = mkstemp(log);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    run_options with_fault = options;
    with_fault.env.push_back("FAULT_INJECT=" + fault);
    with_fault.env.push_back(std::string("FAULT_INJECT_LOG=") + log);
    run_result result = run_program_with(argv, input, with_fault);
    std::ifstream in(log);
    std::string line;
    *fired = false;
    // Whole lines are compared, so "malloc:1" is not taken as fired by a line "malloc:12".
    while (std::getline(in, line))
        *fired = *fired || line == fault;
    unlink(log);
    return result;
}

// The table mirrors the errors that the wrappers in fault_inject.cc produce; change both together.
// "new" throws there instead of giving an errno, so it has no entry here.
std::string injected_failure_reason(const std::string& call)
{
    struct {
        const char* call;
        int error;
    } const ERRORS[] = {
        {"malloc", ENOMEM},          {"mmap", ENOMEM},           {"pthread_mutex_init", ENOMEM},
        {"pthread_create", EAGAIN},  {"pthread_join", EDEADLK},  {"pthread_mutex_lock", EINVAL},
    };
    for (auto& e : ERRORS)
        if (call == e.call)
            return strerror(e.error);
    throw std::runtime_error("no fault is injected into " + call);
}

run_result run_program_with(const std::vector<std::string>& argv, const std::string& input,
                            const run_options& options)
{
    if (options.input_fd >= 0 && !input.empty())
        throw std::invalid_argument("input is written into a pipe, not into input_fd");
    // From here on -1 marks an end that is absent or already closed.
    int in[2] = {-1, -1}, out[2], err[2];
    if (options.input_fd < 0)
        make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    // O_NONBLOCK belongs to the open pipe end, so only the child's read end
    // gets it; the test's write end stays blocking.
    if (options.nonblocking_input && in[0] >= 0 && fcntl(in[0], F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("fcntl failed");
    // A reader that has gone away: the child writes into a pipe whose
    // read end is closed before it starts.
    if (options.output_reader_gone) {
        close(out[0]);
        out[0] = -1;
    }
    size_t filling = 0;
    // Fills the pipe so that the child's first write finds no room. The end must not block, or
    // this loop would hang with nobody reading. The child shares that open pipe end, so its own
    // writes then fail with EAGAIN too.
    if (options.full_output_ms > 0) {
        if (fcntl(out[1], F_SETFL, O_NONBLOCK) != 0)
            throw std::runtime_error("fcntl failed");
        static const char FILLING[4096] = {};
        for (ssize_t w; (w = write(out[1], FILLING, sizeof FILLING)) > 0;)
            filling += static_cast<size_t>(w);
        if (errno != EAGAIN)
            throw std::runtime_error("filling the output pipe failed");
    }
    pid_t pid = spawn(argv, options, options.input_fd >= 0 ? options.input_fd : in[0], out[1], err[1]);
    if (in[0] >= 0)
        close(in[0]);
    // While this process held a write end, reading the child's output would never reach its end.
    close(out[1]);
    close(err[1]);

    // The child may stop reading early, so a write can fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    run_result result;
    size_t written = 0;
    // With nothing to send, the child sees end of input at once, whatever input_delay_ms says.
    if (input.empty() && in[1] >= 0) {
        close(in[1]);
        in[1] = -1;
    }
    long write_from = now_ms() + options.input_delay_ms;
    long read_from = now_ms() + options.full_output_ms;
    long kill_at = options.timeout_ms > 0 ? now_ms() + options.timeout_ms : 0;
    struct pollfd fds[3];
    std::string* sinks[3] = {nullptr, &result.out, &result.err};
    int open_fds[3] = {in[1], out[0], err[0]};
    while (open_fds[0] >= 0 || open_fds[1] >= 0 || open_fds[2] >= 0) {
        int n = 0;
        int which[3];
        int timeout = -1;
        // Indexed as the streams are: input, stdout, stderr. Stderr is never delayed.
        long delays_left[3] = {write_from - now_ms(), read_from - now_ms(), 0};
        if (kill_at != 0) {
            long left = kill_at - now_ms();
            if (left <= 0) {
                // Its output pipes close as it dies, unless children of
                // its own hold them.
                kill(pid, SIGKILL);
                kill_at = 0;
            } else {
                timeout = static_cast<int>(left);
            }
        }
        for (int i = 0; i < 3; i++) {
            if (open_fds[i] < 0)
                continue;
            if (delays_left[i] > 0) {
                // poll sleeps until the nearest event due: 5000 ms before the kill and 300 ms of
                // delay give 300. A delayed stream is left out of fds but keeps the outer loop
                // going.
                if (timeout < 0 || delays_left[i] < timeout)
                    timeout = static_cast<int>(delays_left[i]);
                continue;
            }
            fds[n].fd = open_fds[i];
            fds[n].events = i == 0 ? POLLOUT : POLLIN;
            // Maps a poll slot back to its stream: once input is closed, slot 0 may be stdout, so
            // which[0] is 1.
            which[n++] = i;
        }
        if (poll(fds, n, timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int j = 0; j < n; j++) {
            if (fds[j].revents == 0)
                continue;
            int i = which[j];
            if (i == 0) {
                ssize_t w = write(open_fds[0], input.data() + written, input.size() - written);
                if (w > 0)
                    written += w;
                // A failed write means the child stopped reading; the rest of the input is dropped
                // and the run goes on.
                if (w < 0 || written == input.size()) {
                    close(open_fds[0]);
                    open_fds[0] = -1;
                }
            } else {
                char buf[65536];
                ssize_t r = read(open_fds[i], buf, sizeof buf);
                if (r > 0) {
                    sinks[i]->append(buf, r);
                } else {
                    close(open_fds[i]);
                    open_fds[i] = -1;
                }
            }
        }
    }
    result.status = wait_status(pid);
    // With 65536 filling bytes and the answer "ok", the first non-zero byte is at 65536 and the
    // erase leaves "ok". Output of zeros alone gives npos, which passes too.
    if (result.out.size() < filling || result.out.find_first_not_of('\0') < filling)
        throw std::runtime_error("the output pipe's filling did not come back first");
    result.out.erase(0, filling);
    return result;
}

// The child's stderr is discarded. The caller must end with finish_program, which closes the pipe
// ends and reaps the child.
child_process start_program(const std::string& path)
{
    int in[2], out[2];
    make_pipe(in);
    make_pipe(out);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    child_process child;
    child.pid = spawn({path}, run_options(), in[0], out[1], null_fd);
    close(in[0]);
    close(out[1]);
    close(null_fd);
    child.in_fd = in[1];
    child.out_fd = out[0];
    return child;
}

static bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Matches the tail of everything read since the start, so expected must be the last text before
// the child pauses: "ab" arriving together never satisfies "a". False means timeout, end of output
// or an error; what was read stays in child->out.
bool wait_for_output(child_process* child, const std::string& expected, int timeout_ms)
{
    long deadline = now_ms() + timeout_ms;
    while (!ends_with(child->out, expected)) {
        long left = deadline - now_ms();
        if (left <= 0)
            return false;
        struct pollfd p = {child->out_fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buf[4096];
        ssize_t r = read(child->out_fd, buf, sizeof buf);
        if (r <= 0)
            return false;
        child->out.append(buf, r);
    }
    return true;
}

void send_input(child_process* child, const std::string& text)
{
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(child->in_fd, text.data() + done, text.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            // A child that has gone away is not reported here; its status shows in finish_program.
            return;
        }
        done += w;
    }
}

void close_input(child_process* child)
{
    if (child->in_fd >= 0)
        close(child->in_fd);
    // Makes a second close harmless, since finish_program calls this even after the caller has.
    child->in_fd = -1;
}

// Keeps reading until the output ends, since a child blocked on a full pipe could not exit. After
// ten seconds it is killed and the result is 137.
int finish_program(child_process* child)
{
    close_input(child);
    // Bound the wait: a child stuck waiting for input is killed, not waited
    // for forever.
    long deadline = now_ms() + 10000;
    for (;;) {
        long left = deadline - now_ms();
        if (left <= 0) {
            kill(child->pid, SIGKILL);
            break;
        }
        struct pollfd p = {child->out_fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // On a timeout the next turn finds no time left and kills the child.
        if (n <= 0)
            continue;
        char buf[4096];
        ssize_t r = read(child->out_fd, buf, sizeof buf);
        if (r <= 0)
            break;
        child->out.append(buf, r);
    }
    close(child->out_fd);
    return wait_status(child->pid);
}

// Reads this process's own counters. The key includes the colon, as in "rchar:"; -1 means the file
// or the key is absent.
long long io_so_far(const char* key)
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value;
    while (io >> name >> value)
        if (name == key)
            return value;
    return -1;
}

// An entry in env replaces the inherited one, so the existing options are carried over in front:
// "a=1" becomes "a=1:report_thread_leaks=0".
run_options ending_from_a_thread(void)
{
    run_options options;
    const char* set = getenv("TSAN_OPTIONS");
    std::string tsan = set != nullptr && *set != '\0' ? std::string(set) + ":" : "";
    options.env.push_back("TSAN_OPTIONS=" + tsan + "report_thread_leaks=0");
    return options;
}
