#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The layer check itself, on small trees of its own: a program's header included from below
fails, the same include from a program passes."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def tree(files):
    root = tempfile.mkdtemp(prefix="layers-")
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


def run(files):
    done = subprocess.run([sys.executable, CHECK, tree(files)], capture_output=True, text=True)
    return done.returncode, done.stderr


CASES = [
    # (what, files, exit code, text the report must hold)
    ("a door module including a program's header",
     {"tools/vorla-list/opts.h": "", "door/door.cpp": '#include "tools/vorla-list/opts.h"\n'},
     1, "sits above it (tools over door)"),
    ("the host layer including a program's header",
     {"tools/vorla-console/frame.h": "", "host/line.cpp": '#include "tools/vorla-console/frame.h"\n'},
     1, "sits above it (tools over host)"),
    ("a program including the door and the platform",
     {"door/door.h": "", "tools/vorla-list/main.cpp": '#include "door/door.h"\n#include <unistd.h>\n'},
     0, ""),
    ("the door including the platform's headers",
     {"door/door.cpp": "#include <unistd.h>\n"}, 1, "only host/ uses the platform's headers"),
]


def main():
    failed = 0
    for what, files, code, text in CASES:
        got, err = run(files)
        if got != code or text not in err:
            print(f"FAIL {what}: exit {got}, report {err!r}", file=sys.stderr)
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
