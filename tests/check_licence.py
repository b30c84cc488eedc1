#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The licence check: every source file of the project (C++, C, Python, shell and CMake files,
manual pages, the recipes' scripts) names its licence in an SPDX line near its top, and the
LICENSE file holds the MIT text. Data files (the sample system, fuzz inputs, test fixtures) and
documents are left out.

Usage: check_licence.py [SOURCE_DIR]
"""

import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: MIT"
HEAD_LINES = 5  # the line stands among the first few, after a #! line or a manual page's header
DATA = ("sample/", "fuzz/corpus/", "fuzz/regressions/", "tests/fixtures/")
EXTENSIONS = (".cpp", ".h", ".c", ".py", ".sh", ".cmake", ".in", ".1", ".5")


def tracked(root):
    done = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if done.returncode != 0:  # not a checkout: every file under the root
        return [os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root)
                for n in names if "/.git/" not in os.path.join(d, n)]
    return done.stdout.split("\n")


def is_source(root, rel):
    if not rel or rel.startswith(DATA) or not os.path.isfile(os.path.join(root, rel)):
        return False
    name = os.path.basename(rel)
    if name.endswith(EXTENSIONS) or name == "CMakeLists.txt":
        return True
    with open(os.path.join(root, rel), "rb") as f:
        first = f.readline()
    return first.startswith(b"#!")  # scripts without an extension


def main(argv):
    root = argv[0] if argv else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    missing = []
    for rel in tracked(root):
        if not is_source(root, rel):
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            head = [f.readline() for _ in range(HEAD_LINES)]
        if not any(TAG in line for line in head):
            missing.append(rel)
    with open(os.path.join(root, "LICENSE"), encoding="utf-8") as f:
        licence = f.read()
    faults = ["%s: no '%s' line among its first %d lines" % (m, TAG, HEAD_LINES) for m in missing]
    if not licence.startswith("MIT License") or "The Vorla developers" not in licence:
        faults.append("LICENSE: not the MIT licence of the Vorla developers")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
