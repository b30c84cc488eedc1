# SPDX-License-Identifier: MIT
"""Start-up failing on a missing PCBOARD.DAT, as the sysop sees it in LOCAL mode on a real pty:
"[108] Can't open: " and the path on the console, the fifteen-second pause, a two-line entry in
"$door.err" of the door's directory naming Dunmar (the door has not named itself yet), and exit
code 99. A key pressed during the pause ends it at once."""
import os
import re
import time
import unittest

from local_door import LocalDoor

PAUSE_TEXT = "(15 second delay) Press (Enter):"
PATH = "C:\\PCB\\PCBOARD.DAT"


class FailingDoor(LocalDoor):
    """`vorla NONE C:\\PCB LOCAL` on a sample copy without PCBOARD.DAT; `speed` runs it under
    faketime at that many times real speed (None: real time). Every row ever shown is kept, as
    the screen scrolls or is cleared at the end."""

    def __init__(self, test, speed=None):
        super().__init__(test, prefix="vorla-startup-", speed=speed, keep_seen=True,
                         prepare=lambda door: os.remove(os.path.join(door, "..", "pcb",
                                                                     "PCBOARD.DAT")))

    def wait_text(self, text, timeout=15):
        self.wait_seen(text, timeout, proc=self.proc)

    def type(self, keys):
        super().type(keys, "cp437", gap=0)

    def error_log(self):
        with open(os.path.join(self.door_dir, "$door.err"), "rb") as f:
            return f.read()


class StartupFailureTest(unittest.TestCase):
    def test_missing_configuration_is_logged_shown_and_exits_99(self):
        door = FailingDoor(self, speed=20)
        door.wait_text("Error: [108] Can't open: " + PATH)
        door.wait_text(PAUSE_TEXT)
        self.assertEqual(door.proc.wait(timeout=30), 99)
        lines = door.error_log().split(b"\r\n")
        self.assertEqual(len(lines), 3, lines)  # two lines, each ended by CR LF
        self.assertRegex(lines[0], re.compile(
            rb"^\d\d-\d\d-\d\d \d\d:\d\d \(\?\) SYSOP in Dunmar 3\.4\xe1 of 01-28-91$"))
        self.assertEqual(lines[1], b" Error: [108] Can't open: " + PATH.encode())
        self.assertEqual(lines[2], b"")

    def test_a_key_during_the_pause_ends_it_at_once(self):
        door = FailingDoor(self)
        door.wait_text(PAUSE_TEXT)
        started = time.monotonic()
        door.type("\r")
        self.assertEqual(door.proc.wait(timeout=10), 99)
        self.assertLess(time.monotonic() - started, 5)
        self.assertIn(b"[108] Can't open: ", door.error_log())


if __name__ == "__main__":
    unittest.main()
