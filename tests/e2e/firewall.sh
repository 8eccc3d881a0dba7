# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Switching UPnP off closes every port the daemon opened, and a restart
# moves the mappings to the new WAN, with the real daemon, a real client and
# a real WAN-side connection. Run inside the sandbox as the router.
# Usage: firewall.sh SLHOST MODULE SOURCE_DIR nft|iptables
set -u
SLHOST=$1 MODULE=$2 top=$3 backend=$4
. "$top/tests/e2e/common.sh"

cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"
lab_up
lab_firewall "$backend"
lab_serve

module init
check "$backend: INIT reports 0" same_status "0 "
check "$backend: the daemon runs" wait_daemon
check "$backend: the daemon answers" lab_wait_daemon
lab_map_web 40001 >"$SL_SANDBOX_SCRATCH/map.out"
check "$backend: the LAN client maps port 40001" grep -q "is redirected" "$SL_SANDBOX_SCRATCH/map.out"
check "$backend: the WAN side reaches the LAN host through wan0" reaches "$LAB_WAN0_ADDR" 40001

module set Device.UPnP.Enable=false
check "$backend: MODIFY false reports 0" same_status "0 "
check "$backend: no daemon after MODIFY false" is_count 0
check "$backend: the daemon's chains are empty" chains_empty "$backend"
check "$backend: the port is closed after MODIFY false" blocked "$LAB_WAN0_ADDR" 40001

module set Device.UPnP.Enable=true
check "$backend: MODIFY true starts the daemon again" wait_daemon
check "$backend: the mapping is restored from the lease file" reaches_soon "$LAB_WAN0_ADDR" 40001

module uninit
check "$backend: UNINIT reports 0" same_status "0 "
check "$backend: no daemon after UNINIT" is_count 0
check "$backend: the chains are empty after UNINIT" chains_empty "$backend"
check "$backend: the port is closed after UNINIT" blocked "$LAB_WAN0_ADDR" 40001

module init notify wan-up addrtype=DHCP conn_ifname=wan1
check "$backend: INIT and a WAN-up onto wan1 report 0" same_status "0 0 "
check "$backend: one daemon after the WAN-up" wait_daemon
check "$backend: the mapping answers on wan1" reaches_soon "$LAB_WAN1_ADDR" 40001
# The iptables backend's rules name no interface: which WAN forwards is the
# firewall's jumps' business.
if [ "$backend" = nft ]; then
    check "nft: the rules name wan1" rules_name wan1
    check "nft: no rule names wan0" sh -c "! nft list ruleset | grep -q 'iif \"wan0\"'"
    check "nft: the mapping no longer answers on wan0" blocked "$LAB_WAN0_ADDR" 40001
fi

# A pid file that names a live process: the relaunch must not take it for a
# running daemon.
sleep 1000 &
echo $! >"$PIDFILE"
module notify wan-up addrtype=DHCP conn_ifname=wan0
check "$backend: a restart with a pid file naming a live process reports 0" same_status "0 "
check "$backend: and the daemon runs after it" wait_daemon
check "$backend: and the mapping answers on wan0" reaches_soon "$LAB_WAN0_ADDR" 40001
kill $! 2>/dev/null

module uninit
check "$backend: UNINIT at the end leaves no daemon" is_count 0
finish
