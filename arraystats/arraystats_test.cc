// End-to-end: runs the built arraystats and compares exact output, error
// output and exit status.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "input/file_windows.h"
#include "input/read_settings.h"
#include "input/reader.h"
#include "process.h"
#include "test_support/fixed_kernel_check.h"

static const std::string PROMPT = "Enter number of elements: ";
static const std::string REFUSAL = PROMPT + "Invalid array size.\n";

static std::string results(const std::string& min, const std::string& max,
                           const std::string& sum, const std::string& average)
{
    return "Min: " + min + "\nMax: " + max + "\nSum: " + sum + "\nAverage: " + average + "\n";
}

// A temporary file holding bytes, removed when the test that made it
// ends (or earlier, by unlink, where it is large).
struct temp_file {
    std::string path;
    explicit temp_file(const std::string& made) : path(made) {}
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file() { unlink(path.c_str()); }
};

static temp_file make_file(const std::string& bytes, off_t size = -1)
{
    char path[] = "/tmp/arraystats-test-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (size >= 0) {
        EXPECT_EQ(ftruncate(fd, size), 0);  // the rest reads as NUL bytes
    }
    close(fd);
    return temp_file(path);
}

// A count and present random elements (count of them unless given), one
// per line, and the four lines the first count of them give.
static std::string random_elements(int count, std::string* expected, int present = -1)
{
    std::mt19937 random(count);
    std::string text = std::to_string(count) + "\n";
    int min = INT_MAX, max = INT_MIN;
    int64_t sum = 0;
    for (int i = 0; i < (present < 0 ? count : present); i++) {
        int v = static_cast<int>(random());
        if (i < count) {
            min = std::min(min, v);
            max = std::max(max, v);
            sum += v;
        }
        text += std::to_string(v) + "\n";
    }
    std::ostringstream average;
    average << static_cast<double>(sum) / count;
    *expected = PROMPT + "Enter " + std::to_string(count) + " elements:\n" +
                results(std::to_string(min), std::to_string(max), std::to_string(sum), average.str());
    return text;
}

// n elements " 0", each after a blank.
static std::string zeros(size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; i++)
        text += " 0";
    return text + "\n";
}

