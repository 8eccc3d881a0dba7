# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# What a hostile LAN client and a differently built router do to the stop,
# one row of the table below, with the real daemon, real clients and real
# WAN-side traffic. Run inside the sandbox as the router.
# Usage: closer.sh SLHOST MODULE SOURCE_DIR ROW
#
# row             backend   the fact
# planted         nft       a description plants a lease line to the router's own service,
#                           through a restart, UNINIT and INIT, and a daemon killed from outside
# planted-ipt     iptables  the same with the iptables daemon
# flows           nft       seven flows that are not the daemon's, by their conntrack ids
# flows-ipt       iptables  the same with the iptables daemon
# no-nft          nft       the nftables daemon, iptables installed, no nft program
# many            nft       2,000 mappings, each with a flow
# junk            nft       lease lines that no mapping confirms, seven-field ones among them
# files           nft       a FIFO at the pid file's path, a relative lease path, lease_file6
set -u
# The programs by absolute paths: a row runs slhost from a folder of its own.
SLHOST=$(cd "$(dirname "$1")" && pwd)/${1##*/} MODULE=$(cd "$(dirname "$2")" && pwd)/${2##*/} top=$3 row=$4
. "$top/tests/e2e/common.sh"

backend=nft
case $row in *-ipt) backend=iptables ;; esac
cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"
LEASES=/usr/share/miniupnpd/upnp.leases
lab_up
if [ "$backend" = nft ]; then lab_firewall nft; else lab_firewall iptables; fi
lab_serve
TIMEOUT=3
LOG_SETTING=32

# A LAN client asks for a mapping with a description of its choice.
map_described() {
    lab_in "$LAB_CLIENT_IN" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" -e "$1" \
        -a "$LAB_IN_ADDR" "$LAB_WEB_PORT" "$2" TCP >/dev/null 2>&1
}
# The router's own service on the LAN only: a page on 192.168.10.1:8443.
router_service() {
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => $ARGV[0], LocalPort => 8443, Listen => 8, ReuseAddr => 1) or die;
        while (my $c = $s->accept) { my $l = <$c>; print $c "HTTP/1.0 200 OK\r\n\r\nthe router admin page\n"; close $c; }' \
        "$LAB_LAN_ADDR" </dev/null >/dev/null 2>&1 &
}
admin_reached() { lab_fetch "$1" "$2" | grep -q "router admin"; }
admin_kept() { ! admin_reached "$@"; }
# A direct request to map the router's own service.
refused_directly() {
    ! lab_in "$LAB_CLIENT_IN" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" \
        -a "$LAB_LAN_ADDR" 8443 48444 TCP 2>&1 | grep -q "is redirected"
}
# Waits up to 3 s (times the patience) until a TCP packet reached the LAN host after a time.
tcp_alive() {
    i=0 tries=$(lab_tries 30)
    while [ $i -lt "$tries" ]; do
        [ "$(lab_packets_since tcp "$1")" -gt 0 ] && return 0
        sleep 0.1; i=$((i + 1))
    done
    return 1
}
# Keeps a flow open for at most 60 s: NS LOCAL ADDR PORT PROTO (LOCAL
# "host:port" or empty).
keep_open() {
    lab_in "$1" perl -MIO::Socket::INET -e '
        my ($local, $addr, $port, $proto) = @ARGV;
        my %o = (PeerAddr => $addr, PeerPort => $port, Proto => $proto, Timeout => 3);
        $o{LocalAddr} = $local if $local ne "";
        my $c = IO::Socket::INET->new(%o) or exit 1;
        $SIG{PIPE} = "IGNORE";
        for (1 .. 300) { $c->send("ping\n") or exit 0; select(undef, undef, undef, 0.2); }' \
        "$2" "$3" "$4" "$5" </dev/null >/dev/null 2>&1 &
}
# The conntrack id of the first flow whose line matches, in a listing.
flow_id() { grep -E "$2" "$1" | grep -o 'id=[0-9]*$' | head -1; }
kept_id() { [ -n "$1" ] && grep -q "$1\$" "$2"; }
no_rule_for() { ! lab_rules "$backend" | grep -q "dport $1 "; }
lease_lines_of() { grep -c "^TCP:$1:" "$LEASES" 2>/dev/null || true; }
same() { [ "$1" = "$2" ]; }

