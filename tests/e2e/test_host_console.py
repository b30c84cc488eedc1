# SPDX-License-Identifier: MIT
"""The sysop's console under a host that runs the door in a pty: the pty is the door's standard
input and output and its controlling terminal, and nothing of the console (the alternate
screen, the status line, the console's cursor addressing of its bottom rows) may reach the
caller, whatever the configuration file. A console named outright as that pty is refused."""
import os
import shutil
import subprocess
import unittest

from remote_harness import Caller, System, finish, start_door, to_menu

HOSTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample", "door",
                      "HOSTED.CFG")

# Bytes only the console's renderers send: the alternate screen, the status line's texts and
# cursor addressing of the two status rows (the door itself never addresses rows 24 and 25).
CONSOLE_BYTES = [b"\x1b[?1049h", b"\x1b[?1049l", b"#On=", b"Sec0=", b"\x1b[24;", b"\x1b[25;",
                 b"\x1b(B\x1b)0"]


class ConsoleNeverOnTheCallersPty(unittest.TestCase):
    def call(self, config, env):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        system = System(self, config=config)
        caller = Caller(master)
        proc = start_door(self, system, slave, slave, stderr=slave, controlling_tty=True,
                          env=dict({"DUN_CONSOLE": "", "TERM": "xterm-256color"}, **env))
        os.close(slave)
        to_menu(caller)
        caller.send("g\r")
        caller.read_until("Minutes Used: ")
        self.assertEqual(finish(self, proc), 0)
        caller.read_to_end(timeout=1)
        for marker in CONSOLE_BYTES:
            self.assertFalse(marker in caller.received, "console bytes %r on the caller's line"
                             % marker)
        # Every screen once: the welcome's first line reached the caller a single time.
        self.assertEqual(caller.received.count(b"Press (Enter) to continue:"), 2)
        return caller.received

    def test_hosted_template(self):
        with open(HOSTED) as f:
            self.call(f.read(), {})

    def test_default_settings(self):
        self.call("INTERRUPT\nport = stdio\n", {})

    def test_console_named_as_the_callers_pty(self):
        # /dev/tty is the caller's pty here: the setting is refused and the door runs headless.
        self.call("INTERRUPT\nport = stdio\n", {"DUN_CONSOLE": "/dev/tty"})


if __name__ == "__main__":
    unittest.main()
