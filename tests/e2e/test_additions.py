# SPDX-License-Identifier: MIT
"""Callers keep the list: with `additions = on` or `review` a remote caller adds a board to a list
with an address field, updates and removes it, and the sysop reviews waiting boards with
`vorla-list review`; the menu's sixth row and its "*" keys; the answers to required fields, the
port's range, a board already listed in another letter case, macro text listed exactly as typed,
a keyboard time-out and a hang-up mid-dialogue (nothing written); `vorla-list import --update`
keeping callers' boards."""
import os
import re
import subprocess
import unittest

from remote_harness import System, finish, socket_caller, start_door, to_menu
from vorla_harness import BUILD_DIR, faketime_env, plain

VORLA_LIST = os.path.join(BUILD_DIR, "vorla-list")
CALLER = "MARY JOHNSON"
# NEWBBS.DEF: BBS_Name 1-25 NAME, Telnet_Address 27-48 ADDRESS, Port 50-54 PORT, Added 56-63.


def record(name, address, port, added=""):
    # Blanks at the end are dropped, but the record reaches the last field's first column (56).
    return ("%-25s %-22s %-5s %s" % (name, address, port, added)).rstrip().ljust(56).encode("cp437")


def screen(data):
    return plain(data.decode("cp437"))


class Call:
    """A remote caller in the sample system with `additions` set as asked, at the menu."""

    def __init__(self, test, mode="on", extra="", env=None, door_mode=None):
        self.test = test
        self.system = System(test, config="INTERRUPT\nport = stdio\nadditions = %s\n%s" % (mode, extra))
        self.caller, door_end = socket_caller(test)
        self.proc = start_door(test, self.system, door_end, door_end, mode=door_mode, env=env)
        door_end.close()
        self.menu = screen(to_menu(self.caller))

    def ask(self, keys, until):
        self.caller.send(keys)
        return screen(self.caller.read_until(until))

    def pick(self, number):
        self.ask("p\r", "(Enter)=1")
        return self.ask(number + "\r", "Command? ")

    def add(self, fields, confirm="\r", last="Add this board?"):
        """A, A, then each field's answer (the last one answered by `last`), and Enter (or
        `confirm`) unless the door refused the board; returns what the door showed up to the
        pause that ends the command."""
        self.ask("a\r", "(Enter)=none? ")
        shown = self.ask("a\r", "BBS Name? ")
        prompts = ["Telnet Address? ", "Port? ", "Added? ", last]
        for answer, prompt in zip(fields, prompts):
            shown += self.ask(answer + "\r", prompt)
        if last == "Add this board?":
            shown += self.ask(confirm, "Press (Enter) to continue:")
        return shown

    def read(self, name):
        path = self.system.path(os.path.join("door", name))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def records(self):
        return self.read("NEWBBS.TXT").split(b"\r\n")[5:-1]

    def end(self):
        self.caller.send("g\r")
        self.test.assertEqual(finish(self.test, self.proc), 0)


def vorla_list(*args):
    return subprocess.run([VORLA_LIST, *args], capture_output=True, timeout=60)


def sixth_row(text):
    rows = [r for r in text.splitlines() if "Add or Update Your BBS" in r]
    return rows[-1] if rows else None


