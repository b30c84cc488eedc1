#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layer check: every include of the project's own headers points down the layer order.

The order, bottom first, is the LAYERS list below; a folder may include its own headers and those
of any folder below it, never one above. A source folder that the list does not name fails the
check too, so a new folder has to be given its place, and only host/ (and the programs on top)
may include the platform's own headers. With `--report` the script prints the
figures of the include graph (folder directions used, pairs both ways, the largest cycle of
modules) and exits 0 whatever they are.

Usage: check_layers.py [--report] [SOURCE_DIR]
"""

import os
import re
import sys

# Bottom first. A folder's index is its layer; equal indexes would be one layer.
LAYERS = [
    "host",                     # the Linux platform: files, line, terminal, clock, waits
    "framework/base",           # state records, file layers, readers, PCBoard records
    "framework/serial",         # the caller's line as the door sees it
    "framework/conversation",   # output, macros, More, display files, keys, line input, limits
    "framework/sysop",          # the sysop's keys, chat, node status, sysop actions
    "framework/policy",         # fatal exits, error answers, PCBoard file writers, file copy
    "framework/lifecycle",      # start-up and shutdown
    "door",                     # the door itself
]
# Programs on top of the library: they may include anything below, and nothing includes them.
TOPS = ["tools"]

SOURCE_DIRS = ["host", "framework", "door", "tools"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
# The platform's own headers, which only host/ may include (the C++ library's are for everyone).
PLATFORM_HEADERS = re.compile(
    r"^(unistd|fcntl|termios|poll|signal|dirent|pthread|netdb|pwd|grp|dlfcn|spawn|pty|utmp|"
    r"syslog|sched|semaphore|ncurses|ncursesw|curses|libtelnet)\.h$|^(sys|netinet|arpa|linux|ncursesw)/")


def folder_of(path):
    """The listed folder a path belongs to (the longest match), or None."""
    best = None
    for name in LAYERS + TOPS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def rank(folder):
    return len(LAYERS) if folder in TOPS else LAYERS.index(folder)


def sources(root):
    for top in SOURCE_DIRS:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root)


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    return [inc for inc in INCLUDE.findall(text)
            if os.path.exists(os.path.join(root, inc))]


def platform_includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    return [inc for inc in SYSTEM_INCLUDE.findall(text) if PLATFORM_HEADERS.search(inc)]


def module_of(path):
    return os.path.splitext(path)[0]


def largest_cycle(edges):
    """Size of the largest strongly connected set of nodes (Tarjan, iterative)."""
    index, low, on_stack, stack, best = {}, {}, set(), [], 0
    counter = [0]
    nodes = set(edges) | {n for targets in edges.values() for n in targets}
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                size = 0
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    size += 1
                    if member == node:
                        break
                best = max(best, size if size > 1 or node in edges.get(node, ()) else 1)
    return best


def main(argv):
    report = "--report" in argv
    args = [a for a in argv if a != "--report"]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    faults = []
    folder_edges = {}
    module_edges = {}
    for path in sources(root):
        own = folder_of(os.path.dirname(path))
        if own is None:
            faults.append(f"{path}: its folder has no place in the layer order")
        if own not in ("host",) + tuple(TOPS):
            for inc in platform_includes(root, path):
                faults.append(f"{path}: includes <{inc}>; only host/ uses the platform's headers")
        for inc in includes(root, path):
            if os.path.dirname(inc) != os.path.dirname(path):
                folder_edges.setdefault(os.path.dirname(path), set()).add(os.path.dirname(inc))
            if module_of(inc) != module_of(path):
                module_edges.setdefault(module_of(path), set()).add(module_of(inc))
            theirs = folder_of(os.path.dirname(inc))
            if own is None:
                continue
            if theirs is None:
                faults.append(f"{path}: includes {inc}, whose folder has no place in the order")
                continue
            if rank(theirs) > rank(own):
                faults.append(f"{path}: includes {inc}, which sits above it ({theirs} over {own})")

    folder_cycle = largest_cycle(folder_edges)
    if folder_cycle > 1:
        faults.append(f"the folders include each other in a cycle of {folder_cycle}")

    if report:
        framework = {f: {t for t in ts if t.startswith("framework/")}
                     for f, ts in folder_edges.items() if f.startswith("framework/")}
        used = sum(len(ts) for ts in framework.values())
        both = sum(1 for f, ts in framework.items() for t in ts
                   if f in framework.get(t, ()) and f < t)
        folders = len({os.path.dirname(p) for p in sources(root) if p.startswith("framework/")})
        fw_modules = {m: {t for t in ts if t.startswith("framework/")}
                      for m, ts in module_edges.items() if m.startswith("framework/")}
        count = len({module_of(p) for p in sources(root) if p.startswith("framework/")})
        print(f"framework folders: {folders}; folder directions used: {used} of "
              f"{folders * (folders - 1)}; pairs both ways: {both}")
        print(f"framework modules: {count}; largest cycle of modules: {largest_cycle(fw_modules)}")
        print(f"largest folder cycle: {folder_cycle}")
        print(f"upward includes: {sum(1 for f in faults if 'sits above' in f)}")
        return 0

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} layer faults; the order, bottom first: {', '.join(LAYERS)}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
