# SPDX-License-Identifier: MIT
"""The README's host recipes, each a whole call through recipes/vorla-door on a node directory
laid out as that family of hosts leaves it: only its drop file there (PCBOARD.DAT, USERS and
anything else gone, the host empties the directory), file names in its case, the caller on its
kind of line. Menu, a search, a ZMODEM download to lrzsz's rz, Goodbye; then a second call that
hangs up in the middle of a listing."""
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

import datetime

from remote_harness import (Caller, System, ask_search, call_in_node, finish, into_long_intro,
                            pick_first_list, socket_caller, start_door, stop, to_menu)
from vorla_harness import SOURCE_DIR, VORLA_BIN, faketime_env, scratch_dir

RECIPE = os.path.join(SOURCE_DIR, "recipes", "vorla-door")
PTY_ZSEND = os.path.join(SOURCE_DIR, "recipes", "escaped", "ZSEND.BAT")
HOST_FILES = os.path.join(SOURCE_DIR, "tests", "fixtures", "hosts")


def host_file(name):
    """A drop file exactly as a real host wrote it (tests/fixtures/hosts/README.md)."""
    with open(os.path.join(HOST_FILES, name), "rb") as f:
        return f.read()


def door32(handle, name="Mary Johnson"):
    return "2\r\n%d\r\n38400\r\nMystic 1.12\r\n7\r\n%s\r\nmaryj\r\n30\r\n45\r\n1\r\n2\r\n" % (
        handle, name)


def door_sys(name="Rick Greer"):
    lines = ["COM1:", "38400", "8", "3", "38400", "Y", "N", "Y", "Y", name, "Lewisville, Tx.",
             "214 221-7814", "214 221-7815", "", "40", "12", "03/14/24", "2700", "45", "GR",
             "20", "N", "", "", "01/01/99", "9", "Z", "0", "0", "0", "9999", "", "", "",
             "Sysop", "rickg", "", "Y", "N", "Y", "7", "0", "", "", "", "", "", "", "", "",
             "", ""]
    return "\r\n".join(lines) + "\r\n"


def welcome_board(received):
    """The board's name as the welcome shows it: the line above "Welcome to the BBS list door",
    colours taken out ("" when the door has no name to show)."""
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", received.decode("cp437"))
    lines = text.replace("\r", "").split("\n")
    at = next(i for i, line in enumerate(lines) if "Welcome to the BBS list door" in line)
    return lines[at - 1].strip()


class Node:
    """A node directory holding one drop file and nothing else, and the sample copy it runs on."""

    def __init__(self, test, drop_name, contents):
        self.system = System(test)
        self.dir = os.path.join(self.system.top, "node1")
        os.mkdir(self.dir)
        self.drop = os.path.join(self.dir, drop_name)
        data = contents if isinstance(contents, bytes) else contents.encode("latin-1")
        with open(self.drop, "wb") as f:
            f.write(data)
        self.before = data.decode("latin-1")

    def after(self):
        with open(self.drop, "rb") as f:
            return f.read().decode("latin-1")

    def start(self, test, stdin, stdout, drop_arg=None, pass_fds=(), ctty=False, extra_env=None):
        env = self.system.env(dict({"VORLA_HOME": self.system.top, "VORLA": VORLA_BIN,
                                    "DUN_CONSOLE": "", "TERM": "xterm"}, **(extra_env or {})))
        env.pop("DUN_DRIVE_C")
        args = [RECIPE, self.dir] + ([drop_arg] if drop_arg else [])

        def take_the_terminal():
            import fcntl
            import termios
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(args, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                                env=env, pass_fds=pass_fds, start_new_session=True,
                                preexec_fn=take_the_terminal if ctty else None)
        test.addCleanup(stop, proc)
        return proc

    def users(self):
        path = os.path.join(self.system.door, "USERS")
        with open(path, "rb") as f:
            data = f.read()
        return [data[i:i + 400] for i in range(0, len(data), 400)]

    def door_caller_log(self):
        with open(os.path.join(self.system.door, "CALLER"), "rb") as f:
            return f.read().decode("cp437")


