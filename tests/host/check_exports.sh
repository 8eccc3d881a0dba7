#!/bin/sh
# SPDX-License-Identifier: MIT
# The dynamic symbols a library defines are exactly the functions its
# headers declare. Usage: check_exports.sh LIBRARY HEADER...
set -eu
lib=$1
shift
want=$(grep -ohE '\b(help|scapi)_[A-Za-z]+ *\(' "$@" | tr -d ' (' | sort -u)
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^SLHOST_' | sort -u)
if [ "$want" != "$got" ]; then
    echo "exported by $lib, against what its headers declare:"
    printf '%s\n' "$want" >want.$$
    printf '%s\n' "$got" >got.$$
    diff want.$$ got.$$ || true
    rm -f want.$$ got.$$
    exit 1
fi
echo "$lib exports its $(printf '%s\n' "$got" | wc -l) functions, nothing else"
