#!/bin/sh
# SPDX-License-Identifier: MIT
# Boots the emulated router (qemu-system-mipsel, board malta, 128 MiB, no
# accelerator) with its console on standard output, reads the console line
# by line and ends with "N passed, M failed". The run ends when the router
# says it is done and powers off, or at the bound.
# Usage: boot.sh IMAGE_DIR [BOUND_SECONDS]
# SL_ROUTER_ROWS, when set, names the fault table's rows to run (words);
# SL_SOAK_SEED and SL_SOAK_STEPS, the soak's seed and steps.
# Exits 0 when every check passed, 1 otherwise.
set -u
image=$1 bound=${2:-2100}
command -v qemu-system-mipsel >/dev/null || { echo "qemu-system-mipsel is missing (Debian: qemu-system-mips)"; exit 1; }
console=$image/console.log
: >"$console"

# The console goes to a FIFO that this shell reads; qemu ends when the
# router powers off, at the bound, or when this shell does.
fifo=$image/console.fifo
rm -f "$fifo"
mkfifo "$fifo"
timeout -k 10 "$bound" qemu-system-mipsel -M malta -m 128 -accel tcg -nographic -vga none -no-reboot -nic none \
    -kernel "$image/vmlinux" -initrd "$image/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=1${SL_ROUTER_ROWS:+ SL_ROUTER_ROWS=$(echo "$SL_ROUTER_ROWS" | tr ' ' ,)}${SL_SOAK_SEED:+ SL_SOAK_SEED=$SL_SOAK_SEED}${SL_SOAK_STEPS:+ SL_SOAK_STEPS=$SL_SOAK_STEPS}" </dev/null >"$fifo" 2>&1 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null; rm -f "$fifo"' EXIT

passed=0 failed=0 up="" ended=""
cr=$(printf '\r')
while IFS= read -r line; do
    line=${line%"$cr"}
    printf '%s\n' "$line" >>"$console"
    printf '%s\n' "$line"
    case $line in
        "ok - "*) passed=$((passed + 1)) ;;
        "not ok - "*) failed=$((failed + 1)) ;;
        "sl-router-vm: up"*) up=1 ;;
        "sl-router-vm: end"*) ended=1 ;;
    esac
done <"$fifo"
wait "$qemu"
qemu_status=$?
[ -n "$up" ] || { echo "not ok - the router booted (qemu status $qemu_status)"; failed=$((failed + 1)); }
if [ -n "$up" ] && [ -z "$ended" ]; then
    echo "not ok - the router's table ran to its end within ${bound} s (qemu status $qemu_status)"
    failed=$((failed + 1))
fi
echo "router: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