TEST(Arraystats, ExactDialogues)
{
    struct {
        std::string input;
        std::string output;
        int status;
    } cases[] = {
        {"5\n3 -1 4 1 5\n", PROMPT + "Enter 5 elements:\n" + results("-1", "5", "12", "2.4"), 0},
        {"1\n7\n", PROMPT + "Enter 1 elements:\n" + results("7", "7", "7", "7"), 0},
        {"2\n-1 -2\n", PROMPT + "Enter 2 elements:\n" + results("-2", "-1", "-3", "-1.5"), 0},
        {"+3\n+1 -2 +3\n", PROMPT + "Enter 3 elements:\n" + results("-2", "3", "2", "0.666667"), 0},
        {"3\n1 2 3\n", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"), 0},
        {"3\n1 1 3\n", PROMPT + "Enter 3 elements:\n" + results("1", "3", "5", "1.66667"), 0},
        // The x after the last element is left unread.
        {"3\n1 2 3x", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"), 0},
        {"  003\n\n1\n\t2\n\n3 and more", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"), 0},
        {"4\n-7 -7 -7 -7", PROMPT + "Enter 4 elements:\n" + results("-7", "-7", "-28", "-7"), 0},
        // Sums beyond 32 bits are exact.
        {"2\n2147483647 1\n", PROMPT + "Enter 2 elements:\n" + results("1", "2147483647", "2147483648", "1.07374e+09"), 0},
        {"2\n-2147483648 -2147483648\n",
         PROMPT + "Enter 2 elements:\n" + results("-2147483648", "-2147483648", "-4294967296", "-2.14748e+09"), 0},
        // The average in double precision: in single precision the sum
        // 24691301 is 24691300, and the average prints as 1.23456e+07.
        {"2\n12345650 12345651\n",
         PROMPT + "Enter 2 elements:\n" + results("12345650", "12345651", "24691301", "1.23457e+07"), 0},
        // Exponent notation where the average, rounded to six significant
        // digits, is 10^6 or more in magnitude, or below 10^-4: 999999.4
        // rounds to 999999, 999999.5 to 1e+06; 1/10000 is 0.0001, 1/20000
        // and 1/10001 are below.
        {"5\n999999 999999 999999 999999 1000001\n",
         PROMPT + "Enter 5 elements:\n" + results("999999", "1000001", "4999997", "999999"), 0},
        {"2\n999999 1000000\n", PROMPT + "Enter 2 elements:\n" + results("999999", "1000000", "1999999", "1e+06"), 0},
        {"2\n-999999 -1000000\n",
         PROMPT + "Enter 2 elements:\n" + results("-1000000", "-999999", "-1999999", "-1e+06"), 0},
        {"10000\n1" + zeros(9999), PROMPT + "Enter 10000 elements:\n" + results("0", "1", "1", "0.0001"), 0},
        {"10000\n-1" + zeros(9999), PROMPT + "Enter 10000 elements:\n" + results("-1", "0", "-1", "-0.0001"), 0},
        {"10001\n1" + zeros(10000), PROMPT + "Enter 10001 elements:\n" + results("0", "1", "1", "9.999e-05"), 0},
        {"20000\n1" + zeros(19999), PROMPT + "Enter 20000 elements:\n" + results("0", "1", "1", "5e-05"), 0},
        {"0\n", REFUSAL, 1},
        {"-4\n1 2\n", REFUSAL, 1},
        {"abc\n", REFUSAL, 1},
        {"", REFUSAL, 1},
        {"+\n", REFUSAL, 1},
        {"2147483648\n1\n", REFUSAL, 1},
        {"99999999999999999999\n", REFUSAL, 1},
        {"4\n1 x 3 4\n", PROMPT + "Enter 4 elements:\nInvalid element at position 2.\n", 1},
        {"2.5\n1 2\n", PROMPT + "Enter 2 elements:\nInvalid element at position 1.\n", 1},
        {"2\n99999999999 5\n", PROMPT + "Enter 2 elements:\nInvalid element at position 1.\n", 1},
        {"2\n1 -2147483649\n", PROMPT + "Enter 2 elements:\nInvalid element at position 2.\n", 1},
        {"3\n1 - 2 3\n", PROMPT + "Enter 3 elements:\nInvalid element at position 2.\n", 1},
        {"3\n5 6 +", PROMPT + "Enter 3 elements:\nInvalid element at position 3.\n", 1},
        {"1\n\xff\n", PROMPT + "Enter 1 elements:\nInvalid element at position 1.\n", 1},
        {"3\n5 6\n", PROMPT + "Enter 3 elements:\nToo few elements: expected 3, got 2.\n", 1},
        {"3\n", PROMPT + "Enter 3 elements:\nToo few elements: expected 3, got 0.\n", 1},
        {"2000000000\n1 2 3\n", PROMPT + "Enter 2000000000 elements:\nToo few elements: expected 2000000000, got 3.\n", 1},
    };
    for (auto& c : cases) {
        run_result r = run_program({ARRAYSTATS_PATH}, c.input);
        EXPECT_EQ(r.out, c.output) << "input \"" << c.input << "\"";
        EXPECT_EQ(r.err, "") << "input \"" << c.input << "\"";
        EXPECT_EQ(r.status, c.status) << "input \"" << c.input << "\"";
    }
}

TEST(Arraystats, DialogueGoesOnLineByLine)
{
    // Each answer is written only after its prompt has arrived.
    child_process child = start_program(ARRAYSTATS_PATH);
    ASSERT_TRUE(wait_for_output(&child, PROMPT, 10000)) << "got \"" << child.out << "\"";
    send_input(&child, "3\n");
    ASSERT_TRUE(wait_for_output(&child, "Enter 3 elements:\n", 10000)) << "got \"" << child.out << "\"";
    send_input(&child, "10 20\n");
    send_input(&child, "30\n");
    ASSERT_TRUE(wait_for_output(&child, "Average: 20\n", 10000)) << "got \"" << child.out << "\"";
    EXPECT_EQ(finish_program(&child), 0);
    EXPECT_EQ(child.out, PROMPT + "Enter 3 elements:\n" + results("10", "30", "60", "20"));
}

TEST(Arraystats, FailedWriteIsAnError)
{
    for (std::string input : {"3\n1 2 3\n", "0\n"}) {
        run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" >/dev/full", ARRAYSTATS_PATH}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_EQ(r.err, "arraystats: write error: No space left on device\n") << input;
    }
}

TEST(Arraystats, FailedSystemCallsAreReported)
{
    struct {
        std::string fault;
        std::string err;
    } cases[] = {
        {"malloc:1", "arraystats: malloc failed: Cannot allocate memory\n"},
        {"pthread_create:1", "arraystats: pthread_create failed: Resource temporarily unavailable\n"},
        {"pthread_create:4", "arraystats: pthread_create failed: Resource temporarily unavailable\n"},
        {"pthread_join:2", "arraystats: pthread_join failed: Resource deadlock avoided\n"},
    };
#ifndef ARRAYSTATS_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    for (auto& c : cases) {
        bool fired;
        run_result r = run_with_fault({ARRAYSTATS_FAULTY_PATH}, "5\n3 -1 4 1 5\n", c.fault, &fired);
        EXPECT_TRUE(fired) << c.fault;
        EXPECT_EQ(r.out, PROMPT + "Enter 5 elements:\n") << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
        EXPECT_EQ(r.status, 1) << c.fault;
    }
#endif
}

TEST(Arraystats, MemoryRefusedToSlabsIsOneLineOrLeftToTheNextWay)
{
    // Elements whose number is not bounded in advance go into slabs, each
    // mapped as it is needed.  A slab refused to the plain reader is a
    // failed call; one refused to the windows leaves the reading to the
    // plain reader; the one mapping refused to the slabs' join has them
    // copied into the array instead.
    std::string many;
    const int MANY = 1100000;  // three slabs
    for (int i = 0; i < MANY; i++)
        many += "1\n";
    const std::string counted = PROMPT + "Enter 2000000 elements:\n";
    struct {
        bool socket;  // standard input is a stream socket, not a pipe
        std::string input;
        std::string fault;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        // The input ends with the count: the plain reader alone.
        {false, "2000000", "mmap:1", counted, "arraystats: mmap failed: Cannot allocate memory\n", 1},
        {false, "2000000\n1 2 3\n", "mmap:1", counted + "Too few elements: expected 2000000, got 3.\n", "", 1},
        // The plain reader alone: the three slabs, then the join.
        {true, std::to_string(MANY) + "\n" + many, "mmap:4",
         PROMPT + "Enter " + std::to_string(MANY) + " elements:\n" + results("1", "1", std::to_string(MANY), "1"), "", 0},
    };
#ifndef ARRAYSTATS_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    for (auto& c : cases) {
        const std::string what = c.fault + ", \"" + c.input.substr(0, 16) + "\"";
        run_options options;
        int fds[2] = {-1, -1};
        std::thread writer;
        if (c.socket) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            options.input_fd = fds[0];
            writer = std::thread([&c, &fds] {
                EXPECT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
                close(fds[1]);
            });
        }
        bool fired;
        run_result r = run_with_fault({ARRAYSTATS_FAULTY_PATH}, c.socket ? "" : c.input, c.fault, &fired, options);
        if (c.socket) {
            writer.join();
            close(fds[0]);
        }
        EXPECT_TRUE(fired) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.status, c.status) << what;
    }
#endif
}

// Runs the tool through sh with the given command line, standard input
// from a file holding input.
static run_result run_shell(const std::string& script, const std::string& input)
{
    char path[] = "/tmp/arraystats-input-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    run_result r = run_program({"/bin/sh", "-c", script, ARRAYSTATS_PATH, path}, "");
    unlink(path);
    return r;
}

