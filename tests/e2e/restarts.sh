# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Restarts under a first process that reaps orphans only every 200 ms: the
# killed daemon stays a zombie for a while, and no relaunch may take it (or
# its pid file) for a running daemon. Run inside the sandbox.
# Usage: restarts.sh SLHOST MODULE SOURCE_DIR COUNT
set -u
SLHOST=$1 MODULE=$2 top=$3 count=$4
. "$top/tests/e2e/common.sh"

cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"
lab_up
module init
check "INIT under a slow reaper starts the daemon" wait_daemon
lost=0 n=0
while [ $n -lt "$count" ]; do
    if [ $((n % 2)) = 0 ]; then wan=wan1; else wan=wan0; fi
    module notify wan-up addrtype=DHCP conn_ifname=$wan
    if ! same_status "0 " || ! wait_daemon; then lost=$((lost + 1)); echo "# restart $n: $(statuses), $(daemon_count) daemons"; fi
    n=$((n + 1))
done
check "no restart out of $count loses the daemon (lost: $lost)" [ "$lost" -eq 0 ]
module uninit
check "UNINIT leaves no daemon" is_count 0
finish
