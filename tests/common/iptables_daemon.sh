# SPDX-License-Identifier: MIT
# Debian's iptables build of the daemon conflicts with the nftables one, so
# its binary is taken from the package without installing it. Sourced.
# shellcheck shell=sh

# iptables_daemon DIR: the daemon at DIR/usr/sbin/miniupnpd, fetched there
# (apt-get download) unless it is there already; prints its path, or says
# why it cannot and fails.
iptables_daemon() {
    if [ ! -x "$1/usr/sbin/miniupnpd" ]; then
        mkdir -p "$1"
        (cd "$1" && apt-get download -q miniupnpd-iptables >/dev/null 2>&1 && dpkg-deb -x miniupnpd-iptables_*.deb .) ||
            { echo "cannot fetch Debian's miniupnpd-iptables (apt-get download)" >&2; return 1; }
    fi
    echo "$1/usr/sbin/miniupnpd"
}
