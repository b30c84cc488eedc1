# SPDX-License-Identifier: MIT
"""The door in LOCAL mode on a copy of the sample system, in a real pty as the sysop runs it:
the welcome screen, the introduction, the menu drawn exactly, stacked commands and expert
mode, an empty answer, Quit and Goodbye ending with exit code 0, and a session that changed
nothing leaving the user file as it was.

The sysop's terminal speaks UTF-8 (the console draws CP437 as Unicode), so the terminal's
bytes are decoded as UTF-8 for the screen model."""
import re
import unittest

from local_door import LocalDoor

# The logo and the menu as the sysop sees them, trailing blanks left off.
LOGO = [
    "█   █ █████ ████  █      ███",
    "█   █ █   █ █   █ █     █   █",
    "█   █ █   █ ████  █     █████",
    " █ █  █   █ █  █  █     █   █",
    "  █   █████ █   █ █████ █   █",
]
MENU = [
    LOGO[0] + " " * 6 + "─" * 37,
    LOGO[1] + " " * 5 + "Vorla Version 1.10 of 06-13-91",
    LOGO[2],
    LOGO[3],
    LOGO[4] + " " * 5 + "─" * 37,
    "       ██",
    "",
    "",
    "┌Vorla Main Menu" + "─" * 62 + "┐",
    "│ (W) Welcome Message                (P) Pick a BBS List to Search            │",
    "│ (*) Search BBS Listing             (*) Search & Download Results            │",
    "│ (*) Information on Listing         (*) Explanation of Symbols               │",
    "│ (O) Operator Page                  (X) Expert Mode                          │",
    "│ (Q) Quit and Return to the BBS     (G) Goodbye                              │",
    "└" + "─" * 77 + "┘",
    "",
    " " * 27 + "* = Not Avaliable",
    " " * 12 + "You MUST first (P)ick a BBS listing before searching.",
    "",
]
PROMPT = "Node 1 Vorla Command?"  # rows are compared without trailing blanks


def to_menu(test, door):
    """From the start through the welcome screen and the introduction to the menu."""
    rows = door.wait_text("Press (Enter) to continue:")
    test.assertTrue(any("Vorla BBS Listing Door" in r for r in rows))
    door.type("\r")
    rows = door.wait_text("Welcome to the BBS list door")
    test.assertTrue(any("The Vorla Sample BBS" in r for r in rows))
    door.type("\r")
    return door.wait_text(PROMPT)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def prompt_rows(rows):
    return [i for i, r in enumerate(rows) if PROMPT in r]


class LocalMenuTest(unittest.TestCase):
    def test_welcome_screen_centres_the_logo(self):
        door = LocalDoor(self, prefix="vorla-local-menu-")
        rows = door.wait_text("Press (Enter) to continue:")
        first = next(i for i, r in enumerate(rows) if "█" in r)
        for k, want in enumerate(LOGO):
            self.assertEqual(rows[first + k], " " * 26 + want, "logo row %d" % (k + 1))
        self.assertEqual(rows[first + 5], " " * 32 + "██")
        self.assertIn(" " * 29 + "Vorla BBS Listing Door", rows)
        self.assertIn(" " * 28 + "Version 1.10 of 06-13-91", rows)
        door.type("\r")
        rows = door.wait_text("Welcome to the BBS list door")
        self.assertTrue(any("Hello SYSOP!" in r for r in rows))

    def test_menu_stacked_expert_and_version_then_quit(self):
        door = LocalDoor(self, prefix="vorla-local-menu-")
        before = read_bytes(door.path("pcb", "USERS"))
        rows = to_menu(self, door)

        # The menu, drawn exactly from the top of the screen, and the prompt under it.
        self.assertEqual(rows[:len(MENU)], MENU)
        self.assertRegex(rows[len(MENU)], r"^\(\d+ used, \d+ left\) " + re.escape(PROMPT) + "$")
        with door.lock:
            for k in range(8, 15):  # the box: 79 columns, the 80th blank
                self.assertEqual(door.screen.buffer[k][79].data, " ", "box row %d" % k)
                self.assertNotEqual(door.screen.buffer[k][78].data, " ", "box row %d" % k)

        # X V: expert mode on and the version, without a prompt in between.
        door.type("X V\r")
        rows = door.wait_text("Version 1.10 of 06-13-91 at 22:35")
        expert = next(i for i, r in enumerate(rows) if "Expert mode is now on, SYSOP ..." in r)
        version = next(i for i, r in enumerate(rows) if "Version 1.10 of 06-13-91 at 22:35" in r)
        self.assertLess(expert, version)
        self.assertFalse([r for r in rows[expert:version] if PROMPT in r])
        rows = door.wait_text("Press (Enter) to continue:")

        # Enter at the pause: in expert mode only the prompt comes, no menu.
        door.type("\r")
        rows = door.wait_rows(lambda rs: prompt_rows(rs) and prompt_rows(rs)[-1] > version,
                             "the expert prompt")
        last = prompt_rows(rows)[-1]
        self.assertIn("Version 1.10 of 06-13-91 at 22:35", "".join(rows[last - 2:last]))

        # An empty answer prompts again on the next line, without a redraw.
        door.type("\r")
        rows = door.wait_rows(lambda rs: len(prompt_rows(rs)) >= 2 and
                             rs[prompt_rows(rs)[-2]].endswith("Command?") and
                             prompt_rows(rs)[-1] == prompt_rows(rs)[-2] + 1, "a second prompt")
        self.assertFalse(any("Vorla Main Menu" in r for r in rows[version:]))

        door.type("Q\r")
        rows = door.wait_text("Returning to PCBoard, SYSOP...")
        self.assertTrue(any("Thank You for Using the Vorla Door..." in r for r in rows))
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(read_bytes(door.path("pcb", "USERS")), before)

    def test_goodbye_ends_with_exit_code_zero(self):
        door = LocalDoor(self, prefix="vorla-local-menu-")
        to_menu(self, door)
        door.type("g\r")
        door.wait_text("Thank You for Using the Vorla Door...")
        self.assertEqual(door.wait_exit(), 0)
        rows = door.rows()
        self.assertFalse(any("Returning to PCBoard" in r for r in rows))


if __name__ == "__main__":
    unittest.main()
