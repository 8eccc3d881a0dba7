#!/bin/sh
# SPDX-License-Identifier: MIT
# make demo: the module drives the real miniupnpd in a router played by
# network namespaces. Usage: run-demo.sh BUILD_DIR
set -eu
# The system tools (nft, ip, iptables, ldconfig) wherever the caller's PATH
# leaves the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"
build=$(cd "${1:-build/dev}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
"$top/scripts/sandbox.sh" "$build/demo-sandbox" real sh "$top/demo/router.sh" "$build" "$top" || status=$?
echo
echo "== The sandbox is gone: its namespaces, mounts, daemon and clients ended with it."
exit $status