case $row in
planted | planted-ipt)
    router_service
    module init
    check "$row: INIT reports 0" same_status "0 "
    check "$row: the daemon answers" lab_wait_daemon
    map_described "$(printf 'web\nTCP:48443:192.168.10.1:8443:0:planted')" 40001
    check "$row: the description planted its line" grep -qx "TCP:48443:192.168.10.1:8443:0:planted" "$LEASES"
    check "$row: the direct request for it is refused" refused_directly
    module notify wan-up addrtype=DHCP conn_ifname=wan1
    check "$row: WAN-up reports 0" same_status "0 "
    check "$row: one daemon after the WAN-up" wait_daemon
    check "$row: the mapping A made answers on wan1" reaches_soon "$LAB_WAN1_ADDR" 40001
    check "$row: no rule forwards 48443" no_rule_for 48443
    check "$row: the WAN side cannot fetch the admin page" admin_kept "$LAB_WAN1_ADDR" 48443
    module uninit
    check "$row: UNINIT kept A's line" same "$(lease_lines_of 40001)" 1
    check "$row: and dropped the planted one" same "$(lease_lines_of 48443)" 0
    module init
    check "$row: after UNINIT and INIT one daemon" wait_daemon
    check "$row: the mapping A made answers after UNINIT and INIT" reaches_soon "$LAB_WAN0_ADDR" 40001
    check "$row: still no rule forwards 48443" no_rule_for 48443
    check "$row: the admin page stays on the LAN after INIT" admin_kept "$LAB_WAN0_ADDR" 48443
    # A daemon that ends without the module's stop leaves the planted line
    # in its lease file; the next start keeps only what its rules confirm.
    map_described "$(printf 'web2\nTCP:48443:192.168.10.1:8443:0:planted')" 40002
    check "$row: a second description planted its line" grep -qx "TCP:48443:192.168.10.1:8443:0:planted" "$LEASES"
    kill_daemons
    check "$row: the daemon is gone" same "$(daemon_count)" 0
    module init
    check "$row: INIT after the outside kill reports 0" same_status "0 "
    check "$row: one daemon after the outside kill" wait_daemon
    check "$row: INIT kept the line of each mapping" same "$(lease_lines_of 40001) $(lease_lines_of 40002)" "1 1"
    check "$row: and dropped the planted one" same "$(lease_lines_of 48443)" 0
    check "$row: the mapping A made answers after the outside kill" reaches_soon "$LAB_WAN0_ADDR" 40002
    check "$row: no rule forwards 48443 after the outside kill" no_rule_for 48443
    check "$row: the admin page stays on the LAN after the outside kill" admin_kept "$LAB_WAN0_ADDR" 48443
    ;;
