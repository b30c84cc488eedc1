# SPDX-License-Identifier: MIT
"""The sysop's console during a remote call: the caller on stdio over a socket pair, the sysop's
terminal a pty (the `console` setting names its slave) or vorla-console attached through the
`console = socket:PATH` setting from a pty of its own, real xterm key sequences typed there.
Chat from F10 and from an answered page, a page with the bell off, the disconnect and lock-out
keys and what they leave in the caller log, USERS and PCBOARD.SYS, the minutes keys, the N and X
flags, a macro key, a key input file, the legend, areas and details rows on the screen model, the
sysop's shell, and the socket console's attach, refusal and detach."""
import os
import shutil
import signal
import socket
import stat
import subprocess
import time
import unittest

from remote_harness import System, finish, start_door, word
from vorla_harness import BUILD_DIR, PtyScreen, Screen, scratch_dir

CONSOLE_BIN = os.path.join(BUILD_DIR, "vorla-console")
ROWS, COLUMNS = 25, 80

# xterm's sequences for the keys the sysop presses.
KEY = {
    "F2": "\x1bOQ", "F4": "\x1bOS", "F5": "\x1b[15~", "F8": "\x1b[19~", "F9": "\x1b[20~",
    "F10": "\x1b[21~",
    "Up": "\x1b[A", "Down": "\x1b[B", "Home": "\x1b[H", "PgUp": "\x1b[5~", "PgDn": "\x1b[6~",
    "Alt-N": "\x1bn", "Alt-X": "\x1bx", "Alt-I": "\x1bi", "Shift-F3": "\x1b[1;2R",
    "Esc": "\x1b",
}

# PC attributes as pyte reports the colours of the caller's ANSI sequences.
GREEN, WHITE = "green", "white"


class Terminal(PtyScreen):
    """The sysop's terminal: a pty read into a screen; `slave_path` is for the door's console
    setting, or the terminal runs vorla-console (`run`)."""

    def __init__(self, test, decoding="utf-8"):
        super().__init__(test, ROWS, COLUMNS, decoding)

    def run(self, argv, env):
        """Runs a program (vorla-console) with this terminal as its controlling terminal."""
        return self.spawn(argv, env, controlling=True)

    def wait_text(self, text, timeout=15):
        try:
            return super().wait_text(text, timeout)
        except AssertionError as e:
            raise AssertionError("on the sysop's terminal: %s" % e) from None

    def press(self, *keys, gap=0.15):
        for k in keys:
            self.type(KEY.get(k, k), "utf-8")
            time.sleep(gap)


