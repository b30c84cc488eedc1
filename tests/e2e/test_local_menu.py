"""The door in LOCAL mode on a copy of the sample system, in a real pty as the sysop runs it:
the welcome screen, the introduction, the menu drawn exactly, stacked commands and expert
mode, an empty answer, Quit and Goodbye ending with exit code 0, and a session that changed
nothing leaving the user file as it was.

The sysop's terminal speaks UTF-8 (the console draws CP437 as Unicode), so the terminal's
bytes are decoded as UTF-8 for the screen model."""
import codecs
import fcntl
import os
import re
import shutil
import struct
import subprocess
import termios
import threading
import time
import unittest

import pyte

from vorla_harness import VORLA_BIN, copy_sample, scratch_dir

ROWS, COLUMNS = 25, 80

# The logo and the menu as the sysop sees them, trailing blanks left off.
LOGO = [
    "█   █ █████ ████  █      ███",
    "█   █ █   █ █   █ █     █   █",
    "█   █ █   █ ████  █     █████",
    " █ █  █   █ █  █  █     █   █",
    "  █   █████ █   █ █████ █   █",
]
MENU = [
    LOGO[0] + " " * 6 + "─" * 37,
    LOGO[1] + " " * 5 + "Vorla Version 1.10 of 06-13-91",
    LOGO[2],
    LOGO[3],
    LOGO[4] + " " * 5 + "─" * 37,
    "       ██",
    "",
    "",
    "┌Vorla Main Menu" + "─" * 62 + "┐",
    "│ (W) Welcome Message                (P) Pick a BBS List to Search            │",
    "│ (*) Search BBS Listing             (*) Search & Download Results            │",
    "│ (*) Information on Listing         (*) Explanation of Symbols               │",
    "│ (O) Operator Page                  (X) Expert Mode                          │",
    "│ (Q) Quit and Return to the BBS     (G) Goodbye                              │",
    "└" + "─" * 77 + "┘",
    "",
    " " * 27 + "* = Not Avaliable",
    " " * 12 + "You MUST first (P)ick a BBS listing before searching.",
    "",
]
PROMPT = "Node 1 Vorla Command?"  # rows are compared without trailing blanks


