# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# A sequence the soak found, as a fixed row: the steps of
# tests/soak/scripts/found-ROW.soak run on this router (the sandbox's, with
# the soak's faults, SL_SANDBOX_FAULTS=1) with the soak's checks after every
# step; the row passes when the replay ends clean ("clean: N steps", status
# 0), and fails at the first broken invariant ("VIOLATION step N ...").
# Run inside the sandbox as the router, in the shell's place (the soak's
# checks take the first process's child for their own shell).
# Usage: soak.sh SLHOST MODULE SOURCE_DIR ROW
set -u
SLHOST=$1 MODULE=$2 top=$3 row=$4
script=$top/tests/soak/scripts/found-$row.soak
[ -f "$script" ] || { echo "not ok - no soak script $script"; exit 1; }
SL_SOAK_INNER=1 exec sh "$top/tests/soak/replay" --slhost "$SLHOST" --module "$MODULE" --quiet "$script"
