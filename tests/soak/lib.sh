# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# shellcheck disable=SC2154 # top, SLHOST and MODULE are the caller's
# One life of a router, step by step: the steps of a soak script (requests,
# LAN clients, WAN-side flows, faults switched on and off) and the
# invariants checked after each. Sourced by tests/soak/replay inside the
# sandbox, as the router.
#
# What the checks hold the router to (the issues' promises, not the code):
# - switched off (a stop ran and nothing launched since): no WAN connection
#   and no packet of an earlier flow reaches a LAN host, and the daemon's
#   chains are empty; only a fault that keeps the firewall from being
#   changed (the xtables lock held, the legacy tool failing) may leave a
#   port open, and then the request said so with -1;
# - switched on: exactly one daemon answers UPnP, unless the request gave -1
#   and said why none runs (the launch failed, the old one could not be
#   killed);
# - the file differs from the start only in its three lines, and those are
#   the ones the requests asked for (kept byte for byte on a full
#   filesystem);
# - a request's status is -1 exactly where one of its steps failed, and
#   with no fault on no step fails;
# - a mapping answers after a restart only if the daemon made it and no
#   switching off came between; a line a description planted never
#   forwards;
# - no process, mount or file of a request is left, and every request ends
#   within its bound.
. "$top/tests/e2e/common.sh"

OUT=$SL_SANDBOX_SCRATCH/request.out
LEASES=/usr/share/miniupnpd/upnp.leases
# The LAN clients' mappings: external port, protocol, client, its port. The
# web servers (8080) answer with a line naming their host, the TCP echo
# (8081) and the UDP echo (9000) carry the flows.
POOL="40001:TCP:A:8080 40002:TCP:A:8080 40003:TCP:A:8081 40005:UDP:A:9000 40006:UDP:B:9000 40007:TCP:B:8080"
PLANTED_PORT=48443
# A request's bound: a stop's two legacy commands at 3 s each (and their
# 0.5 s of grace), the kill's 2 s, the edits and the launch, with room.
BOUND_MS=$((15000 + $(lab_tries 5000) - 5000))

# The model: what the requests asked for and what the daemon answered.
db_on=1          # the switch in the database
daemon=0         # a daemon should run (the last request launched one)
daemon_wan=wan0  # the WAN the running daemon read from the file when it started
closed=1         # a stop ran and nothing launched since
open_ok=0        # a port may stay open: a stop failed under a fault that says so
closed_at=0      # when the ports closed (ms)
mappings=""      # PORT=CLIENT of the mappings the daemon made, off forgets them
left_open=""     # mappings whose rules a reported failure left in place
want_wan=wan0 want_listen=br-lan want_allow="192.168.10.0/25"
lan_addr=192.168.10.1 lan_mask=255.255.255.128
faults=""        # the faults on
holders=""       # pids of the faults' own processes
violation=""

fault_on() { case " $faults " in *" $1 "*) return 0 ;; esac; return 1; }
violate() { [ -n "$violation" ] || violation="$1: $2"; }

# The network (as the mask's prefix) of an address and a mask, as the rule
# names it; a mask that describes no LAN gives the address's /24.
allow_net() {
    echo "$1 $2" | awk '{
        # (No ^: a BusyBox awk may lack its maths.)
        split($1, a, "."); split($2, m, "."); bits = 0; ok = 1; seen0 = 0
        for (i = 1; i <= 4; i++) for (p = 128; p >= 1; p = int(p / 2)) {
            if (int(m[i] / p) % 2) { if (seen0) ok = 0; bits++ } else seen0 = 1
        }
        if (!ok || bits == 0) { bits = 24; split("255.255.255.0", m, ".") }
        for (i = 1; i <= 4; i++) {
            n = 0; for (p = 128; p >= 1; p = int(p / 2)) if (int(a[i] / p) % 2 && int(m[i] / p) % 2) n += p
            net = net (i > 1 ? "." : "") n
        }
        print net "/" bits }'
}

# The file's lines other than the three, and the three themselves.
other_lines() { grep -v -e '^ext_ifname=' -e '^listening_ip=' -e '^allow 1024-65535 ' "$CONF"; }
file_line() { sed -n "s/^$1//p" "$CONF" | head -n 1; }

