#!/bin/sh
# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# The rules of the legacy interface's tables, for the stop to read. The
# module runs this with its arguments set before it: pairs of a tool and
# a table. For each pair it prints a line "@table TABLE", the rules as the
# tool's -S prints them, and a line "@status N" with the tool's exit
# status; a listing without its status line is a failure.
while [ "$#" -ge 2 ]; do
    echo "@table $2"
    "$1" -w 2 -t "$2" -S
    echo "@status $?"
    shift 2
done