flows | flows-ipt)
    # The WAN peer's TCP echoes on 40001 and 80, a UDP echo on B, a TCP
    # echo of the router's own on the LAN (8444); a static UDP forward of
    # 40001 to B; masquerading to the WAN.
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => $ARGV[0], LocalPort => 8444, Listen => 8, ReuseAddr => 1) or die;
        while (my $c = $s->accept) { if (fork == 0) { while (sysread($c, my $d, 64)) { syswrite($c, $d); } exit 0; } }' \
        "$LAB_LAN_ADDR" </dev/null >/dev/null 2>&1 &
    for port in 40001 80; do
        lab_in "$LAB_WAN_PEER" perl -MIO::Socket::INET -e '
            my $s = IO::Socket::INET->new(LocalPort => $ARGV[0], Listen => 8, ReuseAddr => 1) or die;
            while (my $c = $s->accept) { if (fork == 0) { while (sysread($c, my $d, 64)) { syswrite($c, $d); } exit 0; } }' \
            "$port" </dev/null >/dev/null 2>&1 &
    done
    lab_in "$LAB_CLIENT_OUT" perl -MIO::Socket::INET -e '
        my $u = IO::Socket::INET->new(LocalPort => 40001, Proto => "udp") or die;
        while (1) { my $p = $u->recv(my $d, 64) // next; $u->send($d, 0, $p); }' </dev/null >/dev/null 2>&1 &
    if [ "$backend" = nft ]; then
        nft add rule inet filter prerouting iifname "wan0" udp dport 40001 dnat ip to "$LAB_OUT_ADDR"
        nft add chain inet filter masq '{ type nat hook postrouting priority 110; }'
        nft add rule inet filter masq oifname "wan*" masquerade
        nft insert rule inet filter forward iifname "wan0" ip daddr "$LAB_OUT_ADDR" udp dport 40001 accept
    else
        ipt=$(lab_tool iptables-legacy)
        $ipt -t nat -I PREROUTING -i wan0 -p udp --dport 40001 -j DNAT --to-destination "$LAB_OUT_ADDR"
        $ipt -t nat -A POSTROUTING -o wan+ -j MASQUERADE
        $ipt -t filter -I FORWARD -i wan0 -d "$LAB_OUT_ADDR" -p udp --dport 40001 -j ACCEPT
    fi
    sleep 0.3
    module init
    check "$row: the daemon answers" lab_wait_daemon
    lab_map_web 40001 "$LAB_ECHO_PORT" >/dev/null
    # The mapping's own flow (TCP to 40001, to A's echo), and seven that
    # are not the daemon's, the static forward's UDP flow to 40001 first.
    since=$(lab_now_ms)
    lab_flows "$LAB_WAN0_ADDR" 40001 40001
    keep_open "$LAB_CLIENT_OUT" "" 10.0.1.1 40001 tcp
    keep_open "$LAB_CLIENT_IN" "$LAB_IN_ADDR:40001" 10.0.1.1 80 tcp
    keep_open "$LAB_CLIENT_IN" "$LAB_IN_ADDR:40001" 10.0.1.1 40001 udp
    keep_open "$$" "" 10.0.1.1 40001 tcp
    keep_open "$LAB_CLIENT_IN" "" "$LAB_LAN_ADDR" 8444 tcp
    keep_open "$LAB_CLIENT_OUT" "" "$LAB_LAN_ADDR" 40001 udp
    check "$row: the mapping's flow brings packets" tcp_alive "$since"
    # Planted lines that name those flows.
    printf 'TCP:40001:10.0.1.1:40001:0:x\nUDP:40001:%s:40001:0:x\nTCP:80:10.0.1.1:80:0:x\n' "$LAB_OUT_ADDR" >>"$LEASES"
    before=$SL_SANDBOX_SCRATCH/flows.before after=$SL_SANDBOX_SCRATCH/flows.after
    # The flows kept open, each tracked (a slow CPU sets them up late).
    b_masq="B masqueraded to the peer's 40001@^tcp .*src=$LAB_OUT_ADDR dst=10.0.1.1 .*dport=40001 .*dst=$LAB_WAN0_ADDR "
    [ "$backend" = nft ] || b_masq="the router's own on the WAN, once more@^tcp .*src=$LAB_WAN0_ADDR dst=10.0.1.1 "
    others="$b_masq|A outbound from its TCP 40001@^tcp .*src=$LAB_IN_ADDR dst=10.0.1.1 sport=40001 dport=80 \
|A outbound from its UDP 40001@^udp .*src=$LAB_IN_ADDR dst=10.0.1.1 sport=40001 dport=40001 \
|the router's own on the WAN@^tcp .*src=$LAB_WAN0_ADDR dst=10.0.1.1 .*dport=40001 \
|the static UDP forward to B@^udp .*src=10.0.1.1 dst=$LAB_WAN0_ADDR .*dport=40001 .*src=$LAB_OUT_ADDR \
|A to the router's service@^tcp .*ESTABLISHED src=$LAB_IN_ADDR dst=$LAB_LAN_ADDR .*dport=8444 \
|B to the router's 40001@^udp .*src=$LAB_OUT_ADDR dst=$LAB_LAN_ADDR .*dport=40001 "
    own_flow="^tcp .* dport=40001 .*src=$LAB_IN_ADDR dst=10.0.1.1 sport=$LAB_ECHO_PORT "
    all_tracked() {
        conntrack -L -o id 2>/dev/null >"$before"
        [ -n "$(flow_id "$before" "$own_flow")" ] || return 1
        old_ifs=$IFS IFS='|'
        set -f
        for flow in $others; do
            [ -n "$(flow_id "$before" "${flow#*@}")" ] || { IFS=$old_ifs; set +f; return 1; }
        done
        IFS=$old_ifs
        set +f
    }
    i=0 tries=$(lab_tries 30)
    until all_tracked || [ $i -ge "$tries" ]; do sleep 0.1; i=$((i + 1)); done
    own=$(flow_id "$before" "$own_flow")
    start=$(lab_now_ms)
    module set Device.UPnP.Enable=false
    done_at=$(lab_now_ms)
    conntrack -L -o id 2>/dev/null >"$after"
    check "$row: MODIFY false reports 0" same_status "0 "
    check "$row: MODIFY false ends within its bound" within_bound "$start" "$done_at"
    check "$row: the mapping's own flow was tracked" test -n "$own"
    check "$row: and it ended" sh -c "! grep -q '$own\$' '$after'"
    # The iptables daemon's rules name no interface: there B's connection
    # to the peer's 40001 is sent to A by the mapping itself, a flow of
    # the mapping's own (the first of the others above).
    old_ifs=$IFS IFS='|'
    set -f
    for flow in $others; do
        IFS=$old_ifs
        id=$(flow_id "$before" "${flow#*@}")
        check "$row: ${flow%%@*} keeps its conntrack id ($id)" kept_id "$id" "$after"
    done
    IFS=$old_ifs
    set +f
    ;;
no-nft)
    module init
    check "no-nft: the daemon answers" lab_wait_daemon
    lab_map_web 40001 >/dev/null
    check "no-nft: the WAN side reaches the LAN host" reaches_soon "$LAB_WAN0_ADDR" 40001
    since=$(lab_now_ms)
    lab_map_web 40003 "$LAB_ECHO_PORT" >/dev/null
    lab_map_web 40002 "$LAB_UDP_PORT" UDP >/dev/null
    lab_flows "$LAB_WAN0_ADDR" 40003 40002
    sleep 1
    # The program is gone; the kernel's nftables and iptables stay.
    mount --bind /dev/null "$(lab_tool nft)"
    module set Device.UPnP.Enable=false
    done_at=$(lab_now_ms)
    check "no-nft: MODIFY false reports 0" same_status "0 "
    check "no-nft: no new connection" blocked "$LAB_WAN0_ADDR" 40001
    check "no-nft: no packet of an earlier flow" flows_end "$done_at"
    umount "$(lab_tool nft)"
    check "no-nft: the daemon's chains are empty" chains_empty nft
    ;;
many)
    module init
    check "many: the daemon answers" lab_wait_daemon
    # 2,000 mappings as the daemon's rules make them (nft's own words for
    # them), to A's UDP echo, each with a flow from the WAN side, and their
    # lease lines.
    # In batches of 50: an unprivileged nft's socket buffers take no more.
    nft flush chain inet filter prerouting_miniupnpd
    batch=0
    while [ $batch -lt 40 ]; do
        i=$((batch * 50))
        while [ $i -lt $((batch * 50 + 50)) ]; do
            echo "add rule inet filter prerouting_miniupnpd iif \"wan0\" ip protocol udp udp dport $((20000 + i)) dnat ip to $LAB_IN_ADDR:$LAB_UDP_PORT"
            echo "add rule inet filter miniupnpd iif \"wan0\" ip daddr $LAB_IN_ADDR udp dport $LAB_UDP_PORT accept"
            i=$((i + 1))
        done | nft -f -
        batch=$((batch + 1))
    done
    awk -v a="$LAB_IN_ADDR" -v p="$LAB_UDP_PORT" 'BEGIN { for (i = 0; i < 2000; i++) printf "UDP:%d:%s:%d:0:m%d\n", 20000 + i, a, p, i }' >"$LEASES"
    lab_in "$LAB_WAN_PEER" perl -MIO::Socket::INET -e '
        my $u = IO::Socket::INET->new(Proto => "udp") or die;
        for my $n (1 .. 3) { for my $p (20000 .. 21999) { $u->send("ping\n", 0, pack_sockaddr_in($p, inet_aton($ARGV[0]))); } select(undef, undef, undef, 0.3); }' \
        "$LAB_WAN0_ADDR" </dev/null >/dev/null 2>&1
    # The datagrams may still be on their way through the router when the
    # sender ends (a slow CPU): until the count of mapped flows stands.
    mapped_flows() { conntrack -L -p udp 2>/dev/null | grep -c "sport=$LAB_UDP_PORT "; }
    last=-1 mapped=$(mapped_flows) i=0 tries=$(lab_tries 30)
    while [ "$mapped" != "$last" ] && [ $i -lt "$tries" ]; do
        sleep 1
        last=$mapped mapped=$(mapped_flows) i=$((i + 1))
    done
    check "many: 2,000 mapped flows are tracked ($mapped)" sh -c "[ $mapped -ge 1900 ]"
    start=$(lab_now_ms)
    module set Device.UPnP.Enable=false
    done_at=$(lab_now_ms)
    check "many: MODIFY false reports 0" same_status "0 "
    check "many: MODIFY false ends within its bound ($((done_at - start)) ms)" within_bound "$start" "$done_at"
    no_mapped_flow() { [ "$(mapped_flows)" -eq 0 ]; }
    check "many: every mapped flow ended" no_mapped_flow
    check "many: every chain is empty" chains_empty nft
    ;;
junk)
    module init
    check "junk: the daemon answers" lab_wait_daemon
    lab_map_web 40001 >/dev/null
    # Lines no mapping confirms cannot fail a stop.
    {
        echo "TCP:40001:999.999.999.999:80:0:x"
        echo "TCP:99999:$LAB_IN_ADDR:8080:0:x"
        echo "TCP:40005:$LAB_LAN_ADDR:8443:0:planted"
        echo "UDP:40006::$LAB_LAN_ADDR:53:0:planted seven"
        echo "garbage"
        head -c 2000 /dev/urandom | tr -d '\000\n'
        echo
    } >>"$LEASES"
    module set Device.UPnP.Enable=false
    check "junk: MODIFY false reports 0" same_status "0 "
    module set Device.UPnP.Enable=true
    check "junk: the daemon answers again" lab_wait_daemon
    lab_map_web 40001 >/dev/null
    # The newer daemon's seven-field form of the mapping first, then the
    # daemon's own line, then junk and planted lines.
    cp "$LEASES" "$SL_SANDBOX_SCRATCH/leases.daemon"
    {
        echo "TCP:40001::$LAB_IN_ADDR:$LAB_WEB_PORT:0:web seven"
        cat "$SL_SANDBOX_SCRATCH/leases.daemon"
        echo "TCP:40005:$LAB_LAN_ADDR:8443:0:planted"
        echo "TCP:40001:999.999.999.999:80:0:x"
    } >"$LEASES"
    module uninit
    check "junk: UNINIT reports 0" same_status "0 "
    check "junk: the seven-field line is read and kept" grep -qx "TCP:40001::$LAB_IN_ADDR:$LAB_WEB_PORT:0:web seven" "$LEASES"
    check "junk: one line a mapping" same "$(lease_lines_of 40001)" 1
    check "junk: the planted and the junk lines go" sh -c "! grep -q 'planted\|999\.999' '$LEASES'"
    ;;
