#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vorla-list probe side by side: 1,000 boards on 127.0.0.1 that accept and stay silent, so each
is held for the whole banner wait (2 s), probed with --jobs 250 and with the default 64. The
anchor is the banner waits the jobs need one after another (1000 / jobs of them); the goal is
the run within a quarter more than that. --json FILE writes the figures as rows for bench/run.

    VORLA_BUILD_DIR=build/bench PYTHONPATH=tests/e2e bench/probe.py [--json FILE]"""
import json
import math
import os
import shutil
import subprocess
import sys
import time

from board_peers import Peers
from vorla_harness import BUILD_DIR, scratch_dir

BANNER_WAIT = 2.0
BOARDS = 1000
SLACK = 1.25  # the goal: the waits the jobs need, plus a quarter


def door_with(boards):
    door = scratch_dir("vorla-probe-bench-")
    with open(os.path.join(door, "VORLA.LST"), "wb") as f:
        f.write(b"Bench B.DEF\r\n")
    with open(os.path.join(door, "B.DEF"), "wb") as f:
        f.write(b"B.TXT\r\n1 1\r\n1 1\r\nName 1 20 C NAME\r\nAddress 22 40 C ADDRESS\r\nPort 42 46 N PORT\r\n")
    with open(os.path.join(door, "B.TXT"), "wb") as f:
        f.write(b"Boards\r\n" + b"".join(("%-20s %-19s %d\r\n" % ("Board %d" % i, "127.0.0.1", b.port)).encode()
                                         for i, b in enumerate(boards)))
    return door


def main():
    json_out = sys.argv[sys.argv.index("--json") + 1] if "--json" in sys.argv else None
    peers = Peers()
    boards = [peers.add() for _ in range(BOARDS)]
    peers.start()
    door = door_with(boards)
    rows = []
    try:
        for jobs in (250, 64):
            began = time.monotonic()
            r = subprocess.run([os.path.join(BUILD_DIR, "vorla-list"), "probe", "--door", door,
                                "--jobs", str(jobs)], capture_output=True, timeout=600)
            took = time.monotonic() - began
            anchor = math.ceil(BOARDS / jobs) * BANNER_WAIT
            all_up = r.returncode == 0 and ("%d boards: %d up" % (BOARDS, BOARDS)).encode() in r.stdout
            met = all_up and took <= anchor * SLACK
            row = {"figure": "probe, %d silent boards, --jobs %d" % (BOARDS, jobs),
                   "value": "%.2f s" % took if all_up else "not all up",
                   "anchor": "%d banner waits %.1f s" % (math.ceil(BOARDS / jobs), anchor),
                   "goal": "<= %.2f x anchor" % SLACK, "status": "met" if met else "MISSED"}
            rows.append(row)
            print("%-44s %-12s anchor %-24s goal %-18s %s" % (row["figure"], row["value"], row["anchor"],
                                                               row["goal"], row["status"]), flush=True)
    finally:
        peers.close()
        shutil.rmtree(door, True)
    if json_out:
        with open(json_out, "w") as f:
            json.dump(rows, f)
    return 0 if all(r["status"] == "met" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
