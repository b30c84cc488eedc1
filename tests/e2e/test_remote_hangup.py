# SPDX-License-Identifier: MIT
"""Hang-ups in the middle of a session, in each form a Linux host delivers them, end it as a lost
carrier through the normal closing sequence: SIGTERM, SIGHUP, and the caller's end of a socket
closing (end of file, then EPIPE for what the door still sends), each while the door is held in
a non-stop listing that the caller has stopped reading. Within five seconds of the hang-up the
door has ended and has written the caller log, the user record and PCBOARD.SYS."""
import datetime
import os
import signal
import time
import unittest

from remote_harness import (Caller, System, finish, into_long_intro, offline_form, socket_caller,
                            start_door, to_menu)


class HangUpMidListing(unittest.TestCase):
    def hang_up(self, how, mode=None):
        system = System(self)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, mode=mode)
        door_end.close()
        to_menu(caller)
        system.long_intro()  # shown by the welcome command from now on
        into_long_intro(caller)
        time.sleep(0.5)  # the caller reads no more: the door waits for the line to drain
        self.assertIsNone(proc.poll())
        start = time.monotonic()
        if how == "close":
            caller.sock.close()
        else:
            proc.send_signal(how)
        self.assertEqual(finish(self, proc, timeout=10), 0)
        self.assertLess(time.monotonic() - start, 5.0)

        log = system.caller_log()
        lost = ["      Carrier Lost ..."] if mode in (None, "N") else []
        self.assertEqual(log[:len(lost)], lost)
        self.assertRegex(log[len(lost)], r"^      Minutes Used: \d+$")
        self.assertTrue(log[len(lost) + 1].endswith("  MARY JOHNSON Off Abnormally"), log)
        self.assertEqual(log[len(lost) + 2:], ["*" * 62])
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        record = system.user_record(2)
        self.assertEqual(record[87:93], datetime.date.today().strftime("%y%m%d").encode())
        self.assertEqual(record[93:98], system.login.encode())

    def test_sigterm(self):
        self.hang_up(signal.SIGTERM)

    def test_sighup(self):
        self.hang_up(signal.SIGHUP)

    def test_the_caller_closing_the_socket(self):
        self.hang_up("close")

    def test_mode_r_logs_no_carrier_loss(self):
        self.hang_up(signal.SIGHUP, mode="R")


class HangUpAfterGoodbye(unittest.TestCase):
    def test_sighup_during_the_pause_before_dtr_drops_ends_it(self):
        # The door lets the line drain for half a second before it drops DTR, but nobody is
        # left to wait for.
        system = System(self)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()
        to_menu(caller)
        caller.send("g\r")
        caller.read_until("Minutes Used: ")
        time.sleep(0.2)
        start = time.monotonic()
        proc.send_signal(signal.SIGHUP)
        self.assertEqual(finish(self, proc), 0)
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertIn("Off Automatically", system.caller_log()[1])
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))

    def test_goodbye_closes_a_socket_or_pty_without_the_modems_pause(self):
        # The sample's caller connected slower than the port speed, which on a modem gets five
        # seconds to send what it buffers; a socket or pty has no such buffer to wait for.
        for kind in ("socket", "pty"):
            with self.subTest(kind):
                system = System(self)
                if kind == "socket":
                    caller, door_end = socket_caller(self)
                    proc = start_door(self, system, door_end, door_end)
                    door_end.close()
                else:
                    master, slave = os.openpty()
                    self.addCleanup(os.close, master)
                    caller = Caller(master)
                    proc = start_door(self, system, slave, slave, controlling_tty=True)
                    os.close(slave)
                to_menu(caller)
                caller.send("g\r")
                caller.read_until("Minutes Used: ")
                start = time.monotonic()
                caller.read_to_end(timeout=10)
                closed = time.monotonic() - start
                self.assertTrue(caller.closed)
                # Half a second here; the modem's pause would make it five (the margin is for a
                # loaded machine).
                self.assertLess(closed, 3.0, "the line closed %.2f s after the goodbye" % closed)
                self.assertEqual(finish(self, proc), 0)
                self.assertIn("Off Automatically", system.caller_log()[1])


if __name__ == "__main__":
    unittest.main()
