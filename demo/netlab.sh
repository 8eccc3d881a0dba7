# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# The demo router's network, built inside the current network namespace
# (a private one: see scripts/sandbox.sh). Sourced by the demo and the
# end-to-end tests.
#
#   wan peer ns   wan0-peer 10.0.1.1/24      wan1-peer 10.0.2.1/24
#                     |                          |
#   router (here) wan0 10.0.1.2/24           wan1 10.0.2.2/24
#                 br-lan 192.168.10.1/24
#                  |                  |
#   client_in ns  eth0 192.168.10.20   client_out ns  eth0 192.168.10.200
#
# The router forwards between them through a firewall of its own making
# (lab_firewall), which jumps into the daemon's chains. Nothing routes out
# of these namespaces.

# Used by the scripts that source this one.
# shellcheck disable=SC2034
{
    LAB_LAN_ADDR=192.168.10.1
    LAB_IN_ADDR=192.168.10.20
    LAB_OUT_ADDR=192.168.10.200
    LAB_PORT=5555
    LAB_WEB_PORT=8080 # the inside client's web server
    LAB_ECHO_PORT=8081 # its TCP echo
    LAB_UDP_PORT=9000  # its UDP echo
    LAB_WAN0_ADDR=10.0.1.2
    LAB_WAN1_ADDR=10.0.2.2
}

# Waits for events are bounded in tries; LAB_PATIENCE multiplies them on
# a slower machine (the emulated router sets it), so that a slow CPU makes
# a wait longer, not a failure.
lab_tries() { echo $(($1 * ${LAB_PATIENCE:-1})); }

# Starts a process that holds a new network namespace; prints its pid.
lab_new_ns() {
    unshare --net sleep 100000 </dev/null >/dev/null 2>&1 &
    ns_pid=$!
    self=$(readlink /proc/self/ns/net)
    i=0 tries=$(lab_tries 200)
    while [ "$(readlink "/proc/$ns_pid/ns/net" 2>/dev/null)" = "$self" ] && [ $i -lt "$tries" ]; do
        sleep 0.01; i=$((i + 1))
    done
    echo "$ns_pid"
}

# Runs a command in the namespace held by a pid.
lab_in() {
    pid=$1; shift
    nsenter --net="/proc/$pid/ns/net" "$@"
}

lab_up() {
    ip link set lo up
    LAB_WAN_PEER=$(lab_new_ns)
    LAB_CLIENT_IN=$(lab_new_ns)
    LAB_CLIENT_OUT=$(lab_new_ns)
    lab_in "$LAB_WAN_PEER" ip link set lo up

    n=1
    for wan in wan0 wan1; do
        ip link add "$wan" type veth peer name "$wan-peer"
        ip link set "$wan-peer" netns "$LAB_WAN_PEER"
        ip addr add "10.0.$n.2/24" dev "$wan"
        ip link set "$wan" up
        lab_in "$LAB_WAN_PEER" ip addr add "10.0.$n.1/24" dev "$wan-peer"
        lab_in "$LAB_WAN_PEER" ip link set "$wan-peer" up
        n=$((n + 1))
    done

    ip link add br-lan type bridge
    ip addr add "$LAB_LAN_ADDR/24" dev br-lan
    ip link set br-lan up
    for client in in out; do
        if [ $client = in ]; then pid=$LAB_CLIENT_IN addr=$LAB_IN_ADDR; else pid=$LAB_CLIENT_OUT addr=$LAB_OUT_ADDR; fi
        ip link add "lan-$client" type veth peer name eth0 netns "$pid"
        ip link set "lan-$client" master br-lan up
        lab_in "$pid" ip link set lo up
        lab_in "$pid" ip addr add "$addr/24" dev eth0
        lab_in "$pid" ip link set eth0 up
        lab_in "$pid" ip route add default via "$LAB_LAN_ADDR"
    done
    echo 1 >/proc/sys/net/ipv4/ip_forward
}

# The router's firewall, made from scratch in this network namespace: a
# forward chain that drops what the daemon did not open, and nat chains,
# each jumping into the daemon's own (empty) chains.
#   lab_firewall nft [FORWARD PREROUTING POSTROUTING]
#                          table inet filter, chains miniupnpd,
#                          prerouting_miniupnpd, postrouting_miniupnpd or
#                          the names given
#   lab_firewall iptables  filter MINIUPNPD, nat MINIUPNPD and
#                          MINIUPNPD-POSTROUTING, through the legacy
#                          interface that Debian's iptables daemon writes
lab_firewall() {
    case $1 in
    nft)
        fwd=${2:-miniupnpd} pre=${3:-prerouting_miniupnpd} post=${4:-postrouting_miniupnpd}
        nft -f - <<NFT
