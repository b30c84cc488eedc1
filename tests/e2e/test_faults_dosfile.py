# SPDX-License-Identifier: MIT
"""The DOS file layer against files another process keeps from the door, on the real binary under
faketime (ten times speed): an unreadable file (mode 000, the door running as nobody) is tried
RETRY_COUNT times, each failure reported on the sysop's console as " DOS error [ACCESS DENIED]
on file [...] during [OPEN]" and followed by the three-second pause, before the caller of the
layer gives up as its own rules say; and a caller log that another process keeps locked costs
the first entry the lock wait and a LOCK report, the later ones nothing, every entry is still
written whole, and a hang-up is logged off within the seconds a host gives a door."""
import fcntl
import os
import re
import shutil
import subprocess
import time
import unittest

import faults_harness as fh

SPEED = 10                      # the faked clock's speed
RETRY_PAUSE = 3.0               # seconds of door time after every reported DOS error
APPEND_LOCK_WAIT = 2.0          # seconds of door time an append waits for another's lock
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
REPORT = re.compile(r" DOS error \[([^\]]*)\] on file \[([^\]]*)\] during \[([A-Z]+)\]")


def give_to_nobody(top):
    """Makes a sample copy nobody's, so that the door can run as nobody there."""
    for root, dirs, files in os.walk(top):
        for name in [root] + [os.path.join(root, f) for f in files]:
            shutil.chown(name, "nobody", "nogroup")


