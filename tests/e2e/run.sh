#!/bin/sh
# Runs the end-to-end scenario in a sandbox, then checks from outside that
# nothing of it is left. Usage: run.sh SLHOST MODULE SCRATCH_DIR
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
slhost=$1 module=$2 scratch=$3
for tool in upnpc nsenter ip /usr/sbin/miniupnpd; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run make test as root to install it"; exit 1; }
done
before=$(pgrep -x miniupnpd | wc -l)
"$top/scripts/sandbox.sh" "$scratch" real sh "$top/tests/e2e/scenario.sh" "$slhost" "$module" "$top"
status=$?
[ $status = 77 ] && exit 77
after=$(pgrep -x miniupnpd | wc -l)
if [ "$after" != "$before" ]; then echo "not ok - a daemon outlived the sandbox"; status=1; fi
if [ -n "$(ls -A "$scratch" 2>/dev/null)" ]; then echo "not ok - files left in $scratch"; status=1; fi
if grep -q sl-sandbox /proc/mounts; then echo "not ok - a sandbox mount is left"; status=1; fi
exit $status
