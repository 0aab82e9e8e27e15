// End-to-end: runs the built joinorder and compares exact output, error
// output and exit status.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "process.h"

static const std::string PROMPT = "Enter number of tables (1 to 8): ";
static const std::string REFUSAL = "Invalid number of tables.\n";

TEST(Joinorder, ExactDialogues)
{
    struct {
        std::string input;
        std::string output;  // after the prompt
        int status;
    } cases[] = {
        {"1\n", "Best Cost: 0\nJoin Order: 0 \n", 0},
        {"2\n", "Best Cost: 2\nJoin Order: 0 1 \n", 0},
        {"3\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"3", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"  +3 tables\nmore", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"3x\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"3.5\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"00000000003\n", "Best Cost: 5\nJoin Order: 1 0 2 \n", 0},
        {"9\n", REFUSAL, 1},
        {"0\n", REFUSAL, 1},
        {"-0\n", REFUSAL, 1},
        {"-1\n", REFUSAL, 1},
        {"abc\n", REFUSAL, 1},
        {"abc 3\n", REFUSAL, 1},
        {"+\n", REFUSAL, 1},
        {"- 3\n", REFUSAL, 1},
        {"", REFUSAL, 1},
        {"4294967299\n", REFUSAL, 1},  // 2^32 + 3: must not be taken as 3
        {"-4294967295\n", REFUSAL, 1},
    };
    for (auto& c : cases) {
        run_result r = run_program({JOINORDER_PATH}, c.input);
        EXPECT_EQ(r.out, PROMPT + c.output) << "input \"" << c.input << "\"";
        EXPECT_EQ(r.err, "") << "input \"" << c.input << "\"";
        EXPECT_EQ(r.status, c.status) << "input \"" << c.input << "\"";
    }
}

TEST(Joinorder, LargerCountsGiveTheCostAndAListedOrder)
{
    struct {
        std::string input;
        std::string cost_line;
        std::set<std::string> orders;
    } cases[] = {
        {"4\n", "Best Cost: 10\n", {"2 0 1 3 ", "2 1 0 3 ", "3 0 1 2 ", "3 1 0 2 "}},
        {"5\n", "Best Cost: 17\n", {"3 1 2 0 4 ", "3 2 0 1 4 ", "4 2 1 0 3 ", "4 0 2 1 3 "}},
        {"6\n", "Best Cost: 26\n", {"4 0 1 2 3 5 ", "4 2 3 1 0 5 ", "5 0 1 2 3 4 ", "5 1 0 3 2 4 "}},
        {"7\n", "Best Cost: 20\n", {"3 1 2 0 4 6 5 ", "5 6 4 0 1 2 3 ", "5 6 4 2 1 0 3 "}},
        {"8\n", "Best Cost: 16\n", {"5 6 4 7 3 0 1 2 ", "2 0 1 3 7 4 6 5 "}},
    };
    for (auto& c : cases) {
        for (int run = 0; run < 10; run++) {
            run_result r = run_program({JOINORDER_PATH}, c.input);
            ASSERT_EQ(r.status, 0) << c.input;
            ASSERT_EQ(r.err, "") << c.input;
            std::string head = PROMPT + c.cost_line + "Join Order: ";
            ASSERT_EQ(r.out.substr(0, head.size()), head) << c.input;
            ASSERT_EQ(r.out.back(), '\n') << c.input;
            std::string order = r.out.substr(head.size(), r.out.size() - head.size() - 1);
            EXPECT_EQ(c.orders.count(order), 1u) << c.input << "printed \"" << order << "\"";
        }
    }
}

TEST(Joinorder, PromptIsVisibleBeforeItReads)
{
    // Answers only after the prompt has arrived through the pipe.
    child_process child = start_program(JOINORDER_PATH);
    EXPECT_TRUE(wait_for_output(&child, PROMPT, 10000)) << "got \"" << child.out << "\"";
    send_input(&child, "2\n");
    EXPECT_EQ(finish_program(&child), 0);
    EXPECT_EQ(child.out, PROMPT + "Best Cost: 2\nJoin Order: 0 1 \n");
}

static const std::string RESULT_3 = "Best Cost: 5\nJoin Order: 1 0 2 \n";

// Runs joinorder from sh with the given arguments and redirections after
// its name, for standard streams that are closed or cannot be used.
static run_result run_redirected(const std::string& redirections, const std::string& input,
                                 const run_options& options = run_options())
{
    return run_program_with({"/bin/sh", "-c", "exec \"$0\" " + redirections, JOINORDER_PATH},
                            input, options);
}

static const std::string FULL = "joinorder: write error: No space left on device\n";

TEST(Joinorder, UnusableStandardStreams)
{
    struct {
        std::string redirections;
        std::string input;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"<&-", "", PROMPT, "joinorder: read error: Bad file descriptor\n", 1},
        {"</", "", PROMPT, "joinorder: read error: Is a directory\n", 1},
        // A prompt that cannot be written stops the run before any read.
        {">/dev/full", "3\n", "", FULL, 1},
        {">/dev/full", "9\n", "", FULL, 1},
        {"</ >/dev/full", "", "", FULL, 1},
        {"<&- >/dev/full", "", "", FULL, 1},
        {">&-", "3\n", "", "joinorder: write error: Bad file descriptor\n", 1},
        {"--help >/dev/full", "", "", FULL, 1},
        {"--version >/dev/full", "", "", FULL, 1},
    };
    for (auto& c : cases) {
        run_result r = run_redirected(c.redirections, c.input);
        EXPECT_EQ(r.out, c.out) << c.redirections;
        EXPECT_EQ(r.err, c.err) << c.redirections;
        EXPECT_EQ(r.status, c.status) << c.redirections;
    }
}

