# Most runs of the tools read a few numbers, and then starting the
# process is most of their time.  Loading libstdc++ and its dependencies
# at run time, and binding their symbols at once as the hardened build
# asks, took longer than the whole of `wc -l` on the same input.  So the
# tools carry the parts of the C++ and GCC run-time libraries they use,
# and the linker drops every function and datum they never reach, which
# leaves fewer pages to map and fault in.  The C library stays shared.
# Sanitizer builds are left alone: their run-times expect the shared
# libraries.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(LEAN_START_LINK_OPTIONS "")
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

# lean_start(TARGET): links the program TARGET as described above.
function(lean_start target)
  target_link_options(${target} PRIVATE ${LEAN_START_LINK_OPTIONS})
endfunction()