class LocalDoor:
    """The door started as `vorla NONE C:\\PCB LOCAL` in the door directory of a sample copy,
    on the slave side of a pty whose master this object reads and writes."""

    def __init__(self, test):
        self.dir = scratch_dir("vorla-local-menu-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        copy_sample(self.dir)
        self.master, slave = os.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
               "HOME": self.dir, "DUN_DRIVE_C": self.dir}
        self.proc = subprocess.Popen([VORLA_BIN, "NONE", "C:\\PCB", "LOCAL"],
                                     cwd=os.path.join(self.dir, "door"), stdin=slave,
                                     stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        test.addCleanup(self.close)
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.stream.feed(self.decoder.decode(data))

    def rows(self):
        """The terminal's rows, trailing blanks removed."""
        with self.lock:
            return [line.rstrip() for line in self.screen.display]

    def wait_for(self, predicate, what, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ended = self.proc.poll() is not None
            if ended:
                self.reader.join(timeout=5)  # everything the door wrote before it ended
            rows = self.rows()
            if predicate(rows):
                time.sleep(0.1)  # let the rest of the screen arrive
                return self.rows()
            if ended:
                break
            time.sleep(0.03)
        raise AssertionError("waiting for %s; screen:\n%s" % (what, "\n".join(self.rows())))

    def wait_text(self, text, timeout=15):
        return self.wait_for(lambda rows: any(text in r for r in rows), repr(text), timeout)

    def type(self, keys):
        os.write(self.master, keys.encode("cp437"))

    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass

    def to_menu(self, test):
        """From the start through the welcome screen and the introduction to the menu."""
        rows = self.wait_text("Press (Enter) to continue:")
        test.assertTrue(any("Vorla BBS Listing Door" in r for r in rows))
        self.type("\r")
        self.wait_text("Welcome to the BBS list door of The Vorla Sample BBS")
        self.type("\r")
        return self.wait_text(PROMPT)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def prompt_rows(rows):
    return [i for i, r in enumerate(rows) if PROMPT in r]


class LocalMenuTest(unittest.TestCase):
    def test_welcome_screen_centres_the_logo(self):
        door = LocalDoor(self)
        rows = door.wait_text("Press (Enter) to continue:")
        first = next(i for i, r in enumerate(rows) if "█" in r)
        for k, want in enumerate(LOGO):
            self.assertEqual(rows[first + k], " " * 26 + want, "logo row %d" % (k + 1))
        self.assertEqual(rows[first + 5], " " * 32 + "██")
        self.assertIn(" " * 29 + "Vorla BBS Listing Door", rows)
        self.assertIn(" " * 28 + "Version 1.10 of 06-13-91", rows)
        door.type("\r")
        rows = door.wait_text("Welcome to the BBS list door")
        self.assertTrue(any("Hello SYSOP!" in r for r in rows))

    def test_menu_stacked_expert_and_version_then_quit(self):
        door = LocalDoor(self)
        before = read_bytes(door.path("pcb", "USERS"))
        rows = door.to_menu(self)

        # The menu, drawn exactly from the top of the screen, and the prompt under it.
        self.assertEqual(rows[:len(MENU)], MENU)
        self.assertRegex(rows[len(MENU)], r"^\(\d+ used, \d+ left\) " + re.escape(PROMPT) + "$")
        with door.lock:
            for k in range(8, 15):  # the box: 79 columns, the 80th blank
                self.assertEqual(door.screen.buffer[k][79].data, " ", "box row %d" % k)
                self.assertNotEqual(door.screen.buffer[k][78].data, " ", "box row %d" % k)

        # X V: expert mode on and the version, without a prompt in between.
        door.type("X V\r")
        rows = door.wait_text("Version 1.10 of 06-13-91 at 22:35")
        expert = next(i for i, r in enumerate(rows) if "Expert mode is now on, SYSOP ..." in r)
        version = next(i for i, r in enumerate(rows) if "Version 1.10 of 06-13-91 at 22:35" in r)
        self.assertLess(expert, version)
        self.assertFalse([r for r in rows[expert:version] if PROMPT in r])
        rows = door.wait_text("Press (Enter) to continue:")

        # Enter at the pause: in expert mode only the prompt comes, no menu.
        door.type("\r")
        rows = door.wait_for(lambda rs: prompt_rows(rs) and prompt_rows(rs)[-1] > version,
                             "the expert prompt")
        last = prompt_rows(rows)[-1]
        self.assertIn("Version 1.10 of 06-13-91 at 22:35", "".join(rows[last - 2:last]))

        # An empty answer prompts again on the next line, without a redraw.
        door.type("\r")
        rows = door.wait_for(lambda rs: len(prompt_rows(rs)) >= 2 and
                             rs[prompt_rows(rs)[-2]].endswith("Command?") and
                             prompt_rows(rs)[-1] == prompt_rows(rs)[-2] + 1, "a second prompt")
        self.assertFalse(any("Vorla Main Menu" in r for r in rows[version:]))

        door.type("Q\r")
        rows = door.wait_text("Returning to PCBoard, SYSOP...")
        self.assertTrue(any("Thank You for Using the Vorla Door..." in r for r in rows))
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(read_bytes(door.path("pcb", "USERS")), before)

    def test_goodbye_ends_with_exit_code_zero(self):
        door = LocalDoor(self)
        door.to_menu(self)
        door.type("g\r")
        door.wait_text("Thank You for Using the Vorla Door...")
        self.assertEqual(door.wait_exit(), 0)
        rows = door.rows()
        self.assertFalse(any("Returning to PCBoard" in r for r in rows))


if __name__ == "__main__":
    unittest.main()
