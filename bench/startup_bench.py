# SPDX-License-Identifier: MIT
"""Start-up: the door's start to the caller's first byte beside /bin/echo's, started the same way
(Popen in the door's directory with the door's environment, a new session, stdin and stdout the
same socket pair), interleaved, N starts each; then the same with a crowd of other processes
holding long argument lists and a fuse.glusterfs mount present, as a local user could arrange
(the door must not read other processes' files, so they must cost it nothing). Prints one JSON
object. The mount needs root: the script runs itself again in a private mount namespace
(unshare -m), mounts a FUSE file system of type fuse.glusterfs there that no daemon serves (only
its line in mountinfo matters; nothing under it is touched) and unmounts it at the end.

    VORLA_BIN=... PYTHONPATH=tests/e2e python3 bench/startup_bench.py [--starts N] [--crowd N]
"""
import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from remote_harness import System, socket_caller
from remote_bench import Scope
from vorla_harness import VORLA_BIN

CROWD_ARGS = 10            # arguments of 120 KB each: 1.2 MB a process
CROWD_ARG_BYTES = 120 * 1024


def first_byte_ms(command, system):
    caller, door_end = socket_caller(Scope())
    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=system.door, stdin=door_end, stdout=door_end,
                            stderr=subprocess.DEVNULL, env=system.env(), start_new_session=True)
    door_end.close()
    caller.sock.recv(1)
    took = (time.monotonic() - start) * 1000
    proc.kill()
    proc.wait()
    caller.sock.close()
    return took


def starts(system, n):
    """Interleaved: door, echo, door, echo, ..."""
    door = [VORLA_BIN, os.path.basename(system.config), "C:\\PCB"]
    echo = ["/bin/echo", "x"]
    first_byte_ms(door, system)  # the binary and the sample in the page cache
    doors, echoes = [], []
    for _ in range(n):
        doors.append(first_byte_ms(door, system))
        echoes.append(first_byte_ms(echo, system))
    return doors, echoes


def summary(times):
    return {"median": statistics.median(times), "min": min(times), "max": max(times)}


def crowd(n):
    arg = "a" * CROWD_ARG_BYTES
    # A shell waiting for its sleep keeps the arguments as its own command line.
    procs = [subprocess.Popen(["/bin/sh", "-c", "sleep 600", "crowd"] + [arg] * CROWD_ARGS,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              start_new_session=True)
             for _ in range(n)]
    return procs


def end_crowd(procs):
    for p in procs:
        try:
            os.killpg(p.pid, 9)
        except OSError:
            pass
    for p in procs:
        p.wait()


def mount_glusterfs_type(point):
    """A fuse.glusterfs mount at `point` that no daemon serves; returns the /dev/fuse descriptor
    (closing it ends the connection)."""
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0" % fd
    if libc.mount(b"bench", point.encode(), b"fuse.glusterfs", 0, options.encode()) != 0:
        raise OSError(ctypes.get_errno(), "mount fuse.glusterfs")
    return fd


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--starts", type=int, default=21)
    parser.add_argument("--crowd", type=int, default=100)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        if os.geteuid() != 0:
            print(json.dumps({"error": "the crowd's fuse.glusterfs mount needs root"}))
            return 1
        return subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable,
                                __file__, "--inside", "--starts", str(args.starts),
                                "--crowd", str(args.crowd)])
    scope = Scope()
    result = {}
    try:
        system = System(scope)
        doors, echoes = starts(system, args.starts)
        result["door"], result["echo"] = summary(doors), summary(echoes)
        point = tempfile.mkdtemp(prefix="vorla-glusterfs-")
        fd = mount_glusterfs_type(point)
        procs = crowd(args.crowd)
        try:
            time.sleep(0.5)
            with open("/proc/self/mountinfo") as f:
                result["mount_present"] = " fuse.glusterfs " in f.read()
            result["crowd_alive"] = sum(1 for p in procs if p.poll() is None)
            doors, echoes = starts(system, args.starts)
            result["crowded_door"], result["crowded_echo"] = summary(doors), summary(echoes)
        finally:
            end_crowd(procs)
            subprocess.call(["umount", "-l", point])
            os.close(fd)
            os.rmdir(point)
    finally:
        scope.close()
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