TEST(Arraystats, LeavesWhatFollowsInAFileForTheNextReader)
{
    const std::string yyy(300000, 'y');  // more than one read buffer
    struct {
        std::string input;
        std::string rest;  // what cat finds after arraystats
    } cases[] = {
        {"3\n1 2 3\nREST\n", "\nREST\n"},
        {"3\n1 2 3" + yyy, yyy},
        {"3\n1 2 3 " + yyy, " " + yyy},
        {"3\n1 x 3\nREST\n", "x 3\nREST\n"},
        {"3\n1 2 99999999999 rest", " rest"},
        {"3\n1 2 " + std::string(300000, '9') + " rest", " rest"},  // out of range over two read buffers
        {"2.5 1\n", ".5 1\n"},
        {"abc\nREST\n", "abc\nREST\n"},
        {"-\nREST\n", "\nREST\n"},  // the sign was taken as the start of a number
        {"5\n1 2\n", ""},
        {"", "\nREST\n"},  // large enough to be read in windows, filled below
    };
    std::string unused;
    cases[10].input = random_elements(500000, &unused) + "REST\n";
    for (auto& c : cases) {
        run_result r = run_shell("(\"$0\" >/dev/null; cat) < \"$1\"", c.input);
        EXPECT_EQ(r.out, c.rest) << "input \"" << c.input.substr(0, 40) << "\"";
        EXPECT_EQ(r.err, "") << "input \"" << c.input.substr(0, 40) << "\"";
    }
}

TEST(Arraystats, LeavesTheRightOffsetInFilesOverTwoGibibytes)
{
    // Sparse files of 3 GiB: the elements, then NUL bytes, which stop the
    // reading like any other character that is not part of a number.
    // Offsets past 2^31 must work where off_t would be 32 bits.
    std::string unused;
    for (std::string input : {std::string("3\n1 2 3\nREST"), random_elements(500000, &unused) + "REST"}) {
        temp_file file = make_file(input, off_t(3) << 30);
        run_result r = run_program({"/bin/sh", "-c", "(\"$0\" >/dev/null; head -c 5) < \"$1\"", ARRAYSTATS_PATH,
                                    file.path}, "");
        EXPECT_EQ(r.out, "\nREST") << input.size() << " bytes before the hole";
        EXPECT_EQ(r.err, "") << input.size() << " bytes before the hole";
        EXPECT_EQ(r.status, 0) << input.size() << " bytes before the hole";
        unlink(file.path.c_str());
    }
}

TEST(Arraystats, ThroughAPipeHeldOpenAnswersWithWhatItHas)
{
    // The writer keeps the pipe open until the tool has answered, as a
    // program talking to it does: the count is complete, or an element
    // refused, with what it has written, though no blank follows.
    auto ones = [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; i++)
            text += " 1";
        return text;
    };
    const size_t M = 1 << 20;
    const std::string ENTER = PROMPT + "Enter " + std::to_string(M) + " elements:\n";
    struct {
        std::string input;
        std::string out;
        int status;
    } cases[] = {
        {std::to_string(M) + ones(M) + ",", ENTER + results("1", "1", std::to_string(M), "1"), 0},
        {std::to_string(M) + ones(M - 5) + " q", ENTER + "Invalid element at position " + std::to_string(M - 4) + ".\n", 1},
        {"5 1 1 99999999999", PROMPT + "Enter 5 elements:\nInvalid element at position 3.\n", 1},
        {"99999999999", PROMPT + "Invalid array size.\n", 1},
    };
    for (auto& c : cases) {
        const std::string what = "\"..." + c.input.substr(c.input.size() - std::min<size_t>(c.input.size(), 20)) + "\"";
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // The last bytes go in one write, made when the pipe is empty, so
        // that one read takes them, blanks before the end with them.
        const size_t last = c.input.size() - std::min<size_t>(c.input.size(), 1000);
        std::thread writer([&c, &fds, last] {
            for (size_t done = 0; done < last;) {
                ssize_t n = write(fds[1], c.input.data() + done, last - done);
                if (n <= 0)
                    return;
                done += static_cast<size_t>(n);
            }
            for (int waited_ms = 0, held = 1; held > 0 && waited_ms < 60000; waited_ms++) {
                if (ioctl(fds[0], FIONREAD, &held) != 0 || held == 0)
                    break;
                usleep(1000);
            }
            ssize_t ignored = write(fds[1], c.input.data() + last, c.input.size() - last);
            (void)ignored;
        });
        run_options options;
        options.input_fd = fds[0];
        auto running = std::async(std::launch::async, [&options] { return run_program_with({ARRAYSTATS_PATH}, "", options); });
        // The verdict only: a tool that answers does so at once.
        bool answered = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        close(fds[0]);  // a writer the tool left behind fails
        writer.join();
        close(fds[1]);  // lets a tool that waited anyway finish
        run_result r = running.get();
        EXPECT_TRUE(answered) << what << ": the tool waited for more input";
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(r.status, c.status) << what;
    }
}

