#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Deepest stack of the module's call graph, from GCC's -fcallgraph-info=su
files: the largest sum of frame sizes along a call path from the entry.
Functions outside the module (the C library, the host) count as 0 here.

Usage: stack-depth.py ENTRY[=CALLEE,...] FILE.ci...
CALLEEs are functions the entry reaches through pointers (a route table),
which the call graph cannot see.
"""
import re
import sys

node_re = re.compile(r'node: \{ title: "([^"]*)" label: "([^"]*)"')
edge_re = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
size_re = re.compile(r'\\n(\d+) bytes \((static|dynamic[^)]*)\)')

frames, edges = {}, {}
for path in sys.argv[2:]:
    for line in open(path, encoding="utf-8"):
        m = node_re.search(line)
        if m:
            s = size_re.search(m.group(2))
            if s:
                frames[m.group(1)] = (int(s.group(1)), m.group(2).split("\\n")[0])
            continue
        m = edge_re.search(line)
        if m:
            edges.setdefault(m.group(1), set()).add(m.group(2))

def resolve(title):
    if title in frames:
        return title
    return title.rsplit(":", 1)[-1] if title.rsplit(":", 1)[-1] in frames else title

memo = {}
def deepest(title, seen=()):
    title = resolve(title)
    if title in memo:
        return memo[title]
    if title in seen:
        raise SystemExit("recursion through " + title)
    size, name = frames.get(title, (0, title))
    best, path = 0, []
    for callee in edges.get(title, ()):
        d, p = deepest(callee, seen + (title,))
        if d > best:
            best, path = d, p
    memo[title] = (size + best, [(size, name)] + path)
    return memo[title]

entry, _, indirect = sys.argv[1].partition("=")
for callee in filter(None, indirect.split(",")):
    for title in list(frames):
        if title.rsplit(":", 1)[-1].startswith("_Z%d%s" % (len(callee), callee)):
            edges.setdefault(entry, set()).add(title)
total, path = deepest(entry)
print(f"deepest stack from {entry}: {total} bytes")
for size, name in path:
    if size:
        print(f"  {size:6d}  {name}")