// Read system calls made so far by this process and the children it has
// reaped, or -1 where the system does not count them.
static long long reads_so_far(void)
{
    return io_so_far("syscr:");
}

TEST(Joinorder, LeavesTheRestOfTheInputToTheNextReader)
{
    // cat, run after joinorder on the same standard input, shows what
    // joinorder left: every byte from the one that ended the number on,
    // from a file and through a pipe alike.  A prompt that cannot be
    // written stops it before it reads.
    const std::string FROM_PIPE = "{ \"$0\" \"$@\" >/dev/null; exec cat; }";
    const std::string PROMPT_LOST = "{ \"$0\" \"$@\" >/dev/full 2>/dev/null; exec cat; }";
    const std::string FROM_FILE =
        "f=$(mktemp) && cat >\"$f\" && { \"$0\" \"$@\" >/dev/null; cat; } <\"$f\"; rm -f \"$f\"";
    // Ten million blanks or zeros before the count: read 64 KiB at a time, not a
    // system call a byte.
    const std::string BLANKS = std::string(10000000, ' ') + "3\nREST\n";
    const std::string ZEROS = std::string(10000000, '0') + "3x rest";
    struct {
        std::string script;
        std::vector<std::string> args;
        std::string input;
        std::string rest;
    } cases[] = {
        {FROM_PIPE, {}, "3\nREST\n", "\nREST\n"},
        {FROM_FILE, {}, "3\nREST\n", "\nREST\n"},
        {FROM_PIPE, {}, "  12x rest", "x rest"},  // refused, still read only up to x
        {FROM_FILE, {}, "  12x rest", "x rest"},
        {FROM_PIPE, {}, "abc", "abc"},
        {FROM_FILE, {}, "abc", "abc"},
        {FROM_PIPE, {}, BLANKS, "\nREST\n"},
        {FROM_FILE, {}, BLANKS, "\nREST\n"},
        {FROM_PIPE, {}, ZEROS, "x rest"},
        {FROM_FILE, {}, ZEROS, "x rest"},
        {PROMPT_LOST, {}, "3\nREST\n", "3\nREST\n"},
        {FROM_PIPE, {"--help"}, "3\nREST\n", "3\nREST\n"},
        {FROM_FILE, {"--version"}, "3\nREST\n", "3\nREST\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {"/bin/sh", "-c", c.script, JOINORDER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string what = c.script + " with " + std::to_string(c.input.size()) + " bytes \"" +
                           c.input.substr(c.input.size() > 20 ? c.input.size() - 20 : 0) + "\"";
        long long before = reads_so_far();
        run_result r = run_program(argv, c.input);
        long long reads = reads_so_far() - before;
        EXPECT_EQ(r.out, c.rest) << what;
        EXPECT_EQ(r.err, "") << what;
        // cat, the shell and the loader make a few hundred reads; a read
        // a byte would make ten million.
        if (before >= 0) {
            EXPECT_LT(reads, 20000) << what;
        }
    }
}

TEST(Joinorder, FailedSystemCallsAreReported)
{
    // Each line gives the reason the call failed with (fault_inject.cc).
    struct {
        std::string fault;
        std::string err;
    } cases[] = {
        {"malloc:1", "joinorder: malloc failed: Cannot allocate memory\n"},  // the row table
        {"malloc:4", "joinorder: malloc failed: Cannot allocate memory\n"},  // a row, after three were allocated
        {"malloc:8", "joinorder: malloc failed: Cannot allocate memory\n"},  // the working array
        {"pthread_mutex_init:1", "joinorder: pthread_mutex_init failed: Cannot allocate memory\n"},
        // After every worker is joined, so nothing is printed but the line.
        {"pthread_mutex_destroy:1", "joinorder: pthread_mutex_destroy failed: Device or resource busy\n"},
        {"pthread_create:1", "joinorder: pthread_create failed: Resource temporarily unavailable\n"},
        {"pthread_create:5", "joinorder: pthread_create failed: Resource temporarily unavailable\n"},
        {"pthread_join:8", "joinorder: pthread_join failed: Resource deadlock avoided\n"},
        {"pthread_mutex_lock:3", "joinorder: pthread_mutex_lock failed: Invalid argument\n"},
    };
#ifndef JOINORDER_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    for (auto& c : cases) {
        bool fired;
        // A failed lock ends the process from the worker.
        run_result r = run_with_fault({JOINORDER_FAULTY_PATH}, "3\n", c.fault, &fired,
                                      c.fault.rfind("pthread_mutex_lock", 0) == 0 ? ending_from_a_thread() : run_options());
        EXPECT_TRUE(fired) << c.fault;
        EXPECT_EQ(r.out, PROMPT) << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
        EXPECT_EQ(r.status, 1) << c.fault;
    }
#endif
}

