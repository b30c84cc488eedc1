# SPDX-License-Identifier: MIT
"""The sysop's console while nobody watches it: a door with `console = socket:PATH` and no
client keeps the caller's output unread and interprets it only when the screen is looked at.
A long non-stop listing runs; vorla-console attaching in the middle of it, or after it, is
shown the screen a console attached from the start shows, and the screen dump (SIGUSR1) of each
door, also of one nobody ever watched, is that same screen."""
import os
import re
import shutil
import signal
import time
import unittest

from remote_harness import System, socket_caller, start_door, to_menu
from vorla_harness import BUILD_DIR, PtyScreen, scratch_dir

CONSOLE_BIN = os.path.join(BUILD_DIR, "vorla-console")
LINES = 8000
LAST_LINE = "Line %5d of the long introduction" % LINES
END = "Press (Enter) to continue:"
LISTED = re.compile(r"Line +(\d+) of the long introduction")
CALLER_ROWS = 23  # the rows above the status line


class Door:
    """A remote call on the sample system, the door's console served on a socket of its own and
    its screen dumped to a file on SIGUSR1; the caller reads only when told."""

    def __init__(self, test):
        self.test = test
        self.system = System(test)
        sock_dir = scratch_dir("vorla-sock-")
        test.addCleanup(shutil.rmtree, sock_dir, True)
        self.sock_path = os.path.join(sock_dir, "console.sock")
        self.dump_path = self.system.path("screen.dump")
        self.caller, door_end = socket_caller(test)
        self.proc = start_door(test, self.system, door_end, door_end,
                               env={"DUN_CONSOLE": "socket:" + self.sock_path,
                                    "DUN_SCREEN_DUMP": self.dump_path, "TERM": "xterm"})
        door_end.close()
        deadline = time.monotonic() + 10
        while not os.path.exists(self.sock_path):
            test.assertLess(time.monotonic(), deadline, "the door serves no console socket")
            time.sleep(0.02)

    def attach(self):
        """vorla-console on a terminal of its own. Its terminal is described without the
        many-row scroll (CSI S) that xterm's description offers, which the test's terminal
        emulator does not know, so a long scroll reaches it as sequences it does."""
        terminal = PtyScreen(self.test, 25, 80)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-color"}
        terminal.spawn([CONSOLE_BIN, self.sock_path], env, controlling=True)
        return terminal

    def into_listing(self):
        """From the menu into the long introduction, non-stop; nothing of it read yet."""
        self.system.long_intro(LINES)
        self.caller.send("w\r")
        self.caller.read_until(END)
        self.caller.send("\r")
        self.caller.read_until("More:")
        self.caller.send("ns\r")

    def read_listing(self):
        self.caller.read_until(LAST_LINE, timeout=60)
        self.caller.read_until(END, timeout=30)

    def dump(self):
        """The screen model as the door dumps it: the header, the caller's rows as text and as
        attributes."""
        if os.path.exists(self.dump_path):
            os.unlink(self.dump_path)
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.dump_path):
            self.test.assertLess(time.monotonic(), deadline, "no screen dump")
            time.sleep(0.02)
        with open(self.dump_path, "rb") as f:
            lines = f.read().split(b"\n")
        rows = int(lines[0].split()[1])
        return (lines[0], lines[1:1 + CALLER_ROWS], lines[1 + rows:1 + rows + CALLER_ROWS])


def shows(dump):
    """A test of a terminal's rows: whether they are the dump's caller rows."""
    want = [row.decode("cp437").rstrip() for row in dump[1]]
    return lambda rows: rows[:CALLER_ROWS] == want


class UnwatchedConsole(unittest.TestCase):
    def watched_from_the_start(self):
        door = Door(self)
        terminal = door.attach()
        terminal.wait_text("(Home)=Help")
        to_menu(door.caller)
        door.into_listing()
        door.read_listing()
        dump = door.dump()
        terminal.wait_until(shows(dump), "the screen shown from the start")
        return dump

    def test_attach_mid_listing_after_it_and_never(self):
        expected = self.watched_from_the_start()
        self.assertIn(LAST_LINE.encode(), b"".join(expected[1]))

        # Attached while the listing runs: the door is held by a caller who reads nothing yet,
        # then the caller reads it all and the console takes the listing's rest as it runs.
        door = Door(self)
        to_menu(door.caller)
        door.into_listing()
        time.sleep(0.3)
        terminal = door.attach()
        door.read_listing()
        terminal.wait_until(shows(expected), "the screen after the listing")
        self.assertEqual(door.dump(), expected)
        with terminal.lock:
            numbers = [int(n) for n in LISTED.findall(terminal.text)]
        self.assertTrue(numbers and min(numbers) < LINES - 1000,
                        "the console was shown no screen of the listing well before its end")

        # Never watched during the listing: a console attached after it, then the dump.
        door = Door(self)
        to_menu(door.caller)
        door.into_listing()
        door.read_listing()
        terminal = door.attach()
        terminal.wait_until(shows(expected), "the screen attached after the listing")
        self.assertEqual(door.dump(), expected)

        # Never watched at all: the dump alone.
        door = Door(self)
        to_menu(door.caller)
        door.into_listing()
        door.read_listing()
        self.assertEqual(door.dump(), expected)


if __name__ == "__main__":
    unittest.main()
