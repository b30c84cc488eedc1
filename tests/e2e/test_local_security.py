# SPDX-License-Identifier: MIT
"""The door among other local users: links planted where it writes are refused, never followed;
every file it makes gets the modes of the `umask` setting whatever mask the host left; the socket
console is refused in a directory others can write, vorla-console talks to no other user's
listener and shows no control string a program sends; names from a drop file cannot forge
caller-log lines or put control bytes into USERS; two callers whose names share their first 25
characters never share a record; a result file another user made first in a shared door
directory is refused, never written; a users file or caller log others can read is named once in
the caller log."""
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import time
import unittest

from remote_harness import (System, ask_search, finish, pick_first_list, socket_caller, start_door,
                            to_menu)
from test_sysop import CONSOLE_BIN, Session, Terminal
from test_host_recipes import door_sys
from vorla_harness import faketime_env, scratch_dir

NOBODY = 65534
SETPRIV = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
UMASK_ZERO = ["/bin/sh", "-c", 'umask 000; exec "$@"', "sh"]  # the host leaves no mask at all


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def write_file(path, data, mode=0o600):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def fatal_list(system):
    """Makes list 3's data file missing, so its I command ends the door with a run-time error."""
    definition = system.path("door/NEWBBS.DEF")
    with open(definition, "rb") as f:
        text = f.read().replace(b"NEWBBS.TXT", b"GONE.TXT")
    with open(definition, "wb") as f:
        f.write(text)


def download_search(caller, text):
    """Picks the first list and asks for a download search of its fifth field."""
    pick_first_list(caller)
    ask_search(caller, "d", "5", text)


def hosted_node(system, name=b"NEW CALLER", number=7):
    """The README's hosted setup: a node directory with its own PCBOARD.SYS for a caller the
    users file does not know (user `number`, full name `name`) and PCBOARD.DAT linked beside."""
    node = os.path.join(system.top, "node1")
    os.mkdir(node)
    sys_bytes = bytearray(system.pcbsys_before)
    sys_bytes[23:25] = number.to_bytes(2, "little")
    sys_bytes[84:109] = name.ljust(25)[:25]
    write_file(os.path.join(node, "PCBOARD.SYS"), bytes(sys_bytes), 0o644)
    os.symlink(os.path.join(system.pcb, "PCBOARD.DAT"), os.path.join(node, "PCBOARD.DAT"))
    return node


class PlantedLinks(unittest.TestCase):
    def test_links_at_the_files_the_door_writes_are_refused_and_nothing_behind_them_changes(self):
        system = System(self)
        fatal_list(system)
        # Another user who can write the door's and the system's directories has put links at
        # the result file, the error log, the capture file and the caller log: three to files of
        # the door's user that must stay as they are, one to a name that does not exist yet.
        victims = {name: system.path("victim-" + name) for name in ("dwn", "err", "log")}
        for name, path in victims.items():
            write_file(path, b"private " + name.encode())
        os.symlink(victims["dwn"], system.path("door/VORLA.DWN"))
        os.symlink(victims["err"], system.path("door/$door.err"))
        os.remove(system.path("pcb/CALLER"))
        os.symlink(victims["log"], system.path("pcb/CALLER"))
        made_through = system.path("made-through-a-link")
        os.symlink(made_through, system.path("door/DEBUG.OUT"))

        caller, door_end = socket_caller(self)
        # Sped up: every refused file is a reported error with its pause, and the fatal exit
        # waits fifteen seconds for the sysop to read it.
        env = dict(faketime_env("+0 x20"), DUNDEBUG="ON", RETRY_COUNT="1")
        proc = start_door(self, system, door_end, door_end, env=env)
        door_end.close()
        to_menu(caller)
        download_search(caller, "LeEdS")
        ending = caller.read_to_end(timeout=30)
        # The refused result file is the file error it is: access denied, run-time error 5.
        self.assertIn(b"Runtime error: 5 PC=", ending)
        self.assertEqual(finish(self, proc, timeout=30), 99)

        for name, path in victims.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"private " + name.encode(), name)
            self.assertEqual(mode_of(path), 0o600)
        self.assertFalse(os.path.lexists(made_through))
        for link in ("door/VORLA.DWN", "door/$door.err", "pcb/CALLER", "door/DEBUG.OUT"):
            self.assertTrue(os.path.islink(system.path(link)), link)

    def test_a_link_at_the_screen_dump_is_replaced_not_written_through(self):
        terminal_less = Session(self, "none")
        victim = terminal_less.system.path("victim-dump")
        write_file(victim, b"private dump")
        os.symlink(victim, terminal_less.dump_path)
        terminal_less.to_menu()
        rows = terminal_less.model()
        self.assertEqual(len(rows), 25)
        self.assertFalse(os.path.islink(terminal_less.dump_path))
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"private dump")
        # No temporary file is left beside the dump.
        leftovers = [n for n in os.listdir(os.path.dirname(victim)) if ".tmp" in n]
        self.assertEqual(leftovers, [])
        terminal_less.quit()


