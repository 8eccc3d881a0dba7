# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Switching UPnP off closes every port the daemon opened, earlier flows
# included, and a restart keeps the daemon, under one fault of a router at a
# time: one row of the table below, with the real daemon, a real client and
# real WAN-side traffic. Run inside the sandbox as the router.
# Usage: faults.sh SLHOST MODULE SOURCE_DIR ROW
#
# row            backend   the fault
# nft            nft       none
# iptables       iptables  none
# reaper-3s      nft       the first process reaps orphans every 3 s (set by run.sh)
# pidfile-dir    nft       a folder stands at the daemon's pid file (no launch until it goes)
# slash-names    nft       the file names the chains upnp/fwd, upnp/pre, upnp/post
# zero-byte      nft       the file holds a zero byte, and names its chains
# xtables-lock   iptables  the xtables lock held 8 s during a stop, commands bound to 3 s
# both-variants  iptables  rules also written through iptables-nft
# flush-fails    nft       the forward chain is in a table only another process may change
# unlistable     iptables  an iptables-nft chain that iptables cannot list
# fifo           nft       a FIFO in the file's place after INIT
# stale-pidfile  nft       the pid file names a live sleep at INIT
# full-fs        nft       the file's filesystem is full at the WAN-up
set -u
SLHOST=$1 MODULE=$2 top=$3 row=$4
. "$top/tests/e2e/common.sh"

backend=nft
off_status=0     # what MODIFY false reports
off_closes=1     # 0: the row keeps a port open after MODIFY false, and says so
off_empties=1    # 0: a chain keeps its rules after MODIFY false
wan_status=0     # what the WAN-up reports
wan_moves=1      # 0: the WAN-up cannot see the interface in the file
wan_closes=1     # 0: the old WAN's flows are not closed by the WAN-up
chains="miniupnpd prerouting_miniupnpd postrouting_miniupnpd"
# Debian's iptables daemon writes rules that name no interface: after a
# WAN-up its mapping answers on every WAN the router's jumps let in, the
# old one included, so the iptables rows do not look at the old WAN.
case $row in
    iptables | both-variants | unlistable) backend=iptables wan_closes=0 ;;
    xtables-lock) backend=iptables off_status=-1 off_closes=0 off_empties=0 wan_status=-1 wan_closes=0 ;;
    flush-fails) off_status=-1 off_empties=0 ;;
    fifo) off_status=-1 ;;
    slash-names) chains="upnp/fwd upnp/pre upnp/post" ;;
    # GNU grep answers the read-back with "Binary file ... matches" and the
    # WAN-up sees no interface; BusyBox grep (a router's) prints the line.
    zero-byte)
        chains="upnp_fwd upnp_pre upnp_post" wan_moves=0
        case $(readlink -f "$(command -v grep)") in */busybox) wan_moves=1 ;; esac
        ;;
    full-fs) wan_moves=full ;;
esac

cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"
# shellcheck disable=SC2086 # the chain names are words
set -- $chains
if [ "$chains" != "miniupnpd prerouting_miniupnpd postrouting_miniupnpd" ]; then
    printf 'upnp_forward_chain=%s\nupnp_nat_chain=%s\nupnp_nat_postrouting_chain=%s\n' "$1" "$2" "$3" >>"$CONF"
fi
[ "$row" = zero-byte ] && printf '# a comment with a zero byte \000 in it\n' >>"$CONF"
lab_up
if [ "$backend" = nft ]; then lab_firewall nft "$@"; else lab_firewall iptables; fi
lab_serve

# --- each row's own steps, as functions ROW_STEP (the row's name with
# underscores), run where the run below calls "step STEP": arrange (before
# INIT), before_off and after_off (around MODIFY "false" and its checks),
# before_on (before MODIFY "true"), before_wan and after_wan (around the
# WAN-up and its checks) ---
step() {
    fn=$(echo "$row" | tr - _)_$1
    if command -v "$fn" >/dev/null 2>&1; then "$fn"; fi
}
ipt_nft=$(lab_tool iptables-nft)
lock_pid=
hold_xtables_lock() {
    flock /run/xtables.lock sleep 8 &
    lock_pid=$!
    sleep 0.2
}
let_go_of_xtables_lock() { if [ -n "$lock_pid" ]; then wait "$lock_pid"; fi; }

stale_pidfile_arrange() {
    sleep 1000 &
    echo $! >"$PIDFILE"
}

