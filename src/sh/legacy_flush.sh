#!/bin/sh
# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Flushes the daemon's chains in the legacy interface's tables. The module
# runs this with its arguments set before it: triples of a tool, a table
# and a chain. Exit status 0 when every chain was flushed or is not there;
# 1 when a flush failed, with what the tool said on standard error. The
# xtables lock is waited for 2 s at most, well within a command's bound.
failed=0
while [ "$#" -ge 3 ]; do
    if ! said=$("$1" -w 2 -t "$2" -F "$3" 2>&1); then
        case $said in
            *"No chain/target/match by that name"* | *"does not exist"*) ;;
            *)
                echo "$said" >&2
                failed=1
                ;;
        esac
    fi
    shift 3
done
exit "$failed"