class PlantedFiles(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "the other user must be a user of its own: needs root for setpriv")
    def test_a_result_file_another_user_made_in_a_shared_door_directory_is_refused(self):
        system = System(self)
        os.chmod(system.top, 0o755)
        os.chmod(system.door, 0o777)  # a door directory every local user may write
        dwn = system.path("door/VORLA.DWN")
        # The other user makes the result file first, writable by all, to read the next
        # caller's results or put a file of theirs in place of them.
        subprocess.run(SETPRIV + ["--", "/bin/sh", "-c",
                                  "printf planted > VORLA.DWN && chmod 666 VORLA.DWN"],
                       cwd=system.door, check=True)
        self.assertEqual(os.stat(dwn).st_uid, NOBODY)
        caller, door_end = socket_caller(self)
        env = dict(faketime_env("+0 x20"), RETRY_COUNT="1")
        proc = start_door(self, system, door_end, door_end, env=env)
        door_end.close()
        to_menu(caller)
        download_search(caller, "LeEdS")
        ending = caller.read_to_end(timeout=30)
        self.assertIn(b"Runtime error: 5 PC=", ending)
        self.assertEqual(finish(self, proc, timeout=30), 99)
        self.assertEqual(system.read("door/VORLA.DWN"), b"planted")
        self.assertEqual(os.stat(dwn).st_uid, NOBODY)


class FileModes(unittest.TestCase):
    """A hosted call under a host that left the file-mode mask at 000: the door makes USERS,
    the caller log, the capture file, VORLA.DWN, the screen dump and $door.err."""

    def call(self, umask_setting):
        system = System(self, config="INTERRUPT\nport = stdio\nown_users = on\n")
        fatal_list(system)
        node = hosted_node(system)
        os.remove(system.path("pcb/USERS"))
        os.remove(system.path("pcb/CALLER"))
        dump = system.path("screen.dump")
        env = dict(faketime_env("+0 x20"), DUNDEBUG="ON", DUN_SCREEN_DUMP=dump)
        if umask_setting is not None:
            env["DUN_UMASK"] = umask_setting
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, env=env, prefix=UMASK_ZERO,
                          args=[os.path.basename(system.config), node])
        door_end.close()
        to_menu(caller)
        proc.send_signal(signal.SIGUSR1)
        download_search(caller, "LeEdS")
        caller.read_until("Which protocol do you wish to download with (")
        caller.send("\r")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("p\r")
        caller.read_until("(Enter)=1")
        caller.send("3\r")
        caller.read_until("Command? ")
        caller.send("i\r")
        caller.read_to_end(timeout=30)
        self.assertEqual(finish(self, proc, timeout=30), 99)
        made = {"USERS": "pcb/USERS", "caller log": "pcb/CALLER", "capture": "door/DEBUG.OUT",
                "result": "door/VORLA.DWN", "error log": "door/$door.err",
                "screen dump": "screen.dump"}
        return system, node, {what: system.path(rel) for what, rel in made.items()}

    def test_every_file_made_gets_the_umask_settings_mode(self):
        for setting, mode in ((None, 0o660), ("027", 0o640), ("077", 0o600)):
            with self.subTest(umask=setting):
                system, node, made = self.call(setting)
                for what, path in made.items():
                    self.assertTrue(os.path.exists(path), what)
                    self.assertEqual(oct(mode_of(path)), oct(mode), what)
                # PCBOARD.SYS, replaced, keeps the mode the host gave it.
                self.assertEqual(oct(mode_of(os.path.join(node, "PCBOARD.SYS"))), oct(0o644))


