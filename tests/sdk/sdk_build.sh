#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the module the way an OpenWrt-style SDK's cmake.mk does: no
# toolchain file, the SDK's variables on the command line (compilers, its
# default hardening flags, the staging root), the tests and the host off;
# then installs it into a staging folder as the SDK's package step does,
# and checks the installed module's interface. Once in C++20 and once in
# C++17, for an SDK whose compiler has no C++20.
# Usage: sdk_build.sh WORK_DIR
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
mkdir -p "$work"
cross=mips-linux-gnu
command -v $cross-g++ >/dev/null || { echo "SKIPPED: no $cross-g++ (g++-mips-linux-gnu)"; exit 77; }
# The flags an SDK passes by default (TARGET_CFLAGS, TARGET_LDFLAGS).
cflags="-Os -pipe -fno-caller-saves -fno-plt -fstack-protector -D_FORTIFY_SOURCE=1 -Wformat -Werror=format-security"
ldflags="-Wl,-z,now -Wl,-z,relro"
for std in 20 17; do
    build=$work/build-$std stage=$work/staging-$std
    rm -rf "$build" "$stage"
    cmake -S "$top" -B "$build" -G "Unix Makefiles" \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_VERSION=1 -DCMAKE_SYSTEM_PROCESSOR=mips \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
        -DCMAKE_C_COMPILER=$cross-gcc -DCMAKE_CXX_COMPILER=$cross-g++ \
        -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_FIND_ROOT_PATH=/usr/$cross -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STRIP=/usr/bin/$cross-strip \
        -DSL_BUILD_TESTS=OFF -DSL_BUILD_HOST=OFF -DSL_CXX_STANDARD=$std >"$work/configure-$std.log" 2>&1 ||
        { cat "$work/configure-$std.log"; echo "not ok: configured as an SDK does (C++$std)"; exit 1; }
    make -C "$build" -j2 >"$work/build-$std.log" 2>&1 ||
        { tail -30 "$work/build-$std.log"; echo "not ok: built as an SDK does (C++$std)"; exit 1; }
    DESTDIR=$stage cmake --install "$build" --component module >/dev/null
    lib=$(find "$stage" -name libupnp.so)
    [ -n "$lib" ] || { echo "not ok: the module is not in the staging folder (C++$std)"; exit 1; }
    readelf -d "$lib" | grep -q 'BIND_NOW' || { echo "not ok: the SDK's -z now did not reach the module"; exit 1; }
    sh "$top/tests/abi/check_module_abi.sh" $cross-nm $cross-readelf "$lib" ||
        { echo "not ok: the SDK build's module interface (C++$std)"; exit 1; }
    echo "ok: C++$std, ${lib#"$stage"}"
done