class Recipe:
    """One host family: how it lays out the node and hands the caller's line over."""
    drop_name = None
    drop_arg = None
    pty_zsend = False
    board = ""  # the board's name the welcome shows (none when the file gives none)

    def env(self):
        return {}

    def contents(self, handle):
        raise NotImplementedError

    def line(self, test):
        """Returns (caller, stdin, stdout, pass_fds, ctty, handle)."""
        raise NotImplementedError


def download(test, door_dir, caller):
    """From the menu: a search listing, then D for a ZMODEM download received by rz, compared
    with the door directory's VORLA.DWN; back at the menu's prompt."""
    pick_first_list(caller)
    ask_search(caller, "s", "4", "RENEGADE")
    listing = caller.read_until("Continue Listing: (Y)es, (N)o, (Enter)=Yes? ")
    test.assertGreaterEqual(listing.count(b"Renegade"), 22)
    caller.send("n\r")
    caller.read_until("Command? ")
    ask_search(caller, "d", "5", "LeEdS")
    caller.read_until("Which protocol do you wish to download with (")
    caller.send("z\r")
    caller.read_until("Press Ctrl-X several times to abort.")
    caller.read_until("\n")  # CR LF, or CR CR LF from a host that adds a CR to every LF
    received = scratch_dir("vorla-rz-")
    test.addCleanup(shutil.rmtree, received, True)
    rz = subprocess.Popen(["rz", "-b", "-y", "-q"], cwd=received, stdin=caller.fd,
                          stdout=caller.fd, stderr=subprocess.DEVNULL)
    test.addCleanup(stop, rz)
    # Over a pty rz may wait long for the sender's last "OO": once the file is whole and the
    # door has gone on, rz is done with.
    want = os.path.join(door_dir, "VORLA.DWN")
    got_path = os.path.join(received, "VORLA.DWN")
    deadline = time.monotonic() + 60
    whole_since = None
    while rz.poll() is None and time.monotonic() < deadline:
        whole = (os.path.exists(got_path) and os.path.exists(want) and
                 os.path.getsize(got_path) == os.path.getsize(want))
        if whole and whole_since is None:
            whole_since = time.monotonic()
        if whole_since is not None and time.monotonic() - whole_since > 3:
            rz.kill()
        time.sleep(0.05)
    rz.wait(timeout=5)
    with open(got_path, "rb") as f:
        got = f.read()
    with open(want, "rb") as f:
        test.assertEqual(got, f.read())
    test.assertIn(b"Searching For: LeEdS", got)
    # rz may have taken the prompt after the transfer (and answered it); Enter brings the
    # menu's prompt either way.
    caller.send("\r")
    caller.read_until("Command? ", timeout=40)


class RecipeTests:
    recipe = None

    def whole_call(self):
        caller, stdin, stdout, pass_fds, ctty, handle = self.recipe.line(self)
        node = Node(self, self.recipe.drop_name, self.recipe.contents(handle))
        if self.recipe.pty_zsend:
            shutil.copy(PTY_ZSEND, os.path.join(node.system.door, "ZSEND.BAT"))
        proc = node.start(self, stdin, stdout, self.recipe.drop_arg, pass_fds, ctty,
                          self.recipe.env())
        self.recipe.after_start()
        menu = to_menu(caller)
        self.assertEqual(welcome_board(caller.received), self.recipe.board)
        self.assertIn(b"Vorla Main Menu", caller.received)
        self.assertNotIn(b"#On=", caller.received)  # never the sysop's console
        self.assertIn(self.recipe.left.encode(), menu)
        download(self, node.system.door, caller)
        caller.send("g\r")
        ending = caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        self.assertIn(b"Minutes Used: ", ending)
        users = node.users()
        self.assertEqual(len(users), 1)
        self.assertEqual(users[0][:25].rstrip(b" ").decode().upper(), self.recipe.name.upper())
        self.assertEqual(users[0][107], self.recipe.security)
        self.assertIn("Off Automatically", node.door_caller_log())
        self.recipe.check_written_back(self, node.before, node.after())
        self.assertEqual(sorted(os.listdir(node.dir)), [self.recipe.drop_name])
        return node

    def hang_up_mid_listing(self):
        caller, stdin, stdout, pass_fds, ctty, handle = self.recipe.line(self)
        node = Node(self, self.recipe.drop_name, self.recipe.contents(handle))
        proc = node.start(self, stdin, stdout, self.recipe.drop_arg, pass_fds, ctty,
                          self.recipe.env())
        self.recipe.after_start()
        to_menu(caller)
        node.system.long_intro()
        into_long_intro(caller)
        self.recipe.hang_up()
        self.assertEqual(finish(self, proc, timeout=10), 0)
        self.assertIn("Off Abnormally", node.door_caller_log())

    def test_whole_call(self):
        self.whole_call()

    def test_hang_up_mid_listing(self):
        self.hang_up_mid_listing()


