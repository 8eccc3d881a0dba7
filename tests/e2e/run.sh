#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the end-to-end scenarios, each in a sandbox of its own (its own
# network, mount and PID namespaces, so its own firewall), a few at a time,
# then checks from outside that nothing of them is left.
# Usage: run.sh SLHOST MODULE SCRATCH_DIR
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
slhost=$1 module=$2 scratch=$3
# The system tools (nft, ip, iptables, ldconfig) wherever the caller's PATH
# leaves the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"
for tool in upnpc nsenter ip nft iptables-legacy iptables-nft conntrack flock perl /usr/sbin/miniupnpd; do
    command -v "$tool" >/dev/null || { echo "missing $tool: scripts/deps.sh test names its package"; exit 1; }
done
"$top/scripts/sandbox.sh" --can || { echo "SKIPPED: needs root, or unprivileged user namespaces"; exit 77; }

. "$top/tests/common/iptables_daemon.sh"
SL_IPTABLES_DAEMON=$(iptables_daemon "$scratch/miniupnpd-iptables") || exit 1
export SL_IPTABLES_DAEMON

# One scenario in its sandbox, whose first process reaps orphans every
# REAP_MS (0: at once) and, for the soak's rows, plays the soak's faults;
# its transcript in SCRATCH/NAME.log and its result in SCRATCH/NAME.status.
run() {
    name=$1 reap=$2; shift 2
    faults=""
    case $name in soak-*) faults=1 ;; esac
    {
        SL_SANDBOX_REAP_MS=$reap SL_SANDBOX_FAULTS=$faults "$top/scripts/sandbox.sh" "$scratch/$name" "$@"
        echo $? >"$scratch/$name.status"
    } >"$scratch/$name.log" 2>&1
}

jobs_running() { n=0; for p in $pids; do kill -0 "$p" 2>/dev/null && n=$((n + 1)); done; echo $n; }
pids=""
start() {
    while [ "$(jobs_running)" -ge 4 ]; do sleep 0.2; done
    run "$@" &
    pids="$pids $!"
    names="${names:-} $1"
}

# Every sequence the soak found is a row of the soak table.
for script in "$top"/tests/soak/scripts/found-*.soak; do
    name=${script##*/found-}
    grep -q "^${name%.soak} .* soak " "$top/tests/e2e/rows" || { echo "not ok - ${script##*/} is no row of tests/e2e/rows"; exit 1; }
done

start scenario 0 real sh "$top/tests/e2e/scenario.sh" "$slhost" "$module" "$top"
# Every row of the tables (tests/e2e/rows).
while read -r row table backend reap _; do
    case $row in '' | '#'*) continue ;; esac
    mode=real
    [ "$backend" = iptables ] && mode=real-iptables
    start "$table-$row" "$reap" "$mode" sh "$top/tests/e2e/$table.sh" "$slhost" "$module" "$top" "$row" </dev/null
done <"$top/tests/e2e/rows"
start slow-reaper 200 real sh "$top/tests/e2e/restarts.sh" "$slhost" "$module" "$top" 50
wait

# The rows that passed first, then those that failed, each with its whole
# transcript, then one line for each failed check: a log cut to its head
# and tail still shows what failed.
status=0 failed=""
for name in $names; do
    if [ -n "$(ls -A "$scratch/$name" 2>/dev/null)" ]; then echo "not ok - files left in $scratch/$name" >>"$scratch/$name.log"; fi
    if [ "$(cat "$scratch/$name.status" 2>/dev/null)" = 0 ] && ! grep -q '^not ok' "$scratch/$name.log"; then
        echo "# $name"
        cat "$scratch/$name.log"
        rm -f "$scratch/$name.log" "$scratch/$name.status"
    else
        failed="$failed $name" status=1
    fi
done
for name in $failed; do
    echo "# $name (failed, its exit status $(cat "$scratch/$name.status" 2>/dev/null || echo unknown))"
    cat "$scratch/$name.log"
done
if grep -q sl-sandbox /proc/mounts; then echo "not ok - a sandbox mount is left"; status=1; fi
for name in $failed; do
    grep '^not ok' "$scratch/$name.log" | sed "s/^/# $name: /"
    rm -f "$scratch/$name.log" "$scratch/$name.status"
done
[ -z "$failed" ] || echo "# failed:$failed"
exit $status
