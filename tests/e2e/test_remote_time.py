# SPDX-License-Identifier: MIT
"""Time in a remote session, run under faketime: the time limit ends a session in modes - and N
("Time Limit Exceeded!", after the disconnect warnings of mode - only), the keyboard time-out
ends one in mode R, where the limit is not enforced; an event at 02:00 with a margin of 5 cuts a
caller of 01:00 from 90 to 55 minutes; a call from 23:50 to 00:10 logs 21 minutes and adds 11 to
the day."""
import os
import re
import unittest

from remote_harness import System, finish, socket_caller, start_door, to_menu, word
from vorla_harness import faketime_env

WARNING = re.compile(rb"Warning: Automatic disconnect in \((\d)\) (minutes?)! ")


class TimeLimit(unittest.TestCase):
    def session(self, mode, typing=False):
        """A caller with 6 minutes from 14:00, the door started at 14:02 at sixty times speed,
        left alone at the menu, or typing a backspace there every 15 seconds of the door's."""
        system = System(self, login="14:00", allowed=6)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, mode=mode,
                          env=faketime_env("@2024-03-05 14:02:00 x60"))
        door_end.close()
        to_menu(caller)
        seen = b""
        for _ in range(120):
            seen += caller.read_to_end(timeout=0.25)
            if caller.closed:
                break
            if typing:
                caller.send("\x08")  # each key waited for brings the warning up to date
        self.assertEqual(finish(self, proc), 0)
        return system, caller.received, seen

    def test_mode_dash_warns_then_ends_the_session(self):
        system, received, ending = self.session("-", typing=True)
        self.assertEqual([(m.group(1), m.group(2)) for m in WARNING.finditer(received)],
                         [(b"4", b"minutes"), (b"3", b"minutes"), (b"2", b"minutes"),
                          (b"1", b"minute")])
        self.assertIn(b"Time Limit Exceeded!", ending)
        self.assertLess(received.rfind(b"Automatic disconnect"), received.find(b"Time Limit"))
        log = system.caller_log()
        self.assertEqual(log[0], "      Time Limit Exceeded!")
        self.assertEqual(log[1], "      Minutes Used: 7")
        self.assertEqual(log[2], "03-05-24 (14:06)  MARY JOHNSON Off Abnormally")

    def test_mode_n_ends_the_session_without_warnings(self):
        system, received, ending = self.session("N", typing=True)
        self.assertNotIn(b"Automatic disconnect", received)
        self.assertIn(b"Time Limit Exceeded!", ending)
        self.assertEqual(system.caller_log()[0], "      Time Limit Exceeded!")

    def test_mode_r_leaves_it_to_the_keyboard_time_out(self):
        system, received, ending = self.session("R")
        self.assertNotIn(b"Time Limit Exceeded!", received)
        self.assertNotIn(b"Automatic disconnect", received)
        self.assertIn(b"Keyboard Time Expired!", ending)
        self.assertIn(b"\x07", ending)  # the bells of the last ninety seconds
        log = system.caller_log()
        self.assertEqual(log[0], "      Keyboard Time Expired!")
        # Five minutes of the sample's time-out from the menu reached just after 14:02.
        self.assertRegex(log[2], r"^03-05-24 \(14:0[78]\)  MARY JOHNSON Off Abnormally$")


class Event(unittest.TestCase):
    def test_an_event_cuts_the_time_limit(self):
        system = System(self, login="01:00", allowed=90,
                        dat_lines={112: "-1", 113: "02:00", 114: "5", 116: " 0"})
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end,
                          env=faketime_env("@2024-03-05 01:00:00"))
        door_end.close()
        notice = caller.read_until("Press (Enter) to continue:")
        self.assertIn(b"Time limit reduced from (90) because an event is scheduled in 55 minutes.",
                      notice)
        caller.send("\r")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        prompt = caller.read_until("Command? ")
        self.assertIn(b"0 used, \x1b[0;1;31m55 left", prompt)
        caller.send("q\r")
        caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        written = system.read("pcb/PCBOARD.SYS")
        self.assertEqual(word(written, 76), 55 - 90)  # the cut lands in the conference minutes
        self.assertEqual(word(written, 109), 55)


class Midnight(unittest.TestCase):
    def test_a_call_across_midnight(self):
        system = System(self, login="23:50", allowed=60)
        clock = system.path("clock")
        with open(clock, "w") as f:
            f.write("@2024-03-05 23:50:00\n")
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, env=faketime_env(timestamp_file=clock))
        door_end.close()
        to_menu(caller)
        with open(clock, "w") as f:
            f.write("@2024-03-06 00:10:00\n")
        caller.send("g\r")
        ending = caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        self.assertIn(b"Minutes Used: 21", ending)
        log = system.caller_log()
        self.assertEqual(log[0], "      Minutes Used: 21")
        self.assertEqual(log[1], "03-06-24 (00:10)  MARY JOHNSON Off Automatically")
        record = system.user_record(2)
        self.assertEqual(record[87:93], b"240306")
        self.assertEqual(word(record, 183), 11)  # a new day: from midnight, this minute too
        self.assertEqual(record[93:98], b"23:50")


if __name__ == "__main__":
    unittest.main()
