#!/bin/sh
# SPDX-License-Identifier: MIT
# The SDK as another module author gets it: the tree installed into a
# DESTDIR, a tiny service library built against it once with pkg-config and
# once with find_package, and the installed slhost loading it; then the
# Debian packages, installed into a root of their own.
# Usage: check.sh BUILD_DIR WORK_DIR
set -eu
# The system tools (nft, ip, iptables, ldconfig) wherever the caller's PATH
# leaves the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"
build=$(cd "$1" && pwd)
work=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
root=$work/root
libdir=$(find "$root/usr/lib" -name 'libslhost.so.1' -printf '%h\n' | head -1)
slhost=$root/usr/bin/slhost
fail=0
ok() { echo "ok - $*"; }
notok() { echo "not ok - $*"; fail=1; }

[ -f "$root/usr/include/sl/sl_module.h" ] && ok "headers under include/sl" || notok "headers under include/sl"
[ -f "$(find "$root/usr/lib" -path '*sl/modules/libupnp.so')" ] && ok "the module in lib/sl/modules" || notok "the module in lib/sl/modules"
case $(readelf -d "$slhost" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p') in
    '$ORIGIN/'*) ok "slhost's RUNPATH is relative" ;;
    *) notok "slhost's RUNPATH is relative" ;;
esac
[ "$("$slhost" --version)" = "slhost $(sed -n 's/^project(sl_upnp VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")" ] &&
    ok "the installed slhost runs and tells its version" || notok "the installed slhost tells its version"

# The manual page, installed and rendering without a warning.
page=$root/usr/share/man/man1/slhost.1.gz
if [ ! -f "$page" ]; then
    notok "slhost.1 installed into share/man/man1"
elif command -v man >/dev/null; then
    if MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err" | grep -q "EXIT STATUS" && [ ! -s "$work/man.err" ]; then
        ok "slhost.1 renders with man -l"
    else
        notok "slhost.1 renders with man -l: $(cat "$work/man.err")"
    fi
else
    ok "slhost.1 installed (man is not here to render it)"
fi

# pkg-config, against the DESTDIR as a sysroot: every folder it gives is
# the target's folder within the sysroot, with no detour.
PKG_CONFIG_LIBDIR=$(dirname "$(find "$root" -name slframework.pc | head -1)")
export PKG_CONFIG_LIBDIR
[ "$(pkg-config --variable=moduledir slframework)" = /usr/lib/sl/modules ] &&
    ok "pkg-config's moduledir is the target's folder" ||
    notok "pkg-config's moduledir is the target's folder: $(pkg-config --variable=moduledir slframework)"
PKG_CONFIG_SYSROOT_DIR=$root
export PKG_CONFIG_SYSROOT_DIR
[ "$(pkg-config --variable=moduledir slframework)" = "$root/usr/lib/sl/modules" ] &&
    ok "pkg-config's moduledir under the sysroot is the target's folder in it" ||
    notok "pkg-config's moduledir under the sysroot: $(pkg-config --variable=moduledir slframework)"
case " $(pkg-config --cflags slframework) " in
    *" -I$root/usr/include/sl "*) ok "pkg-config's include folder lies in the sysroot" ;;
    *) notok "pkg-config's include folder lies in the sysroot: $(pkg-config --cflags slframework)" ;;
esac
mkdir -p "$work/pc"
# The flags pkg-config gives are meant to be split into words.
# shellcheck disable=SC2046
if cc -shared -fPIC -fvisibility=hidden $(pkg-config --cflags slframework) -o "$work/pc/libtiny.so" \
       "$top/tests/sdk/consumer/tiny_module.c" &&
   cc $(pkg-config --cflags slframework) -o "$work/pc/tiny_host" "$top/tests/sdk/consumer/tiny_host.c" \
       $(pkg-config --libs slframework) -Wl,-rpath,"$libdir"; then
    ok "built with pkg-config"
else
    notok "built with pkg-config"
fi
"$slhost" info "$work/pc/libtiny.so" | grep -qx "module: sl_tiny" && ok "slhost info loads the pkg-config build" ||
    notok "slhost info loads the pkg-config build"
"$work/pc/tiny_host" >/dev/null && ok "a host linked with pkg-config runs" || notok "a host linked with pkg-config runs"

# find_package, against the DESTDIR.
if cmake -S "$top/tests/sdk/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$root/usr" \
         -DCMAKE_BUILD_RPATH="$libdir" >/dev/null && cmake --build "$work/cm" >/dev/null; then
    ok "built with find_package(SlFramework)"
else
    notok "built with find_package(SlFramework)"
fi
"$slhost" info "$work/cm/libtiny.so" | grep -qx "module: sl_tiny" && ok "slhost info loads the find_package build" ||
    notok "slhost info loads the find_package build"
"$work/cm/tiny_host" >/dev/null && ok "a host linked by find_package runs" || notok "a host linked by find_package runs"

# The installed example module, built both ways from its installed
# folder, and served by slhost in a sandbox.
examples=$root/usr/share/doc/libslhost-dev/examples/module
if [ -f "$examples/sl_example.c" ]; then
    ok "the example module is installed"
else
    notok "the example module is installed"
fi
cp -r "$examples" "$work/ex-make"
cp -r "$examples" "$work/ex-cmake"
printf 'Device.Example.Greeting[1] = hello from the database\n' >"$work/example.db"
make -s -C "$work/ex-make" >/dev/null 2>&1 && ok "the example builds with its Makefile (pkg-config)" ||
    notok "the example builds with its Makefile (pkg-config)"
if cmake -S "$work/ex-cmake" -B "$work/ex-cmake/build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null &&
   cmake --build "$work/ex-cmake/build" >/dev/null; then
    ok "the example builds with CMake (find_package)"
else
    notok "the example builds with CMake (find_package)"
fi
if sh "$top/scripts/sandbox.sh" --can; then
    for built in "$work/ex-make/libsl_example.so" "$work/ex-cmake/build/libsl_example.so"; do
        mkdir -p "$work/ex-sandbox"
        if "$slhost" --sandbox "$work/ex-sandbox" --db "$work/example.db" "$built" init get Device.Example \
               >"$work/example.out" 2>&1 &&
           grep -q 'Greeting \[id 1\] = hello from the database' "$work/example.out" &&
           grep -q 'Served \[id 2\] = 2' "$work/example.out"; then
            ok "slhost --sandbox serves the example (${built#"$work/"})"
        else
            notok "slhost --sandbox serves the example (${built#"$work/"}): $(cat "$work/example.out")"
        fi
    done
else
    echo "ok - # SKIP the example under --sandbox: no private namespaces can be made here"
fi

# The Debian packages, installed into a root of their own (no system
# package database is touched).
(cd "$build" && cpack -B "$work/debs" >/dev/null)
deb_root=$work/debroot
mkdir -p "$deb_root/var/lib/dpkg/info" "$deb_root/var/lib/dpkg/updates"
: >"$deb_root/var/lib/dpkg/status"
if dpkg --root="$deb_root" --force-depends --force-not-root --force-script-chrootless \
        --log=/dev/null -i "$work"/debs/*.deb >/dev/null 2>&1; then
    ok "the Debian packages install"
else
    notok "the Debian packages install"
fi
module=$(find "$deb_root/usr/lib" -path '*sl/modules/libupnp.so' | head -1)
"$deb_root/usr/bin/slhost" info "$module" | grep -qx "module: sl_upnp" && ok "the packaged slhost finds the packaged module" ||
    notok "the packaged slhost finds the packaged module"
exit $fail
