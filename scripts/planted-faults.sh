#!/bin/sh
# SPDX-License-Identifier: MIT
# Plants one fault at a time in a scratch copy of the module, builds the
# fuzzer against it and reports how long the fuzzer takes to find it, from
# the seeds and from an empty corpus. The tree itself is never touched.
# Usage: planted-faults.sh [SECONDS_PER_RUN [FAULT]]   (default 120, every fault)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
limit=${1:-120}
only=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/sl-planted.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# name@file@text@replacement (the first occurrence of the text)
faults='launch-reported-as-0@src/daemon.cpp@    return upnp_launchDaemon(kFn);@    (void)upnp_launchDaemon(kFn); return 0;
or-for-and-in-the-network@src/conffile.cpp@inet_addr(pcAddress) & inet_addr(pcMask)@inet_addr(pcAddress) | inet_addr(pcMask)
restart-never-kills@src/notify.cpp@    int32_t nStop = stop_upnpd();@    int32_t nStop = 0;
console-header-overflow@src/log.cpp@    char sHeader[UPNP_LOG_HEADER_SIZE];@    char sHeader[24]; volatile size_t unHeaderSize = UPNP_LOG_HEADER_SIZE;
dollar-in-both-name-rules@src/command.cpp@c == '"'"'_'"'"';@c == '"'"'_'"'"' || c == '"'"'$'"'"';
every-nat-flow-is-the-mappings@src/conntrack.cpp@(upnp_nlBe32(xStatus) & nf::kStatusDstNat) == 0 ||@false ||
unconfirmed-lease-kept@src/leases.cpp@        bKeep = upnp_mapLease(px->pxMappings, xLease.unKey, xLease.xTarget);@        bKeep = upnp_mapLease(px->pxMappings, xLease.unKey, xLease.xTarget) || xLease.unKey != 0;
refused-flush-ignored@src/firewall.cpp@        } else if (nOne != 0) {@        } else if (nOne != 0 && false) {'

printf '| fault | from the seeds | from an empty corpus |\n|---|---|---|\n'
printf '%s\n' "$faults" | while IFS='@' read -r name file text replacement; do
    [ -z "$only" ] || [ "$only" = "$name" ] || continue
    tree=$work/$name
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