files)
    # A FIFO at the pid file's path: the launch says so and fails, and no
    # daemon hangs in front of it.
    mkfifo "$PIDFILE"
    module init
    check "files: INIT with a FIFO at the pid path reports -1" same_status "-1 "
    check "files: and says why" grep -q "miniupnpd.pid is not a regular file" "$SL_SANDBOX_SCRATCH/last.out"
    check "files: no daemon is left" is_count 0
    rm -f "$PIDFILE"
    # A relative lease path is the daemon's from "/": /run here, a tmpfs
    # of the sandbox's own. The pinholes' file goes at off too.
    printf 'lease_file=run/upnp.leases\nlease_file6=/run/upnp6.leases\n' >>"$CONF"
    mkdir -p "$SL_SANDBOX_SCRATCH/cwd/run"
    echo keep >"$SL_SANDBOX_SCRATCH/cwd/run/upnp.leases"
    cd "$SL_SANDBOX_SCRATCH/cwd" || exit 1
    module init
    check "files: INIT reports 0" same_status "0 "
    check "files: the daemon answers" lab_wait_daemon
    lab_map_web 40001 >/dev/null
    check "files: the daemon writes /run/upnp.leases" test -s /run/upnp.leases
    echo "UDP:9000:2001:db8::20:9000:0:0" >/run/upnp6.leases
    module uninit
    check "files: UNINIT keeps the pinholes' file" test -f /run/upnp6.leases
    check "files: and the confirmed lease" grep -q "^TCP:40001:" /run/upnp.leases
    module set Device.UPnP.Enable=false
    check "files: MODIFY false reports 0 with no daemon to kill" same_status "0 "
    check "files: it removed /run/upnp.leases" test ! -e /run/upnp.leases
    check "files: and the pinholes' file" test ! -e /run/upnp6.leases
    check "files: not the file of the host's folder" same "$(cat run/upnp.leases)" keep
    cd / || exit 1
    rm -rf "$SL_SANDBOX_SCRATCH/cwd"
    ;;
esac
finish