class SocketHandedOver(Recipe):
    """Hosts that hand the caller's socket over as an inherited descriptor named in DOOR32.SYS
    (lower-case door32.sys, as such hosts write it on Linux)."""
    board = "Mystic 1.12"
    drop_name = "door32.sys"
    name = "Mary Johnson"
    security = 30
    left = "45 left"
    pty_zsend = False

    def line(self, test):
        mine, door = socket.socketpair()
        test.addCleanup(mine.close)
        self.door = door
        self.mine = mine
        return Caller(mine.fileno(), mine), subprocess.DEVNULL, subprocess.DEVNULL, \
            (door.fileno(),), False, door.fileno()

    def after_start(self):
        self.door.close()

    def contents(self, handle):
        return door32(handle)

    def check_written_back(self, test, before, after):
        test.assertEqual(after, before)  # its hosts read nothing back

    def hang_up(self):
        self.mine.shutdown(socket.SHUT_RDWR)
        self.mine.close()


class StdioSocket(SocketHandedOver):
    """Hosts that run the door with the caller's socket as its stdin and stdout and write the
    52-line DOOR.SYS in upper case (ENiGMA's, as it wrote it); they read its security and time
    lines back."""
    board = ""
    drop_name = "DOOR.SYS"
    name = "Nell Tester"
    security = 30
    left = "256 left"
    fixture = "enigma-0.5/DOOR.SYS"

    def line(self, test):
        caller, _, _, _, _, _ = SocketHandedOver.line(self, test)
        return caller, self.door, self.door, (), False, 0

    def contents(self, handle):
        return host_file(self.fixture)

    def check_written_back(self, test, before, after):
        old, new = before.splitlines(True), after.splitlines(True)
        test.assertEqual(len(new), len(old))
        ending = old[0][len(old[0].rstrip("\r\n")):]
        test.assertEqual(new[14], "%d%s" % (self.security, ending))   # security
        minutes = int(new[18])
        test.assertIn(minutes, (int(old[18]) - 1, int(old[18])))      # minutes left
        test.assertEqual(int(new[17]), 60 * minutes)                  # seconds left
        test.assertEqual(new[:14] + new[15:17] + new[19:], old[:14] + old[15:17] + old[19:])


class PtyHost(Recipe):
    """Hosts that run their doors in a pty (stdio and controlling terminal) and pump it to the
    caller, with CHAIN.TXT the file they write with care beside a faulty PCBOARD.SYS (WWIV
    5.9's, as it wrote it: seconds left as "   15300.00")."""
    board = "Host Test BBS"
    drop_name = "CHAIN.TXT"
    drop_arg = "chain.txt"
    name = "Nell Tester"
    security = 255
    left = "255 left"
    pty_zsend = True

    def line(self, test):
        self.master, self.slave = os.openpty()
        test.addCleanup(self.close_master)
        return Caller(self.master), self.slave, self.slave, (), True, 0

    def close_master(self):
        try:
            os.close(self.master)
        except OSError:
            pass

    def after_start(self):
        os.close(self.slave)

    def contents(self, handle):
        return host_file("wwiv-5.9/CHAIN.TXT")

    def check_written_back(self, test, before, after):
        test.assertEqual(after, before)

    def hang_up(self):
        self.close_master()


