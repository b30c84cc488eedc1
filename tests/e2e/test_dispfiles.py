# SPDX-License-Identifier: MIT
"""Display files, help topics and command translation, driven as the sysop and a caller meet
them: in LOCAL mode on a pty, the introduction's graphics variant preferred to the plain file and
to the security-level form of the plain name, NS at its More prompt; "?" at a More prompt showing
the DUNMORE help and its topics, "? NO" going to a topic at once, and the sample's DUNXMORE
turning HELP into "?" and RULES into a display of the RULES file, at a More prompt and at a
Press (Enter) pause. Over a socket pair, a remote caller's Goodbye showing the security-level
form of the closing screen, with its ";" shown as a blank.

The sysop's terminal speaks UTF-8 (the console draws CP437 as Unicode)."""
import os
import unittest

from local_door import LocalDoor
from remote_harness import System, finish, socket_caller, start_door

MORE = "(NS)non-stop?"
PAUSE = "Press (Enter) to continue:"


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("cp437"))


class LocalDisplays(unittest.TestCase):
    def test_the_graphics_introduction_and_non_stop(self):
        def prepare(door_dir):
            write_lines(os.path.join(door_dir, "VINTROG"),
                        ["Graphics introduction line %02d" % n for n in range(1, 61)])
            # The sysop (level 110) has graphics: VINTROG comes before this level form of VINTRO.
            write_lines(os.path.join(door_dir, "110RO"), ["Level form of the plain name"])

        door = LocalDoor(self, "vorla-dispfiles-", prepare=prepare)
        door.wait_for(PAUSE)
        first_page = door.answer("\r", MORE)
        self.assertIn("Graphics introduction line 01", first_page)
        self.assertNotIn("Graphics introduction line 30", first_page)
        rest = door.answer("ns\r", PAUSE)
        for n in range(30, 61):
            self.assertIn("Graphics introduction line %02d" % n, rest)
        self.assertNotIn(MORE, rest)  # non-stop: no further More prompt
        self.assertNotIn("Welcome to the BBS list door", door.all_text())
        self.assertNotIn("Level form of the plain name", door.all_text())
        door.answer("\r", "Command?")

    def test_help_topics_and_translations_at_the_prompts(self):
        def prepare(door_dir):
            write_lines(os.path.join(door_dir, "VINTRO"),
                        ["Introduction line %02d" % n for n in range(1, 101)])

        door = LocalDoor(self, "vorla-dispfiles-", prepare=prepare)
        door.wait_for(PAUSE)
        door.answer("\r", MORE)

        shown = door.answer("?\r", "Topic:")  # the help from its start to the first "~"
        self.assertIn("Help for the More prompt", shown)
        self.assertIn("Topics: YES NO NONSTOP COMMANDS", shown)
        self.assertNotIn("Enter, Y or any word", shown)
        shown = door.answer("nonstop\r", "[NONSTOP] Subtopic:")
        self.assertIn("NS shows everything that is left", shown)
        self.assertNotIn("N stops the display", shown)
        door.answer("\r", MORE)  # no subtopic: the More prompt asks again

        shown = door.answer("? no\r", "[NO] Subtopic:")  # a topic at once
        self.assertIn("N stops the display", shown)
        self.assertNotIn("Help for the More prompt", shown)
        door.answer("\r", MORE)

        shown = door.answer("? zz\r", "Topic:")
        self.assertIn("Sorry, help topic not available.", shown)
        self.assertIn("Help for the More prompt", shown)
        door.answer("\r", MORE)

        shown = door.answer("help\r", "Topic:")  # DUNXMORE: HELP becomes ?
        self.assertIn("Help for the More prompt", shown)
        door.answer("\r", MORE)

        shown = door.answer("rules\r", MORE)  # DUNXMORE: RULES shows RULES, then the file goes on
        self.assertIn("Rules of the BBS list door", shown)
        self.assertIn("without asking SYSOP first", shown)
        self.assertLess(shown.index("Rules of the BBS list door"),
                        shown.index("Introduction line 25"))

        shown = door.answer("n\r", PAUSE)
        self.assertNotIn("Introduction line 100", door.all_text())
        shown = door.answer("rules\r", "Command?")  # at the pause too, then on to the menu
        self.assertIn("Rules of the BBS list door", shown)
        self.assertIn("Vorla Main Menu", shown)

        os.write(door.master, b"q\r")
        self.assertEqual(door.proc.wait(timeout=15), 0)


class RemoteClosingScreen(unittest.TestCase):
    def test_goodbye_shows_the_level_form_of_the_closing_screen(self):
        system = System(self)
        # The caller (level 20) gets 020OFF in place of C:\PCB\GEN\LOGOFF.
        write_lines(system.path("pcb/gen/020OFF"),
                    ["Goodbye from the level-20 closing screen.", ";PLEASE CALL AGAIN"])
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()

        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Hello MARY!")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("g\r")
        caller.read_until(" PLEASE CALL AGAIN\r\n", timeout=15)
        self.assertEqual(finish(self, proc), 0)
        received = caller.received
        ending = received[received.rfind(b"Command? "):]
        self.assertIn(b"Goodbye from the level-20 closing screen.\r\n", ending)
        self.assertNotIn(b"Thank you for calling", ending)  # the plain LOGOFF is not shown


if __name__ == "__main__":
    unittest.main()