TEST(Arraystats, ThroughAPipeTheRestOfTheLastBufferIsTaken)
{
    // A pipe cannot take bytes back: what one read returned is gone.
    run_result r = run_program({"/bin/sh", "-c", "printf '3\\n1 2 3\\nREST\\n' | (\"$0\" >/dev/null; cat)",
                                ARRAYSTATS_PATH}, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Arraystats, MessagesAreTakenWholeOrRefusedAsTooLong)
{
    // From a datagram or sequenced-packet socket each read takes one
    // message whole; one longer than a buffer, whose rest the system would
    // drop unseen, is a read error, never a number cut short.
    const std::string answer = PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2");
    struct {
        int type;
        std::vector<std::string> messages;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {SOCK_SEQPACKET, {"3\n1 2 3\n"}, answer, "", 0},
        {SOCK_SEQPACKET, {"3", "\n1 ", "2", " 3\n"}, answer, "", 0},
        {SOCK_DGRAM, {"3\n1", " 2 3\n"}, answer, "", 0},
        // An empty datagram carries no byte; an empty packet is the end.
        {SOCK_DGRAM, {"3\n1 2", "", " 3\n"}, answer, "", 0},
        {SOCK_DGRAM, {"", "3\n1 2 3\n"}, answer, "", 0},
        {SOCK_SEQPACKET, {"3\n1 2", "", " 3\n"}, PROMPT + "Enter 3 elements:\nToo few elements: expected 3, got 2.\n", "", 1},
        {SOCK_SEQPACKET, {"", "3\n1 2 3\n"}, PROMPT + "Invalid array size.\n", "", 1},
        {SOCK_SEQPACKET, {std::string(READ_BUFFER_SIZE, ' ') + "3\n1 2 3\n"}, PROMPT,
         "arraystats: read error: Message too long\n", 1},
        {SOCK_SEQPACKET, {"3\n1 2", std::string(READ_BUFFER_SIZE + 1, ' ') + "3\n"},
         PROMPT + "Enter 3 elements:\n", "arraystats: read error: Message too long\n", 1},
    };
    for (auto& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, c.type, 0, fds), 0);
        // Room for the large messages in the socket's buffer.
        int bytes = 4 << 20;
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        bool sent = true;
        for (const std::string& m : c.messages)
            sent = sent && send(fds[1], m.data(), m.size(), 0) == static_cast<ssize_t>(m.size());
        if (!sent) {
            close(fds[0]);
            close(fds[1]);
            GTEST_SKIP() << "the socket does not take a message of " << c.messages.back().size() << " bytes";
        }
        // A sequenced-packet socket ends when its peer closes; a datagram
        // socket never does, but its elements are all there.
        close(fds[1]);
        run_options options;
        options.input_fd = fds[0];
        options.timeout_ms = 60000;
        run_result r = run_program_with({ARRAYSTATS_PATH}, "", options);
        close(fds[0]);
        std::string what = (c.type == SOCK_DGRAM ? "datagrams " : "packets ") + std::to_string(c.messages.size());
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.status, c.status) << what;
    }
}

