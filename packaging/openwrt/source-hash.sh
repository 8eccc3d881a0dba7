#!/bin/sh
# SPDX-License-Identifier: MIT
# The recipe's source lines for a commit of this repository: its date, its
# hash, and the PKG_MIRROR_HASH a feed build checks, computed the way the
# build system packs a git checkout (the commit's tree as git archive gives
# it, in a folder named after the package and its version, packed by tar
# with fixed owners, sorted names and the commit's time, then zstd). The
# checkout is unpacked as a build user does, with the umask 022, whoever
# runs it.
# Usage: source-hash.sh [COMMIT]    (default HEAD)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
rev=$(git -C "$top" rev-parse --verify "${1:-HEAD}^{commit}")
date=$(TZ=UTC git -C "$top" log -1 --date=format-local:%Y-%m-%d --format=%cd "$rev")
stamp=$(git -C "$top" log -1 --format=@%ct "$rev")
subdir=sl-upnp-$date~$(echo "$rev" | cut -c1-8)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022
mkdir "$work/$subdir"
git -C "$top" archive --format=tar "$rev" | tar -C "$work/$subdir" --no-same-permissions -xf -
hash=$(cd "$work" && tar --numeric-owner --owner=0 --group=0 --mode=a-s --sort=name --mtime="$stamp" -c "$subdir" |
    zstd -q -T0 --ultra -20 -c | sha256sum | cut -d' ' -f1)
echo "PKG_SOURCE_DATE:=$date"
echo "PKG_SOURCE_VERSION:=$rev"
echo "PKG_MIRROR_HASH:=$hash"
