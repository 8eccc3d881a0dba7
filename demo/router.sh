# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# The demo's transcript, run inside the sandbox as its router.
# Usage: router.sh BUILD_DIR SOURCE_DIR
set -eu
# The system tools (nft, ip, iptables, ldconfig) wherever the caller's PATH
# leaves the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"
build=$1 top=$2
. "$top/demo/netlab.sh"
. "$top/tests/common/paths.sh"

SLHOST=$build/slhost
MODULE=$build/libupnp.so
DB=$SL_SANDBOX_SCRATCH/router.db
URL="http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml"

step() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }
module() { "$SLHOST" --db "$DB" "$MODULE" "$@" | indent; }
lines() { grep -E '^(ext_ifname=|listening_ip=|allow 1024-65535)' "$CONF" | indent; }
daemons() { d=$(lab_daemons | tr '\n' ' '); echo "   miniupnpd running: ${d:-none}"; }
rules() {
    r=$(lab_rules nft)
    if [ -n "$r" ]; then echo "$r" | indent; else echo "   the daemon's chains are empty"; fi
}
fetch() {
    wan=$1 addr=$2
    page=$(lab_fetch "$addr" 40001) || page=""
    echo "   WAN peer -> $wan $addr:40001: ${page:-no connection}"
}

map_from() {
    who=$1 pid=$2 addr=$3 port=$4
    answer=$(lab_map "$pid" "$addr" "$port" | grep -E 'failed with code|is redirected' || true)
    case "$answer" in
        *606*) verdict="refused by the permission rule" ;;
        *"is redirected"*) verdict="mapped" ;;
        "") verdict="no answer" ;;
        *) verdict="not mapped" ;;
    esac
    echo "   $who $addr asks for port $port: $verdict"
    echo "      upnpc: ${answer:-nothing}"
}

cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"

step "The module, as the host finds it"
"$SLHOST" info "$MODULE" | indent

step "The router: wan0 and wan1 to the outside, br-lan 192.168.10.1/24 with two clients, a firewall that drops what the daemon did not open"
lab_up
lab_firewall nft
lab_serve
echo "   database: $(grep -v '^#' "$DB" | grep . | tr '\n' ';' | sed 's/;/; /g')"
echo "   configuration file before INIT:"
lines

step "INIT: the switch is on, so the module writes the three lines, announces true and launches the daemon"
module init
lines
lab_wait_daemon || echo "   the daemon does not answer"
daemons

step "A UPnP client on the LAN finds the gateway at $URL"
lab_in "$LAB_CLIENT_IN" upnpc -u "$URL" -s 2>&1 | grep -E 'Found valid IGD|Local LAN ip|Connection Type|Status' | indent || true

step "Mapping requests against the rule allow 1024-65535 192.168.10.0/25 (the database's /25 mask)"
map_from "inside client " "$LAB_CLIENT_IN" "$LAB_IN_ADDR" 5000
map_from "outside client" "$LAB_CLIENT_OUT" "$LAB_OUT_ADDR" 5001

step "The inside client maps external port 40001 to its web server; the WAN side reaches it through the router"
lab_map_web 40001 | grep -E 'is redirected|failed' | indent
rules
fetch wan0 "$LAB_WAN0_ADDR"

before=$(lab_daemons | tr '\n' ' ')
step "The WAN comes up on wan1: the module rewrites ext_ifname, stops the daemon (emptying its chains) and starts it again"
module notify wan-up addrtype=DHCP conn_ifname=wan1
lines
lab_wait_daemon || echo "   the daemon does not answer"
echo "   daemon before: ${before:-none}, after: $(lab_daemons | tr '\n' ' ')"
sleep 0.3
echo "   the mapping, restored from the lease file, now bound to wan1:"
rules
fetch wan1 "$LAB_WAN1_ADDR"
fetch wan0 "$LAB_WAN0_ADDR"

step "The default LAN moves to 192.168.10.129/25: the permission rule follows"
module notify lan-modify old_ipaddr=192.168.10.1 new_ipaddr=192.168.10.129 \
    old_subnetmask=255.255.255.128 new_subnetmask=255.255.255.128
lines
lab_wait_daemon || echo "   the daemon does not answer"
map_from "client" "$LAB_CLIENT_IN" "$LAB_IN_ADDR" 5002
map_from "client" "$LAB_CLIENT_OUT" "$LAB_OUT_ADDR" 5003

step "set Device.UPnP.Enable=false: announced, the daemon stopped, its chains emptied, the port closed"
module set Device.UPnP.Enable=false
daemons
rules
fetch wan1 "$LAB_WAN1_ADDR"
echo "   database now: $(grep '^Device.UPnP.Enable' "$DB")"
