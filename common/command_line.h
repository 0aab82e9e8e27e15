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

// What both tools do first: a reader that went away, or a write past the
// file-size limit, becomes a failed write like any other, reported in one
// line, not a death by signal; standard output is written only by
// flush_output, even on a terminal; the tool's name is set for the
// messages of its threads (threads_tool_name); then the command line is
// handled, as handle_command_line returns.
int start_tool(int argc, char** argv, const char* name, const char* usage);

#endif
