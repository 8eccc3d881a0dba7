#!/bin/sh
# SPDX-License-Identifier: MIT
# What the emulated router runs: the end-to-end tables' rows (the fault
# table's, and the closer's nftables rows, named closer-ROW), each in
# namespaces of their own as on the build machine, with the installed slhost
# and module, BusyBox as /bin/sh and its tools; then a soak of
# SL_SOAK_STEPS (50) steps from SL_SOAK_SEED; then the requests' cost
# against the floor and their stack and heap. Every result is one console
# line ("ok - ..." or "not ok - ..."), which the build machine counts.
set -u
top=/sl
slhost=/usr/bin/slhost module=/usr/lib/sl/modules/libupnp.so
scratch=/tmp/sl
mkdir -p "$scratch"
# The router is slower than the build machine: every wait for an event
# (a daemon, an answer, a server) may take this many times as long.
export LAB_PATIENCE=10

row() {
    name=$1 table=$2 reap=$3
    echo "# row $table $name"
    SL_SANDBOX_REAP_MS=$reap sh "$top/scripts/sandbox.sh" "$scratch/$table-$name" real \
        sh "$top/tests/e2e/$table.sh" "$slhost" "$module" "$top" "$name" 2>&1
    status=$?
    [ "$status" = 0 ] || echo "not ok - row $name ended with status $status"
}

# The rows of the tables (tests/e2e/rows) that the router runs, or those
# SL_ROUTER_ROWS names (from boot.sh, with commas; a closer row as
# closer-ROW).
wanted=$(echo "${SL_ROUTER_ROWS:-}" | tr , ' ')
while read -r name table _ reap router; do
    case $name in '' | '#'*) continue ;; esac
    id=$name
    [ "$table" = faults ] || id=$table-$name
    if [ -n "$wanted" ]; then
        case " $wanted " in *" $id "*) ;; *) continue ;; esac
    elif [ "$router" != yes ]; then
        continue
    fi
    row "$name" "$table" "$reap" </dev/null
done <"$top/tests/e2e/rows"

# One console result for a command: "ok - WHAT" when it succeeds.
result() {
    what=$1; shift
    if "$@" 2>&1; then echo "ok - $what"; else echo "not ok - $what"; fi
}

# A random life of the router (the build machine's seed); a finding's
# steps on the console, for the build machine to replay and shrink.
echo "# the soak on the router"
result "the soak's ${SL_SOAK_STEPS:-50} steps on the router, seed ${SL_SOAK_SEED:-1}" \
    sh "$top/tests/soak/soak" --seed "${SL_SOAK_SEED:-1}" --steps "${SL_SOAK_STEPS:-50}" --backend nft \
    --slhost "$slhost" --module "$module" --keep "$scratch/soak" --shrink-runs 0

# The requests' cost against the floor, measured here (the walk and the
# heap checked), and their stack and heap on this CPU.
echo "# cost against the floor on the router"
result "the benchmark's walk and heap meet their goals on the router" \
    sh "$top/scripts/sandbox.sh" "$scratch/bench" daemon "$top/bin/bench_real" --router --module "$module" \
    "${SL_ROUTER_ROUNDS:-20}"
echo "# stack and heap on the router"
result "every request's stack and heap stay within the router's budget" \
    sh "$top/scripts/sandbox.sh" "$scratch/stack" daemon "$top/bin/stack_paint" "$module"
