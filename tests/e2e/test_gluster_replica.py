# SPDX-License-Identifier: MIT
"""Nodes on two machines sharing one BBS on a replicated GlusterFS volume (three bricks, each on
a glusterd of its own, quorum on, `network.ping-timeout 5`, both mounts' clients started as the
README's unit starts them), with the failures a spread-out board meets:

- a brick hung (SIGSTOP) while calls on both mounts are under way: every call goes on, no caller
  waits 15 s for an answer, the shared caller log holds every entry whole, every user record
  carries both calls, and once the brick runs again and the volume has healed every brick holds
  the same caller log and users file;
- both rounds of calls are made while this process holds USERS mapped on both mounts (its pages
  of the old records stay in memory): each door still reads the record the other machine wrote;
- a machine gone: the client of one mount killed while its door holds VORLA.DWN's lock in a
  transfer; a door on the other mount that waits for the lock gets it at once, and the door on
  the dead mount ends with the fatal exit's code once its fatal pause is over, without retrying
  files that cannot come back."""
import datetime
import mmap
import os
import re
import shutil
import signal
import sys
import threading
import time
import unittest

from gluster_harness import ReplicaVolume, skip_reason
from load_harness import USER_RECORD, MultiNode, log_entries, socket_caller, to_menu
from test_gluster_nodes import goodbye, minutes_shown, minutes_word
from test_load_nodes import run_nodes

NODES = 4
MINUTES_AGO = 5
LOCK_BOUND = 5.0  # seconds the other mount's door may wait for a dead machine's lock
DEAD_BOUND = 18.5  # seconds a door on a dead mount may take to end (its fatal pause is 15)
STALL_BOUND = 15.0  # the longest wait for an answer a caller may meet while a brick hangs

SKIP = skip_reason()

# Run at the end of the transfer when LOAD_HOLD is set: says so in the node's results and waits
# there, VORLA.DWN's lock held, until the test lets it go on.
HOLD = (b'if [ -n "$LOAD_HOLD" ]; then\n'
        b'  : > "$LOAD_RESULTS/HELD$LOAD_NODE"\n'
        b'  while [ ! -e "$LOAD_RESULTS/GO$LOAD_NODE" ]; do sleep 0.05; done\n'
        b'fi\n')


class ReplicatedSystem(MultiNode):
    """The load system copied onto the volume; node n runs on mount `mount[n]`."""

    def __init__(self, test, volume):
        login = (datetime.datetime.now() - datetime.timedelta(minutes=MINUTES_AGO)).strftime("%H:%M")
        super().__init__(test, NODES, network=False, login=login)
        with open(self.path("door/CSEND.BAT"), "ab") as f:
            f.write(HOLD)
        self.volume = volume
        shutil.copytree(self.top, os.path.join(volume.mounts[0], "bbs"), symlinks=True,
                        ignore=shutil.ignore_patterns("results"))
        self.mount = {n: (n + 1) % 2 for n in range(1, NODES + 1)}

    def root(self, n):
        return os.path.join(self.volume.mounts[self.mount[n]], "bbs")

    def on_brick(self, i, name):
        with open(os.path.join(self.volume.bricks[i], "bbs", name), "rb") as f:
            return f.read()

    def log_on_again(self, n):
        with open(os.path.join(self.root(n), "pcb", "NODE%d" % n, "PCBOARD.SYS"), "wb") as f:
            f.write(self.pcbsys_before[n])


def timed(caller, worst):
    """Makes the caller's waits for the door's answers count the longest in worst[0]."""
    read_until = caller.read_until

    def read(*texts, **kw):
        started = time.monotonic()
        try:
            return read_until(*texts, **kw)
        finally:
            worst[0] = max(worst[0], time.monotonic() - started)
    caller.read_until = read


def wait_for(path, timeout=60):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s did not appear" % path)
        time.sleep(0.05)