soak_setup() {
    backend=$1
    cp "$top/demo/router.db" "$DB"
    # The router's file as its last INIT left it.
    sed -e 's/^ext_ifname=.*/ext_ifname=wan0/' -e 's/^listening_ip=.*/listening_ip=br-lan/' \
        -e 's|^allow 1024-65535 .*|allow 1024-65535 192.168.10.0/25 1024-65535|' "$top/demo/miniupnpd.conf" >"$CONF"
    other_lines >"$SL_SANDBOX_SCRATCH/others.start"
    lab_up
    if [ "$backend" = nft ]; then lab_firewall nft; else lab_firewall iptables; fi
    lab_serve
    # Client B's web server and its answer to a datagram, and the router's
    # own page on the LAN only.
    lab_in "$LAB_CLIENT_OUT" perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalPort => 8080, Listen => 8, ReuseAddr => 1) or die;
        while (my $c = $s->accept) { my $l = <$c>; print $c "HTTP/1.0 200 OK\r\n\r\nhello from client B\n"; close $c; }' \
        </dev/null >/dev/null 2>&1 &
    lab_in "$LAB_CLIENT_OUT" perl -MIO::Socket::INET -e '
        my $u = IO::Socket::INET->new(LocalPort => 9000, Proto => "udp") or die;
        while (1) { my $p = $u->recv(my $d, 64) // next; $u->send("hello from client B\n", 0, $p); }' \
        </dev/null >/dev/null 2>&1 &
    perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => $ARGV[0], LocalPort => 8443, Listen => 8, ReuseAddr => 1) or die;
        while (my $c = $s->accept) { my $l = <$c>; print $c "HTTP/1.0 200 OK\r\n\r\nthe router admin page\n"; close $c; }' \
        "$LAB_LAN_ADDR" </dev/null >/dev/null 2>&1 &
    ls -A /run >"$SL_SANDBOX_SCRATCH/run.start"
    ipt_legacy=$(lab_tool xtables-legacy-multi)
    # The tools the faults take away, by the paths they had.
    nft_tool=$(lab_tool nft) ipt_legacy_tool=$(lab_tool iptables-legacy) ipt_nft_tool=$(lab_tool iptables-nft)
}

# --- what the checks look at -------------------------------------------

