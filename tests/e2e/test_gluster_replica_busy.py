# SPDX-License-Identifier: MIT
"""Nodes on two machines sharing one BBS on a replicated GlusterFS volume (three bricks, each on
a glusterd of its own, quorum on, `network.ping-timeout 5`), while the machines are busy and
while they fail:

- Busy machines. Each node's caller calls again and again, on one mount and then the other,
  while on each mount other processes hold USERS mapped, read it whole and rewrite the records
  no caller has, and the third brick hangs (SIGSTOP) for part of the run. Both mounts are made
  as an fstab line makes them (mount.glusterfs with the attribute, entry and negative timeouts
  at 0): their client keeps the page cache across opens, so those processes' pages of the old
  records stay in memory. Every call's minutes are added to what the call before it wrote, on
  whichever mount; the other records stay as they were; the caller log holds every entry whole;
  once the brick runs again and the volume has healed, every brick holds the same files.
- A machine gone in the middle of its writes. On the first mount a process that writes as the
  door does holds the caller log's lock with part of an entry written (an entry that reached the
  server in part), and another rewrites a user record over and over, when that mount's client
  is killed. A door on the other mount then takes the lock at once, cuts the part entry back and
  writes its own entries whole after the last whole one; the user record is one of the two it
  was being rewritten with, whole, and the call's minutes are added to it.
- A silent machine. The first mount's client is stopped (SIGSTOP: the machine's system still
  answers on the network) while its door holds VORLA.DWN's lock in a transfer, just after
  another node there wrote a caller-log entry. The door on the other mount waiting for the lock still
  waits past twice `network.ping-timeout` (nothing in GlusterFS gives up a client whose
  connection still answers), its caller gives up the wait at once with Ctrl-K and says goodbye:
  the call ends normally while the machine is still silent (its writes to the caller log and
  USERS are not held up by the silent machine's last writes). Once the client runs again the
  holder's transfer and call end normally, the next download on the other mount gets the lock
  at once, and the caller log holds every entry whole."""
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

from gluster_harness import ReplicaVolume, skip_reason
from load_harness import USER_RECORD, finish, log_entries, socket_caller, to_menu
from test_gluster_nodes import minutes_shown, minutes_word
from test_gluster_replica import NODES, ReplicatedSystem, download, pick_load_list, wait_for
from vorla_harness import stop

CALLS = 8  # each node's calls, on the two mounts in turn
SPARE = 20  # records past the callers' in USERS, rewritten by another process
HANG_AFTER = 3.0  # seconds into the calls when the third brick hangs
HANG_FOR = 12.0  # seconds it stays hung
LOCK_BOUND = 5.0  # seconds a door on the other mount may take to its menu after the kill
SILENT = 12.0  # seconds a client stays stopped: past twice the volume's ping-timeout of 5
GOODBYE_BOUND = 15.0  # seconds a goodbye on the other mount may take while that client is stopped

SKIP = skip_reason()

# Another program on a machine, using USERS: "map" holds it mapped and reads its pages, "read"
# reads it whole, "rewrite" rewrites the records from `first` on, each with its own bytes.
BUSY = r"""
import mmap, os, sys, time
path, kind, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
fd = os.open(path, os.O_RDWR)
if kind == "map":
    m = mmap.mmap(fd, 0, prot=mmap.PROT_READ)
print("busy", flush=True)
while True:
    if kind == "map":
        m[:]
    elif kind == "read":
        os.pread(fd, 1 << 16, 0)
    else:
        for i in range(first, first + count):
            os.pwrite(fd, os.pread(fd, 400, i * 400), i * 400)
    time.sleep(0.002)
"""

# As the door writes a caller-log entry: the whole file locked, the entry appended; this writer's
# entry reached the server only in part (no line end), and its machine goes before it is cut back.
PART_ENTRY = r"""
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
fcntl.fcntl(fd, 38, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))  # F_OFD_SETLKW
os.write(fd, sys.argv[2].encode())
os.fsync(fd)
print("held", flush=True)
time.sleep(600)
"""

# Another node on a machine, writing a caller-log entry as the door does: the file locked, the
# whole entry appended, the lock given back.
LOG_WRITER = r"""
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
fcntl.fcntl(fd, 38, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))  # F_OFD_SETLKW
os.write(fd, b"%-62s\r\n" % b"       an entry from the other machine")
fcntl.fcntl(fd, 37, struct.pack("hhqqi4x", fcntl.F_UNLCK, 0, 0, 0, 0))  # F_OFD_SETLK
print("written", flush=True)
time.sleep(600)
"""

# Rewrites one user record as the door writes one, in a single write, with two versions in turn.
REWRITE = r"""
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY)
at = int(sys.argv[2])
versions = [open(p, "rb").read() for p in sys.argv[3:5]]
print("writing", flush=True)
i = 0
while True:
    os.pwrite(fd, versions[i % 2], at)
    i += 1
"""


