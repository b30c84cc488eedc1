# SPDX-License-Identifier: MIT
"""The door on terminals: a socat pty pair standing in for a null-modem cable, the door on one
end as its tty device, the caller's line dropping in the middle of a listing ("Carrier Lost ..."
logged in modes - and N only, the logoff work done, the user record and PCBOARD.SYS written);
and the door on a cooked pty as its stdio, as hosts run it (the door's own echo only, the
terminal's modes put back when it ends)."""
import os
import shutil
import signal
import subprocess
import termios
import time
import unittest

from remote_harness import (Caller, System, finish, into_long_intro, offline_form, start_door,
                            to_menu)
from vorla_harness import scratch_dir


class NullModem:
    """socat joining two ptys; the door opens one end, the caller the other."""

    def __init__(self, test):
        self.dir = scratch_dir("vorla-socat-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.door_end = os.path.join(self.dir, "door")
        caller_end = os.path.join(self.dir, "caller")
        self.proc = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.door_end,
             "pty,raw,echo=0,link=" + caller_end], stderr=subprocess.DEVNULL)
        test.addCleanup(self.cut)
        deadline = time.monotonic() + 5
        while not (os.path.exists(self.door_end) and os.path.exists(caller_end)):
            if time.monotonic() > deadline:
                test.fail("socat made no ptys")
            time.sleep(0.02)
        self.caller_fd = os.open(caller_end, os.O_RDWR | os.O_NOCTTY)
        test.addCleanup(os.close, self.caller_fd)

    def cut(self):
        """The line drops: socat closes both ptys' masters."""
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class LineDropsMidListing(unittest.TestCase):
    def drop(self, mode):
        line = NullModem(self)
        system = System(self, config="INTERRUPT\nport = %s\n" % line.door_end)
        caller = Caller(line.caller_fd)
        proc = start_door(self, system, subprocess.DEVNULL, subprocess.DEVNULL, mode=mode)
        to_menu(caller)
        system.long_intro()
        into_long_intro(caller)
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "the listing is still going")
        line.cut()
        self.assertEqual(finish(self, proc, timeout=10), 0)

        log = system.caller_log()
        lost = ["      Carrier Lost ..."] if mode in ("-", "N") else []
        self.assertEqual(log[:len(lost)], lost)
        self.assertRegex(log[len(lost)], r"^      Minutes Used: \d+$")
        self.assertTrue(log[len(lost) + 1].endswith("  MARY JOHNSON Off Abnormally"), log)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        self.assertNotEqual(system.user_record(2), system.users_before[400:800])

    def test_mode_dash(self):
        self.drop("-")

    def test_mode_n(self):
        self.drop("N")

    def test_mode_r(self):
        self.drop("R")


class CookedPtyOnStdio(unittest.TestCase):
    def test_no_double_echo_and_the_modes_come_back(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        cooked = termios.tcgetattr(slave)
        self.assertTrue(cooked[3] & termios.ECHO and cooked[3] & termios.ICANON)
        system = System(self)
        caller = Caller(master)
        proc = start_door(self, system, slave, slave, stderr=slave, controlling_tty=True,
                          env={"DUN_CONSOLE": ""})
        to_menu(caller)
        during = termios.tcgetattr(slave)
        self.assertFalse(during[3] & (termios.ECHO | termios.ICANON | termios.ISIG))
        caller.send("xyz")
        echoed = caller.read_until("z")
        self.assertEqual(echoed.count(b"x"), 1, echoed)
        self.assertEqual(echoed.count(b"y"), 1, echoed)
        caller.send("\x08\x08\x08g\r")  # the three typed letters rubbed out, then Goodbye
        caller.read_until("Minutes Used: ")
        self.assertEqual(finish(self, proc), 0)
        self.assertEqual(termios.tcgetattr(slave), cooked)
        self.assertIn("Off Automatically", system.caller_log()[1])


if __name__ == "__main__":
    unittest.main()
