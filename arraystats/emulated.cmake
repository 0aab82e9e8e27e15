# The test build's emulated kernels (test_support/emulated_kernels.h):
# each unit of ARRAYSTATS_EMULATED_KERNELS compiled a second time for the
# baseline processor, its vector intrinsics SIMDe's portable code
# (libsimde-dev, a test dependency only), its entry points renamed
# NAME_emulated.  Used by the tests (CMakeLists.txt here) and the fuzz
# build; the tool never links them.
#
# On x86-64, and on the little-endian ARM processors of the cross builds,
# where SIMDe's models of x86's instructions give x86's results; not on
# big-endian s390x, where they did not (HACKING.md).
set(ARRAYSTATS_EMULATED_KERNELS avx512 avx512vbmi)

include(CheckIncludeFileCXX)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" emulated_processor)
if(emulated_processor MATCHES "^(x86_64|amd64|aarch64|arm.*)$")
  check_include_file_cxx(simde/x86/avx512.h HAVE_SIMDE_AVX512)
  if(NOT HAVE_SIMDE_AVX512)
    message(STATUS "libsimde-dev not found: the avx512 and avx512vbmi kernels are tested only where "
      "the processor runs them (apt-get install libsimde-dev to test them on any x86-64 processor)")
  endif()
else()
  set(HAVE_SIMDE_AVX512 OFF)
endif()

# SIMDe models an instruction's wrapping add or subtract of signed lanes
# with C's signed arithmetic (and so do g++'s own intrinsics, on AVX-512
# code): -fwrapv defines it so, and the undefined behaviour sanitizer,
# which would report every wrap, leaves it alone.  For the emulated units
# and the tests of the stand-ins.
set(ARRAYSTATS_EMULATION_OPTIONS -fwrapv)
if(SANITIZE)
  list(APPEND ARRAYSTATS_EMULATION_OPTIONS -fno-sanitize=signed-integer-overflow)
endif()
# The address sanitizer puts guard zones around every vector that SIMDe
# keeps on the stack, which makes the emulated units' frames many times
# the native ones' and the tool's small-stack test a test of SIMDe's
# frames.  Their stack is left unguarded; every load and store of theirs
# through a pointer (the span, its padding, the array) is still checked.
if(SANITIZE MATCHES "address")
  list(APPEND ARRAYSTATS_EMULATION_OPTIONS $<$<CXX_COMPILER_ID:GNU>:--param=asan-stack=0>
    "$<$<CXX_COMPILER_ID:Clang>:SHELL:-mllvm -asan-stack=0>")
endif()

# add_emulated_kernels(TARGET [COMPILE OPTIONS...]): TARGET, a static
# library of the emulated units and their table, built with the options
# given (the fuzz build's instrumentation).  Where SIMDe is missing, only
# the table, empty.
function(add_emulated_kernels target)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(includes ${dir} ${dir}/../common)
  if(NOT HAVE_SIMDE_AVX512)
    add_library(${target} STATIC ${dir}/test_support/emulated_kernels.cc)
    target_include_directories(${target} PUBLIC ${includes})
    target_compile_options(${target} PRIVATE ${ARGN})
    return()
  endif()
  set(units ${ARRAYSTATS_EMULATED_KERNELS})
  list(TRANSFORM units PREPEND ${dir}/kernels/kernel_)
  list(TRANSFORM units APPEND .cc)
  add_library(${target}_units OBJECT ${units})
  target_include_directories(${target}_units PRIVATE ${includes})
  # Their vectors, SIMDe's, are passed by value between functions built
  # alike: the warning that the calling convention differs from AVX-512
  # code's concerns no caller here.  SIMDe asks clang to vectorise loops
  # that it cannot, and clang says so for each.  g++ cannot follow that the
  # VBMI tile loop reads the tile it holds back only once it has stored
  # one (pending.ends != 0) through SIMDe's vectors, which are structures.
  set(quiet -Wno-psabi $<$<CXX_COMPILER_ID:Clang>:-Wno-pass-failed>)
  set(units_quiet ${quiet} $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  # Optimised in every build, so that SIMDe's functions are inlined: a
  # frame of theirs for each intrinsic would take more stack than the
  # tool's small-stack test leaves it.
  target_compile_options(${target}_units PRIVATE ${ARGN} ${units_quiet} ${ARRAYSTATS_EMULATION_OPTIONS} -O2
    "SHELL:-include ${dir}/test_support/emulated_intrinsics.h")
  set(renames KERNEL_EMULATED)
  foreach(k ${ARRAYSTATS_EMULATED_KERNELS})
    foreach(symbol ${k}_needs ${k}_supported parse_span_${k} count_starts_${k} reduce_block_${k})
      list(APPEND renames ${symbol}=${symbol}_emulated)
    endforeach()
  endforeach()
  target_compile_definitions(${target}_units PRIVATE ${renames})
  # Compiled to machine code at once, not at link time: what the compiler
  # says of SIMDe's code it says here, where the options above apply, and
  # the objects hold the code that runs.
  set_target_properties(${target}_units PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  add_library(${target} STATIC ${dir}/test_support/emulated_kernels.cc $<TARGET_OBJECTS:${target}_units>)
  target_include_directories(${target} PUBLIC ${includes})
  target_compile_options(${target} PRIVATE ${ARGN})
  target_compile_definitions(${target} PUBLIC HAVE_EMULATED_KERNELS)
  # The same warnings, from link-time optimisation, in whatever links them;
  # the tests of the stand-ins (emulated_intrinsics_test.cc) too.
  target_compile_options(${target} INTERFACE ${quiet})
  target_link_options(${target} INTERFACE ${quiet})
endfunction()
