# SPDX-License-Identifier: MIT
# 32-bit little-endian MIPS, the userland of the emulated router that
# `make router-vm` boots (Debian has no big-endian MIPS userland): the same
# toolchain rules as the router target, with Debian's mipsel compilers.
set(SL_TOOLCHAIN_PREFIX mipsel-linux-gnu- CACHE STRING "Path and prefix of the cross compilers")
set(SL_SYSROOT /usr/mipsel-linux-gnu CACHE PATH "The target's root: its C library, headers and loader")
set(SL_USER_EMULATOR qemu-mipsel CACHE STRING "The user-mode emulator of the target")
include(${CMAKE_CURRENT_LIST_DIR}/mips-linux-gnu.cmake)