table inet filter {
    chain $fwd { }
    chain $pre { }
    chain $post { }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "br-lan" accept
        jump $fwd
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump $pre
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump $post
    }
}
NFT
        ;;
    iptables)
        ipt=$(lab_tool iptables-legacy)
        $ipt -t filter -N MINIUPNPD
        $ipt -t nat -N MINIUPNPD
        $ipt -t nat -N MINIUPNPD-POSTROUTING
        $ipt -t filter -P FORWARD DROP
        $ipt -t filter -A FORWARD -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
        $ipt -t filter -A FORWARD -i br-lan -j ACCEPT
        $ipt -t filter -A FORWARD -j MINIUPNPD
        $ipt -t nat -A PREROUTING -j MINIUPNPD
        $ipt -t nat -A POSTROUTING -j MINIUPNPD-POSTROUTING
        ;;
    esac
}

# A system tool by its full path: a user's PATH may lack the sbin folders.
lab_tool() {
    for dir in /usr/sbin /sbin /usr/bin /bin; do
        [ -x "$dir/$1" ] && { echo "$dir/$1"; return 0; }
    done
    echo "$1"
}

# The daemon's chains as the firewall holds them now, one rule a line.
#   lab_rules nft [FORWARD PREROUTING POSTROUTING]
#   lab_rules iptables|iptables-nft
lab_rules() {
    case $1 in
    nft)
        for chain in "${2:-miniupnpd}" "${3:-prerouting_miniupnpd}" "${4:-postrouting_miniupnpd}"; do
            nft list chain inet filter "$chain" 2>/dev/null | grep -E 'dport|dnat|snat|masquerade|accept' |
                sed "s|^[[:space:]]*|$chain: |"
        done
        ;;
    iptables | iptables-nft)
        ipt=$(lab_tool iptables-legacy)
        [ "$1" = iptables-nft ] && ipt=$(lab_tool iptables-nft)
        $ipt -t filter -S MINIUPNPD 2>/dev/null | grep -- '^-A' || true
        $ipt -t nat -S MINIUPNPD 2>/dev/null | grep -- '^-A' || true
        $ipt -t nat -S MINIUPNPD-POSTROUTING 2>/dev/null | grep -- '^-A' || true
        ;;
    esac
}

# Servers on the inside client, ending with the namespace's holder: a web
# server that answers every request with one line (LAB_WEB_PORT), a TCP
# echo (LAB_ECHO_PORT) and a UDP echo (LAB_UDP_PORT). The echoes note each
# packet they get, with its time in ms (lab_now_ms's clock), in
# SCRATCH/lan-packets ("tcp MS", "udp MS").
lab_serve() {
    lab_in "$LAB_CLIENT_IN" perl -MIO::Socket::INET -MIO::Select -e '
        my ($web, $echo, $udp, $log) = @ARGV;
        sub now_ms { open(my $u, "<", "/proc/uptime") or return 0; my ($s) = split(" ", <$u>); return $s * 1000; }
        my $w = IO::Socket::INET->new(LocalPort => $web, Listen => 8, ReuseAddr => 1) or die "listen: $!\n";
        my $e = IO::Socket::INET->new(LocalPort => $echo, Listen => 8, ReuseAddr => 1) or die "listen: $!\n";
        my $u = IO::Socket::INET->new(LocalPort => $udp, Proto => "udp") or die "udp: $!\n";
        open(my $l, ">>", $log) or die "log: $!\n";
        $l->autoflush(1);
        my $s = IO::Select->new($w, $e, $u);
        while (1) {
            for my $r ($s->can_read) {
                if ($r == $w) {
                    my $c = $w->accept or next;
                    my $line = <$c>;
                    print $c "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello from the LAN host\n";
                    close $c;
                } elsif ($r == $e) {
                    my $c = $e->accept or next;
                    $s->add($c);
                } elsif ($r == $u) {
                    my $peer = $u->recv(my $d, 512) // next;
                    printf $l "udp %.0f\n", now_ms();
                    $u->send($d, 0, $peer);
                } else {
                    my $n = sysread($r, my $d, 512);
                    if (!$n) { $s->remove($r); close $r; next; }
                    printf $l "tcp %.0f\n", now_ms();
                    syswrite($r, $d);
                }
            }
        }' "$LAB_WEB_PORT" "$LAB_ECHO_PORT" "$LAB_UDP_PORT" "$SL_SANDBOX_SCRATCH/lan-packets" </dev/null >/dev/null 2>&1 &
    i=0 tries=$(lab_tries 100)
    while [ $i -lt "$tries" ] && ! lab_in "$LAB_CLIENT_IN" sh -c "grep -q ':$(printf %04X "$LAB_WEB_PORT") 00000000:0000 0A' /proc/net/tcp"; do
        sleep 0.05; i=$((i + 1))
    done
}