TEST(Joinorder, AFailedJoinStillWaitsForEveryWorker)
{
    // Returning at the first failed join left workers running while the
    // process exited: now and then one of them crashed.
#ifndef JOINORDER_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    for (int run = 0; run < 100; run++) {
        bool fired;
        run_result r = run_with_fault({JOINORDER_FAULTY_PATH}, "8\n", "pthread_join:1", &fired);
        ASSERT_TRUE(fired) << "run " << run;
        ASSERT_EQ(r.status, 1) << "run " << run;
        ASSERT_EQ(r.err, "joinorder: pthread_join failed: Resource deadlock avoided\n") << "run " << run;
    }
#endif
}

// Standard input of each kind the count is read from besides a file: the
// tool gets one end, the test writes into the other and, once the tool has
// ended, reads what it left.
enum stdin_kind { STREAM_SOCKET, SEQPACKET_SOCKET, DATAGRAM_SOCKET, PIPE, PACKET_PIPE };

static const char* const INPUT_KIND_NAMES[] = {
    "stream socket", "seqpacket socket", "datagram socket", "pipe", "packet-mode pipe",
};

static bool is_stream(stdin_kind kind)
{
    return kind == STREAM_SOCKET || kind == PIPE;
}

// Makes an input of that kind: *tool_end becomes the tool's standard
// input, *writer_end its writer.  Both are closed on exec, so that the
// tool holds only its standard input and a closed writer is gone.
static void open_input(stdin_kind kind, int* tool_end, int* writer_end)
{
    int fds[2];
    int made = -1;
    switch (kind) {
    case STREAM_SOCKET:
        made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        break;
    case SEQPACKET_SOCKET:
        made = socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
        break;
    case DATAGRAM_SOCKET:
        made = socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds);
        break;
    case PIPE:
        made = pipe2(fds, O_CLOEXEC);
        break;
    case PACKET_PIPE:
        // Each write of at most a page through this write end is a packet.
        made = pipe2(fds, O_CLOEXEC | O_DIRECT);
        break;
    }
    if (made != 0)
        throw std::runtime_error(std::string("cannot make a ") + INPUT_KIND_NAMES[kind]);
    *tool_end = fds[0];
    *writer_end = fds[1];
}

// Writes piece in one write: one message or packet (an empty piece is an
// empty message on a socket), or a part of a stream.
static void put(int fd, const std::string& piece)
{
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
        throw std::runtime_error("cannot write the input");
}

