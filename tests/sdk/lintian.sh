#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages of this build, made with cpack and read by lintian:
# no package may have an error.
# Usage: lintian.sh BUILD_DIR WORK_DIR
set -eu
build=$1 work=$2
command -v lintian >/dev/null || { echo "SKIPPED: lintian is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
fail=0
for deb in "$work"/*.deb; do
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
    grep -v 'running with root privileges' "$work/lintian.txt" || true
    if grep -q '^E:' "$work/lintian.txt"; then
        echo "not ok: ${deb##*/}"; fail=1
    else
        echo "ok: ${deb##*/}"
    fi
done
exit $fail
