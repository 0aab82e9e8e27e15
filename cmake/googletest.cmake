# GoogleTest from the machine's libgtest-dev; for a cross build, whose
# target has no such library, built from the sources that libgtest-dev
# installs under /usr/src/googletest.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, used when no built GoogleTest is found")
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev, or set GOOGLETEST_SOURCE_DIR")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its old minimum version would otherwise ignore link-time optimisation
  # with a warning.
  set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
  # GoogleTest is not this project's code: its warnings are not ours to
  # fix, and its headers are included as a system's.
  foreach(target gtest gtest_main)
    target_compile_options(${target} PRIVATE -w)
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${includes})
  endforeach()
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
include(GoogleTest)

# discover_gtests(TARGET [OPTIONS...]): every test of the GoogleTest
# program TARGET becomes a ctest test once TARGET is built (OPTIONS go to
# gtest_discover_tests).  A test that GoogleTest reports as skipped
# ("[  SKIPPED ]") counts as skipped in ctest's summary, not as passed.
function(discover_gtests target)
  gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT 120
    PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
