# arraystats' sources by layer, named from arraystats/.  The tool's build
# (CMakeLists.txt here) and the fuzz build both take them from this list,
# so a new unit is added once.
set(ARRAYSTATS_KERNEL_SOURCES
  kernels/kernel_portable.cc kernels/kernel_avx2.cc kernels/kernel_avx512.cc kernels/kernels.cc
  kernels/choose.cc)
set(ARRAYSTATS_INPUT_SOURCES
  input/reader.cc input/slabs.cc input/file_windows.cc input/pipe_reader.cc input/tool_settings.cc
  input/memory_advice.cc)
set(ARRAYSTATS_LIB_SOURCES reduce.cc stats.cc)