# A table that only the process that made it may change (nftables' owner
# flag), held by an nft session; the file names it for the forward chain
# while the fault is on.
flush_fails_arrange() {
    mkfifo "$SL_SANDBOX_SCRATCH/owner"
    nft -i <"$SL_SANDBOX_SCRATCH/owner" >/dev/null 2>&1 &
    exec 3>"$SL_SANDBOX_SCRATCH/owner"
    printf '%s\n' 'add table inet owned { flags owner; }' 'add chain inet owned miniupnpd' \
        'add rule inet owned miniupnpd tcp dport 40001 accept' >&3
    cp "$CONF" "$SL_SANDBOX_SCRATCH/conf.clean"
}
flush_fails_before_off() { echo "upnp_table_name=owned" >>"$CONF"; }
flush_fails_after_off() {
    check "$row: the chain that could not be flushed was reported" \
        grep -q "Flushing inet owned miniupnpd failed" "$SL_SANDBOX_SCRATCH/last.out"
    cp "$SL_SANDBOX_SCRATCH/conf.clean" "$CONF"
}

both_variants_arrange() {
    $ipt_nft -t filter -N MINIUPNPD
    $ipt_nft -t filter -A MINIUPNPD -d "$LAB_IN_ADDR" -p tcp --dport "$LAB_WEB_PORT" -j ACCEPT
    $ipt_nft -t nat -N MINIUPNPD
    $ipt_nft -t nat -A MINIUPNPD -p tcp --dport 40009 -j DNAT --to-destination "$LAB_IN_ADDR:$LAB_WEB_PORT"
}

unlistable_arrange() {
    $ipt_nft -t filter -N MINIUPNPD
    nft add rule ip filter MINIUPNPD ct mark set 1
}

pidfile_dir_before_off() {
    rm -f "$PIDFILE"
    mkdir "$PIDFILE"
}
# The daemon would hang in front of the folder: no launch, and said.
pidfile_dir_before_on() {
    module set Device.UPnP.Enable=true
    check "pidfile-dir: MODIFY true with a folder at the pid path reports -1" same_status "-1 "
    check "pidfile-dir: and says why" grep -q "miniupnpd.pid is not a regular file" "$SL_SANDBOX_SCRATCH/last.out"
    check "pidfile-dir: no daemon is launched" is_count 0
    rmdir "$PIDFILE"
}

fifo_before_off() {
    mv "$CONF" "$SL_SANDBOX_SCRATCH/conf.saved"
    mkfifo "$CONF"
}
# Nothing reads the FIFO: the requests that would end at once.
fifo_after_off() {
    start=$(lab_now_ms)
    module notify wan-up addrtype=DHCP conn_ifname=wan1 uninit
    done_at=$(lab_now_ms)
    check "fifo: WAN-up and UNINIT report 0" same_status "0 0 "
    check "fifo: WAN-up and UNINIT end within their bound" within_bound "$start" "$done_at"
    check "fifo: the WAN-up could not read the file" grep -q "miniupnpd.conf is not a regular file" \
        "$SL_SANDBOX_SCRATCH/last.out"
    rm -f "$CONF"
    mv "$SL_SANDBOX_SCRATCH/conf.saved" "$CONF"
}

xtables_lock_before_off() { hold_xtables_lock; }
xtables_lock_after_off() {
    check "$row: the chain that could not be flushed was reported" grep -q "Command Failed" "$SL_SANDBOX_SCRATCH/last.out"
    let_go_of_xtables_lock
}
xtables_lock_before_wan() { hold_xtables_lock; }
xtables_lock_after_wan() { let_go_of_xtables_lock; }

# The file and the daemon's leases on a small filesystem, filled up.
full_fs_before_wan() { fill_conf_fs miniupnpd.conf upnp.leases; }
full_fs_after_wan() {
    check "full-fs: the file stays byte for byte" cmp -s "$CONF" "$SL_SANDBOX_SCRATCH/conf.before"
    check "full-fs: no temporary file is left" only_files filler miniupnpd.conf upnp.leases
    check "full-fs: the failed edit logged its command" grep -q "Command Failed" "$SL_SANDBOX_SCRATCH/last.out"
    check "full-fs: the daemon restarted on the kept file answers" lab_wait_daemon
    umount -l /usr/share/miniupnpd
}

step arrange

