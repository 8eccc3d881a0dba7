#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages of this build, made with cpack and read by lintian
# (--pedantic): no package may have an error or a warning; the remaining
# notes are printed (CONTRIBUTING says why each stays). The host library's
# symbols file is checked against the library itself.
# Usage: lintian.sh BUILD_DIR WORK_DIR
set -eu
build=$(cd "$1" && pwd) work=$2
command -v lintian >/dev/null || { echo "SKIPPED: lintian is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
fail=0
for deb in "$work"/*.deb; do
    lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
    grep -v 'running with root privileges' "$work/lintian.txt" || true
    if grep -q '^[EW]:' "$work/lintian.txt"; then
        echo "not ok: ${deb##*/}"; fail=1
    else
        echo "ok: ${deb##*/}"
    fi
done

# Every symbol the library exports is in the symbols file, at the
# version it came with.
lib=$(find "$build" -maxdepth 1 -name 'libslhost.so.1' | head -1)
runtime=$(find "$work" -maxdepth 1 -name 'libslhost1_*.deb' | head -1)
if [ -n "$lib" ] && [ -n "$runtime" ] && command -v dpkg-gensymbols >/dev/null; then
    mkdir -p "$work/gensymbols/debian"
    printf 'Source: sl-upnp\n\nPackage: libslhost1\nArchitecture: any\n' >"$work/gensymbols/debian/control"
    if (cd "$work/gensymbols" && dpkg-gensymbols -plibslhost1 -v"$(dpkg-deb -f "$runtime" Version)" \
            -e"$lib" -I"$build/debian/libslhost1/symbols" -c4 -O/dev/null); then
        echo "ok: the symbols file names every export of ${lib##*/}"
    else
        echo "not ok: the symbols file and ${lib##*/}"; fail=1
    fi
fi
exit $fail