class Reports:
    """Watches the sysop's console for DOS error reports, noting when each one appeared."""

    def __init__(self, console):
        self.console = console
        self.seen = []  # (time, (error, file, operation)) in the order they appeared

    def _look(self):
        rows = [REPORT.search(row) for row in self.console.rows()]
        found = [m.groups() for m in rows if m]
        now = time.monotonic()
        # The console scrolls: only reports beyond those already seen are new.
        while len(found) > len(self.seen):
            self.seen.append((now, found[len(self.seen)]))
        return now

    def watch_until(self, pattern, timeout=20.0):
        """Notes reports until a row holds `pattern`; returns when that row appeared."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            now = self._look()
            if any(pattern in row for row in self.console.rows()):
                return now
            time.sleep(0.01)
        raise AssertionError("the console never showed %r:\n%s" % (
            pattern, "\n".join(self.console.rows())))

    def watch_for(self, count, timeout=20.0):
        """Notes reports until `count` have appeared."""
        deadline = time.monotonic() + timeout
        while len(self.seen) < count and time.monotonic() < deadline:
            self._look()
            time.sleep(0.01)
        return self.seen


class UnreadableFiles(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("running the door as nobody on a file it cannot read needs root")

    def local_door(self, unreadable, retry_count):
        """The door in LOCAL mode as nobody, on a console pty, with `unreadable` at mode 000."""
        system = fh.System(self)
        give_to_nobody(system.top)
        os.chmod(system.path(unreadable), 0)
        con = fh.Console(self)
        env = system.env({"TERM": "xterm", "DUN_CONSOLE": "auto"})
        if retry_count is not None:
            env["RETRY_COUNT"] = retry_count
        # The faked clock is loaded only once the door runs as nobody: its shared state is then
        # nobody's too.
        faked = ["%s=%s" % item for item in fh.faketime_env("+0 x%d" % SPEED).items()]
        proc = subprocess.Popen(AS_NOBODY + ["env"] + faked + [fh.VORLA_BIN, "NONE", "C:\\PCB", "LOCAL"],
                                cwd=system.door, stdin=con.slave, stdout=con.slave,
                                stderr=con.slave, env=env, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return system, con, proc

    def check_retries(self, unreadable, dos_name, retry_count, attempts, final, keys=()):
        system, con, proc = self.local_door(unreadable, retry_count)
        reports = Reports(con)
        for wait, key in keys:
            con.wait_text(wait)
            con.press(key)
        ended_at = reports.watch_until(final)
        con.press("\r")  # ends the fatal exit's pause
        self.assertEqual(fh.wait_end(self, proc, 20), 99)
        errors = reports.seen
        self.assertEqual([e for _, e in errors], [("ACCESS DENIED", dos_name, "OPEN")] * attempts)
        # The pause follows every report, the last one too, before the layer gives up.
        times = [at for at, _ in errors] + [ended_at]
        for before, after in zip(times, times[1:]):
            door_seconds = (after - before) * SPEED
            self.assertGreater(door_seconds, RETRY_PAUSE * 0.9)
            self.assertLess(door_seconds, RETRY_PAUSE * 5)
        with open(os.path.join(system.door, "$door.err"), "rb") as f:
            self.assertIn(final.encode("cp437"), f.read())

    def test_pcboard_dat_twice_with_retry_count_2(self):
        self.check_retries("pcb/PCBOARD.DAT", "C:\\PCB\\PCBOARD.DAT", "2", 2,
                           "Error: [108] Can't open: C:\\PCB\\PCBOARD.DAT")

    def test_pcboard_dat_five_times_by_default(self):
        self.check_retries("pcb/PCBOARD.DAT", "C:\\PCB\\PCBOARD.DAT", None, 5,
                           "Error: [108] Can't open: C:\\PCB\\PCBOARD.DAT")

    def test_the_users_file(self):
        self.check_retries("pcb/USERS", "C:\\PCB\\USERS", "2", 2,
                           "Error: [9,999] Can't open: C:\\PCB\\USERS")  # $5W$ shows commas

    def test_a_list_file_is_a_runtime_error(self):
        keys = (("Press (Enter) to continue:", "\r"), ("Press (Enter) to continue:", "\r"),
                ("Command?", "p\r"), ("(Enter)=1", "\r"), ("Command?", "i\r"))
        self.check_retries("door/TELNET.TXT", "TELNET.TXT", "2", 2, "Runtime error: 5 PC=", keys)


class LockedCallerLog(unittest.TestCase):
    """Another process keeps the caller log locked, stuck in the middle of its own append."""

    def start(self, env):
        system = fh.System(self)
        con = fh.Console(self)
        caller, door_end = fh.socket_caller(self)
        env = dict(env)
        env.update(con.env())
        proc = fh.start_door(system, door_end, env=env)
        door_end.close()
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        fh.to_menu(caller)
        log = open(system.path("pcb/CALLER"), "r+b")
        self.addCleanup(log.close)
        fcntl.lockf(log, fcntl.LOCK_EX)
        return system, con, caller, proc

    def test_the_lock_is_waited_for_reported_once_and_every_entry_written_whole(self):
        system, con, caller, proc = self.start(fh.faketime_env("+0 x%d" % SPEED))
        reports = Reports(con)
        asked = time.monotonic()
        caller.send("g\r")
        reports.watch_for(1, timeout=30)
        self.assertEqual(fh.wait_end(self, proc, 30), 0)
        entries = system.log_entries()
        self.assertEqual(len(entries), 3)
        self.assertTrue(entries[0].startswith("      Minutes Used: "))
        self.assertIn("MARY JOHNSON Off Automatically", entries[1])
        self.assertEqual(entries[2], "*" * 62)
        self.assertEqual([e for _, e in reports.seen], [("ACCESS DENIED", "C:\\PCB\\CALLER", "LOCK")])
        waited = (reports.seen[0][0] - asked) * SPEED
        self.assertGreater(waited, APPEND_LOCK_WAIT * 0.9)
        self.assertLess(waited, APPEND_LOCK_WAIT * 5)

    def test_a_hang_up_is_still_logged_off_before_the_host_kills_the_door(self):
        system, con, caller, proc = self.start({})
        hung = time.monotonic()
        caller.hang_up()
        self.assertEqual(fh.wait_end(self, proc, 60), 0)
        took = time.monotonic() - hung
        self.assertLess(took, fh.HANG_UP_BUDGET, "the logoff took %.1f s" % took)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), fh.offline_form(system.pcbsys_before))
        entries = system.log_entries()
        self.assertEqual(len(entries), 4)
        self.assertEqual(entries[-1], "*" * 62)


if __name__ == "__main__":
    unittest.main()
