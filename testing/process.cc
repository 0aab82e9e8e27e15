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

// Whether entry (NAME=value) names the variable that inherited (NAME=...)
// sets.
static bool sets_same_name(const std::string& entry, const char* inherited)
{
    const size_t name = strcspn(inherited, "=");
    return entry.size() > name && entry[name] == '=' && entry.compare(0, name, inherited, name) == 0;
}

// The child's environment: this process's, where an entry given replaces
// the inherited one of the same name, then the entries given.
static std::vector<char*> child_environment(const std::vector<std::string>& env)
{
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; e++) {
        bool replaced = false;
        for (const std::string& entry : env)
            replaced = replaced || sets_same_name(entry, *e);
        if (!replaced)
            envp.push_back(*e);
    }
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    return envp;
}

// In the child, before exec: its standard descriptors, signals and
// limits.  Async-signal-safe calls only.
static void set_up_child(const run_options& options, int in_fd, int out_fd, int err_fd)
{
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // As a shell starts a command: SIGPIPE and SIGXFSZ kill, whatever
    // the test process does with them.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
    if (!set_limit(RLIMIT_AS, options.address_space) || !set_limit(RLIMIT_STACK, options.stack))
        _exit(127);
    for (long fd = 3; fd < options.open_files; fd++)
        close(static_cast<int>(fd));
    if (!set_limit(RLIMIT_NOFILE, options.open_files))
        _exit(127);
}

static pid_t spawn(const std::vector<std::string>& argv, const run_options& options,
                   int in_fd, int out_fd, int err_fd)
{
    // Everything the child needs is built before fork, so that the child
    // only calls async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp = child_environment(options.env);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        set_up_child(options, in_fd, out_fd, err_fd);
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

// The test's ends of the child's pipes: [0] the input's write end, [1]
// and [2] the read ends of its output and error output; -1 once closed,
// or where there is none.
struct child_pipes {
    int child_in, child_out, child_err;  // the child's ends, closed once it has started
    int ends[3];
    size_t filling;  // bytes put in the output pipe before the child starts
};

// Fills the output pipe, made non-blocking, before the child starts;
// returns how many bytes it holds.
static size_t fill_output_pipe(int fd)
{
    if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("fcntl failed");
    static const char FILLING[4096] = {};
    size_t filling = 0;
    for (ssize_t w; (w = write(fd, FILLING, sizeof FILLING)) > 0;)
        filling += static_cast<size_t>(w);
    if (errno != EAGAIN)
        throw std::runtime_error("filling the output pipe failed");
    return filling;
}

static child_pipes make_child_pipes(const run_options& options)
{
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
    child_pipes p = {options.input_fd >= 0 ? options.input_fd : in[0], out[1], err[1], {in[1], out[0], err[0]}, 0};
    if (options.full_output_ms > 0)
        p.filling = fill_output_pipe(out[1]);
    return p;
}

// What the loop that feeds the child and collects its output keeps.
struct pump_state {
    const std::string* input;
    size_t written;
    std::string* sinks[3];  // where what is read from ends[1] and ends[2] goes
    long starts[3];         // when each end may be polled
    long kill_at;           // when the child is killed; 0: never
};

static void close_end(child_pipes* p, int i)
{
    close(p->ends[i]);
    p->ends[i] = -1;
}

// One step of the pump on end i, which poll found ready.
static void pump_end(child_pipes* p, pump_state* st, int i)
{
    if (i == 0) {
        const std::string& input = *st->input;
        ssize_t w = write(p->ends[0], input.data() + st->written, input.size() - st->written);
        if (w > 0)
            st->written += static_cast<size_t>(w);
        if (w < 0 || st->written == input.size())
            close_end(p, 0);
        return;
    }
    char buf[65536];
    ssize_t r = read(p->ends[i], buf, sizeof buf);
    if (r > 0)
        st->sinks[i]->append(buf, static_cast<size_t>(r));
    else
        close_end(p, i);
}

// The poll timeout until the child is to be killed, killing it when that
// time has come: -1 where there is no such time (any more).  Its output
// pipes close as it dies, unless children of its own hold them.
static int time_to_kill(pump_state* st, pid_t pid)
{
    if (st->kill_at == 0)
        return -1;
    const long left = st->kill_at - now_ms();
    if (left > 0)
        return static_cast<int>(left);
    kill(pid, SIGKILL);
    st->kill_at = 0;
    return -1;
}

// Fills fds with the open ends that may be polled now, which[] telling
// which end each is, and lowers *timeout to the first end still waiting
// for its start; returns how many.
static int ends_to_poll(const child_pipes& p, const pump_state& st, struct pollfd fds[3], int which[3], int* timeout)
{
    int n = 0;
    for (int i = 0; i < 3; i++) {
        if (p.ends[i] < 0)
            continue;
        const long delay = st.starts[i] - now_ms();
        if (delay > 0) {
            if (*timeout < 0 || delay < *timeout)
                *timeout = static_cast<int>(delay);
            continue;
        }
        fds[n].fd = p.ends[i];
        fds[n].events = i == 0 ? POLLOUT : POLLIN;
        which[n++] = i;
    }
    return n;
}

// Writes the input and reads both outputs until every end is closed.
static void pump(child_pipes* p, pump_state* st, pid_t pid)
{
    while (p->ends[0] >= 0 || p->ends[1] >= 0 || p->ends[2] >= 0) {
        struct pollfd fds[3];
        int which[3];
        int timeout = time_to_kill(st, pid);
        const int n = ends_to_poll(*p, *st, fds, which, &timeout);
        if (poll(fds, static_cast<nfds_t>(n), timeout) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int j = 0; j < n; j++) {
            if (fds[j].revents != 0)
                pump_end(p, st, which[j]);
        }
    }
}

run_result run_program_with(const std::vector<std::string>& argv, const std::string& input,
                            const run_options& options)
{
    if (options.input_fd >= 0 && !input.empty())
        throw std::invalid_argument("input is written into a pipe, not into input_fd");
    child_pipes p = make_child_pipes(options);
    pid_t pid = spawn(argv, options, p.child_in, p.child_out, p.child_err);
    if (options.input_fd < 0)
        close(p.child_in);
    close(p.child_out);
    close(p.child_err);

    // The child may stop reading early, so a write can fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    run_result result;
    if (input.empty() && p.ends[0] >= 0)
        close_end(&p, 0);
    const long now = now_ms();
    pump_state st = {&input, 0, {nullptr, &result.out, &result.err},
                     {now + options.input_delay_ms, now + options.full_output_ms, now},
                     options.timeout_ms > 0 ? now + options.timeout_ms : 0};
    pump(&p, &st, pid);
    result.status = wait_status(pid);
    if (result.out.size() < p.filling || result.out.find_first_not_of('\0') < p.filling)
        throw std::runtime_error("the output pipe's filling did not come back first");
    result.out.erase(0, p.filling);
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
