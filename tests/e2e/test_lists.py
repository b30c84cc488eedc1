# SPDX-License-Identifier: MIT
"""The list commands in LOCAL mode on a copy of the sample system, in a real pty: picking a list,
its introduction across the 19-line pauses, a field search and an entire-record search across a
page break, No at the question, S typed at the final pause, a download search whose VORLA.DWN is
checked line by line and whose transfer batch file (run through COMSPEC=/bin/sh) proves its
command line, its directory, the door's wait and the lock on the result file, another node's
lock holding a download back, and a missing data file ending the door with a run-time error.

The sysop's terminal speaks UTF-8 (the console draws CP437 as Unicode)."""
import fcntl
import os
import time
import unittest

from local_door import LocalDoor
from vorla_harness import SOURCE_DIR

TELNET = os.path.join(SOURCE_DIR, "sample", "door", "TELNET.TXT")

# A transfer batch file that notes how it was run, whether VORLA.DWN is locked while it runs,
# then takes a second before it ends.
TRANSFER_SCRIPT = """echo "$0 $#" > RAN.TXT
pwd >> RAN.TXT
/usr/bin/python3 - <<'EOF' >> RAN.TXT
import fcntl
with open("VORLA.DWN", "r+b") as f:
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        print("free")
    except OSError:
        print("locked")
EOF
sleep 1
echo done >> RAN.TXT
"""


def telnet_lines():
    with open(TELNET, "rb") as f:
        data = f.read()
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return lines


def matching(records, text, first=None, last=None):
    """The records whose columns first..last (or whole record) hold text, a to z without case."""
    def up(b):
        return bytes(c - 32 if 97 <= c <= 122 else c for c in b)
    needle = up(text)
    out = []
    for r in records:
        part = r if first is None else r[first - 1:last]
        if needle in up(part):
            out.append(r)
    return out