TEST(Arraystats, ADatagramSocketIsWaitedOnForTheElementsItLacks)
{
    // A datagram socket has no end of input, so a count not yet met is
    // waited on, as at a terminal: the last element is sent only once the
    // tool has taken the first message.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    const std::string first = "3\n1 2\n", last = "3\n";
    ASSERT_EQ(send(fds[1], first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    run_options options;
    options.input_fd = fds[0];
    options.timeout_ms = 60000;
    run_result r;
    std::thread tool([&] { r = run_program_with({ARRAYSTATS_PATH}, "", options); });
    for (int waited_ms = 0, queued = 1; queued > 0 && waited_ms < 60000; waited_ms += 10) {
        usleep(10 * 1000);
        if (ioctl(fds[0], FIONREAD, &queued) != 0)
            break;
    }
    EXPECT_EQ(send(fds[1], last.data(), last.size(), 0), static_cast<ssize_t>(last.size()));
    tool.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(r.out, PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Arraystats, UnreadableInputIsAReadErrorNotARefusal)
{
    struct {
        std::string redirect;
        std::string out;
        std::string err;
    } cases[] = {
        {"< /", PROMPT, "arraystats: read error: Is a directory\n"},
        {"<&-", PROMPT, "arraystats: read error: Bad file descriptor\n"},
        // The write error is the write's own, not what a failed read left
        // behind in errno.
        {"< / > /dev/full", "", "arraystats: write error: No space left on device\n"},
        {"<&- > /dev/full", "", "arraystats: write error: No space left on device\n"},
    };
    for (auto& c : cases) {
        run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" " + c.redirect, ARRAYSTATS_PATH}, "");
        EXPECT_EQ(r.out, c.out) << c.redirect;
        EXPECT_EQ(r.err, c.err) << c.redirect;
        EXPECT_EQ(r.status, 1) << c.redirect;
    }
}

// Why a peak of memory measured in this build is not the tool's alone,
// or null where it is.
static const char* why_peak_memory_is_not_the_tools(void)
{
#if defined(SANITIZER_BUILD)
    return "sanitizers add memory of their own to every allocation";
#elif defined(TOOL_EMULATED)
    return "the emulator's own memory would be measured with the tool's";
#else
    return nullptr;
#endif
}

TEST(Arraystats, MemoryIsFourBytesAnElementAndLittleMore)
{
    if (const char* why = why_peak_memory_is_not_the_tools())
        GTEST_SKIP() << why;
    struct {
        int count;
        int present;
        bool ones;      // elements 1, one per line: many elements in few bytes
        int long_head;  // with ones: this many ten-digit elements first
    } cases[] = {
        {4000000, 4000000, false, 0},
        {3000000, 8000000, false, 0},  // most of the file is never needed
        // Five times the count: an array sized from the file, or every
        // window read and filled, would take far more than the margin.
        {8000000, 40000000, true, 0},
        // Long numbers first, then many more ones than the count: the
        // elements needed lie in a small part of the file.
        {8000000, 60000000, true, 20000},
    };
    temp_file peak = make_file("");
    for (auto& c : cases) {
        std::string expected, input;
        if (c.ones) {
            input = std::to_string(c.count) + "\n";
            int64_t sum = 0;
            for (int i = 0; i < c.present; i++) {
                int v = i < c.long_head ? 2000000000 - i : 1;
                input += std::to_string(v) + "\n";
                sum += i < c.count ? v : 0;
            }
            std::ostringstream average;
            average << static_cast<double>(sum) / c.count;
            expected = PROMPT + "Enter " + std::to_string(c.count) + " elements:\n" +
                       results("1", c.long_head > 0 ? "2000000000" : "1", std::to_string(sum), average.str());
        } else {
            input = random_elements(c.count, &expected, c.present);
        }
        temp_file file = make_file(input);
        input.clear();
        input.shrink_to_fit();
        const long budget_kib = (4L * c.count + (16L << 20)) / 1024;
        for (std::string script : {"exec \"$0\" < \"$1\"", "cat \"$1\" | \"$0\""}) {
            std::string what = script + " with " + std::to_string(c.count) + " of " + std::to_string(c.present) +
                               (c.long_head > 0 ? " behind long numbers" : "");
            run_result r = run_program({PEAK_MEMORY_PATH, peak.path, "/bin/sh", "-c", script, ARRAYSTATS_PATH, file.path}, "");
            EXPECT_EQ(r.out, expected) << what;
            EXPECT_EQ(r.status, 0) << what;
            std::ifstream peak_file(peak.path);
            long peak_kib = -1;
            peak_file >> peak_kib;
            EXPECT_GT(peak_kib, 4L * c.count / 1024) << what;  // the elements were held
            EXPECT_LE(peak_kib, budget_kib) << what;
        }
        unlink(file.path.c_str());
    }
    unlink(peak.path.c_str());
}

TEST(Arraystats, MemoryStaysInBudgetThroughAPipe)
{
    if (const char* why = why_peak_memory_is_not_the_tools())
        GTEST_SKIP() << why;
    // 15M elements of "1 " through a pipe, parsed in windows: refused deep
    // in the pipe, after 10M of them, where the windows after the refusing
    // one may have told and filled what the ring lets them; and whole, the
    // writer stopping in the middle of a number until the tool has taken
    // all it wrote, so that a window waits for the buffer that finishes
    // it.  Filling for the count would take 60 MB; only 4 bytes an element
    // read plus 16 MiB is allowed.
    const int count = 15000000;
    const long long refused_after = 10000000;
    static_assert(15000000 >= READ_SETTINGS.pipe_windows_min_elements, "parsed in windows");
    std::string ones;
    for (long long i = 0; i < refused_after; i++)
        ones += "1 ";
    const std::string head = std::to_string(count) + "\n" + ones;
    struct {
        std::string text;
        size_t stop_at;      // the writer waits after this many bytes, until the pipe is empty
        long long elements;  // held before the end
        std::string expected;
    } cases[] = {
        {head + "x " + ones.substr(0, 2 * (count - refused_after)), 0, refused_after,
         PROMPT + "Enter 15000000 elements:\nInvalid element at position 10000001.\n"},
        {head + "12 " + ones.substr(0, 2 * (count - refused_after - 1)), head.size() + 1, count,
         PROMPT + "Enter 15000000 elements:\n" + results("1", "12", "15000011", "1")},
    };
    ones.clear();
    ones.shrink_to_fit();
    temp_file peak = make_file("");
    for (auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the tool holds no writer's end
        bool stopped = c.stop_at == 0;
        std::thread writer([&c, &fds, &stopped] {
            size_t done = 0;
            while (done < c.text.size()) {
                size_t end = !stopped ? c.stop_at : c.text.size();
                ssize_t n = write(fds[1], c.text.data() + done, std::min<size_t>(end - done, 1 << 16));
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
                if (done == c.stop_at) {
                    // The tool has taken every byte written, the last
                    // number unfinished: it can go no further until more
                    // comes.  A minute at most.
                    for (int waited_ms = 0; waited_ms < 60000 && !stopped; waited_ms++) {
                        int held = 0;
                        stopped = ioctl(fds[1], FIONREAD, &held) == 0 && held == 0;
                        if (!stopped)
                            usleep(1000);
                    }
                    stopped = true;
                }
            }
            close(fds[1]);
        });
        run_options from_pipe;
        from_pipe.input_fd = fds[0];
        run_result r = run_program_with({PEAK_MEMORY_PATH, peak.path, ARRAYSTATS_PATH}, "", from_pipe);
        close(fds[0]);
        writer.join();
        std::ifstream peak_file(peak.path);
        long peak_kib = -1;
        peak_file >> peak_kib;
        const std::string what = c.stop_at == 0 ? "refused" : "stalled mid-number";
        EXPECT_EQ(r.out, c.expected) << what;
        EXPECT_EQ(r.status, c.elements < count ? 1 : 0) << what;
        EXPECT_GT(peak_kib, 4 * c.elements / 1024) << what;  // the elements were held
        EXPECT_LE(peak_kib, (4 * c.elements + (16 << 20)) / 1024) << what << ": KiB at the peak";
    }
    unlink(peak.path.c_str());
}

// Bytes this process and the children it has reaped have read.
static long long bytes_read_so_far(void)
{
    return io_so_far("rchar:");
}

TEST(Arraystats, ReadsLittleBeyondTheElementsItNeeds)
{
    // A gigabyte after the elements, which must not be read.
    struct {
        std::string head;
        std::string expected;
    } cases[] = {
        {"3\n1 2 3 ", PROMPT + "Enter 3 elements:\n" + results("1", "3", "6", "2")},
        {"", ""},  // a large count, filled below
    };
    cases[1].head = random_elements(300000, &cases[1].expected);
    for (auto& c : cases) {
        temp_file file = make_file(c.head, 1L << 30);
        long long before = bytes_read_so_far();
        run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ARRAYSTATS_PATH, file.path}, "");
        long long taken = bytes_read_so_far() - before;
        unlink(file.path.c_str());
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.status, 0);
        if (before < 0)
            continue;  // no I/O accounting on this system
        EXPECT_LT(taken, static_cast<long long>(c.head.size()) + (16 << 20)) << c.head.size();
    }
}

TEST(Arraystats, ReadsLittleOfAFileHoldingManyMoreElementsThanTheCount)
{
    // Five times the elements the count asks for: what is read must
    // follow the needed prefix (each window reads its overlap past its
    // end, a 64th of it), within five windows with their overlaps: the
    // buffer read with the count (no larger than a window), and the rest
    // of the window holding the last element needed with those that the
    // other threads may have taken meanwhile.
    std::string expected;
    std::string text = random_elements(600000, &expected, 3000000);
    size_t needed = 0;
    for (int lines = 0; lines < 600001; lines++)
        needed = text.find('\n', needed) + 1;
    temp_file file = make_file(text);
    // What starting the tool reads (the loader, and an emulator where
    // there is one), measured on a run that reads two bytes of input.
    temp_file small = make_file("1 5");
    long long before = bytes_read_so_far();
    run_program({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ARRAYSTATS_PATH, small.path}, "");
    long long starting = bytes_read_so_far() - before;
    before = bytes_read_so_far();
    run_result r = run_program({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ARRAYSTATS_PATH, file.path}, "");
    long long taken = bytes_read_so_far() - before - starting;
    unlink(file.path.c_str());
    unlink(small.path.c_str());
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    if (before >= 0) {
        const long long window = static_cast<long long>(READ_SETTINGS.window_bytes + READ_SETTINGS.window_overlap_bytes);
        static_assert(READ_BUFFER_SIZE <= READ_SETTINGS.window_bytes, "the count's buffer is within a window");
        long long most = static_cast<long long>(needed + needed / 64) + (1 + WINDOW_THREADS) * window;
        EXPECT_LE(taken, most) << "of " << text.size() << " bytes";
    }
}