class StdioDorinfo(StdioSocket):
    """DORINFOn.DEF hosts: the door on stdio, node 2's file as ENiGMA named and wrote it, found
    without a `node` setting."""
    board = "Vorla Test BBS"
    drop_name = "DORINFO2.DEF"
    name = "Sam"
    security = 100
    left = "546 left"

    def contents(self, handle):
        return host_file("enigma-0.5/DORINFO2.DEF")

    def check_written_back(self, test, before, after):
        test.assertEqual(after, before)


class WwivDoorSys(StdioSocket):
    """WWIV's DOOR.SYS (LF line ends, no board name anywhere) on stdio."""
    board = ""
    name = "Nell Tester"
    security = 255
    left = "254 left"
    fixture = "wwiv-5.9/DOOR.SYS"


class EnigmaDoor32(SocketHandedOver):
    """ENiGMA's door32.sys names handle -1 with comm type 2: its door's line is stdio."""
    board = "Vorla Test BBS"
    name = "Nell Tester"
    security = 30
    left = "546 left"

    def line(self, test):
        caller, _, _, _, _, _ = SocketHandedOver.line(self, test)
        return caller, self.door, self.door, (), False, 0

    def contents(self, handle):
        return host_file("enigma-0.5/door32.sys")


class WwivDoor32(SocketHandedOver):
    """WWIV on Linux hands the socket over but writes comm type 0 (and seconds for minutes):
    the sysop's DUN_PORT=fd:N decides, and the time is cut to a day."""
    board = "WWIV 5.9.0"
    drop_name = "DOOR32.SYS"
    name = "Nell Tester"
    security = 255
    left = "1,440 left"

    def line(self, test):
        found = SocketHandedOver.line(self, test)
        self.fd = found[5]
        return found

    def env(self):
        return {"DUN_PORT": "fd:%d" % self.fd}

    def contents(self, handle):
        return host_file("wwiv-5.9/DOOR32.SYS")


class SocketHandedOverTest(RecipeTests, unittest.TestCase):
    recipe = SocketHandedOver()


class PtyHostTest(RecipeTests, unittest.TestCase):
    recipe = PtyHost()

    def test_whole_call(self):
        node = self.whole_call()
        # The faulty PCBOARD.SYS such a host also writes is not read when chain.txt is named.
        self.assertFalse(os.path.exists(os.path.join(node.dir, "PCBOARD.SYS")))


class StdioDoorSysTest(RecipeTests, unittest.TestCase):
    recipe = StdioSocket()


class StdioDorinfoTest(RecipeTests, unittest.TestCase):
    recipe = StdioDorinfo()


class RealHostFiles:
    """A whole call on each other file real hosts wrote (a hang-up goes as for the recipes
    above, whatever the file)."""
    recipe = None
    whole_call = RecipeTests.whole_call

    def test_whole_call(self):
        self.whole_call()


class WwivDoorSysTest(RealHostFiles, unittest.TestCase):
    recipe = WwivDoorSys()


class EnigmaDoor32Test(RealHostFiles, unittest.TestCase):
    recipe = EnigmaDoor32()


class WwivDoor32Test(RealHostFiles, unittest.TestCase):
    recipe = WwivDoor32()


class PcboardSysOnAnEmptiedNode(unittest.TestCase):
    """The README's HOSTED.CFG set-up with PCBOARD.DAT named by `pcboard_dat`: nothing but
    PCBOARD.SYS in the node directory."""

    def test_call(self):
        system = System(self)
        node = os.path.join(system.top, "node1")
        os.mkdir(node)
        shutil.copy(system.path("pcb/PCBOARD.SYS"), os.path.join(node, "pcboard.sys"))
        call_in_node(self, system, node)
        self.assertIn("Off Automatically", system.caller_log()[1])
        self.assertEqual(sorted(os.listdir(node)), ["pcboard.sys"])


