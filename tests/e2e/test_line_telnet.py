# SPDX-License-Identifier: MIT
"""A real telnet client (Debian's telnet, in a pty as a caller runs it) calls the listen
transport: the door's negotiation puts it into eight-bit character-at-a-time mode with the door
echoing, Enter arrives as one CR, a typed 255 arrives as one byte, and dropping DTR hangs up."""
import os
import shutil
import subprocess
import time
import unittest

from line_harness import PROBE, Reports, finish
from vorla_harness import PtyScreen, free_port, listening


class TelnetClient(PtyScreen):
    """telnet on the slave side of a pty; the test types into the master and reads the bytes."""

    def __init__(self, test, port):
        super().__init__(test)
        self.spawn(["telnet", "-8", "-E", "127.0.0.1", str(port)], dict(os.environ),
                   controlling=True)
        self.let_go()

    def read_until(self, want, timeout=5.0):
        return self.has_bytes(want, timeout)


@unittest.skipUnless(shutil.which("telnet"), "Debian's telnet is not installed")
class DebianTelnet(unittest.TestCase):
    def test_character_at_a_time_with_the_door_echoing(self):
        port = free_port()
        proc = subprocess.Popen([PROBE, "listen:127.0.0.1:%d" % port], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        reports = Reports(proc.stderr)
        deadline = time.monotonic() + 5
        while not listening(port) and time.monotonic() < deadline:
            time.sleep(0.02)
        client = TelnetClient(self, port)
        try:
            self.assertTrue(client.read_until(b"ready\r\n"), client.raw_bytes())
            reports.wait_for(lambda l: l.startswith("open"), "open report")
            client.type(b"a")
            # A key reaches the door at once, without Enter, and shows once: the door's echo.
            reports.wait_for(lambda l: l == "got 61", "the key a alone")
            self.assertTrue(client.read_until(b"<61>"), client.raw_bytes())
            self.assertNotIn(b"a<61>", client.raw_bytes(), "telnet echoed the key itself")
            client.type(b"\r")
            reports.wait_for(lambda l: l == "got 0d", "Enter as one CR")
            client.type(b"\xff")
            reports.wait_for(lambda l: l == "got ff", "a 255 as one byte")
            self.assertTrue(client.read_until(b"<ff>"), client.raw_bytes())
            client.type(b"q")
            reports.wait_for(lambda l: l == "bye", "the hang-up")
            self.assertTrue(client.read_until(b"Connection closed by foreign host"), client.raw_bytes())
            self.assertEqual(finish(proc, reports), 0)
            got = [l for l in reports.lines if l.startswith("got")]
            self.assertEqual(got, ["got 61", "got 0d", "got ff", "got 71"])
        finally:
            client.close()
            if proc.poll() is None:
                proc.kill()
                finish(proc, reports)


if __name__ == "__main__":
    unittest.main()
