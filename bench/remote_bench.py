# SPDX-License-Identifier: MIT
"""The door as a remote caller meets it, on stdio over a socket pair (as Linux BBS hosts run it),
on a copy of the sample system: the processor share of a door idle at the menu prompt, the time
from the start to the welcome screen's first byte, non-stop listing throughput beside `cat` of
the same bytes through a socket pair, and the old listing that still reaches a caller after its
Ctrl-K while it was not reading. Run through bench/remote.sh."""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

from remote_harness import Caller, System, into_long_intro, socket_caller, start_door, to_menu

TICKS = os.sysconf("SC_CLK_TCK")


class Scope:
    """Stands in for a test case: collects the cleanups of the harness and runs them."""

    def __init__(self):
        self.cleanups = []

    def addCleanup(self, fn, *args):
        self.cleanups.append((fn, args))

    def fail(self, message):
        raise RuntimeError(message)

    def close(self):
        for fn, args in reversed(self.cleanups):
            try:
                fn(*args)
            except Exception:
                pass
        self.cleanups.clear()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def door_at_menu(scope, system=None):
    system = system or System(scope)
    caller, door_end = socket_caller(scope)
    proc = start_door(scope, system, door_end, door_end)
    door_end.close()
    to_menu(caller)
    return system, caller, proc


def idle_cpu(seconds):
    scope = Scope()
    try:
        _, _, proc = door_at_menu(scope)
        time.sleep(1)
        before, start = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(seconds)
        used, wall = cpu_seconds(proc.pid) - before, time.monotonic() - start
        return 100.0 * used / wall
    finally:
        scope.close()


def first_byte_ms(runs):
    scope = Scope()
    try:
        system = System(scope)
        times = []
        for _ in range(runs):
            caller, door_end = socket_caller(scope)
            start = time.monotonic()
            proc = start_door(scope, system, door_end, door_end)
            door_end.close()
            caller.sock.recv(1)
            times.append((time.monotonic() - start) * 1000)
            proc.kill()
            proc.wait()
            caller.sock.close()
        return statistics.median(times), min(times), max(times)
    finally:
        scope.close()


def read_fast(sock, end_mark):
    """Reads as fast as it can until `end_mark` has come; the bytes and the seconds from the
    first byte's arrival to the last's (a sender's start-up is no part of its pace)."""
    got = bytearray()
    start = None
    while not got.endswith(end_mark) and end_mark not in got[-4096:]:
        piece = sock.recv(1 << 20)
        if not piece:
            break
        if start is None:
            start = time.monotonic()
        got += piece
    return bytes(got), time.monotonic() - (start if start is not None else time.monotonic())


def listing_throughput(lines):
    scope = Scope()
    try:
        system = System(scope)
        _, caller, proc = door_at_menu(scope, system)
        system.long_intro(lines)
        caller.send("w\r")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("More:")
        caller.send("ns\r")
        caller.read_until("\r\n")  # the answer's own line
        listing, door_s = read_fast(caller.sock, b"Press (Enter) to continue:")
        path = system.path("listing.bin")
        with open(path, "wb") as f:
            f.write(listing)

        reader, writer = socket.socketpair()
        cat = subprocess.Popen(["cat", path], stdout=writer)
        writer.close()
        copied, cat_s = read_fast(reader, b"Press (Enter) to continue:")
        cat.wait()
        reader.close()
        assert copied == listing
        return len(listing), len(listing) / door_s, len(listing) / cat_s
    finally:
        scope.close()


def after_ctrl_k(lines, timed=False):
    """Bytes of the old listing that reach a caller who stopped reading and sent Ctrl-K (with
    `timed`, also the milliseconds from the key to the end of the old listing)."""
    scope = Scope()
    try:
        system = System(scope)
        _, caller, proc = door_at_menu(scope, system)
        system.long_intro(lines)
        into_long_intro(caller)
        time.sleep(1.0)  # the caller reads nothing more: the door holds at its backlog
        caller.send("\x0b")
        sent = time.monotonic()
        after = caller.read_until("^K")
        took_ms = (time.monotonic() - sent) * 1000
        old = after[:-2]
        # What came is the tail of the listing: it holds none of the abort's own text.
        return (len(old), took_ms) if timed else len(old)
    finally:
        scope.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--starts", type=int, default=21)
    # Non-stop lasts 30,000 lines: the line counter then climbs from -30000 to a full page again.
    parser.add_argument("--lines", type=int, default=25000)
    parser.add_argument("--no-listing", action="store_true", help="leave the listing figure out")
    args = parser.parse_args()

    ok = True
    # An idle time of 0 leaves the idle figure out, as does --no-listing the listing's (bench/run
    # takes both from bench/figures.py).
    if args.idle_seconds > 0:
        share = idle_cpu(args.idle_seconds)
        print("idle at the menu prompt for %g s: %.3f%% of a core (goal: under 1%%)"
              % (args.idle_seconds, share))
        ok = ok and share < 1
    median, low, high = first_byte_ms(args.starts)
    print("start to the welcome screen's first byte, %d starts: median %.1f ms (min %.1f, "
          "max %.1f; goal: under 20 ms)" % (args.starts, median, low, high))
    ok = ok and median < 20
    if not args.no_listing:
        size, door_rate, cat_rate = listing_throughput(args.lines)
        print("non-stop listing of %d bytes: door %.1f MB/s, cat through a socket pair %.1f "
              "MB/s: %.3f of cat (goal: at least 0.5)" % (size, door_rate / 1e6, cat_rate / 1e6,
                                                        door_rate / cat_rate))
        ok = ok and door_rate >= cat_rate / 2
    old = after_ctrl_k(args.lines)
    print("old listing reaching the caller after its Ctrl-K: %d bytes (goal: at most %d)"
          % (old, 2400 + 240))
    ok = ok and old <= 2640
    print("all goals met" if ok else "a goal was missed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