// What the next reader of fd finds, its writer closed: the messages or
// packets left, each as read, or a stream's bytes in one piece (none when
// empty).  A datagram socket has no end: it is read until it is empty.
static std::vector<std::string> what_is_left(stdin_kind kind, int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<std::string> left;
    std::string stream;
    std::vector<char> buffer(1 << 18);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            EXPECT_TRUE(kind == DATAGRAM_SOCKET && errno == EAGAIN) << "errno " << errno;
            break;
        }
        if (n == 0 && kind != DATAGRAM_SOCKET)
            break;
        if (is_stream(kind))
            stream.append(buffer.data(), static_cast<size_t>(n));
        else
            left.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    if (!stream.empty())
        left.push_back(stream);
    return left;
}

// Waits, for at most timeout_ms, until nothing is waiting in fd.
static bool wait_until_taken(int fd, int timeout_ms)
{
    for (int waited_ms = 0; waited_ms < timeout_ms; waited_ms++) {
        int waiting = -1;
        if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0)
            return waiting == 0;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// A tool that waits for input it already has is killed after this long,
// and its run fails; a correct run takes a small part of it.
const int RUN_BOUND_MS = 60000;

struct input_run {
    stdin_kind kind;
    std::vector<std::string> sent;   // written before the tool starts
    std::vector<std::string> later;  // written once it has taken all of sent
    bool nonblocking;                // the tool's end is left O_NONBLOCK
    long open_files;                 // the tool's RLIMIT_NOFILE; 0: inherited
};

struct input_outcome {
    run_result result;
    std::vector<std::string> left;
};

// Runs joinorder on standard input of the run's kind and collects what it
// printed and what it left.  Its writer is closed once all is written.
static input_outcome run_on_input(const input_run& in)
{
    int tool_end, writer_end;
    open_input(in.kind, &tool_end, &writer_end);
    if (in.nonblocking)
        fcntl(tool_end, F_SETFL, fcntl(tool_end, F_GETFL) | O_NONBLOCK);
    for (const std::string& piece : in.sent)
        put(writer_end, piece);
    run_options options;
    options.input_fd = tool_end;
    options.open_files = in.open_files;
    options.timeout_ms = RUN_BOUND_MS;
    input_outcome outcome;
    std::thread tool([&] {
        try {
            outcome.result = run_program_with({JOINORDER_PATH}, "", options);
        } catch (const std::exception& e) {
            outcome.result = {"", e.what(), -1};
        }
    });
    if (!in.later.empty()) {
        EXPECT_TRUE(wait_until_taken(tool_end, RUN_BOUND_MS)) << "the tool did not take the first pieces";
        for (const std::string& piece : in.later)
            put(writer_end, piece);
    }
    close(writer_end);
    tool.join();
    outcome.left = what_is_left(in.kind, tool_end);
    close(tool_end);
    return outcome;
}

// Each piece quoted, its line breaks as \n, or its size where it is long.
static std::string describe(const std::vector<std::string>& pieces)
{
    std::string what;
    for (const std::string& piece : pieces) {
        if (piece.size() > 20) {
            what += " (" + std::to_string(piece.size()) + " bytes)";
            continue;
        }
        what += " \"";
        for (char c : piece)
            what += c == '\n' ? std::string("\\n") : std::string(1, c);
        what += "\"";
    }
    return what;
}

static std::string describe(const input_run& in)
{
    std::string what = std::string(INPUT_KIND_NAMES[in.kind]) + ":" + describe(in.sent);
    if (!in.later.empty())
        what += ", then:" + describe(in.later);
    if (in.nonblocking)
        what += ", non-blocking";
    if (in.open_files > 0)
        what += ", at most " + std::to_string(in.open_files) + " open files";
    return what;
}

static const std::string RESULT_1 = "Best Cost: 0\nJoin Order: 0 \n";

struct input_case {
    input_run in;
    std::string output;  // after the prompt
    int status;
    std::vector<std::string> left;
};

static void check_input_cases(const std::vector<input_case>& cases)
{
    for (const input_case& c : cases) {
        input_outcome o = run_on_input(c.in);
        std::string what = describe(c.in);
        EXPECT_EQ(o.result.out, PROMPT + c.output) << what;
        EXPECT_EQ(o.result.err, "") << what;
        EXPECT_EQ(o.result.status, c.status) << what;
        EXPECT_EQ(o.left, c.left) << what;
    }
}

// A message larger than the 64 KiB buffer the count is read with.
static const std::string LARGE_MESSAGE = std::string(100000, ' ') + "3\nREST";

TEST(Joinorder, CountFromSocketsAndPacketPipes)
{
    // Everything is written, and the writer closed, before the tool reads.
    // A stream socket keeps every byte after the count; a message holding
    // bytes of the count is taken whole, one that begins with the byte
    // that ends it is left; an empty datagram is taken and passed over,
    // and an empty packet ends the input.
    const std::vector<std::string> NONE;
    check_input_cases({
        {{STREAM_SOCKET, {"3\nREST\n"}, {}, false, 0}, RESULT_3, 0, {"\nREST\n"}},
        {{STREAM_SOCKET, {"12\n"}, {}, false, 0}, REFUSAL, 1, {"\n"}},
        {{STREAM_SOCKET, {"  3 x"}, {}, false, 0}, RESULT_3, 0, {" x"}},
        {{STREAM_SOCKET, {"1", "2\nREST"}, {}, false, 0}, REFUSAL, 1, {"\nREST"}},
        {{STREAM_SOCKET, {"abc"}, {}, false, 0}, REFUSAL, 1, {"abc"}},
        {{STREAM_SOCKET, {}, {}, false, 0}, REFUSAL, 1, NONE},
        {{STREAM_SOCKET, {LARGE_MESSAGE}, {}, false, 0}, RESULT_3, 0, {"\nREST"}},
        {{SEQPACKET_SOCKET, {"12\n"}, {}, false, 0}, REFUSAL, 1, NONE},
        {{SEQPACKET_SOCKET, {"  3 x"}, {}, false, 0}, RESULT_3, 0, NONE},
        {{SEQPACKET_SOCKET, {"3\nREST\n", "NEXT"}, {}, false, 0}, RESULT_3, 0, {"NEXT"}},
        {{SEQPACKET_SOCKET, {"1", "2\n", "NEXT"}, {}, false, 0}, REFUSAL, 1, {"NEXT"}},
        {{SEQPACKET_SOCKET, {"3", "\nREST\n"}, {}, false, 0}, RESULT_3, 0, {"\nREST\n"}},
        {{SEQPACKET_SOCKET, {"  ", "abc"}, {}, false, 0}, REFUSAL, 1, {"abc"}},
        {{SEQPACKET_SOCKET, {"3"}, {}, false, 0}, RESULT_3, 0, NONE},
        {{SEQPACKET_SOCKET, {}, {}, false, 0}, REFUSAL, 1, NONE},
        {{SEQPACKET_SOCKET, {LARGE_MESSAGE, "NEXT"}, {}, false, 0}, RESULT_3, 0, {"NEXT"}},
        {{SEQPACKET_SOCKET, {"3", "", "NEXT"}, {}, false, 0}, RESULT_3, 0, NONE},
        {{SEQPACKET_SOCKET, {"", "3\n"}, {}, false, 0}, REFUSAL, 1, NONE},
        {{DATAGRAM_SOCKET, {"12\n"}, {}, false, 0}, REFUSAL, 1, NONE},
        {{DATAGRAM_SOCKET, {"  3 x"}, {}, false, 0}, RESULT_3, 0, NONE},
        {{DATAGRAM_SOCKET, {"1", "2\n", "NEXT"}, {}, false, 0}, REFUSAL, 1, {"NEXT"}},
        {{DATAGRAM_SOCKET, {"3", "\nREST\n"}, {}, false, 0}, RESULT_3, 0, {"\nREST\n"}},
        {{DATAGRAM_SOCKET, {"3", "", "NEXT"}, {}, false, 0}, RESULT_3, 0, {"NEXT"}},
        {{DATAGRAM_SOCKET, {"", "3\n"}, {}, false, 0}, RESULT_3, 0, NONE},
        {{DATAGRAM_SOCKET, {"", "", "1", "", "2\nREST"}, {}, false, 0}, REFUSAL, 1, NONE},
        {{DATAGRAM_SOCKET, {LARGE_MESSAGE, "NEXT"}, {}, false, 0}, RESULT_3, 0, {"NEXT"}},
        {{PIPE, {"3\nREST\n"}, {}, false, 0}, RESULT_3, 0, {"\nREST\n"}},
        {{PACKET_PIPE, {"3\nREST\n"}, {}, false, 0}, RESULT_3, 0, NONE},
        {{PACKET_PIPE, {"3\nREST\n", "NEXT"}, {}, false, 0}, RESULT_3, 0, {"NEXT"}},
        {{PACKET_PIPE, {"12\n"}, {}, false, 0}, REFUSAL, 1, NONE},
        {{PACKET_PIPE, {"1", "2\n", "NEXT"}, {}, false, 0}, REFUSAL, 1, {"NEXT"}},
        {{PACKET_PIPE, {"3", "\nREST\n"}, {}, false, 0}, RESULT_3, 0, {"\nREST\n"}},
        {{PACKET_PIPE, {" ", "abc"}, {}, false, 0}, REFUSAL, 1, {"abc"}},
    });
}

TEST(Joinorder, WaitsForMoreOfTheCountOnEveryKindOfInput)
{
    // The count's first piece is taken before the rest is written, so the
    // tool's next look finds nothing waiting, or the rest, which must give
    // the same answer; where its end is non-blocking it must wait as a
    // blocking read would.  A datagram socket has no end of its own: an
    // empty datagram is passed over, and a count that no byte ends waits
    // for the next message.
    for (bool nonblocking : {false, true}) {
        check_input_cases({
            {{STREAM_SOCKET, {"1"}, {"2\nREST"}, nonblocking, 0}, REFUSAL, 1, {"\nREST"}},
            {{STREAM_SOCKET, {" "}, {"3 x"}, nonblocking, 0}, RESULT_3, 0, {" x"}},
            {{SEQPACKET_SOCKET, {"1"}, {"2\nREST", "NEXT"}, nonblocking, 0}, REFUSAL, 1, {"NEXT"}},
            {{DATAGRAM_SOCKET, {"1"}, {"2\nREST", "NEXT"}, nonblocking, 0}, REFUSAL, 1, {"NEXT"}},
            {{DATAGRAM_SOCKET, {"3"}, {"", "NEXT"}, nonblocking, 0}, RESULT_3, 0, {"NEXT"}},
            {{PIPE, {"1"}, {"2\nREST"}, nonblocking, 0}, REFUSAL, 1, {"\nREST"}},
            {{PACKET_PIPE, {"1"}, {"2\nREST", "NEXT"}, nonblocking, 0}, REFUSAL, 1, {"NEXT"}},
        });
    }
}

TEST(Joinorder, APipeWithoutADescriptorToLookIntoItIsReadAByteAtATime)
{
    // With at most four open files the tool has one descriptor left, and a
    // pipe to look into a pipe takes two: a pipe is then read a byte at a
    // time, so the byte that ended the count is gone, and of a pipe in
    // packet mode each byte read takes its whole packet (here "12\n" reads
    // as 1, ended by the N of "NEXT").  Sockets need no descriptor.
#ifdef TOOL_EMULATED
    GTEST_SKIP() << "the emulator holds open files of its own";
#else
    const std::vector<std::string> NONE;
    check_input_cases({
        {{PIPE, {"3\nREST\n"}, {}, false, 4}, RESULT_3, 0, {"REST\n"}},
        {{PIPE, {"12\n"}, {}, false, 4}, REFUSAL, 1, NONE},
        {{PACKET_PIPE, {"12\n", "NEXT"}, {}, false, 4}, RESULT_1, 0, NONE},
        {{STREAM_SOCKET, {"3\nREST\n"}, {}, false, 4}, RESULT_3, 0, {"\nREST\n"}},
        {{SEQPACKET_SOCKET, {"1", "2\n", "NEXT"}, {}, false, 4}, REFUSAL, 1, {"NEXT"}},
    });
#endif
}

TEST(Joinorder, AMessageThatCannotBeHeldIsAFailedMalloc)
{
    // A message larger than the count's buffer is peeked whole into memory
    // of its own.
#ifndef JOINORDER_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    int tool_end, writer_end;
    open_input(SEQPACKET_SOCKET, &tool_end, &writer_end);
    put(writer_end, LARGE_MESSAGE);
    close(writer_end);
    run_options options;
    options.input_fd = tool_end;
    options.timeout_ms = RUN_BOUND_MS;
    bool fired;
    run_result r = run_with_fault({JOINORDER_FAULTY_PATH}, "", "malloc:1", &fired, options);
    EXPECT_TRUE(fired);
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.err, "joinorder: malloc failed: Cannot allocate memory\n");
    EXPECT_EQ(r.status, 1);
    close(tool_end);
#endif
}