def spawn(test, script, *args, ready):
    proc = subprocess.Popen([sys.executable, "-c", script, *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(stop, proc)
    test.assertEqual(proc.stdout.readline().strip(), ready.encode())
    return proc


def call(system, test, n, script=None):
    """One call of node n's caller on its mount: to the menu and goodbye. Returns the door's
    exit code, what the caller was sent, and the seconds to the menu."""
    system.log_on_again(n)
    caller, door_end = socket_caller(test)
    door = system.start(n, door_end)
    door_end.close()
    started = time.monotonic()
    to_menu(caller)
    at_menu = time.monotonic() - started
    caller.send("g\r")
    ending = caller.read_to_end(90)
    return finish(test, door, timeout=90), ending, at_menu


@unittest.skipIf(SKIP, SKIP or "")
class BusyAndFailingMachines(unittest.TestCase):
    def test_calls_on_busy_machines_with_a_brick_hung(self):
        volume = ReplicaVolume(self, fstab=True)
        system = ReplicatedSystem(self, volume)
        users = os.path.join(volume.mounts[0], "bbs", "pcb", "USERS")
        spare = system.users_before[:USER_RECORD] * SPARE
        with open(users, "ab") as f:
            f.write(spare)
        for mount in volume.mounts:
            for kind in ("map", "read", "rewrite"):
                spawn(self, BUSY, os.path.join(mount, "bbs", "pcb", "USERS"), kind, NODES, SPARE,
                      ready="busy")

        record = lambda n: system.on_brick(0, "pcb/USERS")[(n - 1) * USER_RECORD:n * USER_RECORD]
        wrong, codes = [], []

        def calls(n):
            minutes = None
            for k in range(CALLS):
                system.mount[n] = (n + k) % 2
                code, ending, _ = call(system, self, n)
                codes.append(code)
                now = minutes_word(record(n))
                # The first call may start the caller's day afresh; every later one adds its own.
                if minutes is not None and now != minutes + minutes_shown(ending):
                    wrong.append("node %d, call %d on mount %d: %d minutes, then %d shown, "
                                 "%d written" % (n, k + 1, system.mount[n], minutes,
                                                 minutes_shown(ending), now))
                minutes = now

        brick = volume.brick_pid(2)
        started = time.monotonic()
        threads = [threading.Thread(target=calls, args=(n,)) for n in range(1, NODES + 1)]
        for t in threads:
            t.start()
        try:
            time.sleep(HANG_AFTER)
            os.kill(brick, signal.SIGSTOP)
            time.sleep(HANG_FOR)
        finally:
            os.kill(brick, signal.SIGCONT)
        for t in threads:
            t.join(300)
        print("\n%d calls on busy machines, a brick hung %.0f s: %.1f s"
              % (len(codes), HANG_FOR, time.monotonic() - started), file=sys.stderr)
        self.assertEqual(codes, [0] * NODES * CALLS)
        self.assertEqual(wrong, [])

        volume.wait_healed()
        on_brick = system.on_brick(0, "pcb/USERS")
        self.assertEqual(on_brick[NODES * USER_RECORD:], spare)
        log = system.on_brick(0, "pcb/CALLER")
        entries = log_entries(log)
        self.assertEqual(sum(1 for e in entries if re.fullmatch(r" +Minutes Used: \d+", e)),
                         NODES * CALLS)
        for i in (1, 2):
            with self.subTest(brick=i):
                self.assertEqual(system.on_brick(i, "pcb/CALLER"), log)
                self.assertEqual(system.on_brick(i, "pcb/USERS"), on_brick)

    def test_a_machine_gone_mid_entry_and_mid_record(self):
        volume = ReplicaVolume(self)
        system = ReplicatedSystem(self, volume)
        system.mount[1] = 1
        code, _, _ = call(system, self, 1)  # the record now says the caller was on today
        self.assertEqual(code, 0)
        shared = lambda mount, name: os.path.join(volume.mounts[mount], "bbs", "pcb", name)
        with open(shared(1, "USERS"), "rb") as f:
            today = f.read(USER_RECORD)
        versions = []
        for town, minutes in ((b"AAAA", 100), (b"BBBB", 200)):
            version = bytearray(today)
            version[25:49] = town.ljust(24)
            struct.pack_into("<h", version, 183, minutes)
            path = os.path.join(system.top, "version-%s" % town.decode())
            with open(path, "wb") as f:
                f.write(version)
            versions.append(bytes(version))
        with open(shared(1, "CALLER"), "rb") as f:
            log_before = f.read()
        log_entries(log_before)

        spawn(self, PART_ENTRY, shared(0, "CALLER"), "12-31-26 23:59 (9) PART OF AN E",
              ready="held")
        spawn(self, REWRITE, shared(0, "USERS"), 0, *(os.path.join(system.top, "version-" + t)
                                                     for t in ("AAAA", "BBBB")), ready="writing")
        time.sleep(0.5)
        os.kill(volume.client(0), signal.SIGKILL)
        code, ending, at_menu = call(system, self, 1)
        print("\nthe door on the other mount reached its menu %.2f s after the kill" % at_menu,
              file=sys.stderr)
        self.assertEqual(code, 0)
        self.assertLess(at_menu, LOCK_BOUND)

        with open(shared(1, "CALLER"), "rb") as f:
            log = f.read()
        self.assertTrue(log.startswith(log_before))
        entries = log_entries(log[len(log_before):])
        self.assertFalse([e for e in entries if "PART OF" in e])
        self.assertEqual(sum(1 for e in entries if re.fullmatch(r" +Minutes Used: \d+", e)), 1)
        with open(shared(1, "USERS"), "rb") as f:
            after = f.read(USER_RECORD)
        kept = [v for v in versions if after[25:49] == v[25:49]]
        self.assertEqual(len(kept), 1, after[25:49])
        self.assertEqual(minutes_word(after), minutes_word(kept[0]) + minutes_shown(ending))
        self.assertEqual(after[:87] + after[98:183] + after[185:],
                         kept[0][:87] + kept[0][98:183] + kept[0][185:])

        # The dead mount's client wrote last on some bricks only: once healed, all hold the same.
        volume.wait_healed()
        for i in (1, 2):
            with self.subTest(brick=i):
                self.assertEqual(system.on_brick(i, "pcb/CALLER"), system.on_brick(0, "pcb/CALLER"))
                self.assertEqual(system.on_brick(i, "pcb/USERS"), system.on_brick(0, "pcb/USERS"))
        self.assertEqual(system.on_brick(0, "pcb/CALLER"), log)

    def test_a_silent_machine_keeps_its_lock_and_the_waiting_caller_gives_up(self):
        volume = ReplicaVolume(self)
        system = ReplicatedSystem(self, volume)
        system.mount[1], system.mount[2] = 0, 1
        doors = {}
        callers = {}
        for n, env in ((1, {"LOAD_HOLD": "1"}), (2, None)):
            system.log_on_again(n)
            callers[n], door_end = socket_caller(self)
            doors[n] = system.start(n, door_end, env=env)
            self.addCleanup(stop, doors[n])
            door_end.close()
            to_menu(callers[n])
            pick_load_list(callers[n])
        holder, waiter = callers[1], callers[2]
        download(holder, 1)
        holder.read_until("Which protocol do you wish to download with (")
        holder.send("c\r")
        wait_for(system.path("results/HELD1"))
        download(waiter, 2)
        waiter.read_until("Working, Please Wait...")
        client = volume.client(0)
        writer = spawn(self, LOG_WRITER, os.path.join(volume.mounts[0], "bbs", "pcb", "CALLER"),
                       ready="written")
        os.kill(client, signal.SIGSTOP)
        try:
            with self.assertRaises(AssertionError):  # still waiting for the lock
                waiter.read_until("Which protocol do you wish to download with (", timeout=SILENT)
            waiter.send("\x0b")
            asked = time.monotonic()

            waiter.read_until("Download cancelled.", timeout=5)
            print("\nthe lock stayed %.0f s with the client stopped; the wait ended %.2f s after "
                  "Ctrl-K" % (SILENT, time.monotonic() - asked), file=sys.stderr)
            waiter.read_until("Press (Enter) to continue:", timeout=5)
            waiter.send("\r")
            waiter.read_until("Command? ", timeout=5)
            waiter.send("g\r")
            waiter.read_to_end(GOODBYE_BOUND)
            ended = _ended(doors[2], 1.0)  # a door held in the file system cannot be killed
        finally:
            os.kill(client, signal.SIGCONT)
        self.assertEqual(ended, 0, "the goodbye on the other mount waited for the silent machine")
        stop(writer)

        with open(system.path("results/GO1"), "wb"):
            pass
        holder.read_until("Press (Enter) to continue:", timeout=60)
        holder.send("\r")
        holder.read_until("Command? ")
        holder.send("g\r")
        holder.read_to_end()
        self.assertEqual(finish(self, doors[1], timeout=60), 0)
        system.mount[3] = 1
        system.log_on_again(3)
        caller, door_end = socket_caller(self)
        door = system.start(3, door_end)
        self.addCleanup(stop, door)
        door_end.close()
        to_menu(caller)
        pick_load_list(caller)
        started = time.monotonic()
        download(caller, 3)
        caller.read_until("Which protocol do you wish to download with (")
        self.assertLess(time.monotonic() - started, LOCK_BOUND)
        caller.send("c\r")
        caller.read_until("Press (Enter) to continue:", timeout=60)
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("g\r")
        caller.read_to_end()
        self.assertEqual(finish(self, door, timeout=60), 0)
        volume.wait_healed()
        log = system.on_brick(0, "pcb/CALLER")
        entries = log_entries(log)
        self.assertTrue(any("from the other machine" in e for e in entries))
        self.assertEqual(sum(1 for e in entries if re.fullmatch(r" +Minutes Used: \d+", e)), 3)
        for i in (1, 2):
            self.assertEqual(system.on_brick(i, "pcb/CALLER"), log)
        for n in (1, 3):
            got = system.read("results/NODE%d.DWN" % n).decode("cp437").split("\r\n")
            self.assertTrue(got[4].endswith("Searching For: q%02dZ" % n), got)


def _ended(proc, timeout):
    """The process's exit code once it has ended within `timeout` seconds, else None."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


if __name__ == "__main__":
    unittest.main()
