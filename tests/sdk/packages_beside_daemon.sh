#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages as a firmware image gets them: installed into a root
# of their own beside Debian's miniupnpd (its files and its template of the
# daemon's configuration at the module's path), then the packaged slhost
# and module run in a sandboxed router with that root's configuration: the
# module starts the daemon, which answers, and miniupnpd's own files stay
# as its package left them. Last, the purge gives everything back.
# Usage: packages_beside_daemon.sh BUILD_DIR WORK_DIR
#        (inside the sandbox: packages_beside_daemon.sh --router ROOT TOP)
set -eu
# The system tools (nft, ip, dpkg-divert) wherever the caller's PATH leaves
# the sbin folders out, as a user's does.
export PATH="$PATH:/usr/sbin:/sbin"
conf_path=/usr/share/miniupnpd/miniupnpd.conf
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/common/tap.sh"

# In the sandbox: the installed root's configuration and lease folder
# where the target has them, the module's path a copy of the root's link.
if [ "${1:-}" = --router ]; then
    root=$2 top=$3
    . "$top/demo/netlab.sh"
    # Puts SRC at TARGET; where TARGET is missing on this machine, its
    # parent gets a writable overlay (in the sandbox's tmpfs) first.
    bind_at() {
        src=$1 target=$2
        if [ ! -e "$target" ]; then
            parent=$(dirname "$target")
            layer=$SL_SANDBOX_SCRATCH/.layers/$(echo "$parent" | tr / _)
            mkdir -p "$layer/upper" "$layer/work"
            mount -t overlay overlay -o "lowerdir=$parent,upperdir=$layer/upper,workdir=$layer/work" "$parent"
            mkdir "$target"
        fi
        mount -o bind "$src" "$target"
    }
    bind_at "$root/etc/sl-upnp" /etc/sl-upnp
    bind_at "$root/var/lib/sl-upnp" /var/lib/sl-upnp
    cp -P "$root$conf_path" "$conf_path"
    LAB_PORT=$(sed -n 's/^port=//p' /etc/sl-upnp/miniupnpd.conf)
    lab_up
    lab_firewall nft
    db=$SL_SANDBOX_SCRATCH/router.db
    cp "$top/demo/router.db" "$db"
    request() {
        timeout -k 5 60 "$root/usr/bin/slhost" --db "$db" "$root/usr/lib/sl/modules/libupnp.so" "$@" \
            >"$SL_SANDBOX_SCRATCH/last.out" 2>&1
        grep -q '^ *nStatus 0$' "$SL_SANDBOX_SCRATCH/last.out" || { cat "$SL_SANDBOX_SCRATCH/last.out"; return 1; }
    }
    check "init with the packaged configuration gives 0" request init
    check "the daemon answers on the configuration's port" lab_wait_daemon
    check "the module's lines are in /etc's file" \
        grep -qx 'ext_ifname=wan0' /etc/sl-upnp/miniupnpd.conf
    check "uninit gives 0" request uninit
    check "no daemon is left" test -z "$(lab_daemons)"
    finish
    exit
fi

build=$(cd "$1" && pwd)
work=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap 'rm -rf "$work"' EXIT
sh "$top/scripts/sandbox.sh" --can || { echo "SKIPPED: no sandbox can be made here"; exit 77; }

# Debian's miniupnpd, from apt's cache or fetched (nothing is installed).
deb=$(find /var/cache/apt/archives -maxdepth 1 -name 'miniupnpd_*_all.deb' 2>/dev/null | sort | tail -1)
if [ -z "$deb" ]; then
    (cd "$work" && timeout 120 apt-get download miniupnpd >/dev/null 2>&1) || :
    deb=$(find "$work" -maxdepth 1 -name 'miniupnpd_*_all.deb' | head -1)
fi
[ -n "$deb" ] || { echo "SKIPPED: Debian's miniupnpd package is neither in apt's cache nor can it be fetched"; exit 77; }
# Its maintainer scripts act on this machine's /etc even when dpkg installs
# into another root: its files go in without them.
dpkg-deb -R "$deb" "$work/miniupnpd"
rm -f "$work/miniupnpd/DEBIAN/preinst" "$work/miniupnpd/DEBIAN/postinst" "$work/miniupnpd/DEBIAN/postrm" \
    "$work/miniupnpd/DEBIAN/config"
dpkg-deb --root-owner-group -b "$work/miniupnpd" "$work/miniupnpd.deb" >/dev/null
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$conf_path" >"$work/template"

(cd "$build" && cpack -B "$work/debs" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
in_root() {
    dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless --log=/dev/null "$@" \
        >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
}
machine_diversions=$(dpkg-divert --list 2>/dev/null | sort)

check "Debian's miniupnpd installs into the root" in_root -i "$work/miniupnpd.deb"
check "the packages install beside it" in_root -i "$work"/debs/*.deb
check "miniupnpd's template is diverted aside, unchanged" cmp -s "$work/template" "$root$conf_path.distrib"
check "the module's path leads to /etc/sl-upnp" test "$(readlink "$root$conf_path")" = /etc/sl-upnp/miniupnpd.conf
lines_ok() {
    for line in 'ext_ifname=' 'listening_ip=' 'allow 1024-65535 '; do
        grep -q "^$line" "$root/etc/sl-upnp/miniupnpd.conf" || return 1
    done
    ! grep -q '^uuid=00000000-' "$root/etc/sl-upnp/miniupnpd.conf"
}
check "/etc/sl-upnp's file has the three lines and a uuid of its own" lines_ok
check "miniupnpd's own service is masked" test "$(readlink "$root/etc/systemd/system/miniupnpd.service")" = /dev/null
check "this machine's diversions are untouched" test "$(dpkg-divert --list 2>/dev/null | sort)" = "$machine_diversions"

sh "$top/scripts/sandbox.sh" "$work/sandbox" real sh "$0" --router "$root" "$top" || failed=$((failed + 1))
verified() { [ -z "$(dpkg --root="$root" --verify miniupnpd 2>&1)" ]; }
check "miniupnpd's files are as its package left them" verified

check "the module's package purges" in_root --purge sl-upnp-module
check "miniupnpd's template is back in its place" cmp -s "$work/template" "$root$conf_path"
check "its service is no longer masked" test ! -e "$root/etc/systemd/system/miniupnpd.service"
check "/etc/sl-upnp is gone" test ! -e "$root/etc/sl-upnp"
finish
