# SPDX-License-Identifier: MIT
"""Nodes on two machines sharing one BBS through GlusterFS: the load tests' multi-node system
(see load_harness) on one GlusterFS volume mounted twice through FUSE, half the nodes on each
mount, all at once, every node appending to the one shared caller log.

The first round: each caller searches the load list, has a download search copied aside under
the result file's lock, and says goodbye; one caller hangs up at the menu instead. The second
round: every caller calls again at once, on the other mount, and says goodbye. Both mounts had
read the users file before, so each holds cached pages of records that the other then rewrites.

Checked: the shared caller log holds every entry whole, none lost and the sample's trailing ^Z
cut off once; each node's copy of VORLA.DWN holds its own search; every user record carries both
calls (the second call's minutes added to what the first wrote on the other machine, never to
a stale copy) and every other byte as it was. Run with the client caches off (the README's
recipe) and then with GlusterFS's defaults, where only the door's own care keeps the guarantees,
and where it warns in the caller log that the mount caches attributes."""
import datetime
import os
import re
import shutil
import struct
import sys
import unittest

from gluster_harness import (RECIPE_MOUNT_OPTIONS, RECIPE_VOLUME_OPTIONS, GlusterVolume,
                             skip_reason)
from load_harness import (LOAD_HEADINGS, USER_RECORD, MultiNode, log_entries, node_records,
                          to_menu)
from test_load_nodes import call, record_lines, run_nodes

NODES = 10
HANGS_UP = NODES  # the node whose caller hangs up in the first round
MINUTES_AGO = 5   # the callers logged on this long before the door starts: minutes to count
PRIOR_ENTRY = b"Entry written before the door ran".ljust(62) + b"\r\n"

SKIP = skip_reason()


class SharedSystem(MultiNode):
    """The load system copied onto the volume; node n runs on mount `mount_of(n)`."""

    def __init__(self, test, volume):
        login = (datetime.datetime.now() - datetime.timedelta(minutes=MINUTES_AGO)).strftime("%H:%M")
        super().__init__(test, NODES, network=False, login=login)
        self.write("pcb/CALLER", PRIOR_ENTRY + b"\x1a")
        self.volume = volume
        shutil.copytree(self.top, os.path.join(volume.mounts[0], "bbs"), symlinks=True,
                        ignore=shutil.ignore_patterns("results"))
        self.round = 1

    def root(self, n):
        """The system as node n's machine sees it this round: odd nodes start on the first
        mount, even ones on the second, and every node changes machine in the second round."""
        mount = (n + self.round) % 2
        return os.path.join(self.volume.mounts[mount], "bbs")

    def on_brick(self, name):
        with open(os.path.join(self.volume.brick, "bbs", name), "rb") as f:
            return f.read()


def hang_up(caller, n):
    """A caller who searches and then drops the line at the menu."""
    to_menu(caller)
    caller.send("p\r")
    caller.read_until("(Enter)=1")
    caller.send("4\r")
    caller.read_until("Command? ")
    caller.send("s\r")
    caller.read_until("(E) for entire list?")
    caller.send("2\r")
    caller.read_until("search for (")
    caller.send("n%02d-\r" % n)
    caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    caller.read_until("Command? ")
    caller.sock.close()
    caller.closed = True
    return None


def goodbye(caller, n):
    to_menu(caller)
    caller.send("g\r")
    return caller.read_to_end()


def minutes_word(record):
    return struct.unpack_from("<h", record, 183)[0]


def minutes_shown(ending):
    return int(re.search(rb"Minutes Used: +(\d+)", ending).group(1))


@unittest.skipIf(SKIP, SKIP or "")
class NodesOnTwoMachines(unittest.TestCase):
    def run_both_rounds(self, volume, warned):
        system = SharedSystem(self, volume)
        for mount in volume.mounts:  # both machines have read (and cached) every record
            with open(os.path.join(mount, "bbs", "pcb", "USERS"), "rb") as f:
                self.assertEqual(f.read(), system.users_before)

        first, wall1 = run_nodes(self, system,
                                 lambda c, n: hang_up(c, n) if n == HANGS_UP else call(c, n))
        users_first = system.on_brick("pcb/USERS")
        for n, (code, result) in first.items():
            with self.subTest(round=1, node=n):
                if n == HANGS_UP:
                    continue
                self.assertEqual(code, 0)
                by_key, _, _, _, _ = result
                self.assertEqual(record_lines(by_key), node_records(n))
                got = system.read("results/NODE%d.DWN" % n)
                self.assertEqual(got, system.read("results/NODE%d.END" % n))
                lines = got.decode("cp437").split("\r\n")
                self.assertTrue(lines[4].endswith("Searching For: q%02dZ" % n), lines[4])
                self.assertEqual(lines[7:9], LOAD_HEADINGS)
                self.assertEqual([l.rstrip() for l in lines[9:-1]], node_records(n))

        system.round = 2
        for n in range(1, NODES + 1):  # the callers log on again, each on the other machine
            with open(os.path.join(system.root(n), "pcb", "NODE%d" % n, "PCBOARD.SYS"), "wb") as f:
                f.write(system.pcbsys_before[n])
        second, wall2 = run_nodes(self, system, goodbye)
        print("\n%d nodes on two mounts: %.2f s, then %.2f s" % (NODES, wall1, wall2), file=sys.stderr)

        users = system.on_brick("pcb/USERS")
        self.assertEqual(len(users), NODES * USER_RECORD)
        today = datetime.date.today().strftime("%y%m%d").encode()
        for n, (code, ending) in second.items():
            with self.subTest(round=2, node=n):
                self.assertEqual(code, 0)
                at = (n - 1) * USER_RECORD
                before = system.users_before[at:at + USER_RECORD]
                once, twice = users_first[at:at + USER_RECORD], users[at:at + USER_RECORD]
                self.assertEqual(once[87:93], today)
                self.assertGreaterEqual(minutes_word(once), MINUTES_AGO)
                # The second call counts on what the first wrote on the other machine.
                self.assertEqual(minutes_word(twice), minutes_word(once) + minutes_shown(ending))
                self.assertEqual(twice[:87] + twice[98:183] + twice[185:],
                                 before[:87] + before[98:183] + before[185:])

        log = log_entries(system.on_brick("pcb/CALLER"))
        self.assertEqual(log[0], PRIOR_ENTRY[:-2].decode().rstrip())
        self.assertEqual(sum(1 for e in log if re.fullmatch(r" +Minutes Used: \d+", e)), 2 * NODES)
        self.assertEqual(sum(1 for e in log if e == "*" * 62), 2 * NODES)
        offs = [e for e in log if re.search(r"\) +\S.* Off Automatically$", e)]
        self.assertEqual(len(offs), 2 * NODES - 1, log)  # every goodbye, not the hang-up
        warnings = [e for e in log if e.startswith("Warning: ")]
        if warned:
            self.assertEqual(len(warnings), 2 * NODES, warnings)
            for e in warnings:
                self.assertTrue(e.startswith("Warning: fuse.glusterfs attribute-timeout=1 on "), e)
        else:
            self.assertEqual(warnings, [])
        self.assertFalse(os.path.exists(os.path.join(volume.brick, "bbs", "door", "$door.err")))

    def test_with_the_client_caches_off(self):
        volume = GlusterVolume(self, RECIPE_VOLUME_OPTIONS, RECIPE_MOUNT_OPTIONS)
        self.run_both_rounds(volume, warned=False)

    def test_with_the_default_options(self):
        volume = GlusterVolume(self)
        self.run_both_rounds(volume, warned=True)


if __name__ == "__main__":
    unittest.main()
