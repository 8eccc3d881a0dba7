# SPDX-License-Identifier: MIT
# What the end-to-end scenarios share: the checks, the module run through
# slhost, and the daemons of this sandbox. Sourced; SLHOST, MODULE and top
# are set by the caller.
# shellcheck shell=sh
# shellcheck disable=SC2154 # top is the caller's
# The system tools (nft, ip, iptables, ldconfig) wherever the caller's PATH
# leaves the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"
. "$top/demo/netlab.sh"
. "$top/tests/common/paths.sh"

. "$top/tests/common/tap.sh"

DB=$SL_SANDBOX_SCRATCH/router.db
# LOG_SETTING, when set, is what the host answers for the module's log
# setting; TIMEOUT, the seconds a command may run.
# A request that hangs is ended after 60 s (and fails its checks).
module() {
    timeout -k 5 60 "$SLHOST" --db "$DB" ${LOG_SETTING:+--log-setting "$LOG_SETTING"} ${TIMEOUT:+--command-timeout "$TIMEOUT"} \
        "$MODULE" "$@" >"$SL_SANDBOX_SCRATCH/last.out" 2>&1
}
statuses() { grep -o '^ *nStatus -*[0-9]*' "$SL_SANDBOX_SCRATCH/last.out" | awk '{print $2}' | tr '\n' ' '; }
same_status() { [ "$(statuses)" = "$1" ]; }
# The daemons of this sandbox's PID namespace (its /proc), zombies apart.
daemon_count() { lab_daemons | wc -l; }
is_count() { [ "$(daemon_count)" -eq "$1" ]; }
has_line() { grep -qx "$1" "$CONF"; }
# Waits for the daemon to settle: the launcher forks it and a second copy
# quits by itself.
settle() { i=0 tries=$(lab_tries 30); while [ $i -lt "$tries" ] && [ "$(daemon_count)" -gt 1 ]; do sleep 0.1; i=$((i + 1)); done; }
# Kills daemons from outside, as a crash or another tool would (SIGKILL),
# and waits up to about 3 s (times the patience) until they are gone: a
# process ends a moment after kill(1) returns. PIDS (default: every daemon).
kill_daemons() {
    pids=${1-$(lab_daemons)}
    # shellcheck disable=SC2086 # the pids are words
    [ -z "$pids" ] || kill -9 $pids 2>/dev/null
    i=0 tries=$(lab_tries 30)
    while [ $i -lt "$tries" ]; do
        alive=""
        for pid in $pids; do
            read -r line 2>/dev/null </proc/"$pid"/stat || continue
            case "$line" in *"(miniupnpd) "[!ZX]*) alive=1 ;; esac
        done
        [ -z "$alive" ] && return 0
        sleep 0.1; i=$((i + 1))
    done
    return 1
}
# Waits up to about 3 s (times the patience) until a daemon runs.
wait_daemon() {
    i=0 tries=$(lab_tries 30)
    while [ $i -lt "$tries" ] && [ "$(daemon_count)" -lt 1 ]; do sleep 0.1; i=$((i + 1)); done
    settle
    is_count 1
}

# The WAN-side peer reaches the LAN host's server through a mapped port.
reaches() { [ "$(lab_fetch "$1" "$2")" = "hello from the LAN host" ]; }
blocked() { ! reaches "$@"; }
# Until the mapping is in place again (restored from the lease file).
reaches_soon() { i=0 tries=$(lab_tries 30); while [ $i -lt "$tries" ]; do reaches "$@" && return 0; sleep 0.1; i=$((i + 1)); done; return 1; }
chains_empty() { [ -z "$(lab_rules "$@")" ]; }
# The earlier flows sent nothing that reached the LAN host within 3 s after
# a time.
# The LAN host stamps a packet when it reads it, which a loaded machine may
# delay: a packet that arrived before the request ended may be read after.
# Packets from 500 ms on count; a flow left open sends one every 200 ms.
flows_end() {
    sleep 3
    [ "$(lab_packets_since tcp $(($1 + 500)))" -eq 0 ] && [ "$(lab_packets_since udp $(($1 + 500)))" -eq 0 ]
}
# No request outlives the bound of its commands (3 s in the tables) by more than 5 s
# (times the patience).
within_bound() { [ $(($2 - $1)) -lt $((3000 + $(lab_tries 5000))) ]; }
rules_name() { lab_rules nft | grep -q "iif \"$1\""; }
# A full filesystem under the file: the daemon's folder on a 16 KiB tmpfs
# (undone with umount -l), the named files of it copied in (the file
# itself as SCRATCH/conf.before too, for comparing), and a filler taking
# the rest.
fill_conf_fs() {
    cp "$CONF" "$SL_SANDBOX_SCRATCH/conf.before"
    mkdir -p "$SL_SANDBOX_SCRATCH/full-fs"
    for file; do cp "/usr/share/miniupnpd/$file" "$SL_SANDBOX_SCRATCH/full-fs/" 2>/dev/null || :; done
    mount -t tmpfs -o size=16k sl-e2e-full /usr/share/miniupnpd
    for file; do cp "$SL_SANDBOX_SCRATCH/full-fs/$file" /usr/share/miniupnpd/ 2>/dev/null || :; done
    dd if=/dev/zero of=/usr/share/miniupnpd/filler bs=512 2>/dev/null || :
}