class BadDropFiles(unittest.TestCase):
    """A drop file the door cannot read ends it with code 99 and an error naming the file and
    the line, in $door.err; the search takes PCBOARD.SYS first when a host writes several."""

    def test_an_error_names_the_line(self):
        # The other errors are the readers' unit tests; this one goes the whole way out.
        node = Node(self, "DOOR.SYS", door_sys().replace("\r\n40\r\n", "\r\nforty\r\n"))
        proc = node.start(self, subprocess.DEVNULL, subprocess.DEVNULL)
        self.assertEqual(finish(self, proc, timeout=40), 99)  # after the fatal path's pause
        with open(os.path.join(node.system.door, "$door.err"), "rb") as f:
            self.assertIn(b'DOOR.SYS line 15: "forty" is not a number', f.read())

    def test_pcboard_sys_comes_first(self):
        system = System(self)
        node = os.path.join(system.top, "node1")
        os.mkdir(node)
        shutil.copy(system.path("pcb/PCBOARD.SYS"), os.path.join(node, "PCBOARD.SYS"))
        with open(os.path.join(node, "door.sys"), "w") as f:
            f.write(door_sys())
        call_in_node(self, system, node)
        self.assertIn("MARY JOHNSON Off Automatically", system.caller_log()[1])


class ImpossibleTimes(unittest.TestCase):
    """A PCBOARD.SYS with minutes written as seconds, and one logged on after now: each is
    logged once in the caller log and clamped, never shown raw."""

    def call(self, login, allowed):
        system = System(self, login=login, allowed=allowed)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()
        menu = to_menu(caller)
        caller.send("g\r")
        caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        return menu, system.caller_log()

    def test_minutes_as_seconds(self):
        menu, log = self.call(None, 14818)
        self.assertIn(b"1,440 left", menu)
        self.assertNotIn(b"14,818", menu)
        self.assertEqual(sum("minutes left, cut to 1440" in e for e in log), 1, log)
        # The notice comes under an entry naming the day, the time and the caller.
        at = next(i for i, e in enumerate(log) if "minutes left, cut to 1440" in e)
        self.assertRegex(log[at - 1], r"^\d\d-\d\d-\d\d \(\d\d:\d\d\)  MARY JOHNSON$")

    def test_log_on_after_now(self):
        later = (datetime.datetime.now() + datetime.timedelta(hours=2)).strftime("%H:%M")
        menu, log = self.call(later, 60)
        self.assertIn(b"60 left", menu)
        self.assertEqual(sum("log-on after now, taken as now" in e for e in log), 1, log)


class SomeoneElsesRecord(unittest.TestCase):
    """The README's HOSTED.CFG set-up followed exactly, with the PCBOARD.SYS WWIV 5.9 wrote: its
    user #1 is NELL TESTER, while record 1 of the sample's PCBoard USERS is SYSOP's."""

    def node(self, system):
        node = os.path.join(system.top, "node1")
        os.mkdir(node)
        with open(os.path.join(node, "PCBOARD.SYS"), "wb") as f:
            f.write(host_file("wwiv-5.9/PCBOARD.SYS"))
        return node

    def test_the_caller_gets_a_record_of_their_own(self):
        system = System(self)
        call_in_node(self, system, self.node(system))
        self.assertEqual(system.read("pcb/USERS"), system.users_before)  # SYSOP's untouched
        users = system.read("door/USERS")
        self.assertEqual(len(users), 400)
        self.assertEqual(users[:25], b"NELL TESTER".ljust(25))
        self.assertEqual(users[107], 20)  # new_user_security of HOSTED.CFG, not SYSOP's 110
        log = system.caller_log()
        self.assertTrue(any("NELL TESTER Off Automatically" in e for e in log), log)

    def test_without_own_users_the_start_ends_as_for_a_bad_user_number(self):
        system = System(self, config="INTERRUPT\nport = stdio\npcboard_dat = C:\\PCB\\PCBOARD.DAT\n")
        node = self.node(system)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, env=faketime_env("+0 x20"),
                          args=[os.path.basename(system.config), node])
        door_end.close()
        caller.read_to_end(timeout=30)
        self.assertEqual(finish(self, proc, timeout=30), 99)
        self.assertEqual(system.read("pcb/USERS"), system.users_before)
        self.assertIn(b"Not Logged In or Invalid User Number in PCBOARD.SYS! U=1",
                      system.read("door/$door.err"))