class Menu(unittest.TestCase):
    def test_the_sixth_row_and_its_keys_shown_as_stars(self):
        call = Call(self, extra="additions_security = 200\n")
        # Built as the other rows are: 79 columns between the box's sides.
        row = sixth_row(call.menu)
        self.assertEqual(row, "\u2502 (*) %-31s(*) %-37s\u2502" % ("Add or Update Your BBS", "Connect to a Listed BBS"))
        self.assertEqual(len(row), 79)
        self.assertIn("\u2502 (Q) %-31s(G) %-37s\u2502" % ("Quit and Return to the BBS", "Goodbye"), call.menu)
        self.assertIn("You must pick a list to search first.", call.ask("a\r", "Press (Enter) to continue:"))
        shown = call.ask("\r", "Command? ")
        self.assertIn("(*) Add or Update", sixth_row(shown))
        # A list without an address field takes no boards; the one with it shows A, and C stays
        # "*" while the gateway is off (C then selects nothing).
        self.assertIn("(*) Add or Update", sixth_row(call.pick("1")))
        self.assertIn("This list takes no boards from callers.", call.ask("a\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        row = sixth_row(call.pick("3"))
        self.assertIn("(A) Add or Update Your BBS", row)
        self.assertIn("(*) Connect to a Listed BBS", row)
        after_c = call.ask("c\r", "Command? ")
        self.assertNotIn("Press (Enter)", after_c)
        # The caller's security level (110) is below additions_security.
        self.assertIn("Sorry, your security level does not allow that.", call.ask("a\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        call.end()

    def test_off_shows_five_rows_and_a_selects_nothing(self):
        call = Call(self, mode="off")
        self.assertIsNone(sixth_row(call.menu))
        self.assertIn("(Q) Quit and Return to the BBS", call.menu)
        call.pick("3")
        shown = call.ask("a\r", "Command? ")
        self.assertNotIn("(Enter)=none?", shown)
        self.assertIsNone(call.read("NEWBBS.OWN"))
        call.end()
        # The gateway alone brings the row too, with A shown as "*" and selecting nothing.
        call = Call(self, mode="off", extra="gateway = on\n")
        self.assertIn("(*) Connect to a Listed BBS", sixth_row(call.menu))
        row = sixth_row(call.pick("3"))
        self.assertIn("(*) Add or Update Your BBS", row)
        self.assertIn("(C) Connect to a Listed BBS", row)
        self.assertNotIn("(Enter)=none?", call.ask("a\r", "Command? "))
        call.end()


class Dialogue(unittest.TestCase):
    def test_add_with_every_answer_then_list_it_as_typed(self):
        call = Call(self)
        call.pick("3")
        before = call.read("NEWBBS.TXT")
        # A required field left empty changes nothing.
        call.ask("a\r", "(Enter)=none? ")
        call.ask("a\r", "BBS Name? ")
        self.assertIn("Nothing was changed.", call.ask("\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        # A bad address and a port out of range are asked again; an empty port is 23.
        call.ask("a\r", "(Enter)=none? ")
        call.ask("a\r", "BBS Name? ")
        call.ask("Eve's @USER@ $RED$ Board\r", "Telnet Address? ")
        self.assertIn("The address must be a host name or an IP address.",
                      call.ask("rm -rf /\r", "Telnet Address? "))
        call.ask("Eve.Example.ORG\r", "Port? ")
        self.assertIn("The port must be a number from 1 to 65535.", call.ask("70000\r", "Port? "))
        self.assertIn("The port must be a number from 1 to 65535.", call.ask("0\r", "Port? "))
        shown = call.ask("\r", "Added? ")
        shown = call.ask("today\r", "Add this board? (Y)es, (N)o, (Enter)=Yes? ")
        want = record("Eve's @USER@ $RED$ Board", "Eve.Example.ORG", "23", "today")
        self.assertIn(want.decode("cp437"), shown)  # shown as it will be listed, macros and all
        self.assertEqual(call.read("NEWBBS.TXT"), before)  # nothing yet
        self.assertIn("Your board is on the list.", call.ask("\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        self.assertEqual(call.read("NEWBBS.TXT"), before + want + b"\r\n")
        own = call.read("NEWBBS.OWN").decode("cp437")
        self.assertRegex(own, r"^Eve\.Example\.ORG\t23\t%s\t\d\d-\d\d-\d\d\r\n$" % CALLER)

        # The same address in another case and the same port is refused; another port is not.
        shown = call.add(["Copy", "EVE.example.org", "", ""], last="Press (Enter) to continue:")
        self.assertIn("That board is already on the list.", shown)
        self.assertNotIn("Add this board?", shown)
        call.ask("\r", "Command? ")
        self.assertIn("Your board is on the list.", call.add(["Eve Two", "eve.example.org", "2323", ""]))
        call.ask("\r", "Command? ")
        self.assertEqual(len(call.records()), len(before.split(b"\r\n")) - 6 + 2)

        # The listing shows the caller's text exactly as typed.
        call.ask("s\r", "(E) for entire list?")
        call.ask("e\r", "search for (")
        call.caller.send("eve\r")
        raw = call.caller.read_until("Press (Enter) to continue:")
        self.assertIn(b"Eve's @USER@ $RED$ Board", raw)
        self.assertNotIn(CALLER.encode(), raw.split(b"Board")[0][-40:])
        call.caller.send("\r")
        call.caller.read_until("Command? ")
        call.end()
        log = call.system.caller_log()
        self.assertIn("      Added board Eve's @USER@ $RED$ Board to NEWBBS.TXT", log)
        self.assertIn("      Added board Eve Two to NEWBBS.TXT", log)

    def test_update_and_remove_ones_own_board(self):
        call = Call(self)
        call.pick("3")
        call.add(["Mary's Place", "mary.example.org", "", "06-91"])
        call.ask("\r", "Command? ")
        call.ask("a\r", "(Enter)=none? ")
        shown = call.ask("u\r", "Which board, (Enter)=none? ")
        self.assertIn("1. Mary's Place (mary.example.org:23)", shown)
        self.assertNotIn("Twilight Bunker", shown)  # the sysop's boards are nobody's to change
        call.ask("1\r", "BBS Name? ")
        call.ask("\r", "Telnet Address? ")  # Enter keeps the name
        call.ask("\b" * 30 + "place.example.org\r", "Port? ")
        call.ask("\b\b2323\r", "Added? ")
        shown = call.ask("\r", "Save these changes? (Y)es, (N)o, (Enter)=Yes? ")
        want = record("Mary's Place", "place.example.org", "2323", "06-91")
        self.assertIn(want.decode("cp437"), shown)
        self.assertIn("Your board is on the list.", call.ask("\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        self.assertEqual(call.records()[-1], want)
        self.assertNotIn(b"mary.example.org", call.read("NEWBBS.TXT"))
        self.assertTrue(call.read("NEWBBS.OWN").startswith(b"place.example.org\t2323\t" + CALLER.encode()))

        call.ask("a\r", "(Enter)=none? ")
        call.ask("r\r", "Which board, (Enter)=none? ")
        self.assertIn("Remove Mary's Place from the list? (Y)es, (N)o, (Enter)=No? ",
                      call.ask("1\r", "(Enter)=No? "))
        self.assertIn("Nothing was changed.", call.ask("\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        self.assertIn(want, call.read("NEWBBS.TXT"))
        call.ask("a\r", "(Enter)=none? ")
        call.ask("r\r", "Which board, (Enter)=none? ")
        call.ask("1\r", "(Enter)=No? ")
        self.assertIn("Your board is no longer on the list.", call.ask("y\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        self.assertNotIn(want, call.read("NEWBBS.TXT"))
        self.assertEqual(call.read("NEWBBS.OWN"), b"")
        call.ask("a\r", "(Enter)=none? ")
        self.assertIn("You have no boards on this list.", call.ask("u\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        call.end()
        log = call.system.caller_log()
        self.assertIn("      Updated board Mary's Place on NEWBBS.TXT", log)
        self.assertIn("      Removed board Mary's Place from NEWBBS.TXT", log)

    def test_a_hang_up_or_a_time_out_mid_dialogue_writes_nothing(self):
        # Hang-up at the last question: the caller said nothing, so nothing is written.
        call = Call(self)
        call.pick("3")
        before = call.read("NEWBBS.TXT")
        call.ask("a\r", "(Enter)=none? ")
        call.ask("a\r", "BBS Name? ")
        call.ask("Gone\r", "Telnet Address? ")
        call.ask("gone.example.org\r", "Port? ")
        call.ask("\r", "Added? ")
        call.ask("\r", "Add this board?")
        call.caller.sock.close()
        self.assertEqual(finish(self, call.proc), 0)
        self.assertEqual(call.read("NEWBBS.TXT"), before)
        self.assertIsNone(call.read("NEWBBS.OWN"))
        self.assertIsNone(call.read("NEWBBS.NEW"))

        # The keyboard time-out in the middle of the fields (sixty times speed).
        call = Call(self, env=faketime_env("+0 x60"), door_mode="R")
        call.pick("3")
        call.ask("a\r", "(Enter)=none? ")
        call.ask("a\r", "BBS Name? ")
        call.ask("Idle\r", "Telnet Address? ")
        ending = call.caller.read_to_end(timeout=30)
        self.assertIn(b"Keyboard Time Expired!", ending)
        self.assertEqual(finish(self, call.proc), 0)
        self.assertEqual(call.read("NEWBBS.TXT"), before)
        self.assertIsNone(call.read("NEWBBS.OWN"))


class Review(unittest.TestCase):
    def test_boards_wait_for_the_sysop_who_approves_or_rejects_them(self):
        call = Call(self, mode="review")
        # The definition read at each command: the Added field now takes digits only.
        definition = call.system.path("door/NEWBBS.DEF")
        with open(definition, "rb") as f:
            text = f.read()
        with open(definition, "wb") as f:
            f.write(text.replace(b"Added 56 63 C", b"Added 56 63 N"))
        call.pick("3")
        before = call.read("NEWBBS.TXT")
        call.ask("a\r", "(Enter)=none? ")
        call.ask("a\r", "BBS Name? ")
        call.ask("Review Me\r", "Telnet Address? ")
        call.ask("review.example.org\r", "Port? ")
        call.ask("2323\r", "Added? ")
        self.assertIn("This field takes digits only.", call.ask("06-91\r", "Added? "))
        call.ask("\r", "Add this board?")
        shown = call.ask("\r", "Press (Enter) to continue:")
        self.assertIn("Thank you: your board will be listed once the sysop has checked it.", shown)
        call.ask("\r", "Command? ")
        self.assertEqual(call.read("NEWBBS.TXT"), before)
        # Waiting counts as known: the same board again is refused.
        self.assertIn("That board is already on the list.", call.add(["Again", "REVIEW.example.org", "2323", ""],
                                                                        last="Press (Enter) to continue:"))
        call.ask("\r", "Command? ")

        door = call.system.path("door")
        listed = vorla_list("review", "--door", door)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        line = listed.stdout.decode()
        self.assertRegex(line, r"^1\. NEWBBS: Review Me review\.example\.org:2323 from %s on "
                               r"\d\d-\d\d-\d\d \(new\)\n$" % CALLER)
        self.assertEqual(vorla_list("review", "--door", door, "--list", "telnet").stdout, b"")
        bad = vorla_list("review", "--door", door, "--approve", "2")
        self.assertEqual(bad.returncode, 2)
        approved = vorla_list("review", "--door", door, "--approve", "all")
        self.assertEqual(approved.returncode, 0, approved.stderr)
        self.assertEqual(approved.stdout.decode(), "Approved " + line)
        want = record("Review Me", "review.example.org", "2323")
        self.assertEqual(call.read("NEWBBS.TXT"), before + want + b"\r\n")
        self.assertEqual(call.read("NEWBBS.NEW"), b"")
        self.assertTrue(call.read("NEWBBS.OWN").startswith(b"review.example.org\t2323\t" + CALLER.encode()))

        # An update waits too, and the old record stays listed until it is approved.
        call.ask("a\r", "(Enter)=none? ")
        call.ask("u\r", "Which board, (Enter)=none? ")
        call.ask("1\r", "BBS Name? ")
        call.ask("\b" * 9 + "Reviewed\r", "Telnet Address? ")
        call.ask("\r", "Port? ")
        call.ask("\r", "Added? ")
        call.ask("\r", "Save these changes?")
        self.assertIn("Thank you:", call.ask("\r", "Press (Enter) to continue:"))
        call.ask("\r", "Command? ")
        self.assertIn(want, call.read("NEWBBS.TXT"))
        listed = vorla_list("review", "--door", door).stdout.decode()
        self.assertRegex(listed, r"^1\. NEWBBS: Reviewed review\.example\.org:2323 from .* \(update\)\n$")
        rejected = vorla_list("review", "--door", door, "--reject", "1")
        self.assertEqual(rejected.stdout.decode(), "Rejected " + listed)
        self.assertIn(want, call.read("NEWBBS.TXT"))
        self.assertEqual(call.read("NEWBBS.NEW"), b"")
        call.end()
        self.assertIn("      Sent board Review Me for review", call.system.caller_log())


class ImportUpdate(unittest.TestCase):
    def test_an_update_keeps_callers_boards_and_their_owners(self):
        call = Call(self)
        call.pick("3")
        call.add(["Kept Board", "kept.example.org", "", ""])
        call.ask("\r", "Command? ")
        call.add(["Mine Too", "both.example.org", "", ""])
        call.ask("\r", "Command? ")
        call.end()
        door = call.system.path("door")
        source = call.system.path("new.csv")
        with open(source, "w") as f:
            f.write("BBS Name,Telnet Address,Port\nFresh Board,fresh.example.org,23\n"
                    "Both Listed,BOTH.example.org,23\n")
        done = vorla_list("import", source, "--door", door, "--name", "NEWBBS", "--update",
                          "--column", "BBS Name", "--column", "Telnet Address", "--column", "Port")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"; 1 callers' boards kept", done.stdout)
        records = call.records()
        self.assertEqual([r.split(b"  ")[0] for r in records], [b"Fresh Board", b"Both Listed", b"Kept Board"])
        own = call.read("NEWBBS.OWN").decode()
        self.assertIn("kept.example.org\t23\t" + CALLER, own)
        self.assertIn("both.example.org\t23\t" + CALLER, own)  # a board in both keeps its owner


if __name__ == "__main__":
    unittest.main()