@unittest.skipIf(SKIP, SKIP or "")
class NodesOnAReplicatedVolume(unittest.TestCase):
    def test_a_hung_brick_a_mapped_users_file_and_a_machine_gone(self):
        volume = ReplicaVolume(self)
        system = ReplicatedSystem(self, volume)

        # This process holds USERS mapped on both mounts, its pages read in, for both rounds.
        maps = []
        for mount in volume.mounts:
            with open(os.path.join(mount, "bbs", "pcb", "USERS"), "rb") as f:
                m = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
            self.addCleanup(m.close)
            self.assertEqual(m[:], system.users_before)
            maps.append(m)

        first, _ = run_nodes(self, system, goodbye)
        for n, (code, _) in first.items():
            self.assertEqual(code, 0, "node %d" % n)
        users_first = system.on_brick(0, "pcb/USERS")

        # The second round: every node on the other mount; once every caller is at the menu, the
        # third brick hangs and the calls go on: searches, a download under VORLA.DWN's lock,
        # goodbye.
        worst = {n: [0.0] for n in range(1, NODES + 1)}
        at_menu = set()
        hung = []

        def hung_call(caller, n):
            to_menu(caller)
            at_menu.add(n)
            while not hung:
                time.sleep(0.05)
            timed(caller, worst[n])
            pick_load_list(caller)
            caller.send("s\r")
            caller.read_until("(E) for entire list?")
            caller.send("2\r")
            caller.read_until("search for (")
            caller.send("n%02d-\r" % n)
            caller.read_until("Press (Enter) to continue:")
            caller.send("\r")
            caller.read_until("Command? ")
            download(caller, n)
            caller.read_until("Which protocol do you wish to download with (")
            caller.send("c\r")
            caller.read_until("Press (Enter) to continue:", timeout=60)
            caller.send("\r")
            caller.read_until("Command? ")
            caller.send("g\r")
            return caller.read_to_end()

        for n in system.mount:
            system.mount[n] ^= 1
            system.log_on_again(n)
        brick = volume.brick_pid(2)
        stopper = threading.Thread(target=lambda: (_wait_all(at_menu, NODES), os.kill(brick, signal.SIGSTOP),
                                                   hung.append(time.monotonic())))
        stopper.start()
        try:
            second, wall = run_nodes(self, system, hung_call)
        finally:
            stopper.join(120)
            os.kill(brick, signal.SIGCONT)
        print("\n%d calls with a brick hung: %.1f s, longest wait for the door %.1f s"
              % (NODES, wall, max(w[0] for w in worst.values())), file=sys.stderr)
        for m in maps:
            m.close()

        users = system.on_brick(0, "pcb/USERS")
        self.assertEqual(len(users), NODES * USER_RECORD)
        for n, (code, result) in second.items():
            with self.subTest(node=n):
                self.assertEqual(code, 0)
                self.assertLess(worst[n][0], STALL_BOUND)
                at = (n - 1) * USER_RECORD
                once, twice = users_first[at:at + USER_RECORD], users[at:at + USER_RECORD]
                self.assertGreaterEqual(minutes_word(once), MINUTES_AGO)
                self.assertEqual(minutes_word(twice), minutes_word(once) + minutes_shown(result))
                before = system.users_before[at:at + USER_RECORD]
                self.assertEqual(twice[:87] + twice[98:183] + twice[185:],
                                 before[:87] + before[98:183] + before[185:])
                got = system.read("results/NODE%d.DWN" % n)
                self.assertEqual(got, system.read("results/NODE%d.END" % n))
                self.assertTrue(got.decode("cp437").split("\r\n")[4].endswith("Searching For: q%02dZ" % n))

        healing = time.monotonic()
        volume.wait_healed()
        print("healed %.1f s after the brick went on" % (time.monotonic() - healing), file=sys.stderr)
        log = system.on_brick(0, "pcb/CALLER")
        entries = log_entries(log)
        self.assertEqual(sum(1 for e in entries if re.fullmatch(r" +Minutes Used: \d+", e)), 2 * NODES)
        self.assertEqual(sum(1 for e in entries if re.search(r"\) +\S.* Off Automatically$", e)),
                         2 * NODES)
        for i in (1, 2):
            with self.subTest(brick=i):
                self.assertEqual(system.on_brick(i, "pcb/CALLER"), log)
                self.assertEqual(system.on_brick(i, "pcb/USERS"), users)

        # A machine gone: node 1's door (first mount) holds VORLA.DWN's lock in its transfer;
        # node 2's door (second mount) waits for it; the first mount's client is killed.
        system.mount[1], system.mount[2] = 0, 1
        holder, holder_end = socket_caller(self)
        system.log_on_again(1)
        held = system.start(1, holder_end, env={"LOAD_HOLD": "1"})
        self.addCleanup(_stop, held)
        holder_end.close()
        waiter, waiter_end = socket_caller(self)
        system.log_on_again(2)
        waiting = system.start(2, waiter_end)
        self.addCleanup(_stop, waiting)
        waiter_end.close()
        for caller, n in ((holder, 1), (waiter, 2)):
            to_menu(caller)
            pick_load_list(caller)
        download(holder, 1)
        holder.read_until("Which protocol do you wish to download with (")
        holder.send("c\r")
        wait_for(system.path("results/HELD1"))
        download(waiter, 2)
        waiter.read_until("Working, Please Wait...")
        time.sleep(0.5)
        os.kill(volume.client(0), signal.SIGKILL)
        killed = time.monotonic()
        waiter.read_until("Which protocol do you wish to download with (")
        lock_wait = time.monotonic() - killed
        print("the lock went to the other mount %.3f s after the kill" % lock_wait, file=sys.stderr)
        self.assertLess(lock_wait, LOCK_BOUND)
        waiter.send("c\r")
        waiter.read_until("Press (Enter) to continue:", timeout=60)
        waiter.send("\r")
        waiter.read_until("Command? ")
        waiter.send("g\r")
        waiter.read_to_end()
        self.assertEqual(waiting.wait(60), 0)
        got = system.read("results/NODE2.DWN")
        self.assertTrue(got.decode("cp437").split("\r\n")[4].endswith("Searching For: q02Z"))

        # The door on the dead mount: its transfer ends, and the next command's file fails at
        # once, without a retry or the 3 s pause of a DOS error: the fatal exit's own pause of
        # 15 s, and the door ends with its code.
        with open(system.path("results/GO1"), "wb"):
            pass
        holder.read_until("Press (Enter) to continue:", timeout=60)
        holder.send("\r")
        holder.read_until("Command? ")
        released = time.monotonic()
        holder.send("p\r")
        code = held.wait(60)
        dead = time.monotonic() - released
        print("the door on the dead mount ended %.1f s after its next command" % dead, file=sys.stderr)
        self.assertEqual(code, 99)
        self.assertIn(b"Runtime error: 21 ", holder.read_to_end(5))
        self.assertLess(dead, DEAD_BOUND)


def pick_load_list(caller):
    caller.send("p\r")
    caller.read_until("(Enter)=1")
    caller.send("4\r")
    caller.read_until("Command? ")


def download(caller, n):
    caller.send("d\r")
    caller.read_until("(E) for entire list?")
    caller.send("e\r")
    caller.read_until("search for (")
    caller.send("q%02dZ\r" % n)


def _wait_all(group, count, timeout=120):
    deadline = time.monotonic() + timeout
    while len(group) < count and time.monotonic() < deadline:
        time.sleep(0.05)


def _stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    unittest.main()
