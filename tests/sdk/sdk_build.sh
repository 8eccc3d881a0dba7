#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the module the way an OpenWrt-style SDK's cmake.mk does: no
# toolchain file, the SDK's variables on the command line (compilers, its
# default hardening flags, the staging root, CMake's own switches for the
# standard and the tests), the host off;
# then installs it into a staging folder as the SDK's package step does,
# and checks the installed module's interface. Once in C++20 and once in
# C++17, for an SDK whose compiler has no C++20. Then, given the build
# folder of this machine's SDK, a module cross-built against its installed
# headers with find_package from the router's toolchain.
# Usage: sdk_build.sh WORK_DIR [BUILD_DIR]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$1 sdk=${2:-}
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
        -DBUILD_TESTING=OFF -DSL_BUILD_HOST=OFF -DCMAKE_CXX_STANDARD=$std >"$work/configure-$std.log" 2>&1 ||
        { cat "$work/configure-$std.log"; echo "not ok: configured as an SDK does (C++$std)"; exit 1; }
    make -C "$build" -j2 >"$work/build-$std.log" 2>&1 ||
        { tail -30 "$work/build-$std.log"; echo "not ok: built as an SDK does (C++$std)"; exit 1; }
    grep -rq -- "-std=c++$std" "$build/src/CMakeFiles" || { echo "not ok: CMAKE_CXX_STANDARD=$std not used"; exit 1; }
    [ ! -e "$build/tests" ] || { echo "not ok: BUILD_TESTING=OFF built the tests"; exit 1; }
    # Everything, as the SDK's install step does; the recipe takes its
    # files from there.
    DESTDIR=$stage cmake --install "$build" >/dev/null
    for file in $(sed -n 's/.*$(PKG_INSTALL_DIR)\([^ ]*\).*/\1/p' "$top/packaging/openwrt/sl-upnp/Makefile"); do
        # A folder's files end in a pattern.
        # shellcheck disable=SC2086
        ls -d "$stage"$file >/dev/null 2>&1 ||
            { echo "not ok: the recipe's $file is not in the staging folder (C++$std)"; exit 1; }
    done
    lib=$stage/usr/lib/sl/modules/libupnp.so
    [ -f "$lib" ] || { echo "not ok: the module is not in the staging folder's /usr/lib/sl/modules (C++$std)"; exit 1; }
    readelf -d "$lib" | grep -q 'BIND_NOW' || { echo "not ok: the SDK's -z now did not reach the module"; exit 1; }
    sh "$top/tests/abi/check_module_abi.sh" $cross-nm $cross-readelf "$lib" ||
        { echo "not ok: the SDK build's module interface (C++$std)"; exit 1; }
    echo "ok: C++$std, ${lib#"$stage"}"
done

[ -n "$sdk" ] || exit 0
# A module author's cross build: the SDK of this machine installed (as its
# dev package puts it), found from the router's toolchain for the headers
# alone; the library of this machine is not offered to a mips build.
DESTDIR=$work/sdk cmake --install "$sdk" --prefix /usr --component dev >/dev/null
# Builds the project SOURCE into WORK/NAME with the router's toolchain
# against that SDK; LIBRARY must come out a MIPS library.
cross_build() {
    source=$1 name=$2 library=$3 what=$4
    rm -rf "${work:?}/$name"
    cmake -S "$source" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mips-linux-gnu.cmake" \
        -DSlFramework_DIR="$work/sdk/usr/share/cmake/SlFramework" >"$work/$name.log" 2>&1 &&
        cmake --build "$work/$name" >>"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log"; echo "not ok: $what"; exit 1; }
    $cross-readelf -h "$work/$name/$library" | grep -q 'Machine:[[:space:]]*MIPS' ||
        { echo "not ok: $what: no MIPS library"; exit 1; }
    echo "ok: $what"
}
cross_build "$top/tests/sdk/consumer" consumer libtiny.so "a mips module built with find_package(SlFramework) against this machine's SDK"
[ ! -e "$work/consumer/tiny_host" ] || { echo "not ok: a mips host linked against this machine's library"; exit 1; }
# The SDK's example module, from its installed folder, the same way.
cross_build "$work/sdk/usr/share/doc/libslhost-dev/examples/module" example libsl_example.so \
    "the SDK's example module cross-built for mips from its installed folder"
