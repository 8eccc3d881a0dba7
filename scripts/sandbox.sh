#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command as the module would run on a router, without touching this
# machine: in private mount, PID and network namespaces, with a scratch
# tmpfs mounted over /usr/share/miniupnpd and, unless asked for the real
# daemon, a stand-in mounted over /usr/sbin/miniupnpd. Everything goes when
# the command ends: the namespaces, their mounts and their processes.
# /run is a tmpfs of its own in there.
#
# Usage: sandbox.sh SCRATCH_DIR stub|daemon|real|real-iptables|missing|true COMMAND [ARG...]
#        sandbox.sh --can
# missing: no /usr/sbin/miniupnpd at all; true: /bin/true in its place;
# daemon: a stand-in that forks, writes the daemon's pid file and stays;
# real-iptables: the daemon binary named by SL_IPTABLES_DAEMON (Debian's
# miniupnpd-iptables, which writes through the legacy interface) in its
# place.
# SL_SANDBOX_REAP_MS: the first process reaps orphans only that often (a
# slow init), instead of at once.
# SL_SANDBOX_FAULTS=1 (the soak's): the first process reaps every 3 s while
# SCRATCH/.slow-reaper exists, and on SIGUSR1 takes the name miniupnpd (a
# process of that name that no SIGKILL from inside ends, as one stuck in the
# kernel), on SIGUSR2 its own again.
# The command finds the scratch folder in SL_SANDBOX_SCRATCH. The stand-in
# daemon appends its arguments to SCRATCH/launches and exits with the
# number in SCRATCH/launch-exit (0 when absent); with SCRATCH/launch-hang it
# never returns, like a daemon that does not fork.
set -eu
# The system tools (nft, ip, iptables, ldconfig) wherever the caller's PATH
# leaves the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"

# sandbox.sh --can: whether a sandbox can be made here (status 0), before
# anything is built.
if [ "${1:-}" = --can ]; then
    [ "$(id -u)" = 0 ] || unshare --user --map-root-user --mount --pid --net --fork true 2>/dev/null
    exit
fi

if [ "${SL_SANDBOX_INNER:-}" != 1 ]; then
    command -v unshare >/dev/null || { echo "unshare (util-linux) is missing"; exit 1; }
    # As root, or else as the root of a user namespace of its own where the
    # machine allows one (files made inside stay the caller's).
    userns=""
    if [ "$(id -u)" != 0 ]; then
        if ! unshare --user --map-root-user --mount --pid --net --fork true 2>/dev/null; then
            echo "SKIPPED: needs root, or unprivileged user namespaces, to create private mount, PID and network namespaces"
            exit 77
        fi
        userns="--user --map-root-user"
    fi
    mkdir -p "$1"
    # BusyBox's unshare (the emulated router's) has no --kill-child: there
    # the sandbox's processes end with its first one, which is ours.
    kill_child=--kill-child
    unshare --help 2>&1 | grep -q -- --kill-child || kill_child=""
    # shellcheck disable=SC2086 # the options are words
    SL_SANDBOX_INNER=1 exec unshare $userns --mount --pid --net -f $kill_child --mount-proc \
        --propagation private sh "$0" "$@"
fi

scratch=$(cd "$1" && pwd)
mode=$2
shift 2

mount -t tmpfs -o size=64m,mode=0755 sl-sandbox "$scratch"
mkdir -p "$scratch/conf" "$scratch/bin" "$scratch/.overlay"

# Mounts a scratch folder or file over PATH; when PATH is missing, its
# parent gets a writable overlay (in the tmpfs) so that PATH can be made.
mount_over() {
    src=$1 target=$2 kind=$3
    if [ ! -e "$target" ]; then
        parent=$(dirname "$target")
        tag=$(echo "$parent" | tr / _)
        mkdir -p "$scratch/.overlay/$tag/upper" "$scratch/.overlay/$tag/work"
        mount -t overlay overlay \
            -o "lowerdir=$parent,upperdir=$scratch/.overlay/$tag/upper,workdir=$scratch/.overlay/$tag/work" "$parent"
        if [ "$kind" = dir ]; then mkdir "$target"; else : >"$target"; fi
    fi
    mount -o bind "$src" "$target"
}

