#!/bin/sh
# SPDX-License-Identifier: MIT
# make router-vm and make test-router: builds the module, libslhost.so and
# slhost for mipsel, makes the router's image from Debian's packages, boots
# it and ends with the router's "N passed, M failed".
# Usage: run.sh [--skip-unfetchable]
# With --skip-unfetchable, a machine that cannot fetch the packages skips
# the run with one line (status 0) instead of failing it.
set -u
cd "$(dirname "$0")/../.." || exit 1
export PATH="$PATH:/usr/sbin:/sbin"
skip=""
[ "${1:-}" = --skip-unfetchable ] && skip=1
sh scripts/deps.sh router || exit 1
cmake --preset router-vm >/dev/null && cmake --build --preset router-vm || exit 1
sh tests/router/image.sh "$(pwd)" build/router-vm build/router-vm/vm
status=$?
if [ "$status" = 75 ] && [ -n "$skip" ]; then
    echo "SKIPPED: the router's Debian packages (mipsel) cannot be fetched here"
    exit 0
fi
[ "$status" = 0 ] || exit 1
# The soak's seed, a fresh one unless given.
SL_SOAK_SEED=${SL_SOAK_SEED:-$(($(date +%s) % 1000000 * 100 + $$ % 100))}
export SL_SOAK_SEED
echo "the router's soak: seed $SL_SOAK_SEED"
exec sh tests/router/boot.sh build/router-vm/vm "${SL_ROUTER_BOUND:-2100}"