# The daemons of this PID namespace, the first process apart (the
# unkillable fault gives it the daemon's name).
daemons() { lab_daemons | grep -vx 1; }
# Who answers the WAN side at each ADDR:PORT/KIND, all at once from one
# process (a slow CPU starts perl once): a web page fetched (web), a line
# echoed over TCP (echo, A's echo) or a datagram answered (udp: A's echo,
# or B's answer). Prints "ADDR:PORT=WHO" lines, WHO A, B, router or -
# (nothing within SECONDS). Usage: fetch_all SECONDS ADDR:PORT/KIND...
fetch_all() {
    lab_in "$LAB_WAN_PEER" perl -MIO::Socket::INET -e '
        my @kids;
        my $wait = shift @ARGV;
        for my $t (@ARGV) {
            my $pid = fork() // die;
            if ($pid) { push @kids, $pid; next; }
            my ($a, $p, $kind) = split(/[:\/]/, $t);
            my $name = "$a:$p";
            local $SIG{ALRM} = sub { syswrite(STDOUT, "$name=-\n"); exit 0 };
            alarm $wait;
            my $body = "";
            if ($kind eq "udp") {
                my $u = IO::Socket::INET->new(PeerAddr => $a, PeerPort => $p, Proto => "udp");
                if ($u) { $u->send("probe\n"); $u->recv($body, 512); }
                $body = "hello from the LAN host" if $body eq "probe\n";
            } else {
                my $c = IO::Socket::INET->new(PeerAddr => $a, PeerPort => $p, Timeout => $wait);
                if ($c && $kind eq "echo") {
                    print $c "probe\n"; my $l = <$c> // "";
                    $body = "hello from the LAN host" if $l eq "probe\n";
                } elsif ($c) { print $c "GET / HTTP/1.0\r\n\r\n"; $body = join("", <$c>); }
            }
            my $who = $body =~ /hello from the LAN host/ ? "A" : $body =~ /hello from client B/ ? "B" :
                $body =~ /router admin/ ? "router" : "-";
            syswrite(STDOUT, "$name=$who\n");
            exit 0;
        }
        waitpid($_, 0) for @kids;' "$@" 2>/dev/null
}
# The kind of probe a port of the pool takes.
probe_kind() {
    case $1 in 40003) echo echo ;; 40005 | 40006) echo udp ;; *) echo web ;; esac
}
# A mapping must answer: 3 s (times the patience).
who_answers() { fetch_all "$(lab_tries 3)" "$1:$2/$(probe_kind "$2")" | sed 's/.*=//'; }
# Who answers each port of the pool and the planted port on the addresses
# given: prints "PORT=WHO ..." (with the address before it when there are
# more). Only an answer counts here, never its absence, so a second (times
# the patience) is enough: an open port of these namespaces answers within
# milliseconds, and a closed one gives nothing to wait for.
probe_all() {
    targets=""
    for addr; do
        for port in 40001 40002 40003 40005 40006 40007 $PLANTED_PORT; do
            targets="$targets $addr:$port/$(probe_kind "$port")"
        done
    done
    # shellcheck disable=SC2086 # the targets are words
    wait=$(lab_tries 1)
    if [ $# = 1 ]; then fetch_all "$wait" $targets | sed 's/^[^:]*://'; else fetch_all "$wait" $targets; fi | tr '\n' ' '
}
rules() {
    if [ "$backend" = nft ]; then lab_rules nft; else
        # iptables-save takes no xtables lock, which a fault may hold.
        for t in filter nat; do
            "$ipt_legacy" iptables-save -t "$t" 2>/dev/null | grep -e '^-A MINIUPNPD ' -e '^-A MINIUPNPD-POSTROUTING ' || true
        done
    fi
}
mapped_to() { for m in $mappings; do [ "${m%%=*}" = "$1" ] && { echo "${m#*=}"; return; }; done; echo -; }

# The failures a request's output tells of.
said() {
    case $1 in
        # (A log line's colour reset may stand before a trace line.)
        kill) grep -q '  kill miniupnpd 9: -' "$OUT" ;;
        stop) grep -q '  kill miniupnpd 9:' "$OUT" ;;
        close) grep -Eq 'Flushing .* failed|Listing .* failed|could not be flushed|Ending the flows of the mappings failed|netfilter could not be reached|miniupnpd.conf could not be read' "$OUT" ;;
        files) grep -Eq 'Removing .* failed|Rewriting .* failed' "$OUT" ;;
        launch) grep -Eq 'Cmd:/usr/sbin/miniupnpd|Spwaning Error :\[/usr/sbin/miniupnpd|miniupnpd.pid is not a regular file' "$OUT" ;;
        launched) grep -q '  spawn [^:]*: /usr/sbin/miniupnpd -f ' "$OUT" ;;
        # A start's lease file that could be neither kept nor removed.
        unkept) grep -q 'Removing .*upnp.leases failed' "$OUT" ;;
    esac
}
# A fault under which the firewall may refuse to be changed.
may_stay_open() { [ "$backend" = iptables ] && { fault_on xtables-lock || fault_on tool-fails; }; }

# --- the requests --------------------------------------------------------

