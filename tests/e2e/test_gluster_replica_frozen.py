# SPDX-License-Identifier: MIT
"""A machine that stops altogether, on a replicated GlusterFS volume of the README's recipe: the
first mount's client is stopped (SIGSTOP) and every packet of its connections is held, as a
frozen or cut-off machine leaves them, while a process there holds VORLA.DWN's lock as the door
takes it. A door on the other mount waiting for the lock gets it once the bricks give the silent
connection up (the recipe's `server.tcp-user-timeout` and `server.keepalive-*`), within the bound
the README states, and its download and call end normally.

The test runs in a network namespace of its own (it starts itself again under `unshare -n`), so
the traffic control that holds the packets acts on that namespace's loopback only: nothing else
on this machine sees it. It is skipped where GlusterFS, /dev/fuse, a private namespace or the
kernel's htb scheduler is missing."""
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

from gluster_harness import ReplicaVolume, skip_reason
from load_harness import socket_caller, to_menu, finish
from test_gluster_replica import ReplicatedSystem, download, pick_load_list
from vorla_harness import stop

FROZEN_BOUND = 15.0  # seconds the README gives for a frozen machine's locks to go
INSIDE = "VORLA_PRIVATE_NETWORK"

# Holds the file's lock as the door does (the whole file, an open-file lock) until it is killed.
HOLDER = r"""
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.fcntl(fd, 37, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))  # F_OFD_SETLK
print("held", flush=True)
time.sleep(600)
"""


def _skip():
    reason = skip_reason()
    if reason or os.environ.get(INSIDE):
        return reason
    for program in ("unshare", "tc", "ip"):
        if shutil.which(program) is None:
            return "%s is not installed" % program
    probe = subprocess.run(["unshare", "-n", "sh", "-c", "ip link set lo up && tc qdisc add dev lo "
                            "root handle 1: htb default 1"], capture_output=True)
    if probe.returncode != 0:
        return "no private network namespace with the htb scheduler: %s" % probe.stderr.decode().strip()
    return None


SKIP = _skip()


def client_ports(pid):
    """The local ports of the established TCP connections of process pid."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            found = re.fullmatch(r"socket:\[(\d+)\]", os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            continue
        if found:
            inodes.add(found.group(1))
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return sorted({int(r[1].split(":")[1], 16) for r in rows if r[9] in inodes and r[3] == "01"})


def tc(*args):
    subprocess.run(["tc", *args], check=True, capture_output=True)


def hold_packets(ports):
    """Every packet from or to `ports` on this namespace's loopback waits in a class of 8 bit/s:
    held, as a machine that stopped answering holds them."""
    tc("qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "1", "r2q", "1")
    tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "1gbit",
       "quantum", "60000")
    tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", "8bit",
       "ceil", "8bit", "burst", "1", "cburst", "1", "quantum", "1000")
    prio = 1
    for port in ports:
        for field in ("sport", "dport"):
            tc("filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", str(prio),
               "u32", "match", "ip", field, str(port), "0xffff", "flowid", "1:10")
            prio += 1


@unittest.skipIf(SKIP, SKIP or "")
class AFrozenMachine(unittest.TestCase):
    def test_its_lock_goes_within_the_bound(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        volume = ReplicaVolume(self)
        system = ReplicatedSystem(self, volume)
        system.mount[2] = 1
        holder = subprocess.Popen([sys.executable, "-c", HOLDER,
                                   os.path.join(system.root(1), "door", "VORLA.DWN")],
                                  stdout=subprocess.PIPE)
        self.addCleanup(stop, holder)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        system.log_on_again(2)
        caller, door_end = socket_caller(self)
        door = system.start(2, door_end)
        door_end.close()
        to_menu(caller)
        pick_load_list(caller)
        download(caller, 2)
        caller.read_until("Working, Please Wait...")

        client = volume.client(0)
        hold_packets(client_ports(client))
        os.kill(client, signal.SIGSTOP)
        frozen = time.monotonic()
        try:
            caller.read_until("Which protocol do you wish to download with (", timeout=60)
            waited = time.monotonic() - frozen
        finally:
            subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)
            os.kill(client, signal.SIGCONT)
        print("\nthe frozen machine's lock went to the other mount after %.1f s" % waited,
              file=sys.stderr)
        self.assertLess(waited, FROZEN_BOUND)
        caller.send("c\r")
        caller.read_until("Press (Enter) to continue:", timeout=60)
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("g\r")
        caller.read_to_end()
        self.assertEqual(finish(self, door, timeout=60), 0)
        got = system.read("results/NODE2.DWN").decode("cp437").split("\r\n")
        self.assertTrue(got[4].endswith("Searching For: q02Z"), got)


if __name__ == "__main__":
    if SKIP is None and not os.environ.get(INSIDE):
        # The same test again, in a network namespace of its own.
        sys.exit(subprocess.run(["unshare", "-n", sys.executable, *sys.argv],
                                env={**os.environ, INSIDE: "1"}).returncode)
    unittest.main()
