# Cross build with one of Debian's cross compilers, tests run under
# qemu-user.  Give the target's triple:
#
#   cmake -B build-arm64 -S . -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/debian-cross.cmake \
#         -DCROSS_TRIPLE=aarch64-linux-gnu
#
# Triples tried: aarch64-linux-gnu, arm-linux-gnueabihf, s390x-linux-gnu
# (packages g++-TRIPLE and qemu-user).
set(CROSS_TRIPLE "$ENV{CROSS_TRIPLE}" CACHE STRING "Target triple of a Debian cross compiler")
if(NOT CROSS_TRIPLE)
  message(FATAL_ERROR "set CROSS_TRIPLE, for example -DCROSS_TRIPLE=aarch64-linux-gnu")
endif()
# The projects that CMake's checks configure read this file again and
# need the triple: through the environment, which they inherit.
set(ENV{CROSS_TRIPLE} ${CROSS_TRIPLE})

string(REGEX MATCH "^[^-]+" cross_arch "${CROSS_TRIPLE}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_arch})
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)

# The target's libraries live under /usr/TRIPLE; the build's own tools
# come from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user's name for each processor, and where it finds the target's
# dynamic loader and libraries.
set(qemu_arch ${cross_arch})
find_program(CROSS_QEMU qemu-${qemu_arch})
if(CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /usr/${CROSS_TRIPLE})
endif()