request() {
    kind=$1; shift
    # A full filesystem stays full: the daemon may have freed some of it.
    if fault_on full-fs; then cat /dev/zero >>/usr/share/miniupnpd/filler 2>/dev/null || :; fi
    mounts_before=$(wc -l </proc/self/mountinfo)
    conf_before=$SL_SANDBOX_SCRATCH/conf.before
    cp "$CONF" "$conf_before"
    faults_during=$faults
    start=$(lab_now_ms)
    timeout -k 5 60 "$SLHOST" --trace --db "$DB" --log-setting 32 --command-timeout 3 "$MODULE" "$@" >"$OUT" 2>&1
    done_at=$(lab_now_ms)
    # (A log line's colour reset may stand before it.)
    status=$(sed -n 's/^.*  nStatus \(-*[0-9][0-9]*\)$/\1/p' "$OUT" | tail -n 1)
    [ $((done_at - start)) -le "$BOUND_MS" ] || violate bound "the request took $((done_at - start)) ms"
    [ -n "$status" ] || { violate status "no status: $(tail -n 3 "$OUT" | tr '\n' ' ')"; status=x; }

    # What the request must have done, and what its status must be.
    expect=0
    case $kind in
        start)
            # (What a start closes of a daemon that ended without the stop
            # is only logged where it fails.)
            if said launch || said unkept; then expect=-1; fi
            ;;
        off)
            if said kill || said close; then expect=-1; fi
            ;;
        restart)
            if said stop && { said kill || said close || said files || said launch; }; then expect=-1; fi
            ;;
    esac
    [ "$status" = "$expect" ] || violate status "status $status where its steps' failures give $expect"
    if [ "$status" != 0 ] && [ -z "$faults_during" ]; then violate status "status $status with no fault on"; fi

    # Nothing of the request is left.
    [ "$(wc -l </proc/self/mountinfo)" = "$mounts_before" ] || violate leftover "the request left a mount"
    left=$(for stat in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        # A zombie is dead, only not yet reaped (a slow reaper's).
        case "$line" in
            *") Z "* | *") X "*) ;;
            *"(slhost) "* | *"(sed) "* | *"(grep) "* | *"(cat) "* | *"(xtables-legacy) "* | *"(xtables-nft-mul) "* | \
                *"(iptables"*) echo "${line%%) *})" ;;
            # A command's shell whose parent went (this shell is the first
            # process's only child).
            *"(sh) "[!ZX]" 1 "*) [ "${line%% *}" = "$$" ] || echo "${line%%) *})" ;;
        esac
    done)
    [ -z "$left" ] || violate leftover "processes left: $left"
    for file in /usr/share/miniupnpd/* /usr/share/miniupnpd/.[!.]*; do
        [ -e "$file" ] || continue
        # (upnp.leases.sl-kept: the stamp of the lease file a stop kept.)
        case ${file##*/} in miniupnpd.conf | upnp.leases | upnp.leases.sl-kept | filler) ;; *) violate leftover "file left: $file" ;; esac
    done
    for path in /run/* /run/.[!.]*; do
        [ -e "$path" ] || continue
        file=${path#/run/}
        grep -qx "$file" "$SL_SANDBOX_SCRATCH/run.start" && continue
        # mount(8) keeps its notes in /run/mount.
        case $file in miniupnpd.pid | xtables.lock | mount) ;; *) violate leftover "file left: /run/$file" ;; esac
    done
}

# After a request that may have launched the daemon: the model follows what
# the request did, then the daemon is checked.
after_launch() {
    if said launched && ! said launch; then
        # A second launch beside a running daemon quits at once: the first
        # keeps the file as it read it (the start rewrites the file all the
        # same, and the file may now name another WAN).
        [ "$daemon" = 1 ] || daemon_wan=$(file_line ext_ifname=)
        daemon=1 closed=0 open_ok=0
    fi
}
after_stop() {
    if said stop; then
        daemon=0 closed=1 closed_at=$done_at
        open_ok=0
        # (UNINIT reports 0 whatever its stop gave, and says so in a line.)
        if said close && may_stay_open && { [ "$status" != 0 ] || grep -q 'UNINIT could not stop' "$OUT"; }; then
            open_ok=1
        fi
        # What a reported failure left open stays so until a stop closes it.
        if [ "$open_ok" = 1 ]; then left_open="$left_open $mappings"; else left_open=""; fi
    fi
}

# A request that was to launch the daemon: one runs, or it said why not.
expect_daemon() {
    if [ "$daemon" = 1 ]; then just_launched=1; elif ! { said kill || said launch; }; then
        violate daemon "switched on, no daemon launched, and the request said no why"
    fi
}

# The three lines the file must hold now (a full filesystem keeps them).
expect_lines() {
    if fault_on full-fs; then
        cmp -s "$CONF" "$conf_before" || violate conf "the file changed on a full filesystem"
        return
    fi
    want_wan=$1 want_listen=$2 want_allow=$3
}

# A start writes the database's WAN and LAN into the file and launches.
after_start() {
    expect_lines wan0 br-lan "$(allow_net 192.168.10.1 255.255.255.128)"
    lan_addr=192.168.10.1 lan_mask=255.255.255.128
    after_launch
    expect_daemon
}
step_init() {
    request start init
    if [ "$db_on" = 1 ]; then
        said launched || violate launch "INIT with the switch on launched nothing"
        after_start
    fi
}
step_on() {
    request start set Device.UPnP.Enable=true
    db_on=1
    after_start
}
step_off() {
    request off set Device.UPnP.Enable=false
    db_on=0
    said stop || violate stop "MODIFY false killed nothing"
    after_stop
    # Switching off forgets the mappings: the daemon is gone, and so is the
    # lease file a new one would restore them from, unless the request said
    # that its removal failed.
    if said stop && [ -e "$LEASES" ] && ! said files; then
        violate leases "switched off, the lease file stays ($(wc -l <"$LEASES") lines)"
    fi
    mappings=""
}
step_uninit() {
    request uninit uninit
    after_stop
}
step_wan_up() {
    was=$(file_line ext_ifname=)
    request restart notify wan-up addrtype="$1" conn_ifname="$2"
    if [ "$db_on" = 1 ] && [ -n "$was" ] && [ "$was" != "$2" ]; then
        said stop || violate restart "the WAN-up from $was to $2 restarted nothing"
        expect_lines "$2" "$want_listen" "$want_allow"
        after_stop
        after_launch
        expect_daemon
    else
        said stop && violate restart "the WAN-up restarted the daemon with nothing to move"
    fi
}
step_lan() {
    old_addr=$lan_addr old_mask=$lan_mask
    request restart notify lan-modify old_ipaddr="$old_addr" new_ipaddr="$1" old_subnetmask="$old_mask" \
        new_subnetmask="$2"
    if [ "$db_on" = 1 ] && { [ "$old_addr" != "$1" ] || [ "$old_mask" != "$2" ]; }; then
        said stop || violate restart "the LAN change restarted nothing"
        expect_lines "$want_wan" "$want_listen" "$(allow_net "$1" "$2")"
        lan_addr=$1 lan_mask=$2
        after_stop
        after_launch
        expect_daemon
    else
        said stop && violate restart "the LAN change restarted the daemon with nothing changed"
    fi
}
step_ignored() {
    request none notify "$1"
    said stop && violate restart "notification $1 restarted the daemon"
}

# --- the LAN clients and the WAN side ------------------------------------

client_ns() { if [ "$1" = A ]; then echo "$LAB_CLIENT_IN"; else echo "$LAB_CLIENT_OUT"; fi; }
client_addr() { if [ "$1" = A ]; then echo "$LAB_IN_ADDR"; else echo "$LAB_OUT_ADDR"; fi; }
pool_entry() { for e in $POOL; do [ "${e%%:*}" = "$1" ] && { echo "$e" | tr : ' '; return; }; done; }

step_map() {
    # shellcheck disable=SC2046 # the entry's words
    set -- $(pool_entry "$1") "$2"
    port=$1 proto=$2 client=$3 inner=$4
    case $5 in
        plain) desc="soak $port" ;;
        long) desc=$(printf '%0250d' 0 | tr 0 x) ;;
        hostile) desc=$(printf 'web\nTCP:%s:%s:8443:0:planted' "$PLANTED_PORT" "$LAB_LAN_ADDR") ;;
    esac
    answer=$(lab_in "$(client_ns "$client")" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" \
        -e "$desc" -a "$(client_addr "$client")" "$inner" "$port" "$proto" 2>&1)
    [ -z "${SL_SOAK_DEBUG:-}" ] || echo "$answer" | tail -n 3
    case $answer in
        *"is redirected to"*)
            mappings="$(for m in $mappings; do [ "${m%%=*}" = "$port" ] || echo "$m"; done) $port=$client"
            mappings=$(echo $mappings)
            # The new mapping answers at once on the WAN the file names.
            if [ "$daemon" = 1 ]; then
                wan_addr=$LAB_WAN0_ADDR
                [ "$daemon_wan" = wan1 ] && wan_addr=$LAB_WAN1_ADDR
                got=$(who_answers "$wan_addr" "$port")
                [ "$got" = "$client" ] || violate mapping "the new mapping $port of $client answers $got"
            fi
            ;;
    esac
}
step_unmap() {
    # shellcheck disable=SC2046
    set -- $(pool_entry "$1")
    answer=$(lab_in "$(client_ns "$3")" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" \
        -d "$1" "$2" 2>&1)
    case $answer in
        *"UPNP_DeletePortMapping() returned : 0"*)
            mappings=$(for m in $mappings; do [ "${m%%=*}" = "$1" ] || echo "$m"; done)
            mappings=$(echo $mappings)
            # The daemon removes the mapping's rules and leaves its flows,
            # and then no rule says they were its: no stop can end them
            # without ending others' (docs/reliability.md, the limits). The
            # WAN side's flows to the port end here.
            end_peer_flows "$1"
            ;;
    esac
}
# Ends the WAN-side peer's flows to PORT (lab_flows' senders).
end_peer_flows() {
    for cmdline in /proc/[0-9]*/cmdline; do
        case $(tr '\0' ' ' 2>/dev/null <"$cmdline") in
            *"PeerPort => "*" $1 ") pid=${cmdline#/proc/} && kill "${pid%/cmdline}" 2>/dev/null ;;
        esac
    done
}
# The WAN-side peer opens a flow to a port of the router's WAN and keeps it
# open (one packet every 200 ms, for 60 s at most).
step_flow() {
    # shellcheck disable=SC2046
    set -- $(pool_entry "$1")
    wan_addr=$LAB_WAN0_ADDR
    [ "$daemon_wan" = wan1 ] && wan_addr=$LAB_WAN1_ADDR
    if [ "$2" = TCP ]; then lab_flows "$wan_addr" "$1" 1; else lab_flows "$wan_addr" 1 "$1"; fi
}
step_outside_kill() {
    kill_daemons "$(daemons)" || violate outside-kill "a daemon killed from outside did not end"
    daemon=0
}

