# SPDX-License-Identifier: MIT
"""A remote caller on stdio over a socket pair, as a Linux BBS host runs the door: a whole call
(welcome screen, a list picked, a search answered No, a download search sent with ZMODEM to
lrzsz's rz on the caller's side, Goodbye) and what it leaves behind (the caller log, PCBOARD.SYS
in its offline form, the user record's minutes and dates); a quit that hands the caller back; the
README's setup for a host without a users file; a fatal error that reaches the caller."""
import datetime
import os
import shutil
import subprocess
import unittest

from remote_harness import (System, call_in_node, finish, offline_form, socket_caller, start_door,
                            to_menu, word)
from vorla_harness import faketime_env, scratch_dir


def today_yymmdd():
    return datetime.date.today().strftime("%y%m%d").encode()


class WholeCall(unittest.TestCase):
    def test_search_download_and_goodbye(self):
        system = System(self)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()

        welcome = caller.read_until("Press (Enter) to continue:")
        self.assertIn(b"Version", welcome)
        self.assertIn(b"\x1b[", welcome)  # the sample's caller has ANSI graphics
        to_rest = to_menu_after_welcome(caller)
        self.assertIn(b"Vorla Main Menu", to_rest)

        caller.send("p\r")
        caller.read_until("(Enter)=1")
        caller.send("\r")
        caller.read_until("Command? ")

        caller.send("s\r")
        caller.read_until("(E) for entire list?")
        caller.send("4\r")
        caller.read_until("search for (")
        caller.send("RENEGADE\r")
        listing = caller.read_until("Continue Listing: (Y)es, (N)o, (Enter)=Yes? ")
        self.assertGreaterEqual(listing.count(b"Renegade"), 22)
        caller.send("n\r")
        caller.read_until("Command? ")

        caller.send("d\r")
        caller.read_until("(E) for entire list?")
        caller.send("5\r")
        caller.read_until("search for (")
        caller.send("LeEdS\r")
        caller.read_until("Which protocol do you wish to download with (")
        caller.send("z\r")
        caller.read_until("Press Ctrl-X several times to abort.\r\n")
        received = scratch_dir("vorla-rz-")
        self.addCleanup(shutil.rmtree, received, True)
        rz = subprocess.run(["rz", "-b", "-y", "-q"], cwd=received, stdin=caller.fd,
                            stdout=caller.fd, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(rz.returncode, 0)
        with open(os.path.join(received, "VORLA.DWN"), "rb") as f:
            got = f.read()
        self.assertEqual(got, system.read("door/VORLA.DWN"))
        self.assertIn(b"Searching For: LeEdS", got)

        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("g\r")
        ending = caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)

        # The closing screen reaches the caller, then the minutes used.
        screen = ending.find(b"PLEASE CALL AGAIN")
        self.assertGreaterEqual(screen, 0, ending)
        self.assertIn(b"Thank you for calling", ending)
        self.assertGreater(ending.find(b"Minutes Used: "), screen)

        log = system.caller_log()
        self.assertEqual(len(log), 3, log)
        self.assertRegex(log[0], r"^      Minutes Used: \d+$")
        self.assertRegex(log[1], r"^\d\d-\d\d-\d\d \(\d\d:\d\d\)  MARY JOHNSON Off Automatically$")
        self.assertEqual(log[2], "*" * 62)

        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        before, after = system.users_before[400:800], system.user_record(2)
        self.assertEqual(after[87:93], today_yymmdd())
        self.assertEqual(after[93:98], system.login.encode())
        minutes = int(log[0].split()[-1])
        old = word(before, 183) if before[87:93] == today_yymmdd() else 0
        self.assertEqual(word(after, 183), old + minutes)
        self.assertEqual(after[:87] + after[98:183] + after[185:], before[:87] + before[98:183] + before[185:])

    def test_quit_hands_the_caller_back_untouched(self):
        system = System(self)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()
        to_menu(caller)
        caller.send("q\r")
        caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        self.assertEqual(system.read("pcb/CALLER"), b"")
        self.assertEqual(system.read("pcb/USERS"), system.users_before)
        sys_after = system.read("pcb/PCBOARD.SYS")
        self.assertEqual(len(sys_after), 143)
        # Written back whole: only the time left (now) and the conference may differ.
        self.assertEqual(sys_after[:109] + sys_after[111:141],
                         system.pcbsys_before[:109] + system.pcbsys_before[111:141])


def to_menu_after_welcome(caller):
    caller.send("\r")
    caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    return caller.read_until("Command? ")


class HostedSetup(unittest.TestCase):
    """The README's setup: HOSTED.CFG, the drop file in a node directory of its own with
    PCBOARD.DAT linked beside it, and a caller the users file does not know yet."""

    def test_a_new_caller_gets_a_record_and_the_drop_file_goes_back(self):
        system = System(self)
        node = os.path.join(system.top, "node1")
        os.mkdir(node)
        sys_bytes = bytearray(system.pcbsys_before)
        sys_bytes[23:25] = (7).to_bytes(2, "little")
        sys_bytes[84:109] = b"NEW CALLER".ljust(25)
        with open(os.path.join(node, "PCBOARD.SYS"), "wb") as f:
            f.write(sys_bytes)
        os.symlink(os.path.join(system.pcb, "PCBOARD.DAT"), os.path.join(node, "PCBOARD.DAT"))
        call_in_node(self, system, node)

        # The door's own users file, made on this first call; PCBoard's USERS is left alone.
        self.assertEqual(system.read("pcb/USERS"), system.users_before)
        users = system.read("door/USERS")
        self.assertEqual(len(users), 7 * 400)
        self.assertEqual(users[:25], b" " * 25)  # records 1 to 6 are blank
        record = users[2400:]
        self.assertEqual(record[:25], b"NEW CALLER".ljust(25))
        self.assertEqual(record[107], 20)  # new_user_security of HOSTED.CFG
        self.assertEqual(record[87:93], today_yymmdd())
        self.assertGreaterEqual(word(record, 183), 1)
        self.assertIn("NEW CALLER Off Automatically", system.caller_log()[1])
        with open(os.path.join(node, "PCBOARD.SYS"), "rb") as f:
            self.assertEqual(f.read(), offline_form(bytes(sys_bytes)))


class FatalError(unittest.TestCase):
    def test_the_caller_is_told_and_nothing_is_written_back(self):
        system = System(self)
        definition = system.path("door/NEWBBS.DEF")
        with open(definition, "rb") as f:
            text = f.read().replace(b"NEWBBS.TXT", b"GONE.TXT")
        with open(definition, "wb") as f:
            f.write(text)
        caller, door_end = socket_caller(self)
        # Sped up, so the fifteen seconds for the sysop to read the screen pass quickly.
        proc = start_door(self, system, door_end, door_end, env=faketime_env("+0 x20"))
        door_end.close()
        to_menu(caller)
        caller.send("p\r")
        caller.read_until("(Enter)=1")
        caller.send("3\r")
        caller.read_until("Command? ")
        caller.send("i\r")
        ending = caller.read_to_end(timeout=20)
        self.assertIn(b"Runtime error: 2 PC=", ending)
        self.assertIn(b"Fatal Error!  Returning to system...\r\n", ending)
        self.assertEqual(finish(self, proc, timeout=20), 99)
        self.assertIn(b" Runtime error: 2 PC=", system.read("door/$door.err"))
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), system.pcbsys_before)
        self.assertEqual(system.read("pcb/USERS"), system.users_before)


if __name__ == "__main__":
    unittest.main()
