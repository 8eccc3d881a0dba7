# SPDX-License-Identifier: MIT
# The router target: 32-bit big-endian MIPS. Debian's cross toolchain by
# default; a router SDK's with
#   -DSL_TOOLCHAIN_PREFIX=/opt/sdk/toolchain/bin/mips-openwrt-linux-musl-
#   -DSL_SYSROOT=/opt/sdk/staging_dir/target-mips_24kc_musl
# (the compilers are SL_TOOLCHAIN_PREFIX followed by gcc and g++).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

# cmake/mipsel-linux-gnu.cmake sets these first for the little-endian VM.
set(SL_TOOLCHAIN_PREFIX mips-linux-gnu- CACHE STRING "Path and prefix of the cross compilers")
set(SL_SYSROOT /usr/mips-linux-gnu CACHE PATH "The target's root: its C library, headers and loader")
set(SL_USER_EMULATOR qemu-mips CACHE STRING "The user-mode emulator of the target")
# try_compile projects see the same toolchain.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SL_TOOLCHAIN_PREFIX SL_SYSROOT SL_USER_EMULATOR)

set(CMAKE_C_COMPILER ${SL_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${SL_TOOLCHAIN_PREFIX}g++)
if(NOT SL_SYSROOT MATCHES "^/usr/mips(el)?-linux-gnu$")
  # Debian's toolchain has its root built in; an SDK's is given.
  set(CMAKE_SYSROOT ${SL_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH ${SL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under user-mode emulation, with the target's loader.
set(CMAKE_CROSSCOMPILING_EMULATOR ${SL_USER_EMULATOR} -L ${SL_SYSROOT})
