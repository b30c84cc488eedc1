# SPDX-License-Identifier: MIT
"""A caller with a real telnet client (Debian's telnet in a tmux pane, a UTF-8 terminal) calls the
listen transport: the welcome screen and the menu are readable in the client, box lines and all,
a field search lists its matches, and Goodbye hangs the connection up."""
import os
import shutil
import subprocess
import time
import unittest

from remote_harness import System, finish, start_door
from vorla_harness import free_port, listening


class Pane:
    """telnet in a detached tmux session of a private tmux server."""

    def __init__(self, test, command):
        self.server = "vorla-remote-%d" % os.getpid()
        self.test = test
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
        env.pop("TMUX", None)
        self.env = env
        self.tmux("new-session", "-d", "-s", "call", "-x", "80", "-y", "25", command)
        test.addCleanup(self.tmux, "kill-server")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, "-u"] + list(args), env=self.env,
                              capture_output=True, text=True)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "call").stdout

    def wait_for(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.05)
        self.test.fail("%r not on the screen:\n%s" % (text, self.screen()))

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "call", *keys)


@unittest.skipUnless(shutil.which("telnet") and shutil.which("tmux"), "telnet and tmux needed")
class TelnetCaller(unittest.TestCase):
    def test_menu_search_and_goodbye(self):
        port = free_port()
        system = System(self, config="INTERRUPT\nport = listen:127.0.0.1:%d\ncharset = utf8\n"
                        % port)
        proc = start_door(self, system, subprocess.DEVNULL, subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not listening(port) and time.monotonic() < deadline:
            time.sleep(0.02)
        pane = Pane(self, "telnet -8 -E 127.0.0.1 %d; sleep 30" % port)
        pane.wait_for("Press (Enter) to continue:")
        pane.keys("Enter")
        self.assertIn("The Vorla Sample BBS", pane.wait_for("Welcome to the BBS list door"))
        pane.keys("Enter")
        menu = pane.wait_for("Command?")
        self.assertIn("┌Vorla Main Menu───", menu)
        self.assertIn("│ (W) Welcome Message", menu)
        self.assertIn("(Q) Quit and Return to the BBS", menu)
        self.assertIn("└──────", menu)

        pane.keys("p", "Enter")
        pane.wait_for("(Enter)=1")
        pane.keys("Enter")
        pane.wait_for("(S) Search BBS Listing")
        pane.keys("s", "Enter")
        pane.wait_for("(E) for entire list?")
        pane.keys("4", "Enter")
        pane.wait_for("search for (")
        pane.keys("-l", "RENEGADE")
        pane.keys("Enter")
        listing = pane.wait_for("Continue Listing: (Y)es, (N)o, (Enter)=Yes?")
        rows = [r for r in listing.split("\n") if "Renegade" in r]
        self.assertGreaterEqual(len(rows), 20, listing)
        self.assertTrue(all(r[47:55] == "Renegade" for r in rows), rows)
        pane.keys("n", "Enter")
        pane.wait_for("Command?")
        pane.keys("g", "Enter")
        pane.wait_for("Connection closed by foreign host.")
        self.assertEqual(finish(self, proc), 0)
        self.assertIn("Off Automatically", system.caller_log()[1])


if __name__ == "__main__":
    unittest.main()
