# The protections a distribution builds its programs with, each one only
# where this compiler and linker accept it.  _FORTIFY_SOURCE needs the
# optimiser, so debug and sanitizer builds go without it.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

foreach(flag -fstack-protector-strong -fstack-clash-protection)
  string(MAKE_C_IDENTIFIER "have${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    add_compile_options(${flag})
  endif()
endforeach()

if(NOT SANITIZE)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

check_linker_flag(CXX "-Wl,-z,relro,-z,now" have_relro_now)
if(have_relro_now)
  add_link_options("-Wl,-z,relro,-z,now")
endif()
