# common/'s sources, named from common/, for its library (CMakeLists.txt
# here) and the fuzz build alike.
set(COMMON_SOURCES command_line.cc input.cc output.cc threads.cc)