# Flows from the WAN-side peer that stay open: a TCP connection to ADDR's
# TCP_PORT and a UDP flow to its UDP_PORT, each sending a packet every
# 200 ms for at most 60 s (the TCP one ends when its connection does).
lab_flows() {
    addr=$1 tcp_port=$2 udp_port=$3
    lab_in "$LAB_WAN_PEER" perl -MIO::Socket::INET -e '
        my $c = IO::Socket::INET->new(PeerAddr => $ARGV[0], PeerPort => $ARGV[1], Timeout => 3) or exit 1;
        $SIG{PIPE} = "IGNORE";
        for (1 .. 300) { syswrite($c, "ping\n") or exit 0; select(undef, undef, undef, 0.2); }' \
        "$addr" "$tcp_port" </dev/null >/dev/null 2>&1 &
    lab_in "$LAB_WAN_PEER" perl -MIO::Socket::INET -e '
        my $u = IO::Socket::INET->new(PeerAddr => $ARGV[0], PeerPort => $ARGV[1], Proto => "udp") or exit 1;
        for (1 .. 300) { $u->send("ping\n"); select(undef, undef, undef, 0.2); }' \
        "$addr" "$udp_port" </dev/null >/dev/null 2>&1 &
}

# The packets of a protocol (tcp, udp) that reached the LAN host after a
# time in ms.
lab_packets_since() {
    awk -v p="$1" -v t="$2" '$1 == p && $2 > t' "$SL_SANDBOX_SCRATCH/lan-packets" 2>/dev/null | wc -l
}

# The time in ms since boot, from /proc/uptime (10 ms steps): the same for
# perl-base and BusyBox, which have neither Time::HiRes nor date's %N.
lab_now_ms() { awk '{ printf "%.0f\n", $1 * 1000 }' /proc/uptime; }

# The WAN-side peer fetches a page from the router's WAN address and port;
# prints the page, or nothing when no connection is made within 3 s.
lab_fetch() {
    addr=$1 port=$2
    lab_in "$LAB_WAN_PEER" perl -MIO::Socket::INET -e '
        my $c = IO::Socket::INET->new(PeerAddr => $ARGV[0], PeerPort => $ARGV[1], Timeout => 3) or exit 1;
        print $c "GET / HTTP/1.0\r\n\r\n";
        local $SIG{ALRM} = sub { exit 1 }; alarm 3;
        my $body = 0;
        while (my $line = <$c>) { print $line if $body; $body = 1 if $line eq "\r\n"; }' "$addr" "$port" 2>/dev/null
}

# A LAN client maps an external port to one of its ports (its web server
# by default); prints upnpc's answer.
lab_map_web() {
    ext_port=$1
    lab_in "$LAB_CLIENT_IN" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" \
        -a "$LAB_IN_ADDR" "${2:-$LAB_WEB_PORT}" "$ext_port" "${3:-TCP}" 2>&1
}

# Pids of the running daemons (zombies excluded).
lab_daemons() {
    for stat in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        case "$line" in
            *"(miniupnpd) "[!ZX]*) pid=${stat#/proc/}; echo "${pid%/stat}" ;;
        esac
    done
}

# Waits up to about 5 s (times the patience) until the daemon serves its
# description.
lab_wait_daemon() {
    i=0 tries=$(lab_tries 50)
    while [ $i -lt "$tries" ]; do
        if lab_in "$LAB_CLIENT_IN" upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" -s >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1; i=$((i + 1))
    done
    return 1
}

# A client asks for a mapping of one of its ports; prints upnpc's answer.
lab_map() {
    pid=$1 addr=$2 port=$3
    lab_in "$pid" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" -a "$addr" "$port" "$port" TCP 2>&1
}