mount_over "$scratch/conf" /usr/share/miniupnpd dir
# Pid files and the like stay inside too.
mount -t tmpfs -o size=16m,mode=0755 sl-sandbox-run /run

if [ "$mode" = stub ]; then
    # Commands run with nothing of the caller's environment: the stand-in
    # knows its scratch folder by heart.
    cat >"$scratch/bin/miniupnpd" <<STUB
#!/bin/sh
echo "\$*" >>"$scratch/launches"
[ -f "$scratch/launch-hang" ] && sleep 100000
code=0
[ -f "$scratch/launch-exit" ] && code=\$(cat "$scratch/launch-exit")
exit "\$code"
STUB
    chmod 0755 "$scratch/bin/miniupnpd"
    mount_over "$scratch/bin/miniupnpd" /usr/sbin/miniupnpd file
fi

if [ "$mode" = daemon ]; then
    # A stand-in that behaves as the daemon does: it forks, the child writes
    # the pid file and stays (named miniupnpd) until it is killed.
    cat >"$scratch/bin/miniupnpd" <<'STUB'
#!/usr/bin/perl
open(STDIN, "<", "/dev/null"); open(STDOUT, ">", "/dev/null"); open(STDERR, ">", "/dev/null");
my $pid = fork() // exit 1;
exit 0 if $pid;
open(my $f, ">", "/var/run/miniupnpd.pid") or exit 1;
print $f "$$\n";
close($f);
select(undef, undef, undef, undef) while 1;
STUB
    chmod 0755 "$scratch/bin/miniupnpd"
    mount_over "$scratch/bin/miniupnpd" /usr/sbin/miniupnpd file
fi

if [ "$mode" = real-iptables ]; then
    [ -x "${SL_IPTABLES_DAEMON:-}" ] || { echo "SL_IPTABLES_DAEMON names no daemon binary"; exit 1; }
    mount -o bind "$SL_IPTABLES_DAEMON" /usr/sbin/miniupnpd
fi

if [ "$mode" = true ]; then
    mount_over /bin/true /usr/sbin/miniupnpd file
fi

if [ "$mode" = missing ]; then
    mkdir -p "$scratch/.overlay/sbin/upper" "$scratch/.overlay/sbin/work"
    mount -t overlay overlay \
        -o "lowerdir=/usr/sbin,upperdir=$scratch/.overlay/sbin/upper,workdir=$scratch/.overlay/sbin/work" /usr/sbin
    rm -f /usr/sbin/miniupnpd
fi

if command -v ip >/dev/null; then ip link set lo up; fi

export SL_SANDBOX_SCRATCH="$scratch" SL_SANDBOX_MODE="$mode"
# As the namespace's first process, reap every orphan (the daemon forks
# away from its launcher), at once or every SL_SANDBOX_REAP_MS, and end
# with the command's own status.
exec perl -e '
    use POSIX ":sys_wait_h";
    my $every = ($ENV{SL_SANDBOX_REAP_MS} // 0) / 1000;
    my $faults = ($ENV{SL_SANDBOX_FAULTS} // "") eq "1";
    my $slow = "$ENV{SL_SANDBOX_SCRATCH}/.slow-reaper";
    my $pid = fork() // die "fork: $!\n";
    if ($pid == 0) { exec { $ARGV[0] } @ARGV or die "cannot run $ARGV[0]: $!\n"; }
    $SIG{INT} = $SIG{TERM} = sub { kill "TERM", $pid };
    if ($faults) {
        $SIG{USR1} = sub { $0 = "miniupnpd" };
        $SIG{USR2} = sub { $0 = "sl-sandbox" };
    }
    for (;;) {
        $every = -e $slow ? 3 : 0.02 if $faults;
        my $done = $every > 0 ? waitpid(-1, WNOHANG) : wait();
        last if $done == -1;
        if ($done == 0) { select(undef, undef, undef, $every); next; }
        next if $done != $pid;
        my $st = $?;
        exit(($st & 127) ? 128 + ($st & 127) : $st >> 8);
    }
    exit 1;
' "$@"
