#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the emulated router: Debian's mipsel kernel and userland, fetched
# with apt-get download through an apt state of its own (nothing is
# installed on this machine, no architecture is added to it), unpacked with
# dpkg-deb -x into an initramfs with the module, libslhost.so and slhost
# built for mipsel, and the scripts the router runs.
# Usage: image.sh SOURCE_DIR BUILD_DIR OUT_DIR
# Makes OUT_DIR/vmlinux and OUT_DIR/initrd.gz. Exits 75 when the packages
# cannot be fetched.
set -eu
export PATH="$PATH:/usr/sbin:/sbin"
top=$1 build=$2 out=$3
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The router's userland: BusyBox as /bin/sh and its applets, the daemon,
# nft, conntrack and upnpc, with their libraries. perl-base and iproute2's
# ip are the lab's (its servers and clients, its veth pairs), not the
# router's.
packages="busybox libc6 libgcc-s1 libstdc++6
miniupnpd-nftables libmnl0 libnftnl11
nftables libnftables1 libedit2 libjansson4 libgmp10 libbsd0 libmd0 libtinfo6 libxtables12
conntrack libnetfilter-conntrack3 libnfnetlink0
miniupnpc libminiupnpc17
perl-base libcrypt1
iproute2 libbpf1 libelf1 zlib1g libcap2"
# The programs whose libraries must all be there.
programs="bin/busybox usr/sbin/miniupnpd usr/sbin/nft usr/sbin/conntrack usr/bin/upnpc usr/bin/perl bin/ip
usr/bin/slhost usr/lib/sl/modules/libupnp.so sl/bin/bench_real sl/bin/stack_paint"
# The kernel modules the router's firewall and the lab need; modprobe
# brings what they depend on.
modules="nf_tables nft_chain_nat nft_nat nft_ct nft_masq nft_redir nft_reject_inet nf_conntrack_netlink
veth bridge overlay"

# apt with its own state, lists and cache, for mipsel only, from this
# machine's sources.
apt=$out/apt
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/sources"
: >"$apt/status"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cp "$f" "$apt/sources/"
done
cat >"$apt/apt.conf" <<EOF
APT::Architecture "mipsel";
APT::Architectures { "mipsel"; };
Dir::State "$apt";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt";
Dir::Cache::archives "$apt/archives";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "/dev/null";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
EOF
export APT_CONFIG="$apt/apt.conf"
debs=$out/debs
# The packages fetched last time are kept while the list is the same.
if [ "$(cat "$debs/.complete" 2>/dev/null)" != "$(echo $packages)" ]; then
    echo "fetching Debian's mipsel packages"
    apt-get update -qq >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; exit 75; }
    kernel=$(apt-cache depends linux-image-4kc-malta 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')
    [ -n "$kernel" ] || { cat "$out/apt.log"; echo "no linux-image-4kc-malta for mipsel in the sources"; exit 75; }
    rm -rf "$debs"
    mkdir -p "$debs"
    # shellcheck disable=SC2086 # the package names are words
    (cd "$debs" && apt-get download -q $kernel $packages >>"$out/apt.log" 2>&1) || { cat "$out/apt.log"; exit 75; }
    echo $packages >"$debs/.complete"
fi

echo "unpacking the packages into the initramfs"
root=$out/root
rm -rf "$root"
mkdir -p "$root"
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
kver=$(ls "$root/lib/modules")
cp "$root/boot/vmlinuz-$kver" "$out/vmlinux"
rm -rf "${root:?}/boot" "${root:?}/usr/share" "$root/usr/lib/mipsel-linux-gnu/gconv" "$root/etc/init.d" "$root/lib/systemd"

# Only the network's modules, then their index (BusyBox's depmod, run on
# this machine under user-mode emulation).
kmods=$root/lib/modules/$kver
mv "$kmods" "$out/modules.all"
mkdir -p "$kmods/kernel"
for dir in net/netfilter net/ipv4/netfilter net/ipv6/netfilter net/bridge net/802 net/llc drivers/net/veth.ko \
    lib/libcrc32c.ko crypto/crc32c_generic.ko fs/overlayfs; do
    mkdir -p "$kmods/kernel/$(dirname "$dir")"
    cp -r "$out/modules.all/kernel/$dir" "$kmods/kernel/$dir"
done
cp "$out/modules.all"/modules.builtin* "$out/modules.all"/modules.order "$kmods/"
rm -rf "$out/modules.all"
qemu-mipsel -L "$root" "$root/bin/busybox" depmod -b "$root" "$kver"

# BusyBox is /bin/sh; its other applets are linked at boot where no
# package put a program.
ln -s busybox "$root/bin/sh"
mkdir -p "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/run" "$root/sbin" "$root/etc" "$root/var"
ln -s /run "$root/var/run"
echo "root:x:0:0:root:/root:/bin/sh" >"$root/etc/passwd"
echo "root:x:0:" >"$root/etc/group"
echo "$modules" | tr '\n' ' ' >"$root/etc/sl-modules"

echo "installing the module, libslhost.so and slhost built for mipsel"
for component in module runtime program; do
    DESTDIR=$root cmake --install "$build" --prefix /usr --component "$component" >/dev/null
done
rm -rf "${root:?}/usr/share"
mkdir -p "$root/usr/share/miniupnpd"
mkdir -p "$root/sl/bin" "$root/sl/demo" "$root/sl/scripts" "$root/sl/tests/common" "$root/sl/tests/e2e" \
    "$root/sl/tests/router" "$root/sl/tests/soak"
cp "$build/bench_real" "$build/stack_paint" "$root/sl/bin/"
cp "$top/demo/netlab.sh" "$top/demo/router.db" "$top/demo/miniupnpd.conf" "$root/sl/demo/"
cp "$top/scripts/sandbox.sh" "$root/sl/scripts/"
cp "$top/tests/common/paths.sh" "$top/tests/common/tap.sh" "$root/sl/tests/common/"
cp "$top/tests/e2e/common.sh" "$top/tests/e2e/faults.sh" "$top/tests/e2e/closer.sh" "$top/tests/e2e/rows" \
    "$root/sl/tests/e2e/"
cp "$top/tests/router/guest.sh" "$root/sl/tests/router/"
cp "$top/tests/soak/lib.sh" "$top/tests/soak/replay" "$top/tests/soak/soak" "$root/sl/tests/soak/"
cp "$top/tests/router/init" "$root/init"
chmod 0755 "$root/init"

# Every program finds every library it needs.
missing=""
for program in $programs; do
    for lib in $(mipsel-linux-gnu-readelf -d "$root/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        found=""
        for dir in lib lib/mipsel-linux-gnu usr/lib usr/lib/mipsel-linux-gnu; do
            [ -e "$root/$dir/$lib" ] && found=1
        done
        [ -n "$found" ] || missing="$missing $program:$lib"
    done
done
[ -z "$missing" ] || { echo "libraries missing from the initramfs:$missing"; exit 1; }

(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet | gzip -1) >"$out/initrd.gz"
echo "router image: $out/vmlinux, $out/initrd.gz ($(du -k "$out/initrd.gz" | cut -f1) KiB), kernel $kver"
