# SPDX-License-Identifier: MIT
# The module against musl (Debian's musl-tools), as the router's small C
# library: musl-gcc compiles C and links; g++ compiles the module's C++
# with musl's headers in place of the C library's, and no C++ library
# headers at all (the module includes only C headers).
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE SL_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE SL_HOST_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "-gnu" "-musl" SL_MUSL_TRIPLE "${SL_HOST_TRIPLE}")
string(REPLACE "-pc-" "-" SL_MUSL_TRIPLE "${SL_MUSL_TRIPLE}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -nostdinc++ -isystem /usr/include/${SL_MUSL_TRIPLE} -isystem ${SL_GCC_INCLUDE}")
set(SL_MUSL ON CACHE BOOL "" FORCE)
set(SL_BUILD_HOST OFF CACHE BOOL "" FORCE)