class Lists(unittest.TestCase):
    def test_pick_a_list_and_read_its_introduction_across_the_pause(self):
        door = LocalDoor(self, "vorla-lists-")
        door.to_menu()
        door.answer("p\r", "(Enter)=1")
        rows = door.rows()
        self.assertIn("1. Telnet BBS Guide (worldwide)", rows)
        self.assertIn("2. Dial-Up Archive (1991 listings)", rows)
        self.assertIn("3. New Boards This Month", rows)
        door.answer("\r", "Command?")
        self.assertTrue(any("(S) Search BBS Listing" in r for r in door.rows()))
        door.answer("i\r", "Press (Enter) to continue:")
        page = "\n".join(door.rows())
        self.assertIn("The Telnet BBS Guide", page)        # line 2
        self.assertIn("Want the results for later?", page)  # line 16
        self.assertNotIn("Keeping the list current:", page)  # line 20 waits for the pause
        door.answer("\r", "Press (Enter) to continue:")
        page = "\n".join(door.rows())
        self.assertIn("Keeping the list current:", page)
        self.assertIn("Port 23 is the standard telnet port", page)  # line 25, the last one
        self.assertNotIn("BBS Name            Telnet Address", page)  # headings are not shown
        door.answer("\r", "Command?")

    def test_field_search_pages_and_s_at_the_final_pause_searches_again(self):
        records = telnet_lines()[28:]
        want = [w.decode("cp437").rstrip() for w in matching(records, b"renegade", 48, 57)]
        self.assertGreater(len(want), 22)
        self.assertLessEqual(len(want), 44)
        door = LocalDoor(self, "vorla-lists-")
        door.pick_first_list()
        door.answer("s\r", "(E) for entire list?")
        door.answer("4\r", "search for (")
        door.answer("RENEGADE\r", "Continue Listing: (Y)es, (N)o, (Enter)=Yes?")
        self.assertEqual([r for r in door.rows() if "Renegade" in r], want[:22])
        door.answer("\r", "Press (Enter) to continue:")
        shown = [r for r in door.rows() if "Renegade" in r]
        self.assertEqual(shown, want[len(want) - len(shown):])
        self.assertGreaterEqual(len(shown), len(want) - 22)  # the second page's matches
        # S at the pause runs the search next, without the menu in between.
        door.answer("s\r", "(E) for entire list?")
        rows = door.rows()
        self.assertIn(want[-1], rows)  # the screen was not cleared for the menu
        self.assertFalse(any("Vorla Main Menu" in r for r in rows))
        door.answer("\r", "Command?")  # an empty choice leaves the search at once

    def test_entire_record_search_and_no_at_the_question(self):
        records = telnet_lines()[28:]
        want = [w.decode("cp437").rstrip() for w in matching(records, b" or")]
        self.assertGreater(len(want), 23)
        door = LocalDoor(self, "vorla-lists-")
        door.pick_first_list()
        door.answer("s\r", "(E) for entire list?")
        door.answer("e\r", "search for (")
        door.answer(" or\r", "Continue Listing")
        rows = door.rows()
        self.assertEqual([r for r in rows if r in want], want[:22])
        door.answer("n\r", "Command?")
        rows = door.rows()
        self.assertTrue(any("Vorla Main Menu" in r for r in rows))
        self.assertFalse(any("Press (Enter)" in r for r in rows))
        self.assertNotIn(want[22], rows)

    def test_download_writes_the_result_file_and_waits_for_the_transfer(self):
        def prepare(door_dir):
            with open(os.path.join(door_dir, "ZSEND.BAT"), "w") as f:
                f.write(TRANSFER_SCRIPT)
        door = LocalDoor(self, "vorla-lists-", env={"COMSPEC": "/bin/sh"}, prepare=prepare)
        door.pick_first_list()
        door.answer("d\r", "(E) for entire list?")
        door.answer("5\r", "search for (")
        door.answer("LeEdS\r", "Which protocol do you wish to download with (")
        rows = door.rows()
        self.assertIn("Working, Please Wait...", rows)
        self.assertIn("(Z)  Zmodem (recommended)", rows)
        self.assertIn("(X)  Xmodem CRC", rows)
        # The question comes again behind the blank, running into the next row.
        door.answer(" \r", "load with (")
        door.answer("z\r", "Press (Enter) to continue:")
        self.assertTrue(any("Prepare to download using (Z). Press Ctrl-X several times to abort."
                            in r for r in door.rows()), door.rows())
        with open(os.path.join(door.door_dir, "RAN.TXT")) as f:
            ran = f.read().split("\n")
        # The pause came only after the batch file had ended.
        self.assertEqual(ran[3], "done", ran)
        self.assertTrue(ran[0].endswith("ZSEND.BAT 0"), ran)  # no arguments
        self.assertEqual(os.path.realpath(ran[1]), os.path.realpath(door.door_dir))
        self.assertEqual(ran[2], "locked")  # the result file stays locked while it is sent

        with open(os.path.join(door.door_dir, "VORLA.DWN"), "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines.pop(), b"")
        source = telnet_lines()
        for i in range(5):
            self.assertEqual(lines[i][:1], b" ")
            self.assertTrue(set(lines[i][:30]) <= {0x20, 0xDB}, lines[i])
        self.assertEqual(lines[2][37:], b"Downloaded BBS Listing")
        self.assertEqual(lines[4][37:], b"Searching For: LeEdS")  # as typed
        self.assertEqual(lines[5], b" " * 8 + b"\xdb\xdb")
        self.assertEqual(lines[6], b"")
        # The heading lines, their colour names taken out.
        self.assertEqual(lines[7:9], [l.replace(b"$YELLOW$", b"").replace(b"$BLUE$", b"") for l in source[26:28]])
        self.assertTrue(lines[7].startswith(b"BBS Name"), lines[7])
        want = matching(source[28:], b"leeds", 59, 70)
        self.assertGreater(len(want), 0)
        self.assertEqual(lines[9:], want)
        door.answer("\r", "Command?")

    def test_download_waits_while_another_node_holds_the_result_file(self):
        door = LocalDoor(self, "vorla-lists-", env={"COMSPEC": "/bin/sh"})
        result = os.path.join(door.door_dir, "VORLA.DWN")
        with open(result, "wb") as f:
            f.write(b"the other node's results\r\n")
        other = open(result, "r+b")
        self.addCleanup(other.close)
        fcntl.lockf(other, fcntl.LOCK_EX)
        door.pick_first_list()
        door.answer("d\r", "(E) for entire list?")
        door.answer("e\r", "search for (")
        door.answer("mystic\r", "Working, Please Wait...")
        time.sleep(1.5)
        self.assertFalse(any("Which protocol" in r for r in door.rows()))
        with open(result, "rb") as f:
            self.assertEqual(f.read(), b"the other node's results\r\n")
        fcntl.lockf(other, fcntl.LOCK_UN)
        door.wait_for("Which protocol do you wish to download with (")
        with open(result, "rb") as f:
            self.assertIn(b"Searching For: mystic", f.read())
        door.answer("\r", "Press (Enter) to continue:")  # no protocol: no transfer
        self.assertFalse(any("Prepare to download" in r for r in door.rows()))
        door.answer("\r", "Command?")

    def test_a_missing_data_file_ends_the_door_with_a_runtime_error(self):
        def prepare(door_dir):
            with open(os.path.join(door_dir, "NEWBBS.DEF"), "r+b") as f:
                text = f.read().replace(b"NEWBBS.TXT", b"GONE.TXT")
                f.seek(0)
                f.write(text)
                f.truncate()
        door = LocalDoor(self, "vorla-lists-", prepare=prepare)
        door.to_menu()
        door.answer("p\r", "(Enter)=1")
        door.answer("3\r", "Command?")
        door.answer("i\r", "(15 second delay) Press (Enter):")
        self.assertTrue(any("Runtime error: 2" in r for r in door.rows()), door.rows())
        door.type("\r")  # a key waiting cuts the fifteen-second pause short
        self.assertEqual(door.proc.wait(timeout=20), 99)
        with open(os.path.join(door.door_dir, "$door.err"), "rb") as f:
            log = f.read()
        self.assertIn(b" Runtime error: 2 PC=", log)


if __name__ == "__main__":
    unittest.main()
