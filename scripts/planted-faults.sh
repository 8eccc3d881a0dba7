#!/bin/sh
# SPDX-License-Identifier: MIT
# Plants one fault at a time in a scratch copy of the module, builds the
# fuzzer against it and reports how long the fuzzer takes to find it, from
# the seeds and from an empty corpus. The tree itself is never touched.
# Usage: planted-faults.sh [SECONDS_PER_RUN [FAULT]]   (default 120, every fault)
#        planted-faults.sh --soak [SEEDS [STEPS [FAULT]]]   (default 5 seeds, 200 steps)
# --soak: the stop's faults below, each built into a scratch module that the
# soak (tests/soak/soak) runs on seeds 1..SEEDS, side by side; the table
# gives the step of each finding and whether the shrunk sequence names the
# fault's condition.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sl-planted.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Plants TEXT -> REPLACEMENT (the first occurrence) in FILE of a scratch
# copy of the tree at TREE.
plant() {
    tree=$1 file=$2 text=$3 replacement=$4
    mkdir -p "$tree"
    (cd "$top" && git ls-files -z | xargs -0 cp --parents -t "$tree")
    python3 - "$tree/$file" "$text" "$replacement" <<'PY'
import sys
path, text, repl = sys.argv[1:4]
s = open(path).read()
if text not in s:
    sys.exit("planted fault does not apply: " + text)
s = s.replace(text, repl, 1)
if "unHeaderSize" in repl:
    s = s.replace("snprintf(sHeader, sizeof sHeader,", "snprintf(sHeader, unHeaderSize,", 1)
open(path, "w").write(s)
PY
}

if [ "${1:-}" = --soak ]; then
    seeds=${2:-5} steps=${3:-200} only=${4:-}
    # name@file@text@replacement@the condition a shrunk sequence must
    # name (an extended regular expression over its steps, one a line)
    soak_faults='no-flush-after-failed-kill@src/daemon.cpp@    xStop.bAlive = nKill != 0;@    xStop.bAlive = nKill != 0; if (nKill != 0) { xStop.nStatus = nKill; return xStop; }@^fault unkillable on$
leases-kept-on-off@src/daemon.cpp@closeWhatItOpened(kFn, !xStop.bAlive, bForgetMappings, &nFiles)@closeWhatItOpened(kFn, !xStop.bAlive, bForgetMappings && false, &nFiles)@^off$
restart-ends-after-failed-flush@src/daemon.cpp@    if (xStop.bAlive)@    if (xStop.bAlive || !xStop.bClosed)@^fault (tool-fails|xtables-lock) on$'
    (cd "$top" && cmake --preset dev >/dev/null && cmake --build --preset dev --target slhost >/dev/null)
    printf '| fault | seeds found (of %s, %s steps each) | steps to the finding | shrunk to | names the condition |\n|---|---|---|---|---|\n' \
        "$seeds" "$steps"
    printf '%s\n' "$soak_faults" | while IFS='@' read -r name file text replacement condition; do
        [ -z "$only" ] || [ "$only" = "$name" ] || continue
        tree=$work/$name
        plant "$tree" "$file" "$text" "$replacement"
        (cd "$tree" && cmake --preset dev >/dev/null && cmake --build --preset dev --target upnp >/dev/null) ||
            { echo "| $name | does not build | | | |"; continue; }
        seed=1
        while [ "$seed" -le "$seeds" ]; do
            sh "$top/tests/soak/soak" --seed "$seed" --steps "$steps" --module "$tree/build/dev/libupnp.so" \
                --slhost "$top/build/dev/slhost" --keep "$work/keep-$name" --shrink-runs 30 \
                >"$work/$name.$seed.out" 2>&1 &
            seed=$((seed + 1))
        done
        wait
        found=0 at="" sizes="" named=0
        for out in "$work/$name".*.out; do
            line=$(grep -m1 ': VIOLATION step' "$out" || true)
            [ -n "$line" ] || continue
            found=$((found + 1))
            at="$at $(echo "$line" | sed 's/.*VIOLATION step \([0-9]*\).*/\1/')"
            kept=$(sed -n 's/.*shrunk to [0-9]* steps, kept in \(.*\):$/\1/p' "$out" | head -1)
            if [ -n "$kept" ] && [ -f "$kept" ]; then
                sizes="$sizes $(grep -cv '^#\|^backend ' "$kept")"
                if grep -Eq "$condition" "$kept"; then named=$((named + 1)); fi
                echo "# $name, $(head -1 "$kept" | sed 's/^# //'): $(grep -v '^#\|^backend ' "$kept" | tr '\n' ';' | sed 's/;/; /g')" >&2
            fi
        done
        echo "| $name | $found | ${at# } | ${sizes# } | $named of $found |"
        rm -rf "$tree"
    done
    exit 0
fi

limit=${1:-120}
only=${2:-}

# name@file@text@replacement (the first occurrence of the text)
faults='launch-reported-as-0@src/daemon.cpp@    return upnp_launchDaemon(kFn);@    (void)upnp_launchDaemon(kFn); return 0;
or-for-and-in-the-network@src/conf_edits.cpp@inet_addr(pcAddress) & unMask@inet_addr(pcAddress) | unMask
restart-never-kills@src/daemon.cpp@    const UpnpStop xStop = upnp_stopDaemon(false);@    const UpnpStop xStop{};
console-header-overflow@src/log.cpp@    char sHeader[UPNP_LOG_HEADER_SIZE];@    char sHeader[24]; volatile size_t unHeaderSize = UPNP_LOG_HEADER_SIZE;
dollar-in-the-interface-name-rule@src/text_rules.cpp@c == '"'"'_'"'"';@c == '"'"'_'"'"' || c == '"'"'$'"'"';
every-nat-flow-is-the-mappings@src/conntrack.cpp@(upnp_nlBe32(xStatus) & nf::kStatusDstNat) == 0 ||@false ||
unconfirmed-lease-kept@src/leases.cpp@        bKeep = upnp_mapLease(px->pxMappings, xLease.unKey, xLease.xTarget);@        bKeep = upnp_mapLease(px->pxMappings, xLease.unKey, xLease.xTarget) || xLease.unKey != 0;
refused-flush-ignored@src/firewall.cpp@        } else if (nOne != 0) {@        } else if (nOne != 0 && false) {'

printf '| fault | from the seeds | from an empty corpus |\n|---|---|---|\n'
printf '%s\n' "$faults" | while IFS='@' read -r name file text replacement; do
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    tree=$work/$name
    plant "$tree" "$file" "$text" "$replacement"
    (cd "$tree" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target fuzz_handler >/dev/null) ||
        { echo "| $name | does not build | |"; continue; }
    find_time() {
        corpus=$1
        mkdir -p "$work/corpus-$name-$2"
        start=$(date +%s.%N)
        if "$tree/build/fuzz/fuzz_handler" -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$work/" "$work/corpus-$name-$2" $corpus >"$work/log-$name-$2" 2>&1; then
            echo "not found in ${limit} s"
        else
            end=$(date +%s.%N)
            what=$(grep -m1 -o 'oracle: [^:]*\|ERROR: AddressSanitizer: [a-z-]*' "$work/log-$name-$2" || echo crash)
            printf '%s s (%s)' "$(awk "BEGIN { printf \"%.1f\", $end - $start }")" "$what"
        fi
    }
    seeds=$(find_time "$top/tests/fuzz/corpus" seeds)
    empty=$(find_time "" empty)
    echo "| $name | $seeds | $empty |"
    rm -rf "$tree"
done
