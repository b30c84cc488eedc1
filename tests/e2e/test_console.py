# SPDX-License-Identifier: MIT
"""The local console on a real terminal: console_probe runs in a pty, xterm key sequences arrive
as PC key codes, text with colour sequences lands in the screen model, the terminal shows it in
colour with CP437 drawn as Unicode, a resize follows the terminal, and the terminal is given
back at exit."""
import os
import shutil
import signal
import subprocess
import termios
import time
import unittest

import pyte

from vorla_harness import BUILD_DIR, PtyScreen, scratch_dir

PROBE = os.path.join(BUILD_DIR, "console_probe")

# CP437 text with colour sequences: bright yellow on blue, light grey, red, a box and blocks.
TEXT = (b"\x1b[2J\x1b[1;33;44mYellow\x1b[0m plain \x1b[31mred\x1b[0m\r\n"
        b"\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb \x18\x19\r\n"
        b"\x1b[5;34;47mblink\x1b[0m\x1b[10;20Hat 20,10")


class Probe(PtyScreen):
    """console_probe on the slave side of a pty whose master this object reads and writes."""

    def __init__(self, test, rows=25, columns=80, env=None, term="xterm"):
        self.dir = scratch_dir("vorla-console-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.keys_path = os.path.join(self.dir, "keys.txt")
        self.dump_path = os.path.join(self.dir, "dump.txt")
        text_path = os.path.join(self.dir, "text.bin")
        with open(text_path, "wb") as f:
            f.write(TEXT)
        super().__init__(test, rows, columns)
        self.tty_modes = termios.tcgetattr(self.slave)
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": term,
                    "DUN_SCREEN_DUMP": self.dump_path, "DUN_CONSOLE": "auto"}
        full_env.update(env or {})
        self.spawn([PROBE, self.keys_path, text_path], full_env)
        self.wait_for(lambda lines: lines and lines[0].startswith("ready"), "ready line")

    def key_lines(self):
        try:
            with open(self.keys_path) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, what, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.key_lines()):
                return
            if self.proc.poll() is not None:
                raise AssertionError("probe ended (rc %s) waiting for %s" % (self.proc.returncode, what))
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %s; keys: %r" % (what, self.key_lines()))

    def press(self, data):
        """Sends one key's bytes and returns the codes the probe read for it."""
        before = len(self.key_lines()) - 1
        os.write(self.master, data)
        self.wait_for(lambda lines: len(lines) - 1 > before and self._complete(lines[1 + before:]),
                      "codes for %r" % data)
        time.sleep(0.05)  # nothing more follows
        return [int(x) for x in self.key_lines()[1 + before:]]

    @staticmethod
    def _complete(codes):
        return not (codes and codes[-1] == "0")

    def dump(self):
        """Asks for a screen dump and returns (header words, text rows, attribute rows)."""
        if os.path.exists(self.dump_path):
            os.unlink(self.dump_path)
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.dump_path):
            if time.monotonic() > deadline:
                raise AssertionError("no screen dump")
            time.sleep(0.02)
        return self.read_dump()

    def read_dump(self):
        with open(self.dump_path, "rb") as f:
            lines = f.read().split(b"\n")
        header = lines[0].decode().split()
        rows = int(header[1])
        return header, lines[1:1 + rows], [bytes.fromhex(l.decode()) for l in lines[1 + rows:1 + 2 * rows]]

    def screen_output(self):
        """What the probe has sent to its terminal, once it has stopped sending."""
        return self.wait_quiet()

    def quit(self):
        os.write(self.master, b"q")
        rc = self.proc.wait(timeout=10)
        return rc