class ControlBytes(unittest.TestCase):
    def call(self, system, node, ending):
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end,
                          args=[os.path.basename(system.config), node])
        door_end.close()
        to_menu(caller)
        caller.send(ending + "\r")
        caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)

    def test_a_drop_file_name_with_line_ends_and_escapes_forges_nothing(self):
        system = System(self, config="INTERRUPT\nport = stdio\nown_users = on\n")
        # 25 bytes that would end the caller's entry and start a forged one of their own.
        name = b"EVE\r\n12-25-26 (09:00)\x00\x1b\x7fX"
        node = hosted_node(system, name=name)
        drop = os.path.join(node, "PCBOARD.SYS")
        with open(drop, "rb") as f:
            drop_before = f.read()
        # Q hands the caller back: the drop file goes back with its bytes as they were.
        self.call(system, node, "q")
        with open(drop, "rb") as f:
            self.assertEqual(f.read()[84:109], name)
        write_file(drop, drop_before, 0o644)
        self.call(system, node, "g")

        log = system.caller_log()  # every entry 62 characters and CR LF: none forged
        self.assertEqual(len(log), 3, log)
        shown = "EVE??12-25-26 (09:00)???X"
        self.assertIn(shown + " Off Automatically", log[1])
        self.assertEqual(system.user_record(7)[:25], shown.encode("cp437"))


class LongNames(unittest.TestCase):
    """The door's own users file under a DOOR.SYS host: a caller whose name goes on past the
    record's 25 characters must not be shown the record of another who shares them."""

    def call(self, system, node, name, city="", phone=""):
        lines = door_sys(name).split("\r\n")
        lines[10:13] = [city, phone, phone]
        with open(os.path.join(node, "DOOR.SYS"), "w", newline="") as f:
            f.write("\r\n".join(lines))
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, args=["REMOTE.CFG", node])
        door_end.close()
        seen = caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        seen += caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        seen += caller.read_until("Command? ")
        caller.send("g\r")
        caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        return seen

    def test_names_sharing_their_first_25_characters_get_records_of_their_own(self):
        system = System(self)
        node = system.path("node1")
        os.mkdir(node)
        intro = system.path("door/VINTRO")
        with open(intro, "rb") as f:
            text = f.read()
        with open(intro, "wb") as f:
            f.write(b"Calling from [@CITY@] at [@HOMEPHONE@]\r\n" + text)
        first = self.call(system, node, "Christopher Alexander Smith", "Lewisville, Tx.",
                          "214 221-7814")
        self.assertIn(b"Calling from [Lewisville, Tx.]", first)
        second = self.call(system, node, "Christopher Alexander Smithers")
        self.assertIn(b"Calling from [", second)
        self.assertNotIn(b"Lewisville", second)
        self.assertNotIn(b"214 221-7814", second)
        again = self.call(system, node, "CHRISTOPHER ALEXANDER SMITH")
        self.assertIn(b"Calling from [Lewisville, Tx.]", again)
        with open(os.path.join(system.door, "USERS"), "rb") as f:
            users = f.read()
        self.assertEqual(len(users), 2 * 400)
        self.assertEqual(users[0:25], users[400:425])  # both "Christopher Alexander Smi"


class CallersData(unittest.TestCase):
    def test_a_users_file_or_caller_log_others_can_read_is_named_once_in_the_caller_log(self):
        warning = "holds callers' data and can be read by other users"
        cases = ({"USERS": 0o644}, {"CALLER": 0o604}, {"USERS": 0o640, "CALLER": 0o660},
                 {"USERS": 0o604, "CALLER": 0o644})
        for modes in cases:
            with self.subTest(modes={k: oct(v) for k, v in modes.items()}):
                system = System(self)
                for name, mode in modes.items():
                    os.chmod(system.path("pcb/" + name), mode)
                caller, door_end = socket_caller(self)
                proc = start_door(self, system, door_end, door_end)
                door_end.close()
                to_menu(caller)
                caller.send("g\r")
                caller.read_to_end()
                self.assertEqual(finish(self, proc), 0)
                # The warning's entries, 56 characters of the text in each after their indent.
                log = system.read("pcb/CALLER")
                text = b"".join(log[i + 6:i + 62] for i in range(0, len(log), 64)).decode()
                for name, mode in modes.items():
                    named = "Warning: %s %s" % (system.path("pcb/" + name), warning)
                    self.assertEqual(text.count(named), 1 if mode & 0o004 else 0, name)
                self.assertEqual(text.count(warning), sum(1 for m in modes.values() if m & 4))


