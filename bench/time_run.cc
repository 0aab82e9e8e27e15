// time_run file|pipe INPUT OUTPUT COMMAND [ARG...]: runs COMMAND as a
// process of its own, its standard input the file INPUT itself (file) or
// a pipe that `cat INPUT` writes (pipe), its standard output OUTPUT, and
// prints "SECONDS KIB": the wall time from the first fork to the last
// exit, and COMMAND's peak resident memory.  No shell and no timing
// program run inside the timed span, so that a fixed cost of theirs does
// not flatter a ratio between two commands.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static pid_t start(char** argv, int in, int out)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

int main(int argc, char** argv)
{
    if (argc < 5 || (strcmp(argv[1], "file") != 0 && strcmp(argv[1], "pipe") != 0)) {
        fprintf(stderr, "usage: time_run file|pipe INPUT OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    bool through_pipe = strcmp(argv[1], "pipe") == 0;
    int input = open(argv[2], O_RDONLY | O_CLOEXEC);
    int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0) {
        perror("time_run");
        return 2;
    }
    char cat[] = "cat";
    char* cat_argv[] = {cat, argv[2], nullptr};
    int fds[2] = {-1, -1};
    if (through_pipe && pipe2(fds, O_CLOEXEC) != 0) {
        perror("time_run");
        return 2;
    }

    double began = now();
    pid_t writer = through_pipe ? start(cat_argv, input, fds[1]) : -1;
    pid_t command = start(argv + 4, through_pipe ? fds[0] : input, output);
    if (through_pipe) {
        close(fds[0]);
        close(fds[1]);
    }
    int status;
    struct rusage usage;
    if (command < 0 || wait4(command, &status, 0, &usage) < 0)
        return 2;
    if (writer > 0)
        waitpid(writer, nullptr, 0);
    double ended = now();
    printf("%.4f %ld\n", ended - began, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
