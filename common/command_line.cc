#include "command_line.h"
#include "output.h"

#include <cstdio>
#include <cstring>

// Output of --help and --version, which must not end in status 0 when it
// was lost (a full disk, a closed pipe).
static int print_text(const char* name, const char* text)
{
    fputs(text, stdout);
    return flush_output(name) ? 0 : 1;
}

static int refuse(const char* name, const char* what, const char* arg)
{
    fprintf(stderr, "%s: %s '%s'\nTry '%s --help' for more information.\n", name, what, arg, name);
    return 2;
}

int handle_command_line(int argc, char** argv, const char* name, const char* usage)
{
    if (argc < 2)
        return -1;
    const char* arg = argv[1];
    if (strcmp(arg, "--") == 0) {
        // The conventional end of options; the tool takes no operands.
        if (argc == 2)
            return -1;
        return refuse(name, "extra operand", argv[2]);
    }
    if (strcmp(arg, "--help") == 0)
        return print_text(name, usage);
    if (strcmp(arg, "--version") == 0) {
        char line[128];
        snprintf(line, sizeof line, "%s %s\n", name, PROJECT_VERSION);
        return print_text(name, line);
    }
    if (arg[0] == '-' && arg[1] == '-')
        return refuse(name, "unrecognized option", arg);
    if (arg[0] == '-' && arg[1] != '\0') {
        char option[2] = {arg[1], '\0'};
        return refuse(name, "invalid option --", option);
    }
    return refuse(name, "extra operand", arg);
}
