#!/bin/sh
# SPDX-License-Identifier: MIT
# The OpenWrt recipe by the feed's book: a git source named by a commit of
# this repository, its date and the mirror hash of that commit's tree as
# the build system packs it; a URL, the staging of the headers for other
# packages, the configuration as a conffile, the daemon's nftables build
# and conntrack among the dependencies, nothing the SDK's cmake.mk already
# sets.
# Usage: openwrt_recipe.sh
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
recipe=$top/packaging/openwrt/sl-upnp/Makefile
fail=0
ok() { echo "ok - $*"; }
notok() { echo "not ok - $*"; fail=1; }
value() { sed -n "s/^$1:=//p" "$recipe"; }
has() { grep -q -- "$1" "$recipe"; }

[ "$(value PKG_SOURCE_PROTO)" = git ] && ok "a git source" || notok "a git source"
echo "$(value PKG_SOURCE_VERSION)" | grep -Eqx '[0-9a-f]{40}' && ok "PKG_SOURCE_VERSION is a commit" ||
    notok "PKG_SOURCE_VERSION is a commit: $(value PKG_SOURCE_VERSION)"
echo "$(value PKG_SOURCE_DATE)" | grep -Eqx '[0-9]{4}-[0-9]{2}-[0-9]{2}' && ok "PKG_SOURCE_DATE" || notok "PKG_SOURCE_DATE"
echo "$(value PKG_MIRROR_HASH)" | grep -Eqx '[0-9a-f]{64}' && ok "PKG_MIRROR_HASH is a hash" || notok "PKG_MIRROR_HASH is a hash"
case "$(value PKG_SOURCE_URL)" in
    https://*.git) case "$(value PKG_SOURCE_URL)" in *.invalid/*) notok "PKG_SOURCE_URL is no .invalid name" ;;
                   *) ok "PKG_SOURCE_URL" ;; esac ;;
    *) notok "PKG_SOURCE_URL is a git URL" ;;
esac
has '^  URL:=https://' && ok "URL:=" || notok "URL:="
has '^PKG_INSTALL:=' && notok "no PKG_INSTALL (cmake.mk sets it)" || ok "no PKG_INSTALL (cmake.mk sets it)"
has '^define Build/InstallDev' && ok "Build/InstallDev" || notok "Build/InstallDev"
sed -n '/^define Package\/sl-upnp\/conffiles/,/^endef/p' "$recipe" | grep -qx /etc/sl-upnp/miniupnpd.conf &&
    ok "the configuration is a conffile" || notok "the configuration is a conffile"
for dep in +miniupnpd-nftables +conntrack; do
    has "DEPENDS:=.*$dep\\b" && ok "DEPENDS $dep" || notok "DEPENDS $dep"
done
sh -n "$top/packaging/openwrt/sl-upnp/files/sl-upnp.defaults" && ok "the uci-defaults script parses" ||
    notok "the uci-defaults script parses"

# The source lines are those of the commit they name.
rev=$(value PKG_SOURCE_VERSION)
if ! git -C "$top" rev-parse --git-dir >/dev/null 2>&1 || ! git -C "$top" cat-file -e "$rev^{commit}" 2>/dev/null; then
    echo "skipped - the source lines against their commit: $rev is not in this checkout"
elif ! command -v zstd >/dev/null; then
    echo "skipped - the mirror hash: zstd is not installed"
else
    git -C "$top" merge-base --is-ancestor "$rev" HEAD && ok "the commit is in this branch's history" ||
        notok "the commit is in this branch's history"
    want=$(sh "$top/packaging/openwrt/source-hash.sh" "$rev")
    got=$(grep -E '^PKG_(SOURCE_DATE|SOURCE_VERSION|MIRROR_HASH):=' "$recipe")
    [ "$got" = "$want" ] && ok "the source lines are the commit's date and mirror hash" ||
        notok "the source lines are the commit's date and mirror hash: want
$want"
fi
exit $fail
