#!/bin/sh
# Makes sure this Debian machine has what the build, the tests and the demo
# need. As root it installs what is missing; otherwise it names it.
set -eu

packages="cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev
g++-mips-linux-gnu qemu-user busybox util-linux iproute2 binutils
miniupnpd-nftables miniupnpc nftables clang libclang-rt-14-dev valgrind perl"

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
    echo "missing Debian packages:$missing" >&2
    echo "install them with: sudo apt-get install -y$missing" >&2
    exit 1
fi

echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