# --- the faults ------------------------------------------------------------

holder() { holders="$holders $1:$!"; }
end_holders() {
    for h in $holders; do
        [ "${h%%:*}" = "$1" ] || continue
        kill "${h#*:}" 2>/dev/null
        wait "${h#*:}" 2>/dev/null
    done
    holders=$(for h in $holders; do [ "${h%%:*}" = "$1" ] || echo "$h"; done)
}
step_fault() {
    name=$1 switch=$2
    if [ "$switch" = on ]; then fault_on "$name" && return; faults="$faults $name"; else
        fault_on "$name" || return
        faults=$(for f in $faults; do [ "$f" = "$name" ] || echo "$f"; done | tr '\n' ' ')
    fi
    case $name:$switch in
        slow-reaper:on) : >"$SL_SANDBOX_SCRATCH/.slow-reaper" ;;
        slow-reaper:off) rm -f "$SL_SANDBOX_SCRATCH/.slow-reaper" ;;
        xtables-lock:on)
            # Held by a process of its own, which gives it back when ended.
            perl -MFcntl=:flock -e 'open(my $f, ">>", "/run/xtables.lock") or die; flock($f, LOCK_EX) or die; sleep 100000' \
                </dev/null >/dev/null 2>&1 &
            holder xtables-lock
            sleep 0.2
            ;;
        xtables-lock:off) end_holders xtables-lock ;;
        # (The copies of an earlier time go first: only what is there now.)
        full-fs:on) rm -rf "$SL_SANDBOX_SCRATCH/full-fs" && fill_conf_fs miniupnpd.conf upnp.leases ;;
        full-fs:off)
            cmp -s "$CONF" "$SL_SANDBOX_SCRATCH/conf.before" || violate conf "the file changed on a full filesystem"
            cp "$LEASES" "$SL_SANDBOX_SCRATCH/leases.kept" 2>/dev/null
            umount -l /usr/share/miniupnpd
            # The leases as the full filesystem held them, or none.
            if [ -f "$SL_SANDBOX_SCRATCH/leases.kept" ]; then cp "$SL_SANDBOX_SCRATCH/leases.kept" "$LEASES"; else
                rm -f "$LEASES"
            fi
            rm -f "$SL_SANDBOX_SCRATCH/leases.kept"
            ;;
        tool-fails:on)
            if [ "$backend" = nft ]; then
                # A chain of the iptables-nft kind that only another process
                # may change (nftables' owner flag), held by an nft session.
                mkfifo "$SL_SANDBOX_SCRATCH/owner"
                nft -i <"$SL_SANDBOX_SCRATCH/owner" >/dev/null 2>&1 &
                holder tool-fails
                exec 7<>"$SL_SANDBOX_SCRATCH/owner"
                printf '%s\n' 'add table ip filter { flags owner; }' 'add chain ip filter MINIUPNPD' \
                    'add rule ip filter MINIUPNPD tcp dport 40001 accept' >&7
                sleep 0.2
            else
                # The legacy tool fails whatever it is asked.
                printf '#!/bin/sh\nexit 1\n' >"$SL_SANDBOX_SCRATCH/failing-tool"
                chmod 0755 "$SL_SANDBOX_SCRATCH/failing-tool"
                mount -o bind "$SL_SANDBOX_SCRATCH/failing-tool" "$ipt_legacy_tool"
            fi
            ;;
        tool-fails:off)
            if [ "$backend" = nft ]; then
                exec 7>&-
                end_holders tool-fails
                rm -f "$SL_SANDBOX_SCRATCH/owner"
            else
                umount "$ipt_legacy_tool"
            fi
            ;;
        stale-pidfile:on)
            sleep 100000 >/dev/null 2>&1 &
            holder stale-pidfile
            echo "$!" >"$PIDFILE"
            ;;
        stale-pidfile:off) end_holders stale-pidfile ;;
        missing-tool:on)
            if [ "$backend" = nft ]; then mount -o bind /dev/null "$nft_tool"; else
                mount -o bind /dev/null "$ipt_nft_tool"
            fi
            ;;
        missing-tool:off)
            if [ "$backend" = nft ]; then umount "$nft_tool"; else umount "$ipt_nft_tool"; fi
            ;;
        unkillable:on) kill -USR1 1 ;;
        unkillable:off) kill -USR2 1 ;;
    esac
}