TEST(Arraystats, JunkBehindALargeCountIsRefusedWithoutReservingForIt)
{
#ifdef SANITIZER_BUILD
    GTEST_SKIP() << "sanitizers reserve more address space than the cap";
#endif
#ifdef TOOL_EMULATED
    GTEST_SKIP() << "the cap would fall on the emulator, not on the tool";
#endif
    // 100 MB of junk behind the third element, under a cap of 150 MB: an
    // array sized from the file or the count would not fit.
    temp_file file = make_file("50000000 1 2 x" + std::string(100000000, 'y'));
    run_options options;
    options.address_space = 150L << 20;
    run_result r = run_program_with({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ARRAYSTATS_PATH, file.path}, "", options);
    unlink(file.path.c_str());
    EXPECT_EQ(r.out, PROMPT + "Enter 50000000 elements:\nInvalid element at position 3.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST(Arraystats, ThroughAPipeAtMostABufferPastTheElementsIsTaken)
{
    // Many elements, so that the pipe is enlarged, then 8 MiB of lines
    // that the next reader must find, but for a part at their start.
    std::string expected;
    std::string rest;
    for (int i = 0; rest.size() < (8 << 20); i++)
        rest += "line " + std::to_string(i) + "\n";
    static_assert(300000 < READ_SETTINGS.pipe_windows_min_elements, "read by the plain reader alone");
    temp_file file = make_file(random_elements(300000, &expected) + rest);
    run_result r = run_program({"/bin/sh", "-c", "cat \"$1\" | (\"$0\"; cat)", ARRAYSTATS_PATH, file.path}, "");
    unlink(file.path.c_str());
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    std::string after = r.out.substr(expected.size());
    // Below the count from which the windows read the pipe, only the rest
    // of the reader's buffer.
    EXPECT_GE(after.size(), rest.size() - READ_BUFFER_SIZE);
    EXPECT_TRUE(rest.compare(rest.size() - after.size(), after.size(), after) == 0)
        << "what cat finds is not the end of the input";
}

TEST(Arraystats, NothingIsReadWhenItIsNotNeeded)
{
    // Neither --help nor a run whose first prompt cannot be written takes
    // anything from the input.
    for (std::string args : {"--help >/dev/null", "--version >/dev/null", ">/dev/full 2>/dev/null"}) {
        run_result r = run_shell("(\"$0\" " + args + "; cat) < \"$1\"", "3\n1 2 3\n");
        EXPECT_EQ(r.out, "3\n1 2 3\n") << args;
    }
}

TEST(Arraystats, EveryFailedCallOnTheWindowsPathIsOneLine)
{
#ifndef ARRAYSTATS_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    // A file large enough to be read in windows; each run makes one call
    // fail, and must give the exact output or one line naming the call.
    std::string expected;
    temp_file file = make_file(random_elements(600000, &expected));
    const std::string prompts = PROMPT + "Enter 600000 elements:\n";
    int failed_runs = 0;
    std::set<std::string> calls_fired;
    // Runs the tool with fault; returns whether it fired.
    auto run_faulty = [&](const std::string& fault) {
        bool fired;
        std::string call = fault.substr(0, fault.find(':'));
        run_result r = run_with_fault({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", ARRAYSTATS_FAULTY_PATH, file.path},
                                      "", fault, &fired,
                                      call == "pthread_mutex_lock" ? ending_from_a_thread() : run_options());
        if (fired)
            calls_fired.insert(call);
        if (r.status == 0) {
            EXPECT_EQ(r.out, expected) << fault;
            EXPECT_EQ(r.err, "") << fault;
            return fired;
        }
        failed_runs++;
        EXPECT_TRUE(fired) << fault;
        EXPECT_EQ(r.status, 1) << fault;
        EXPECT_EQ(r.out, prompts) << fault;
        EXPECT_EQ(r.err, "arraystats: " + call + " failed: " + injected_failure_reason(call) + "\n") << fault;
        return fired;
    };
    for (int n = 1; n <= 24; n++)
        run_faulty("malloc:" + std::to_string(n));
    // Each start of a thread (the window threads, then the workers) and
    // each join, counted as they come: the n-th fails until there is no
    // n-th.
    int starts = 0, joins = 0;
    while (starts < 64 && run_faulty("pthread_create:" + std::to_string(starts + 1)))
        starts++;
    while (joins < 64 && run_faulty("pthread_join:" + std::to_string(joins + 1)))
        joins++;
    EXPECT_GT(starts, WINDOW_THREADS) << "the window threads and the workers";
    EXPECT_EQ(joins, starts);
    // A window thread's lock, the first and a later one.
    run_faulty("pthread_mutex_lock:1");
    run_faulty("pthread_mutex_lock:50");
    // Every start, every join and every lock that fails is a failed run.
    // Memory refused to the array or to a window thread's memory leaves
    // the file to the plain reader or to the other threads, and the output
    // is exact, so the malloc faults may add none.
    EXPECT_GE(failed_runs, starts + joins + 2);
    EXPECT_EQ(calls_fired, (std::set<std::string>{"malloc", "pthread_create", "pthread_join", "pthread_mutex_lock"}));
    unlink(file.path.c_str());
#endif
}

// The count, then values joined by signs (every one after the first
// signed, no blank between them; a blank after every blank_every bytes
// where that is not 0), or between blanks when joined is false; and the
// output the values give.
static std::string signed_elements(const std::vector<int>& values, bool joined, size_t blank_every,
                                   std::string* expected)
{
    std::string text = std::to_string(values.size()) + "\n";
    size_t stretch = 0;
    int min = INT_MAX, max = INT_MIN;
    int64_t sum = 0;
    for (size_t i = 0; i < values.size(); i++) {
        int v = values[i];
        std::string number = (v >= 0 && i > 0 ? "+" : "") + std::to_string(v);
        if (i > 0 && (!joined || (blank_every > 0 && stretch >= blank_every))) {
            text += ' ';
            stretch = 0;
        }
        text += number;
        stretch += number.size();
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
    }
    text += "\n";
    std::ostringstream average;
    average << static_cast<double>(sum) / static_cast<double>(values.size());
    *expected = PROMPT + "Enter " + std::to_string(values.size()) + " elements:\n" +
                results(std::to_string(min), std::to_string(max), std::to_string(sum), average.str());
    return text;
}

// Processor time, user and system, of the children this process has
// reaped so far, and of theirs.
static double children_processor_seconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(Arraystats, NumbersJoinedBySignsAreReadInLinearTime)
{
    // A sign ends the number before it, so 1-1-1 is three numbers.  Read
    // with a search back for a blank before each number, megabytes of
    // them took minutes; read in linear time they take a small multiple
    // of the same numbers between blanks.  The margin (twenty times, and
    // two seconds) is far from both.  Both runs are measured in processor
    // time, the tool's and its shell's, not on a clock: a run that waits
    // for a core on a loaded machine takes no more of it, so the outcome
    // does not depend on what else the machine runs.
    struct {
        std::string shape;
        size_t blank_every;
    } shapes[] = {
        {"-1", 0}, {"+1", 0}, {"700001 -2 -3 -4 ...", 0}, {"random", 0}, {"random", 100000},
    };
    struct {
        std::string path;
        std::string script;  // TOOL stands for the command that runs the tool
        size_t bytes;
    } paths[] = {
        {"file read in windows", "exec TOOL < \"$1\"", 6 << 20},
        {"file read by the plain reader", "exec TOOL < \"$1\"", 3 << 20},  // below the windows' threshold
        {"pipe", "cat \"$1\" | TOOL", 6 << 20},
    };
    std::mt19937 random(7);
    for (auto& s : shapes) {
        for (auto& p : paths) {
            std::vector<int> values;
            size_t bytes = 0;
            while (bytes < p.bytes) {
                int v = s.shape == "-1" ? -1
                      : s.shape == "+1" ? 1
                      : s.shape == "random" ? static_cast<int>(random() % 2000000001) - 1000000000
                      : values.empty() ? 700001 : -static_cast<int>(values.size() + 1);
                values.push_back(v);
                bytes += std::to_string(v).size() + (v >= 0);
            }
            std::string what = s.shape + (s.blank_every > 0 ? " with a blank every 100000 bytes" : "") +
                               " from a " + p.path;
            std::string expected_blanks, expected_joined;
            temp_file blanks = make_file(signed_elements(values, false, 0, &expected_blanks));
            temp_file joined = make_file(signed_elements(values, true, s.blank_every, &expected_joined));
            ASSERT_EQ(expected_blanks, expected_joined);

            const std::string tool = "TOOL";
            std::string script = p.script;
            script.replace(script.find(tool), tool.size(), "\"$0\"");
            double started = children_processor_seconds();
            run_result r = run_program({"/bin/sh", "-c", script, ARRAYSTATS_PATH, blanks.path}, "");
            double between_blanks = children_processor_seconds() - started;
            EXPECT_EQ(r.out, expected_blanks) << what;

            // Stopped by a limit on its processor time (whole seconds, at
            // or above the margin), so that a slow reading fails rather
            // than runs on for minutes.
            double limit = 20 * between_blanks + 2;
            script = "ulimit -t " + std::to_string(static_cast<long>(limit) + 1) + "; " + p.script;
            script.replace(script.find(tool), tool.size(), "\"$0\"");
            started = children_processor_seconds();
            r = run_program({"/bin/sh", "-c", script, ARRAYSTATS_PATH, joined.path}, "");
            double joined_seconds = children_processor_seconds() - started;
            EXPECT_EQ(r.out, expected_joined) << what;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_LT(joined_seconds, limit) << what << ": " << between_blanks << " s between blanks";
            unlink(blanks.path.c_str());
            unlink(joined.path.c_str());
        }
    }
}

TEST(Arraystats, MemoryStaysInBudgetWhenTheFileGrowsWhileItIsRead)
{
#ifndef ARRAYSTATS_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    if (const char* why = why_peak_memory_is_not_the_tools())
        GTEST_SKIP() << why;
    // The count asks for 21M elements of "1" where the file holds 20M when
    // the tool sizes its array from it; a window thread is held until the
    // last 1M have been appended.  The array sized from the file is full
    // before the appended elements come, and moving both into one array
    // must not hold the first 20M twice (80 MB more than the budget).
    const int present = 20000000, appended = 1000000, count = present + appended;
    std::string text = std::to_string(count) + "\n";
    for (int i = 0; i < present; i++)
        text += "1\n";
    temp_file file = make_file(text);
    const long long hold_at = static_cast<long long>(text.size()) / 2;
    text.clear();
    text.shrink_to_fit();
    temp_file peak = make_file("");
    temp_file log = make_file("");
    const std::string release = file.path + ".release";

    run_result r;
    std::thread tool([&] {
        r = run_program({PEAK_MEMORY_PATH, peak.path, "/bin/sh", "-c", "exec \"$0\" < \"$1\"",
                         ARRAYSTATS_FAULTY_PATH, file.path},
                        "", {"FAULT_INJECT=hold_after_pread:" + std::to_string(hold_at), "FAULT_INJECT_LOG=" + log.path,
                             "FAULT_INJECT_RELEASE=" + release});
    });
    // The tool has sized its array once a window thread is held.
    bool held = false;
    for (int waited_ms = 0; !held && waited_ms < 60000; waited_ms += 10) {
        std::ifstream in(log.path);
        std::string line;
        held = static_cast<bool>(std::getline(in, line));
        if (!held)
            usleep(10 * 1000);
    }
    std::string more;
    for (int i = 0; i < appended; i++)
        more += "1\n";
    std::ofstream(file.path, std::ios::app) << more;
    std::ofstream(release).put('\n');
    tool.join();
    unlink(release.c_str());
    std::ifstream peak_file(peak.path);
    long peak_kib = -1;
    peak_file >> peak_kib;

    ASSERT_TRUE(held) << "no window thread was held";
    EXPECT_EQ(r.out, PROMPT + "Enter " + std::to_string(count) + " elements:\n" +
                         results("1", "1", std::to_string(count), "1"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(peak_kib, 4L * count / 1024);  // the elements were held
    EXPECT_LE(peak_kib, (4L * count + (16L << 20)) / 1024) << "KiB at the peak";
#endif
}

TEST(Arraystats, MemoryStaysInBudgetWhenTheRefusingWindowIsHeldBack)
{
#ifndef ARRAYSTATS_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    if (const char* why = why_peak_memory_is_not_the_tools())
        GTEST_SKIP() << why;
    // 30M elements of "1 ", and an x in the middle of the 41st window.
    // The thread parsing that window is held back after it has told its
    // count, until every other window thread waits (on the bounds, or for
    // its turn to tell), so the others have taken, told and filled the
    // windows after it as far as they are let.  Filling the rest of the
    // file would take 120 MB; only what the refusal needs (4 bytes an
    // element before it) plus 16 MiB is allowed.
    const std::string count = "30000000";
    const long long window = static_cast<long long>(READ_SETTINGS.window_bytes);
    const long long x_at = static_cast<long long>(count.size()) + 40 * window + window / 2 + 1;
    std::string text = count + "\n";
    while (static_cast<long long>(text.size()) < x_at)
        text += "1 ";
    ASSERT_EQ(static_cast<long long>(text.size()), x_at);
    const long long before_x = (x_at - static_cast<long long>(count.size()) - 1) / 2;
    text += "x ";
    while (text.size() < 60000000)
        text += "1 ";
    temp_file file = make_file(text);
    temp_file peak = make_file("");
    text.clear();
    text.shrink_to_fit();

    const std::string fault = "hold_after_pread:" + std::to_string(x_at);
    bool fired;
    run_options hold;
    hold.env = {"FAULT_INJECT_HOLD_WAITERS=" + std::to_string(WINDOW_THREADS - 1)};
    run_result r = run_with_fault({PEAK_MEMORY_PATH, peak.path, "/bin/sh", "-c", "exec \"$0\" < \"$1\"",
                                   ARRAYSTATS_FAULTY_PATH, file.path},
                                  "", fault, &fired, hold);
    std::ifstream peak_file(peak.path);
    long peak_kib = -1;
    peak_file >> peak_kib;
    unlink(file.path.c_str());
    unlink(peak.path.c_str());
    EXPECT_TRUE(fired) << "the window holding the x was not held until the other threads waited";
    EXPECT_EQ(r.out, PROMPT + "Enter " + count + " elements:\nInvalid element at position " +
                         std::to_string(before_x + 1) + ".\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_GT(peak_kib, 4 * before_x / 1024);  // the elements before the x were held
    EXPECT_LE(peak_kib, (4 * before_x + (16 << 20)) / 1024) << "KiB at the peak";
#endif
}

#ifdef ARRAYSTATS_FAULTY_PATH
// The lines of the file at path.
static std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
#endif

TEST(Arraystats, HugePagesFoundSlowAreAskedForNoMore)
{
#ifndef ARRAYSTATS_FAULTY_PATH
    GTEST_SKIP() << "the linker has no --wrap, so there is no faulty build";
#else
    // Every page made present takes 5 ms of processor time more, as a huge
    // page does on a virtual machine that has handed its free memory back
    // to its host: the first one timed proves huge pages slow, and the
    // memory after it asks for small ones.  From a file, the array asks
    // for huge pages once, before any is made present, and for the rest in
    // small pages once; through a pipe, each slab asks as it is mapped, and
    // those mapped last ask for small pages.  The answer is the same.
    const int count = 8000000;
    std::string text = std::to_string(count) + "\n";
    for (int i = 0; i < count; i++)
        text += "1\n";
    temp_file file = make_file(text);
    text.clear();
    text.shrink_to_fit();
    const std::string fault = "slow_huge_page:1";
    for (const char* script : {"exec \"$0\" < \"$1\"", "cat \"$1\" | exec \"$0\""}) {
        SCOPED_TRACE(script);
        temp_file log = make_file("");
        run_result r = run_program({"/bin/sh", "-c", script, ARRAYSTATS_FAULTY_PATH, file.path}, "",
                                   {"FAULT_INJECT=" + fault, "FAULT_INJECT_LOG=" + log.path});
        EXPECT_EQ(r.out, PROMPT + "Enter " + std::to_string(count) + " elements:\n" +
                             results("1", "1", std::to_string(count), "1"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> lines = lines_of(log.path);
        if (script[0] == 'e') {
            EXPECT_EQ(lines, (std::vector<std::string>{"huge", fault, "small"}));
        } else {
            auto fired = std::find(lines.begin(), lines.end(), fault);
            ASSERT_NE(fired, lines.end()) << "no page was made present";
            EXPECT_NE(std::find(fired, lines.end(), "small"), lines.end()) << "small pages were never asked for";
            EXPECT_EQ(lines.back(), "small") << "the last slabs asked for huge pages";
            // The slabs are mapped one at a time: once one has asked for
            // small pages, none asks for huge ones, and the last line is
            // the joined mapping's, so a slab asked for small pages before.
            auto first_small = std::find(fired, lines.end(), "small");
            EXPECT_TRUE(first_small < lines.end() - 1) << "no slab asked for small pages";
            EXPECT_TRUE(std::find(first_small, lines.end(), "huge") == lines.end()) << "a slab asked for huge pages after small";
        }
    }
    unlink(file.path.c_str());
#endif
}
