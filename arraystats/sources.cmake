# arraystats' sources by layer, named from arraystats/.  The tool's build
# (CMakeLists.txt here) and the fuzz build both take them from this list,
# so a new unit is added once.

# The kernels, one a line: NAME:PROCESSORS.  NAME's unit is
# kernels/kernel_NAME.cc; PROCESSORS are those it is built for, as
# CMAKE_SYSTEM_PROCESSOR names them in lower case (AMD64 counts as
# x86_64), separated by commas, or "any".  Where a kernel is built, its
# unit is compiled, kernels.cc gets HAVE_KERNEL_NAME (upper case) and with
# it the kernel's row in the table, and the tests get a build of the tool
# with that kernel fixed (CMakeLists.txt here).  The table decides the
# order in which the tool tries them.
set(ARRAYSTATS_KERNELS
  avx512vbmi:x86_64
  avx512:x86_64
  avx2:x86_64
  portable:any)

# What follows from the list for the processor built for:
# ARRAYSTATS_BUILT_KERNELS, the names of the kernels built, and
# ARRAYSTATS_KERNEL_DEFINITIONS, their HAVE_KERNEL_NAME definitions for
# kernels.cc.  Configuring fails where the list and the guards of the
# table's rows do not name the same kernels, on whatever processor: a row
# whose kernel is not listed would never be built, and a listed kernel
# without a row would be built and never run.
function(arraystats_built_kernels)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(processor STREQUAL "amd64")
    set(processor x86_64)
  endif()
  set(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kernels/kernels.cc)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} guards REGEX "^#if.*HAVE_KERNEL_")
  string(REGEX MATCHALL "HAVE_KERNEL_[A-Z0-9_]+" guards "${guards}")
  set(built "")
  set(definitions "")
  set(listed "")
  foreach(entry ${ARRAYSTATS_KERNELS})
    if(NOT entry MATCHES "^([a-z0-9_]+):([a-z0-9_,]+)$")
      message(FATAL_ERROR "ARRAYSTATS_KERNELS: \"${entry}\" is not NAME:PROCESSORS")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(REPLACE "," ";" processors ${CMAKE_MATCH_2})
    string(TOUPPER ${name} upper)
    list(APPEND listed HAVE_KERNEL_${upper})
    if(NOT HAVE_KERNEL_${upper} IN_LIST guards)
      message(FATAL_ERROR "ARRAYSTATS_KERNELS lists ${name}, but kernels/kernels.cc has no "
        "#ifdef HAVE_KERNEL_${upper} (its row's guard)")
    endif()
    if("any" IN_LIST processors OR processor IN_LIST processors)
      list(APPEND built ${name})
      list(APPEND definitions HAVE_KERNEL_${upper})
    endif()
  endforeach()
  foreach(guard ${guards})
    if(NOT guard IN_LIST listed)
      message(FATAL_ERROR "kernels/kernels.cc has a row under ${guard}, but ARRAYSTATS_KERNELS "
        "lists no such kernel")
    endif()
  endforeach()
  set(ARRAYSTATS_BUILT_KERNELS ${built} PARENT_SCOPE)
  set(ARRAYSTATS_KERNEL_DEFINITIONS ${definitions} PARENT_SCOPE)
endfunction()
arraystats_built_kernels()

set(ARRAYSTATS_KERNEL_SOURCES ${ARRAYSTATS_BUILT_KERNELS})
list(TRANSFORM ARRAYSTATS_KERNEL_SOURCES PREPEND kernels/kernel_)
list(TRANSFORM ARRAYSTATS_KERNEL_SOURCES APPEND .cc)
list(APPEND ARRAYSTATS_KERNEL_SOURCES kernels/kernels.cc kernels/choose.cc)
set(ARRAYSTATS_INPUT_SOURCES
  input/reader.cc input/slabs.cc input/file_windows.cc input/pipe_reader.cc input/tool_settings.cc
  input/memory_advice.cc)
set(ARRAYSTATS_LIB_SOURCES reduce.cc stats.cc)