# --- the invariants after every step -------------------------------------

check_state() {
    # The file: the three lines as asked, the others as at the start.
    other_lines | cmp -s - "$SL_SANDBOX_SCRATCH/others.start" || violate conf "a line other than the three changed"
    if ! fault_on full-fs; then
        [ "$(file_line ext_ifname=)" = "$want_wan" ] || violate conf "ext_ifname=$(file_line ext_ifname=), not $want_wan"
        [ "$(file_line listening_ip=)" = "$want_listen" ] ||
            violate conf "listening_ip=$(file_line listening_ip=), not $want_listen"
        grep -qx "allow 1024-65535 $want_allow 1024-65535" "$CONF" || violate conf "the allow line is not $want_allow"
    fi
    [ -z "$violation" ] || return

    if [ "$closed" = 1 ]; then
        [ -z "$(daemons)" ] || violate daemon "a daemon runs after the stop"
        if [ "$open_ok" = 0 ]; then
            [ -z "$(rules)" ] || violate chains "the daemon's chains hold rules: $(rules | head -n 2 | tr '\n' ' ')"
            for a in $(probe_all "$LAB_WAN0_ADDR" "$LAB_WAN1_ADDR"); do
                [ "${a#*=}" = - ] || violate closed "after the stop ${a%%=*} reaches ${a#*=}"
            done
            # Flows send every 200 ms: the second from 500 ms after the stop
            # shows them.
            rest=$((closed_at + 1500 - $(lab_now_ms)))
            [ "$rest" -le 0 ] || sleep "$((rest / 1000)).$(printf '%03d' $((rest % 1000)))"
            for proto in tcp udp; do
                n=$(lab_packets_since "$proto" $((closed_at + 500)))
                [ "$n" -eq 0 ] || violate flows "$n $proto packets of earlier flows reached the LAN host after the stop"
            done
        fi
    elif [ "$daemon" = 1 ] && [ "$just_launched" = 1 ]; then
        # One daemon answers, within its bound.
        lab_wait_daemon || violate daemon "no daemon answers after the request"
        settle
        n=$(daemons | wc -l)
        [ "$n" -eq 1 ] || violate daemon "$n daemons run"
        # Only what the daemon made (and no stop forgot) answers.
        wan_addr=$LAB_WAN0_ADDR
        [ "$daemon_wan" = wan1 ] && wan_addr=$LAB_WAN1_ADDR
        sleep 0.3
        for a in $(probe_all "$wan_addr"); do
            port=${a%%=*} got=${a#*=}
            [ "$got" = - ] && continue
            [ "$got" = router ] && { violate planted "$wan_addr:$port reaches the router's own page"; continue; }
            [ "$(mapped_to "$port")" = "$got" ] && continue
            case " $left_open " in *" $port=$got "*) continue ;; esac
            violate revived "$wan_addr:$port reaches $got, a mapping the daemon no longer holds"
        done
    fi
}

# Runs one line of a script and its checks; sets violation.
soak_step() {
    just_launched=0
    # shellcheck disable=SC2086 # the line's words
    set -- $1
    case $1 in
        init) step_init ;;
        on) step_on ;;
        off) step_off ;;
        uninit) step_uninit ;;
        wan-up) step_wan_up "$2" "$3" ;;
        lan) step_lan "$2" "$3" ;;
        ignored) step_ignored "$2" ;;
        map) step_map "$2" "$3" ;;
        unmap) step_unmap "$2" ;;
        flow) step_flow "$2" ;;
        outside-kill) step_outside_kill ;;
        fault) step_fault "$2" "$3" ;;
        *) violate script "unknown step: $*" ;;
    esac
    [ -n "$violation" ] || check_state
}

soak_teardown() {
    for f in $faults; do step_fault "$f" off; done
}