# Every chain of the row holds no rule (the iptables rows: with both tools).
all_empty() {
    if [ "$backend" = nft ]; then chains_empty nft "$@"; else chains_empty iptables && chains_empty iptables-nft &&
        ! nft list chain ip filter MINIUPNPD 2>/dev/null | grep -q 'mark'; fi
}
# Waits up to 3 s (times the patience) until both flows have brought a
# packet to the LAN host after a time.
flows_alive() {
    i=0 tries=$(lab_tries 30)
    while [ $i -lt "$tries" ]; do
        [ "$(lab_packets_since tcp "$1")" -gt 0 ] && [ "$(lab_packets_since udp "$1")" -gt 0 ] && return 0
        sleep 0.1; i=$((i + 1))
    done
    return 1
}
# The daemon's folder holds only these files.
only_files() {
    for file in /usr/share/miniupnpd/* /usr/share/miniupnpd/.[!.]*; do
        [ -e "$file" ] || continue
        case "${file##*/}" in "$1" | "$2" | "$3") ;; *) return 1 ;; esac
    done
}
# The LAN client maps the web server (40001), the TCP echo (40003) and the
# UDP echo (40002), and the WAN side opens flows to the echoes; true when
# the web server answers and both flows bring packets.
map_and_flow() {
    lab_map_web 40001 >/dev/null
    lab_map_web 40003 "$LAB_ECHO_PORT" >/dev/null
    lab_map_web 40002 "$LAB_UDP_PORT" UDP >/dev/null
    reaches_soon "$1" 40001 || return 1
    since=$(lab_now_ms)
    lab_flows "$1" 40003 40002
    flows_alive "$since"
}
TIMEOUT=3
LOG_SETTING=32

module init
check "$row: INIT reports 0" same_status "0 "
check "$row: one daemon within 4 s of INIT" wait_daemon
check "$row: the daemon answers" lab_wait_daemon
check "$row: the WAN side reaches the LAN host through wan0" map_and_flow "$LAB_WAN0_ADDR"
check "$row: flows from the WAN side are open" flows_alive "$(lab_now_ms)"

step before_off

start=$(lab_now_ms)
module set Device.UPnP.Enable=false
done_at=$(lab_now_ms)
cp "$SL_SANDBOX_SCRATCH/last.out" "$SL_SANDBOX_SCRATCH/off.out"
check "$row: MODIFY false reports $off_status" same_status "$off_status "
check "$row: MODIFY false ends within its bound" within_bound "$start" "$done_at"
check "$row: no daemon after MODIFY false" is_count 0
if [ "$off_closes" = 1 ]; then
    check "$row: no new connection after MODIFY false" blocked "$LAB_WAN0_ADDR" 40001
    check "$row: no packet of an earlier flow after MODIFY false" flows_end "$done_at"
else
    check "$row: the port left open is reported" grep -q "Command Failed" "$SL_SANDBOX_SCRATCH/last.out"
fi
if [ "$off_empties" = 1 ]; then
    check "$row: the daemon's chains are empty" all_empty "$@"
fi
step after_off
if [ "$off_status" != 0 ]; then
    # The fault gone, the next stop closes what the failed one could not.
    module set Device.UPnP.Enable=false
    check "$row: with the fault gone MODIFY false reports 0" same_status "0 "
    check "$row: and the daemon's chains are empty" all_empty "$@"
    check "$row: and no new connection gets through" blocked "$LAB_WAN0_ADDR" 40001
fi

step before_on
module set Device.UPnP.Enable=true
check "$row: MODIFY true reports 0" same_status "0 "
check "$row: one daemon within 4 s of MODIFY true" wait_daemon
check "$row: the daemon answers again" lab_wait_daemon
sleep 1
check "$row: switching off forgot the mapping" blocked "$LAB_WAN0_ADDR" 40001
check "$row: the WAN side reaches the LAN host through wan0 again" map_and_flow "$LAB_WAN0_ADDR"

step before_wan
start=$(lab_now_ms)
module notify wan-up addrtype=DHCP conn_ifname=wan1
done_at=$(lab_now_ms)
check "$row: WAN-up reports $wan_status" same_status "$wan_status "
check "$row: WAN-up ends within its bound" within_bound "$start" "$done_at"
check "$row: exactly one daemon within 4 s of the WAN-up" wait_daemon
if [ "$wan_moves" = 1 ]; then
    check "$row: the mapping answers on wan1" reaches_soon "$LAB_WAN1_ADDR" 40001
    if [ "$wan_closes" = 1 ]; then
        check "$row: no packet of an old WAN's flow after the WAN-up" flows_end "$done_at"
    fi
elif [ "$wan_moves" = 0 ]; then
    check "$row: the WAN-up kept the daemon on wan0" reaches "$LAB_WAN0_ADDR" 40001
fi
step after_wan

module uninit
check "$row: UNINIT reports 0" same_status "0 "
check "$row: no daemon after UNINIT" is_count 0
check "$row: the daemon's chains are empty after UNINIT" all_empty "$@"
check "$row: no new connection after UNINIT" blocked "$LAB_WAN1_ADDR" 40001
finish
