// The command line of a tool that reads only standard input: --help,
// --version, and a clear refusal of anything else.
#ifndef COMMON_COMMAND_LINE_H
#define COMMON_COMMAND_LINE_H

// Handles argv.  Returns -1 when the tool should go on and run (no
// arguments, or only "--"); otherwise it has printed what was asked for,
// or why the arguments were refused, and returns the exit status: 0 after
// --help or --version, 1 when that text could not be written, 2 for an
// argument it does not know.  name is the tool's name as messages show it,
// usage the text that --help prints.
int handle_command_line(int argc, char** argv, const char* name, const char* usage);

#endif
