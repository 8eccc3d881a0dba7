#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes sure this Debian machine has what a task needs. As root it installs
# what is missing; otherwise it names it.
# Usage: deps.sh build|demo|soak|test|router
#   build  the module, the host and slhost
#   demo   the build, and the daemon, its client and the network tools the
#          demo's router is made of
#   soak   the demo's, and iptables (the soak's legacy backend; Debian's
#          iptables daemon is fetched by apt-get download, never installed)
#   test   everything make test runs: the test frameworks, the router's
#          cross compiler and emulator, clang's fuzzer, musl, the
#          firewall tools, the packaging and lint tools (zstd packs the
#          OpenWrt recipe's source as its build system does), and python3
#          (a strict JSON and UTF-8 reader for the host's tests)
#   router the emulated router of make router-vm: the mipsel cross
#          compiler, qemu-system-mipsel, user-mode qemu (the image's module
#          index is made with its BusyBox), cpio, and googletest (the stack
#          test is built beside the module); the router's own packages are
#          fetched, never installed
set -eu

build="cmake ninja-build g++ make"
demo="$build miniupnpd-nftables miniupnpc nftables iproute2 util-linux perl"
test="$demo libgtest-dev libgmock-dev g++-mips-linux-gnu qemu-user busybox binutils
clang libclang-rt-dev valgrind iptables conntrack musl-tools dpkg-dev pkg-config clang-format shellcheck
python3 lintian zstd"
router="$build libgtest-dev libgmock-dev g++-mipsel-linux-gnu qemu-system-mips qemu-user cpio"

case "${1:-test}" in
    build) packages=$build ;;
    demo) packages=$demo ;;
    soak) packages="$demo iptables" ;;
    test) packages=$test ;;
    router) packages=$router ;;
    *) echo "usage: deps.sh build|demo|soak|test|router" >&2; exit 2 ;;
esac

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
    echo "install them with: sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
fi

echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
