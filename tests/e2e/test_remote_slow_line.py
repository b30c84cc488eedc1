# SPDX-License-Identifier: MIT
"""Ctrl-S and Ctrl-K act at once on a slow line and keep their bound on a fast one. Through a
relay of 960 characters a second (a 9600-baud caller) the door keeps only about a quarter of a
second of output queued once it has seen the line's pace, so little of the old listing follows
the caller's Ctrl-S or Ctrl-K; on a fast line a caller who stopped reading gets at most 2,400 +
240 bytes of the old listing after its Ctrl-K."""
import time
import unittest

from remote_harness import SlowLine, System, into_long_intro, socket_caller, start_door, to_menu

CPS = 960
# What may still come after the key: the bound of a quarter of a second (240 bytes), the line
# the door was sending (under 100 bytes with its colour codes) and the relay's own piece.
AFTER_THE_KEY = 240 + 100 + CPS // 40


def slow_door(test, system):
    line = SlowLine(test, CPS)
    proc = start_door(test, system, line.door_end, line.door_end)
    line.door_end.close()
    to_menu(line.caller)
    return line, proc


class SlowLineKeys(unittest.TestCase):
    def listing_running(self, line):
        """Into the long listing, reading along for 4 s (the first 2,400 bytes queued before the
        door has seen the pace take 2.5 s)."""
        caller = line.caller
        caller.send("w\r")
        caller.read_until("Press (Enter) to continue:", timeout=30)
        caller.send("\r")
        caller.read_until("More:", timeout=30)
        caller.send("ns\r")
        caller.read_until("Line    30 of", timeout=30)
        caller.read_to_end(timeout=4.0)

    def test_ctrl_s_stops_the_listing_within_a_quarter_second_of_output(self):
        system = System(self)
        line, proc = slow_door(self, system)
        system.long_intro(3000)
        self.listing_running(line)
        before = len(line.caller.received)
        line.caller.send("\x13")
        sent = time.monotonic()
        line.caller.read_to_end(timeout=2.0)
        after = line.bytes_after(sent)
        self.assertGreater(len(line.caller.received), before - 1)
        self.assertLessEqual(after, AFTER_THE_KEY, "bytes that came after the Ctrl-S")
        self.assertLess(line.last_arrival() - sent, 1.0, "and then nothing more came")
        # Any key resumes where the listing stopped: the next line follows on.
        line.caller.send("x")
        line.caller.read_until("of the long introduction", timeout=5)
        self.assertIsNone(proc.poll())

    def test_ctrl_k_ends_the_old_listing_within_a_quarter_second_of_output(self):
        system = System(self)
        line, proc = slow_door(self, system)
        system.long_intro(3000)
        self.listing_running(line)
        line.caller.send("\x0b")
        sent = time.monotonic()
        old = line.caller.read_until("^K", timeout=5)[:-2]
        # What came after the key and before the door's mark is old listing.
        self.assertLessEqual(line.bytes_after(sent) - 2, AFTER_THE_KEY)
        self.assertNotIn(b"^K", old)
        line.caller.read_until("Press (Enter) to continue:", timeout=10)
        self.assertIsNone(proc.poll())


class FastLineCtrlK(unittest.TestCase):
    def test_old_listing_after_ctrl_k_is_at_most_the_bound(self):
        system = System(self)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()
        to_menu(caller)
        system.long_intro(3000)
        into_long_intro(caller)
        time.sleep(1.0)  # the caller reads nothing more: the door holds at its backlog
        caller.send("\x0b")
        old = caller.read_until("^K")[:-2]
        self.assertLessEqual(len(old), 2400 + 240)
        self.assertIn(b"of the long introduction", old, "the listing was running")
        caller.read_until("Press (Enter) to continue:")
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