class ConsoleTest(unittest.TestCase):
    def start(self, **kwargs):
        return Probe(self, **kwargs)

    def test_xterm_keys_arrive_as_pc_codes(self):
        probe = self.start()
        keys = [
            ("F10", b"\x1b[21~", [0, 68]),
            ("Shift-F3", b"\x1b[1;2R", [0, 86]),
            ("Alt-N", b"\x1bn", [0, 49]),
            ("Up", b"\x1b[A", [0, 72]),
            ("Down", b"\x1b[B", [0, 80]),
            ("Left", b"\x1b[D", [0, 75]),
            ("Right", b"\x1b[C", [0, 77]),
            ("PgUp", b"\x1b[5~", [0, 73]),
            ("F1 in application mode", b"\x1bOP", [0, 59]),
            ("lone Esc", b"\x1b", [27]),
            ("Backspace", b"\x7f", [8]),
            ("Enter", b"\r", [13]),
            ("Ctrl-A", b"\x01", [1]),
        ]
        for name, data, codes in keys:
            with self.subTest(key=name):
                self.assertEqual(probe.press(data), codes)
        self.assertEqual(probe.quit(), 0)

    def test_colour_text_lands_in_the_model_and_on_the_terminal(self):
        probe = self.start()
        # The curses renderer, its library loaded once a console is drawn.
        self.assertEqual(probe.key_lines()[0], "ready-curses")
        header, text, attrs = probe.dump()
        self.assertEqual(header[1], "25")
        self.assertEqual(header[2:5], ["cursor", "28", "10"])
        self.assertEqual(text[0][:20], b"Yellow plain red    ")
        self.assertEqual(list(attrs[0][:6]), [30] * 6)   # bright yellow on blue
        self.assertEqual(list(attrs[0][6:13]), [7] * 7)  # light grey
        self.assertEqual(list(attrs[0][13:16]), [4] * 3)  # red
        self.assertEqual(text[1][:11], b"\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb \x18")
        self.assertEqual(list(attrs[2][:5]), [241] * 5)  # blinking blue on light grey
        self.assertEqual(text[9][19:27], b"at 20,10")

        screen = pyte.Screen(80, 25)
        stream = pyte.ByteStream(screen)
        stream.feed(probe.screen_output())
        line0 = "".join(screen.buffer[0][x].data for x in range(16))
        self.assertEqual(line0, "Yellow plain red")
        self.assertEqual("".join(screen.buffer[1][x].data for x in range(11)), "╔══╗ ░▒▓█ ↑")
        yellow = screen.buffer[0][0]
        self.assertEqual((yellow.fg, yellow.bg, yellow.bold), ("brown", "blue", True))
        self.assertEqual(screen.buffer[0][13].fg, "red")
        self.assertIn(screen.buffer[0][7].fg, ("white", "default"))
        self.assertEqual((screen.cursor.x, screen.cursor.y), (27, 9))
        self.assertEqual(probe.quit(), 0)

    def test_typed_text_is_echoed_in_place(self):
        for env in ({}, {"PCB": "/BIO"}):
            with self.subTest(env=env):
                probe = self.start(env=env)
                for key in (b"a", b"b", b"\x7f", b"c"):
                    probe.press(key)
                _, text, _ = probe.dump()
                self.assertEqual(text[9][19:30], b"at 20,10ac ")
                screen = pyte.Screen(80, 25)
                pyte.ByteStream(screen).feed(probe.screen_output())
                shown = "".join(screen.buffer[screen.cursor.y][x].data for x in range(80))
                self.assertEqual(shown.strip(), "at 20,10ac")
                self.assertEqual(screen.cursor.x, 29)
                self.assertEqual(probe.quit(), 0)

    def test_resize_follows_the_terminal(self):
        probe = self.start(rows=40)
        header, text, _ = probe.dump()
        self.assertEqual(header[1], "40")
        probe.set_size(30, 100)
        probe.proc.send_signal(signal.SIGWINCH)
        deadline = time.monotonic() + 10
        while probe.dump()[0][1] != "30":
            self.assertLess(time.monotonic(), deadline, "the model did not follow the resize")
            time.sleep(0.05)
        header, text, _ = probe.dump()
        self.assertEqual(text[0][:6], b"Yellow")
        self.assertEqual(probe.quit(), 0)

    def test_bios_output_uses_the_plain_renderer_and_23_rows(self):
        probe = self.start(rows=40, env={"PCB": "/BIO"})
        self.assertEqual(probe.key_lines()[0], "ready-plain")
        header, text, _ = probe.dump()
        self.assertEqual(header[1], "25")
        self.assertEqual(probe.press(b"\x1b[21~"), [0, 68])
        out = probe.screen_output()
        self.assertNotIn(b"\x1b", out)  # no terminal control at all
        self.assertIn("Yellow plain red\r\n".encode(), out)
        self.assertIn("╔══╗ ░▒▓█ ↑↓".encode(), out)
        self.assertEqual(probe.quit(), 0)

    def test_exit_restores_the_terminal_and_leaves_a_dump(self):
        for env in ({}, {"PCB": "/BIO"}):
            with self.subTest(env=env):
                probe = self.start(env=env)
                os.write(probe.master, b"\x1bx")  # Alt-X, then quit
                probe.wait_for(lambda lines: lines[-2:] == ["0", "45"], "Alt-X")
                self.assertEqual(probe.quit(), 0)
                self.assertEqual(termios.tcgetattr(probe.slave), probe.tty_modes)
                header, text, _ = probe.read_dump()
                self.assertEqual(text[0][:6], b"Yellow")

    def test_no_terminal_is_headless(self):
        d = scratch_dir("vorla-console-")
        self.addCleanup(shutil.rmtree, d, True)
        keys = os.path.join(d, "keys.txt")
        run = subprocess.run([PROBE, keys], stdin=subprocess.DEVNULL, capture_output=True,
                             env={"DUN_CONSOLE": "none", "PATH": "/usr/bin:/bin"}, timeout=30)
        self.assertEqual(run.returncode, 3)
        with open(keys) as f:
            self.assertEqual(f.read(), "headless\n")
        # A socket console that cannot be served leaves the console headless, saying why.
        run = subprocess.run([PROBE, keys], stdin=subprocess.DEVNULL, capture_output=True,
                             env={"DUN_CONSOLE": "socket:" + keys, "PATH": "/usr/bin:/bin"},
                             timeout=30)
        self.assertEqual(run.returncode, 3)
        self.assertIn(b"exists and is not a socket; the console is headless", run.stderr)


if __name__ == "__main__":
    unittest.main()
