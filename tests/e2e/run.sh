#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the end-to-end scenarios, each in a sandbox of its own (its own
# network, mount and PID namespaces, so its own firewall), then checks from
# outside that nothing of them is left.
# Usage: run.sh SLHOST MODULE SCRATCH_DIR
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
slhost=$1 module=$2 scratch=$3
for tool in upnpc nsenter ip nft xtables-legacy-multi /usr/sbin/miniupnpd; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run make test as root to install it"; exit 1; }
done
"$top/scripts/sandbox.sh" --can || { echo "SKIPPED: needs root, or unprivileged user namespaces"; exit 77; }

# Debian's iptables build of the daemon conflicts with the nftables one, so
# its binary is taken from the package without installing it.
iptables_daemon=$scratch/miniupnpd-iptables/usr/sbin/miniupnpd
if [ ! -x "$iptables_daemon" ]; then
    mkdir -p "$scratch/miniupnpd-iptables"
    (cd "$scratch/miniupnpd-iptables" && apt-get download -q miniupnpd-iptables >/dev/null 2>&1 &&
        dpkg-deb -x miniupnpd-iptables_*.deb .) ||
        { echo "cannot fetch Debian's miniupnpd-iptables (apt-get download)"; exit 1; }
fi

status=0
run() {
    name=$1; shift
    echo "# $name"
    "$top/scripts/sandbox.sh" "$scratch/$name" "$@" || status=1
    if [ -n "$(ls -A "$scratch/$name" 2>/dev/null)" ]; then echo "not ok - files left in $scratch/$name"; status=1; fi
}
run scenario real sh "$top/tests/e2e/scenario.sh" "$slhost" "$module" "$top"
run firewall-nft real sh "$top/tests/e2e/firewall.sh" "$slhost" "$module" "$top" nft
SL_IPTABLES_DAEMON=$iptables_daemon \
    run firewall-iptables real-iptables sh "$top/tests/e2e/firewall.sh" "$slhost" "$module" "$top" iptables
SL_SANDBOX_REAP_MS=200 run slow-reaper real sh "$top/tests/e2e/restarts.sh" "$slhost" "$module" "$top" 50
if grep -q sl-sandbox /proc/mounts; then echo "not ok - a sandbox mount is left"; status=1; fi
exit $status