class SocketConsoleDirectories(unittest.TestCase):
    def start(self, dir_mode):
        top = scratch_dir("vorla-sock-")
        self.addCleanup(shutil.rmtree, top, True)
        shared = os.path.join(top, "shared")
        os.mkdir(shared)
        os.chmod(shared, dir_mode)
        path = os.path.join(shared, "console.sock")
        return Session(self, "socket:" + path), path

    def test_a_directory_others_can_write_is_refused_on_the_console_and_in_the_caller_log(self):
        for dir_mode in (0o777, 0o770):
            with self.subTest(mode=oct(dir_mode)):
                session, path = self.start(dir_mode)
                session.to_menu()
                self.assertFalse(os.path.exists(path))
                session.quit()
                # The entries, 56 characters of the text in each after their indent.
                log = session.system.read("pcb/CALLER")
                text = b"".join(log[i + 6:i + 62] for i in range(0, len(log), 64)).decode()
                self.assertIn(os.path.dirname(path) + " can be written by other users", text)
                self.assertIn("the console is headless", text)

    def test_a_sticky_shared_directory_takes_the_doors_own_socket(self):
        session, path = self.start(0o1777)
        session.to_menu()
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
        self.assertEqual(os.lstat(path).st_uid, os.geteuid())
        session.quit()
        self.assertFalse(os.path.exists(path))


IMPOSTOR = r"""
import socket, sys
path, record = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX)
s.bind(path)
s.listen(1)
print("listening", flush=True)
c, _ = s.accept()
hello = b"H" + (2).to_bytes(4, "little") + bytes([1, 0])
title = b"\x1b]0;owned\x07"
got = b""
try:
    # The console may refuse this listener and close before the greeting is all sent.
    c.sendall(hello + b"R" + len(title).to_bytes(4, "little") + title)
    c.settimeout(3)
    while True:
        chunk = c.recv(65536)
        if not chunk:
            break
        got += chunk
except OSError:
    pass
with open(record, "wb") as f:
    f.write(got)
"""


class ConsoleClient(unittest.TestCase):
    def test_another_users_listener_gets_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("the impostor must run as a second user: needs root for setpriv")
        top = scratch_dir("vorla-impostor-")
        self.addCleanup(shutil.rmtree, top, True)
        os.chmod(top, 0o755)
        shared = os.path.join(top, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)  # like /tmp: the impostor may put its socket there
        path, record = os.path.join(shared, "console.sock"), os.path.join(shared, "record")
        impostor = subprocess.Popen(SETPRIV + ["/usr/bin/python3", "-c", IMPOSTOR, path, record],
                                    stdout=subprocess.PIPE)
        self.addCleanup(lambda: impostor.poll() is None and impostor.kill())
        self.assertEqual(impostor.stdout.readline(), b"listening\n")
        self.assertEqual(os.lstat(path).st_uid, NOBODY)

        terminal = Terminal(self)
        client = terminal.run([CONSOLE_BIN, path], {"PATH": "/usr/bin:/bin", "TERM": "xterm"})
        terminal.press(*"sysop-password\r", gap=0.01)  # what the sysop types at once
        self.assertEqual(client.wait(timeout=10), 1)
        impostor.wait(timeout=10)
        with open(record, "rb") as f:
            self.assertEqual(f.read(), b"")
        deadline = time.monotonic() + 5
        while b"nothing was sent" not in terminal.raw and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertIn(b"is served by another user (uid %d" % NOBODY, terminal.raw)
        self.assertNotIn(b"\x1b]0;owned", terminal.raw)

    def test_the_shells_control_strings_never_reach_the_sysops_terminal(self):
        top = scratch_dir("vorla-sock-")
        self.addCleanup(shutil.rmtree, top, True)
        path = os.path.join(top, "console.sock")
        session = Session(self, "socket:" + path)
        session.to_menu()
        terminal = Terminal(self)
        terminal.run([CONSOLE_BIN, path], {"PATH": "/usr/bin:/bin", "TERM": "xterm"})
        terminal.wait_text("(Home)=Help")
        terminal.press("F5")
        session.caller_sees("Sysop exited to DOS at ")
        # A title, a clipboard write, a device control string and an eight-bit OSC, between
        # ordinary text and a colour.
        command = (r"printf 'one\033]0;owned\007two\033]52;c;ZXZpbA==\033\\three"
                   r"\033P+q544e\033\\four\302\2350;owned\302\234\033[1mfive\033[0m\n'" + "\r")
        terminal.press(*command, gap=0.01)
        terminal.wait_text("onetwothreefourfive")
        terminal.press(*"exit\r", gap=0.02)
        session.caller_sees("Sysop back from DOS at ")
        terminal.wait_text("(Home)=Help")
        for control in (b"\x1b]0;owned", b"\x1b]52", b"\x1bP+q", b"\xc2\x9d"):
            self.assertNotIn(control, terminal.raw)
        self.assertIn(b"\x1b[1mfive", terminal.raw)
        session.quit()


if __name__ == "__main__":
    unittest.main()