class HostileNodeDirectory(unittest.TestCase):
    """A host user who writes the node directory plants files there and names descriptors in
    DOOR32.SYS; none of it reaches the door's own files or ends a call as a lost carrier."""

    def test_a_planted_pcboard_dat_is_not_read(self):
        node = Node(self, "DOOR.SYS", host_file("enigma-0.5/DOOR.SYS"))
        door = node.system.door
        lines = [""] * 150
        lines[0] = "*** PCBoard Version 14.0 data file ***"
        lines[28] = "C:\\DOOR\\XSEND.BAT"     # users file
        lines[29] = "C:\\DOOR\\YSEND.BAT"     # caller log
        lines[46] = "C:\\DOOR\\HOST.CFG"      # logoff screen
        with open(os.path.join(node.dir, "PCBOARD.DAT"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        before = {name: node.system.read("door/" + name)
                  for name in ("XSEND.BAT", "YSEND.BAT", "HOST.CFG")}
        caller, door_end = socket_caller(self)
        proc = node.start(self, door_end, door_end)
        door_end.close()
        to_menu(caller)
        caller.send("g\r")
        ending = caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        self.assertNotIn(b"INTERRUPT", ending)  # HOST.CFG was not shown as a logoff screen
        for name, data in before.items():
            self.assertEqual(node.system.read("door/" + name), data, name)
        self.assertEqual(node.users()[0][:25], b"Nell Tester".ljust(25))
        self.assertIn("Off Automatically", node.door_caller_log())

    def test_a_door32_handle_that_is_no_connection(self):
        # 2 is the door's stderr (/dev/null here), 255 is not open.
        for handle in (2, 255):
            with self.subTest(handle=handle):
                node = Node(self, "DOOR32.SYS", door32(handle))
                proc = node.start(self, subprocess.DEVNULL, subprocess.DEVNULL,
                                  extra_env=faketime_env("+0 x20"))
                self.assertEqual(finish(self, proc, timeout=30), 99)
                with open(os.path.join(node.system.door, "$door.err"), "rb") as f:
                    self.assertIn(b"DOOR32.SYS line 2: descriptor %d " % handle, f.read())


if __name__ == "__main__":
    unittest.main()


class OutsideTextShownAsTyped(unittest.TestCase):
    """A host's drop file is outside text: a caller's name holding macro names is shown and
    logged exactly as written, and a bad line holding @MORE@ never makes the fatal exit wait for
    a key."""

    def call(self, contents):
        caller, door_end = socket_caller(self)
        node = Node(self, "DOOR.SYS", contents)
        proc = node.start(self, door_end, door_end)
        door_end.close()
        return node, caller, proc

    def test_a_callers_name_is_logged_as_written(self):
        name = "Eve $SYSOP$ @X4F @MORE@"  # 25 characters reach the log
        node, caller, proc = self.call(door_sys(name))
        to_menu(caller)
        caller.send("g\r")  # no key follows: a @MORE@ acted on would hold the logoff
        caller.read_to_end()
        self.assertEqual(finish(self, proc, timeout=20), 0)
        log = node.door_caller_log()
        self.assertIn("EVE $SYSOP$ @X4F @MORE@ OFF AUTOMATICALLY", log.upper())

    def test_the_fatal_exit_waits_for_no_key(self):
        node, caller, proc = self.call(door_sys().replace("\r\n40\r\n", "\r\n@MORE@\r\n"))
        # The caller types nothing: the exit ends after its 15-second pause, not at a key.
        self.assertEqual(finish(self, proc, timeout=30), 99)
        with open(os.path.join(node.system.door, "$door.err"), "rb") as f:
            entry = f.read()
        self.assertIn(b'DOOR.SYS line 15: "@MORE@" is not a number', entry)
        self.assertNotIn(b"$NODE$", entry)
        self.assertNotIn(b"Press (Enter)", caller.read_to_end())
