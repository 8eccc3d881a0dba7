#!/bin/sh
# SPDX-License-Identifier: MIT
# Replays fixed soak scripts side by side, each on a router of its own;
# fails when one breaks an invariant. make soak replays every-step-*.soak
# first; the sequences the soak found (found-*.soak) are rows of the
# end-to-end table (tests/e2e/rows), and this replays them by hand.
# Usage: scripts.sh SLHOST MODULE [PATTERN]   (default found-*.soak)
set -u
here=$(cd "$(dirname "$0")" && pwd)
slhost=$1 module=$2 pattern=${3:-found-*.soak}
# Debian's iptables daemon once, before the scripts that need it start.
if [ -n "${SL_IPTABLES_DAEMON:-}" ]; then
    . "$here/../common/iptables_daemon.sh"
    iptables_daemon "${SL_IPTABLES_DAEMON%/usr/sbin/miniupnpd}" >/dev/null || exit 1
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/sl-soak-scripts.XXXXXX") || exit 1
for script in "$here"/scripts/$pattern; do
    name=${script##*/}
    { sh "$here/replay" --slhost "$slhost" --module "$module" --quiet "$script"; echo $? >"$out/$name.status"; } \
        >"$out/$name.out" 2>&1 &
done
wait
status=0 skipped=""
for script in "$here"/scripts/$pattern; do
    name=${script##*/}
    result=$(cat "$out/$name.status" 2>/dev/null)
    echo "# $name: $(tail -n 1 "$out/$name.out")"
    case $result in
        0) ;;
        77) skipped=1 ;;
        *) cat "$out/$name.out"; status=1 ;;
    esac
done
rm -rf "$out"
[ "$status" != 0 ] || [ -z "$skipped" ] || status=77
exit "$status"
