# Most runs of the tools read a few numbers, and then starting the
# process is most of their time.  Loading libstdc++ and its dependencies
# at run time, and binding their symbols at once as the hardened build
# asks, took longer than the whole of `wc -l` on the same input.  So the
# tools carry the parts of the C++ and GCC run-time libraries they use,
# and the linker drops every function and datum they never reach, which
# leaves fewer pages to map and fault in.  The C library stays shared,
# but with STATIC=ON (below).
# Sanitizer builds are left alone: their run-times expect the shared
# libraries.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(LEAN_START_LINK_OPTIONS "")
set(LEAN_START_LINK_LAST "")
if(NOT SANITIZE)
  check_cxx_compiler_flag("-ffunction-sections -fdata-sections" have_sections)
  check_linker_flag(CXX "-Wl,--gc-sections" have_gc_sections)
  if(have_sections AND have_gc_sections)
    add_compile_options(-ffunction-sections -fdata-sections)
    list(APPEND LEAN_START_LINK_OPTIONS -Wl,--gc-sections)
  endif()
  check_linker_flag(CXX "-static-libstdc++" have_static_libstdcxx)
  check_linker_flag(CXX "-static-libgcc" have_static_libgcc)
  if(have_static_libstdcxx AND have_static_libgcc)
    list(APPEND LEAN_START_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  endif()
endif()

# STATIC=ON links the C library in too, for the release archive: one file
# that runs on any Linux kernel of its processor, whatever C library the
# system has or lacks.  It is a static position-independent executable
# where the toolchain makes one, so that the kernel still loads it at a
# random address; the flag is tried on code compiled as the tools are,
# for a toolchain without the C library's static PIE start file fails
# only there.
option(STATIC "Link the tools statically, C library included" OFF)
if(STATIC)
  if(SANITIZE)
    message(FATAL_ERROR "STATIC=ON cannot go with SANITIZE: the sanitizer run-times need the shared C library")
  endif()
  include(CheckCXXSourceCompiles)
  set(static_probe "#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n")
  set(CMAKE_REQUIRED_FLAGS "-fPIE -pthread")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("${static_probe}" have_static_pie)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles("${static_probe}" have_static)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  # Given after CMake's own -pie, which would otherwise win and make a
  # dynamic PIE; -static-libstdc++ and -static-libgcc, which say nothing
  # more here, also made g++ link a dynamic PIE (with the C library as a
  # needed library but no loader to load it).
  list(REMOVE_ITEM LEAN_START_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  if(have_static_pie)
    set(LEAN_START_LINK_LAST -static-pie)
  elseif(have_static)
    message(WARNING "this toolchain makes no static PIE: the tools link with -static and load at a fixed address")
    set(LEAN_START_LINK_LAST -no-pie -static)
  else()
    message(FATAL_ERROR "STATIC=ON: this toolchain links no static program (is the static C library, libc6-dev's libc.a, installed?)")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang's link-time optimisation through GNU ld loaded a module of
    # libcommon.a twice in a static link ("Expected at most one ThinLTO
    # module per bitcode file"); lld does not.  And clang calls -pie
    # unused beside -static-pie, which it is.
    check_linker_flag(CXX "-fuse-ld=lld" have_lld)
    if(NOT have_lld)
      message(FATAL_ERROR "STATIC=ON with clang links with lld: install it (Debian's lld), or build with g++")
    endif()
    list(APPEND LEAN_START_LINK_LAST -fuse-ld=lld -Wno-unused-command-line-argument)
  endif()
endif()

# lean_start(TARGET): links the program TARGET as described above.
function(lean_start target)
  target_link_options(${target} PRIVATE ${LEAN_START_LINK_OPTIONS})
  # Link items after the objects and libraries, hence after -pie.
  target_link_libraries(${target} PRIVATE ${LEAN_START_LINK_LAST})
endfunction()