class Session:
    """A remote call on the sample system with the sysop at a console: the door started with
    its console on `console` (a setting value). The caller's end of the socket pair is read into
    a screen (the caller's terminal, CP437); caller_sees looks through its bytes in order."""

    def __init__(self, test, console, env=None, dat_lines=None):
        self.test = test
        self.system = System(test, dat_lines=dat_lines)
        self.dump_path = self.system.path("screen.dump")
        caller, door_end = socket.socketpair()
        test.addCleanup(caller.close)
        self.sock = caller
        extra = {"DUN_CONSOLE": console, "DUN_SCREEN_DUMP": self.dump_path, "TERM": "xterm"}
        extra.update(env or {})
        self.proc = start_door(test, self.system, door_end, door_end, env=extra)
        door_end.close()
        self.caller = Screen(caller, ROWS, COLUMNS, decoding="cp437")
        self.mark = 0  # caller_sees looks for its text from here on

    def send(self, text):
        self.sock.sendall(text.encode("cp437"))

    def type(self, text):
        for ch in text:
            self.send(ch)
            time.sleep(0.02)

    def caller_sees(self, text, timeout=15):
        """Waits until `text` arrives after the last text waited for; returns what came."""
        want = text.encode("cp437")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            received = self.caller.raw_bytes()
            at = received.find(want, self.mark)
            if at >= 0:
                got = received[self.mark:at + len(want)]
                self.mark = at + len(want)
                return got
            if self.caller.ended:
                break
            time.sleep(0.02)
        tail = self.caller.raw_bytes()[self.mark:][-600:]
        raise AssertionError("the caller did not get %r; the last bytes: %r" % (text, tail))

    def caller_screen_shows(self, text, timeout=15):
        try:
            self.caller.wait_text(text, timeout)
        except AssertionError as e:
            raise AssertionError("the caller's screen: %s" % e) from None

    def caller_colour_of(self, text):
        return self.caller.colour_of(text)

    def read_to_end(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self.caller.ended:
            time.sleep(0.02)
        received = self.caller.raw_bytes()
        got = received[self.mark:]
        self.mark = len(received)
        return got

    def to_menu(self):
        """Past the welcome screen and the introduction to the menu's prompt."""
        self.caller_sees("Press (Enter) to continue:")
        self.send("\r")
        self.caller_sees("Press (Enter) to continue:")
        self.send("\r")
        return self.caller_sees("Command? ")

    def model(self):
        """The console's screen model as the door dumps it on SIGUSR1: its text rows."""
        before = os.stat(self.dump_path).st_mtime_ns if os.path.exists(self.dump_path) else 0
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(self.dump_path) and os.stat(self.dump_path).st_mtime_ns != before:
                break
            time.sleep(0.02)
        with open(self.dump_path, "rb") as f:
            lines = f.read().split(b"\n")
        rows = int(lines[0].split()[1])
        return [line.decode("cp437") for line in lines[1:1 + rows]]

    def quit(self):
        """Q at the menu: the door writes PCBOARD.SYS back and hands the caller to PCBoard."""
        self.send("q\r")
        self.read_to_end()
        self.test.assertEqual(finish(self.test, self.proc), 0)


def pty_session(test, **kwargs):
    terminal = Terminal(test)
    session = Session(test, terminal.slave_path, **kwargs)
    terminal.wait_text("(Home)=Help")
    return session, terminal


def status_rows(model):
    return model[23], model[24]


class ChatAndPage(unittest.TestCase):
    def test_f10_chat_both_ways_in_their_colours_and_only_the_sysops_esc_ends_it(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("F10")
        session.caller_sees("Sysop CHAT active at ")
        sysop.wait_text("Press (ESC) to exit chat mode.")
        sysop.press(*"Hello Mary", gap=0.05)
        session.caller_screen_shows("Hello Mary")
        session.type("Hi sysop")
        session.caller_screen_shows("Hi sysop")
        sysop.wait_text("Hi sysop")
        session.send("\x1b")  # the caller's ESC does not end the chat
        time.sleep(0.3)
        sysop.press("!")
        session.caller_screen_shows("Hi sysop!")
        self.assertEqual(session.caller_colour_of("Hello Mary"), GREEN)
        self.assertEqual(session.caller_colour_of("Hi sysop"), WHITE)
        self.assertEqual(sysop.colour_of("Hello Mary"), GREEN)
        # Bright white on black is the sysop's terminal's own default colour pair.
        self.assertIn(sysop.colour_of("Hi sysop"), (WHITE, "default"))
        sysop.press("Esc")
        session.caller_sees("Sysop CHAT ended at ")
        session.caller_sees("Command? ")  # the interrupted prompt comes back
        session.quit()
        log = session.system.caller_log()
        self.assertTrue(any(e.startswith("      Sysop CHAT active at ") for e in log), log)
        self.assertTrue(any(e.startswith("      Sysop CHAT ended at ") for e in log), log)

    def test_page_with_the_bell_off_is_refused_and_logged(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("F4")  # the sample's page bell is on; F4 turns it off
        time.sleep(0.3)
        session.send("o\r")
        got = session.caller_sees("Press (Enter) to continue:")
        self.assertIn(b"Sysop is not available.", got)
        self.assertNotIn(b"Page ends", got)
        session.send("\r")
        session.caller_sees("Command? ")
        session.quit()
        self.assertTrue(any(e.startswith("      Operator Paged at ")
                            for e in session.system.caller_log()))

    def test_page_answered_with_space_starts_chat(self):
        session, sysop = pty_session(self)
        session.to_menu()
        session.send("o\r")
        session.caller_sees("Page ends in 30 seconds.  (Ctrl-K) Aborts.")
        sysop.wait_text("Press (Space) to answer page, anything else to ignore.")
        session.caller_sees("...")  # three steps: two bells at the console
        sysop.press(" ")
        got = session.caller_sees("Sysop CHAT active at ")
        self.assertNotIn(b"\a", got)  # the page's bells ring at the console only
        sysop.press(*"yes?", "Esc")
        session.caller_sees("Sysop CHAT ended at ")
        session.caller_sees("Press (Enter) to continue:")
        session.send("\r")
        session.caller_sees("Command? ")
        session.quit()
        self.assertGreaterEqual(sysop.raw_bytes().count(b"\a"), 2)


class EndingKeys(unittest.TestCase):
    def test_f8_ends_the_call_logged_not_shown_and_pcboard_sys_offline(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("F8")
        ending = session.read_to_end()
        self.assertEqual(finish(self, session.proc), 0)
        self.assertNotIn(b"Automatic Disconnect", ending)
        self.assertIn(b"The sysop has ended your call.", ending)  # the sample's DUNDUMP
        log = session.system.caller_log()
        self.assertIn("      Automatic Disconnect Completed!", log)
        pcbsys = session.system.read("pcb/PCBOARD.SYS")
        self.assertEqual(pcbsys[9:128], b" " * 119)

    def test_f2_locks_the_caller_out_with_security_0_in_users(self):
        session, sysop = pty_session(self)
        session.to_menu()
        self.assertEqual(session.system.user_record(2)[107], 20)
        sysop.press("F2")
        ending = session.read_to_end()
        self.assertEqual(finish(self, session.proc), 0)
        self.assertIn(b"Automatic Lock-Out completed!", ending)
        self.assertEqual(session.system.user_record(2)[107], 0)
        self.assertIn("      Automatic Lock-Out completed!", session.system.caller_log())


class StatusKeys(unittest.TestCase):
    def test_arrows_change_the_minutes_left_and_reach_pcboard_sys(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("Up", "Up", "Down")
        session.send("\r")  # an empty answer prompts again, with the time shown
        got = session.caller_sees("Command? ")
        self.assertRegex(got.decode("cp437"), r"6[45] left")
        session.quit()
        pcbsys = session.system.read("pcb/PCBOARD.SYS")
        self.assertEqual(word(pcbsys, 78), 5)       # credit_minutes: +5 +5 -5
        self.assertIn(word(pcbsys, 109), (64, 65))  # minutes_left, as last worked out

    def test_alt_n_and_alt_x_cycle_the_flag(self):
        session, sysop = pty_session(self)
        session.to_menu()
        flags = []
        for key in ("Alt-N", "Alt-X", "Alt-X", "Alt-N"):
            sysop.press(key)
            flags.append(session.model()[23][72])
        self.assertEqual(flags, ["N", "X", " ", "N"])
        session.quit()
        self.assertEqual(session.system.read("pcb/PCBOARD.SYS")[8:9], b"N")

    def test_home_pgup_and_pgdn_draw_legend_areas_and_details_exactly(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("Home")
        legend = status_rows(session.model())
        self.assertEqual(legend[0], "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   "
                         "\x18\x19=+/-5min  v3.4\xdf" + " " * 5)
        self.assertEqual(legend[1], "  F2=Lkout F3=Print F4=Page F5=DOS           F7=Alarm F8=Dump"
                         " F9=Disp F10=Chat  ")
        sysop.press("PgUp")
        areas = status_rows(session.model())
        self.assertEqual(areas[0], " " * 7 + "M" + " " * 72)
        self.assertEqual(areas[1], " Areas: 0" + " " * 71)
        sysop.press("PgDn")
        details = status_rows(session.model())
        self.assertEqual(details[0], "  217-555-0142  /  217-555-0143   E/D: 991231  P/W: "
                         + "*" * 12 + " " * 16)
        self.assertEqual(details[1], ("  C1: " + "Looks for BBS lists".ljust(30) + "   C2: " +
                                      "Verified voice 02-12-24".ljust(30)).ljust(80))
        sysop.press("F4", "F4")  # any other key draws the normal rows again
        normal = status_rows(session.model())
        self.assertTrue(normal[0].startswith(" (14400E) MARY JOHNSON - Decatur, IL"), normal)
        self.assertIn("Vorla 1.10 ", normal[0])
        self.assertTrue(normal[1].startswith(" (03-03-24)  #On=298  Sec0=20  Up=5/240k  Dn=12/1500k"
                                             "  (BA)"), normal)
        session.quit()

    def test_a_resized_terminal_gets_the_status_rows_at_its_new_bottom(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.set_size(30, COLUMNS)
        session.proc.send_signal(signal.SIGWINCH)  # the pty is not the door's own terminal
        deadline = time.monotonic() + 10
        model = session.model()
        while len(model) != 30 and time.monotonic() < deadline:
            time.sleep(0.1)
            model = session.model()
        self.assertEqual(len(model), 30)
        self.assertTrue(model[28].startswith(" (14400E) MARY JOHNSON"), model[28])
        self.assertTrue(model[29].startswith(" (03-03-24)"), model[29])
        session.quit()

    def test_f9_blanks_the_sysops_terminal_at_once_and_brings_the_status_line_back(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.wait_text("Vorla Main Menu")
        sysop.press("F9")
        # Nothing else is written meanwhile: the caller sits at the prompt.
        sysop.wait_until(lambda rows: not any(r.strip() for r in rows), "a blank terminal",
                         timeout=3)
        sysop.press("F9")
        sysop.wait_text("(Home)=Help", timeout=3)
        self.assertFalse(any("Vorla Main Menu" in r for r in sysop.rows()))
        session.quit()


class TypedKeys(unittest.TestCase):
    def test_shift_f3_types_its_macro(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("F10")
        session.caller_sees("Sysop CHAT active at ")
        sysop.press("Shift-F3")
        session.caller_screen_shows("Please hold, checking that for you.")
        sysop.press("Esc")
        session.caller_sees("Command? ")
        session.quit()

    def test_alt_i_feeds_a_files_keys(self):
        session, sysop = pty_session(self)
        with open(session.system.path("door/KEYS.TXT"), "wb") as f:
            f.write(b"v\r")
        session.to_menu()
        sysop.press("Alt-I")
        session.caller_sees("Input from what file:")
        session.send("zz")  # not taken: only the sysop names the file
        sysop.press(*"keys.txt\r", gap=0.05)
        got = session.caller_sees("Press (Enter) to continue:")
        self.assertIn(b"Version 1.10 of 06-13-91 at 22:35", got)
        session.send("\r")
        session.caller_sees("Command? ")
        session.quit()


class Shell(unittest.TestCase):
    def test_f5_runs_the_shell_on_the_sysops_terminal(self):
        session, sysop = pty_session(self)
        session.to_menu()
        sysop.press("F5")
        session.caller_sees("Sysop exited to DOS at ")
        sysop.wait_text("Type EXIT to return to Vorla 1.10")
        sysop.press(*"echo $((6*7)) > shell.out; cd /; exit\r", gap=0.02)
        session.caller_sees("Sysop back from DOS at ")
        session.caller_sees("Command? ")
        with open(session.system.path("door/shell.out")) as f:
            self.assertEqual(f.read(), "42\n")
        session.send("v\r")  # back in the door's directory, the door works on
        session.caller_sees("Press (Enter) to continue:")
        session.send("\r")
        session.caller_sees("Command? ")
        session.quit()
        log = session.system.caller_log()
        self.assertTrue(any(e.startswith("      Sysop exited to DOS at ") for e in log))
        self.assertTrue(any(e.startswith("      Sysop back from DOS at ") for e in log))


class SocketConsole(unittest.TestCase):
    def start(self):
        self.terminal = Terminal(self)
        sock_dir = scratch_dir("vorla-sock-")
        self.addCleanup(shutil.rmtree, sock_dir, True)
        self.sock_path = os.path.join(sock_dir, "console.sock")
        session = Session(self, "socket:" + self.sock_path)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.sock_path) and time.monotonic() < deadline:
            time.sleep(0.02)
        return session

    def attach(self, terminal):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
               "DUN_CONSOLE": "socket:" + self.sock_path}
        return terminal.run([CONSOLE_BIN, self.sock_path], env)

    def test_attach_keys_refusal_and_detach(self):
        session = self.start()
        mode = stat.S_IMODE(os.stat(self.sock_path).st_mode)
        self.assertEqual(mode, 0o600)
        session.to_menu()
        self.attach(self.terminal)
        self.terminal.wait_text("(Home)=Help")
        self.terminal.wait_text("Command?")
        # A second console is refused with a clear message.
        second = subprocess.run([CONSOLE_BIN, self.sock_path], stdin=self.terminal.slave,
                                capture_output=True, timeout=10)
        self.assertEqual(second.returncode, 1)
        self.assertIn(b"another sysop console is attached", second.stderr)
        # Keys typed there work as at a local terminal.
        self.terminal.press("F10")
        session.caller_sees("Sysop CHAT active at ")
        self.terminal.press(*"over the socket", gap=0.05)
        session.caller_screen_shows("over the socket")
        self.terminal.press("Esc")
        session.caller_sees("Command? ")
        self.terminal.press("Home")
        self.terminal.wait_text("F2=Lkout F3=Print")
        # Ctrl-] detaches; the door goes on without its console.
        self.terminal.press("\x1d")
        self.assertEqual(self.terminal.proc.wait(timeout=10), 0)
        session.send("v\r")
        session.caller_sees("Press (Enter) to continue:")
        session.send("\r")
        session.caller_sees("Command? ")
        # A new console can attach again.
        again = Terminal(self)
        self.attach(again)
        again.wait_text("(Home)=Help")
        # A console killed outright is let go as well.
        again.proc.kill()
        again.proc.wait()
        session.send("v\r")
        session.caller_sees("Press (Enter) to continue:")
        session.send("\r")
        session.caller_sees("Command? ")
        session.quit()
        self.assertFalse(os.path.exists(self.sock_path))  # removed at the door's end

    def test_shell_through_the_socket(self):
        session = self.start()
        session.to_menu()
        self.attach(self.terminal)
        self.terminal.wait_text("(Home)=Help")
        self.terminal.press("F5")
        session.caller_sees("Sysop exited to DOS at ")
        self.terminal.press(*"echo relayed $((6*7))\r", gap=0.02)
        self.terminal.wait_text("relayed 42")
        self.terminal.press(*"exit\r", gap=0.02)
        session.caller_sees("Sysop back from DOS at ")
        session.caller_sees("Command? ")
        self.terminal.wait_text("(Home)=Help")
        session.quit()

    def test_no_door_to_attach_to(self):
        terminal = Terminal(self)
        proc = terminal.run([CONSOLE_BIN, "/nonexistent/console.sock"], {"PATH": "/usr/bin:/bin"})
        self.assertEqual(proc.wait(timeout=10), 1)
        terminal.wait_text("cannot attach to /nonexistent/console.sock")


if __name__ == "__main__":
    unittest.main()
