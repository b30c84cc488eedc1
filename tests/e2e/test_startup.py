"""Start-up failing on a missing PCBOARD.DAT, as the sysop sees it in LOCAL mode on a real pty:
"[108] Can't open: " and the path on the console, the fifteen-second pause, a two-line entry in
"$door.err" of the door's directory naming Dunmar (the door has not named itself yet), and exit
code 99. A key pressed during the pause ends it at once."""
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
PAUSE_TEXT = "(15 second delay) Press (Enter):"
PATH = "C:\\PCB\\PCBOARD.DAT"


class FailingDoor:
    """`vorla NONE C:\\PCB LOCAL` on a sample copy without PCBOARD.DAT, on a pty's slave side;
    `speed` runs it under faketime at that many times real speed (None: real time)."""

    def __init__(self, test, speed=None):
        self.dir = scratch_dir("vorla-startup-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        copy_sample(self.dir)
        os.remove(os.path.join(self.dir, "pcb", "PCBOARD.DAT"))
        self.master, slave = os.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
               "HOME": self.dir, "DUN_DRIVE_C": self.dir}
        argv = [VORLA_BIN, "NONE", "C:\\PCB", "LOCAL"]
        if speed is not None:
            argv = ["faketime", "-f", "+0 x%d" % speed] + argv
        self.proc = subprocess.Popen(argv, cwd=os.path.join(self.dir, "door"), stdin=slave,
                                     stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        test.addCleanup(self.close)
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.lock = threading.Lock()
        self.seen = []  # every row ever shown, as the screen scrolls or is cleared at the end
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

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
                self.seen.extend(line.rstrip() for line in self.screen.display)

    def wait_text(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if any(text in r for r in self.seen):
                    return
            if self.proc.poll() is not None:
                self.reader.join(timeout=5)
                with self.lock:
                    if any(text in r for r in self.seen):
                        return
                break
            time.sleep(0.03)
        with self.lock:
            screen = "\n".join(line.rstrip() for line in self.screen.display)
        raise AssertionError("waiting for %r; screen:\n%s" % (text, screen))

    def type(self, keys):
        os.write(self.master, keys.encode("cp437"))

    def error_log(self):
        with open(os.path.join(self.dir, "door", "$door.err"), "rb") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass


class StartupFailureTest(unittest.TestCase):
    def test_missing_configuration_is_logged_shown_and_exits_99(self):
        door = FailingDoor(self, speed=20)
        door.wait_text("Error: [108] Can't open: " + PATH)
        door.wait_text(PAUSE_TEXT)
        self.assertEqual(door.proc.wait(timeout=30), 99)
        lines = door.error_log().split(b"\r\n")
        self.assertEqual(len(lines), 3, lines)  # two lines, each ended by CR LF
        self.assertRegex(lines[0], re.compile(
            rb"^\d\d-\d\d-\d\d \d\d:\d\d \(\$NODE\$\) SYSOP in Dunmar 3\.4\xe1 of 01-28-91$"))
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
