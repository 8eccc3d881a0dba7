# The demo's transcript, run inside the sandbox as its router.
# Usage: router.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1 top=$2
. "$top/demo/netlab.sh"

SLHOST=$build/slhost
MODULE=$build/libupnp.so
DB=$SL_SANDBOX_SCRATCH/router.db
CONF=/usr/share/miniupnpd/miniupnpd.conf
URL="http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml"

step() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }
module() { "$SLHOST" --db "$DB" "$MODULE" "$@" | indent; }
lines() { grep -E '^(ext_ifname=|listening_ip=|allow 1024-65535)' "$CONF" | indent; }
daemons() { d=$(lab_daemons | tr '\n' ' '); echo "   miniupnpd running: ${d:-none}"; }

map_from() {
    who=$1 pid=$2 addr=$3 port=$4
    answer=$(lab_map "$pid" "$addr" "$port" | grep -E 'failed with code|is redirected' || true)
    case "$answer" in
        *606*) verdict="refused by the permission rule" ;;
        *"is redirected"*) verdict="mapped" ;;
        "") verdict="no answer" ;;
        *) verdict="allowed by the permission rule; the daemon then declines to forward from a sandbox's private WAN address" ;;
    esac
    echo "   $who $addr asks for port $port: $verdict"
    echo "      upnpc: ${answer:-nothing}"
}

cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"

step "The module, as the host finds it"
"$SLHOST" info "$MODULE" | indent

step "The router: wan0 and wan1 to the outside, br-lan 192.168.10.1/24 with two clients"
lab_up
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

before=$(lab_daemons | tr '\n' ' ')
step "The WAN comes up on wan1: the module rewrites ext_ifname and restarts the daemon"
module notify wan-up addrtype=DHCP conn_ifname=wan1
lines
lab_wait_daemon || echo "   the daemon does not answer"
echo "   daemon before: ${before:-none}, after: $(lab_daemons | tr '\n' ' ')"

step "The default LAN moves to 192.168.10.129/25: the permission rule follows"
module notify lan-modify old_ipaddr=192.168.10.1 new_ipaddr=192.168.10.129 \
    old_subnetmask=255.255.255.128 new_subnetmask=255.255.255.128
lines
lab_wait_daemon || echo "   the daemon does not answer"
map_from "client" "$LAB_CLIENT_IN" "$LAB_IN_ADDR" 5002
map_from "client" "$LAB_CLIENT_OUT" "$LAB_OUT_ADDR" 5003

step "set Device.UPnP.Enable=false: announced, and the daemon stopped"
module set Device.UPnP.Enable=false
daemons
echo "   database now: $(grep '^Device.UPnP.Enable' "$DB")"
