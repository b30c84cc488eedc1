# SPDX-License-Identifier: MIT
"""A crash signal inside the door (SIGSEGV, SIGBUS, SIGFPE sent to a running door) ends it through
the run-time error path: "$door.err" holds the two-line entry with "Runtime error: N PC=SSSS:OOOO"
(216 for a protection fault, 200 for a division by zero), the PC naming the code the door was
stopped at, the caller sees the error and "Fatal Error!  Returning to system...", PCBOARD.SYS
and USERS are left as they were, the caller log holds the error as a whole entry, and the exit
code is 99. On a pty line the caller's terminal gets its modes back. A crash while the door is
busy sending a listing ends the same way.

Each door waits out the fatal exit's fifteen-second pause, so the doors of a test crash side by
side."""
import os
import random
import re
import signal
import subprocess
import threading
import time
import unittest

import faults_harness as fh

HEADER = re.compile(rb"^\d\d-\d\d-\d\d \d\d:\d\d \(1\) MARY JOHNSON in Vorla 1\.10 .*\r\n$")
CRASHES = ((signal.SIGSEGV, 216), (signal.SIGBUS, 216), (signal.SIGFPE, 200))
PAUSE_AND_MORE = 30  # seconds: the fifteen-second pause and time to spare


def code_mappings(pid):
    """The executable mappings of a process: (low, high, image start) with the start of the
    file's first mapping, for the program counted from its start."""
    starts, found = {}, []
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split()
            low, high = (int(x, 16) for x in parts[0].split("-"))
            path = parts[5] if len(parts) > 5 else ""
            starts.setdefault(path, low)
            if "x" in parts[1]:
                found.append((low, high, starts[path]))
    return found


def names_code(mappings, reported):
    """True when the 32-bit reported PC lies in one of the mappings, as an offset from its
    image's start or as the low half of an address."""
    for low, high, start in mappings:
        if low <= start + reported < high:
            return True
        for base in (low & ~0xFFFFFFFF, (low & ~0xFFFFFFFF) + (1 << 32)):
            if low <= base + reported < high:
                return True
    return False


class Crash:
    """One door brought to a wait, then sent a crash signal."""

    def __init__(self, test, sig, pty=False, busy=False):
        self.test, self.sig, self.busy = test, sig, busy
        self.system = fh.System(test)
        if busy:  # a list long enough to keep the door sending for a while
            lines = self.system.read("door/TELNET.TXT").split(b"\r\n")
            self.system.write("door/TELNET.TXT",
                              b"\r\n".join(lines[:28] + lines[28:-1] * 20) + b"\r\n")
        if pty:
            self.caller = fh.PtyCaller(test)
            line = self.caller.slave
            pre = fh.become_controlling_terminal
        else:
            self.caller, line = fh.socket_caller(test)
            pre = None
        self.proc = subprocess.Popen([fh.VORLA_BIN, os.path.basename(self.system.config), "C:\\PCB"],
                                     cwd=self.system.door, stdin=line, stdout=line,
                                     stderr=subprocess.DEVNULL, env=self.system.env(),
                                     start_new_session=True, preexec_fn=pre)
        if not pty:
            line.close()
        test.addCleanup(lambda: self.proc.poll() is None and self.proc.kill())
        self.error = None

    def run(self):
        try:
            fh.to_menu(self.caller)
            if self.busy:
                self.caller.send("p\r")
                self.caller.read_until("(Enter)=1")
                self.caller.send("\r")
                self.caller.read_until("Command? ")
                self.caller.send("s\re\ra\r")
                self.caller.read_until("Continue Listing")
                self.caller.send("\r")
                feeder = threading.Thread(target=self._keep_reading, daemon=True)
                feeder.start()
                time.sleep(random.uniform(0.0, 0.2))
            self.mappings = code_mappings(self.proc.pid)
            os.kill(self.proc.pid, self.sig)
            self.code = self.proc.wait(PAUSE_AND_MORE)
            if not self.busy:
                self.caller.read_until("Fatal Error!  Returning to system...", 5)
        except Exception as e:  # reported by the test's thread
            self.error = e

    def _keep_reading(self):
        """Answers every Continue Listing question, so the door keeps sending."""
        try:
            while True:
                self.caller.read_until("Continue Listing", PAUSE_AND_MORE)
                self.caller.send("\r")
        except (AssertionError, OSError):
            pass


class Crashes(unittest.TestCase):
    def crash_side_by_side(self, crashes):
        threads = [threading.Thread(target=c.run) for c in crashes]
        for t in threads:
            t.start()
        for t in threads:
            t.join(PAUSE_AND_MORE + 20)
        for c in crashes:
            if c.error:
                raise c.error

    def assert_runtime_error(self, crash, number):
        self.assertEqual(crash.code, 99)
        with open(os.path.join(crash.system.door, "$door.err"), "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(len(lines), 3, lines)
        self.assertEqual(lines[2], b"")
        self.assertRegex(lines[0] + b"\r\n", HEADER)
        m = re.fullmatch(rb" Runtime error: (\d+) PC=([0-9A-F]{4}):([0-9A-F]{4})", lines[1])
        self.assertIsNotNone(m, lines[1])
        self.assertEqual(int(m.group(1)), number)
        pc = int(m.group(2) + m.group(3), 16)
        self.assertNotEqual(pc, crash.proc.pid, "the PC is the sender's process number")
        self.assertTrue(names_code(crash.mappings, pc), "PC=%08X is not the door's code" % pc)
        # A fatal end writes neither PCBoard file back; the caller log holds the error.
        self.assertEqual(crash.system.read("pcb/PCBOARD.SYS"), crash.system.pcbsys_before)
        self.assertEqual(crash.system.read("pcb/USERS"), crash.system.users_before)
        entries = crash.system.log_entries()
        self.assertEqual(entries[-1].rstrip(), "      Runtime error: %d PC=%s:%s" % (
            number, m.group(2).decode(), m.group(3).decode()))
        return m.group(0).strip()

    def test_crash_signals_at_the_menu_and_on_a_pty_line(self):
        crashes = [Crash(self, sig) for sig, _ in CRASHES]
        on_pty = Crash(self, signal.SIGSEGV, pty=True)
        self.crash_side_by_side(crashes + [on_pty])
        for crash, (sig, number) in zip(crashes + [on_pty], CRASHES + ((signal.SIGSEGV, 216),)):
            with self.subTest(signal=signal.Signals(sig).name, pty=crash is on_pty):
                shown = self.assert_runtime_error(crash, number)
                self.assertIn(shown, crash.caller.received)
        self.assertEqual(on_pty.caller.modes(), on_pty.caller.cooked)

    def test_a_crash_while_the_door_is_sending_a_listing(self):
        crashes = [Crash(self, signal.SIGSEGV, busy=True) for _ in range(4)]
        self.crash_side_by_side(crashes)
        for crash in crashes:
            self.assert_runtime_error(crash, 216)


if __name__ == "__main__":
    unittest.main()
