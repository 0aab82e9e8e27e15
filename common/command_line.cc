#include "command_line.h"
#include "output.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "threads.h"

// What --version prints after the name and version: the text of LICENSE
// is in the source tree and in the package's copyright file.
static const char COPYRIGHT_AND_LICENCE[] =
    "Copyright (C) 2026 The arraystats and joinorder developers.\n"
    "License MIT: the MIT (Expat) licence <https://spdx.org/licenses/MIT.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Output of --help and --version, which must not end in status 0 when it
// was lost (a full disk, a closed pipe).
static int print_text(const char* name, const char* text)
{
    fputs(text, stdout);
    return finish_output(name, 0);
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
        // The name and version, then the copyright and the licence, as
        // GNU tools print them.
        char text[512];
        snprintf(text, sizeof text, "%s %s\n%s", name, PROJECT_VERSION, COPYRIGHT_AND_LICENCE);
        return print_text(name, text);
    }
    if (arg[0] == '-' && arg[1] == '-')
        return refuse(name, "unrecognized option", arg);
    if (arg[0] == '-' && arg[1] != '\0') {
        char option[2] = {arg[1], '\0'};
        return refuse(name, "invalid option --", option);
    }
    return refuse(name, "extra operand", arg);
}

int start_tool(int argc, char** argv, const char* name, const char* usage)
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    buffer_output();
    threads_tool_name = name;
    return handle_command_line(argc, argv, name, usage);
}
