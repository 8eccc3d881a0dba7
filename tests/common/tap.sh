# SPDX-License-Identifier: MIT
# A script's checks, one "ok - ..." or "not ok - ..." line each, and the
# count at the end. Sourced.
# shellcheck shell=sh
passed=0 failed=0

check() {
    what=$1; shift
    if "$@"; then passed=$((passed + 1)); echo "ok - $what"
    else failed=$((failed + 1)); echo "not ok - $what"; fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
