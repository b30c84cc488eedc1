# SPDX-License-Identifier: MIT
"""A hostile remote caller on a socket: ten megabytes of random bytes; with telnet on, floods of
negotiation it never reads the answers to, an endless subnegotiation, doubled IACs, stray
commands and compressed input it starts unasked; escape sequences and macro names typed at
every prompt of the door. The door keeps answering (a plain command works after each flood),
shows what the caller typed only as typed, keeps its peak memory within a small bound over
what it had at the menu, and on the hang-up ends with exit code 0, its files written."""
import os
import random
import re
import sys
import threading
import time
import unittest
import zlib

from load_harness import (USER_RECORD, MultiNode, log_entries, peak_memory_kib, sanitized_build,
                          socket_caller, to_menu)
from vorla_harness import VORLA_BIN

NODE = 2  # the sample's MARY JOHNSON, a caller with graphics and 23-line pages
IAC, SB, SE, DO, DONT, NOP, AYT, COMPRESS2 = 255, 250, 240, 253, 254, 241, 246, 86
MEGABYTE = 1 << 20
# Peak memory may grow this much over the door's peak at the menu (KiB). The sanitizers keep
# their own books of every allocation, so a sanitized door gets more room.
GROWTH_KIB = 6 * 1024 if sanitized_build() else 1024


def plain(shown):
    """What the caller saw, without the door's colour codes."""
    return re.sub(rb"\x1b\[[0-9;]*m", b"", shown)


class Session:
    """One door on node 2 and its caller."""

    def __init__(self, test, telnet, prepare=None, menu=True):
        self.test = test
        self.system = MultiNode(test, NODE)
        if prepare:
            prepare(self.system)
        self.caller, door_end = socket_caller(test)
        env = {"DUN_TELNET": "on" if telnet else "off"}
        if sanitized_build():
            # Freed blocks wait in a quarantine of up to 256 MiB by default; a small one keeps
            # the peak about what the door holds.
            env["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") +
                                   ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64")
        self.proc = self.system.start(NODE, door_end, env=env)
        door_end.close()
        self.seen = to_menu(self.caller) if menu else b""
        self.base_kib = peak_memory_kib(self.proc.pid)

    def flood(self, data, read=True):
        """Sends `data` as fast as the door takes it, reading what comes back unless `read` is
        false; then waits until the door has been quiet for a second."""
        drained = threading.Event()

        def drain():
            while not drained.is_set():
                if self.caller._fill(0.1):
                    self.caller.buffer = self.caller.buffer[-4096:]

        reader = threading.Thread(target=drain) if read else None
        if reader:
            reader.start()
        started = time.monotonic()
        for at in range(0, len(data), 65536):
            self.caller.sock.sendall(data[at:at + 65536])
        drained.set()
        if reader:
            reader.join()
        quiet = time.monotonic()
        while time.monotonic() - quiet < 1.0:
            if self.caller._fill(0.2):
                self.caller.buffer = self.caller.buffer[-4096:]
                quiet = time.monotonic()
        self.caller.buffer = b""
        return time.monotonic() - started

    def still_answers(self):
        """After a flood: a byte that resumes output a flood may have paused, Esc to empty the
        prompt's field, then the V command, whose version line must come."""
        self.caller.send(b"\n\x1b")
        self.caller.send("v\r")
        got = self.caller.read_until("Press (Enter) to continue:")
        self.test.assertIn(b"Version 1.10 of 06-13-91 at 22:35", got)
        self.caller.send("\r")
        self.caller.read_until("Command? ")

    def peak_growth_kib(self):
        return peak_memory_kib(self.proc.pid) - self.base_kib

    def hang_up(self):
        """The caller drops the line; the door must end by itself with code 0, PCBOARD.SYS in
        its offline form, the caller log whole and the caller's record updated."""
        self.caller.sock.close()
        code = self.proc.wait(30)
        self.test.assertEqual(code, 0)
        log = log_entries(self.system.read("pcb/CALLER%d" % NODE))
        self.test.assertEqual(log[0], "      Carrier Lost ...")
        self.test.assertRegex(log[-2], r"\) MARY JOHNSON Off Abnormally$")
        self.test.assertEqual(log[-1], "*" * 62)
        with open(self.system.node_path(NODE, "PCBOARD.SYS"), "rb") as f:
            before = self.system.pcbsys_before[NODE]
            self.test.assertEqual(f.read(), before[:9] + b" " * 119 + before[128:])
        users = self.system.read("pcb/USERS")
        self.test.assertEqual(len(users), len(self.system.users_before))
        at = (NODE - 1) * USER_RECORD
        self.test.assertEqual(users[at + 93:at + 98], self.system.login.encode())
        self.test.assertEqual(users[:at], self.system.users_before[:at])


class Floods(unittest.TestCase):
    def test_ten_megabytes_of_random_bytes(self):
        s = Session(self, telnet=False)
        # Everything but CR: without Enter no line is ever finished, so the bytes stay keys
        # typed at the menu prompt (bells, ^X marks, erases, Ctrl-K flushes, Ctrl-S pauses).
        data = random.Random(8).randbytes(10 * MEGABYTE).replace(b"\r", b"")
        took = s.flood(data)
        s.still_answers()
        growth = s.peak_growth_kib()
        print("\nrandom bytes: %.1f s, peak %d KiB (%+d KiB at the menu)" % (
            took, s.base_kib + growth, growth), file=sys.stderr)
        self.assertLess(growth, GROWTH_KIB)
        s.hang_up()

    def test_telnet_floods(self):
        s = Session(self, telnet=True)
        flip = bytes([IAC, DO, 1, IAC, DONT, 1])  # two answers each, never read
        s.flood(flip * (4 * MEGABYTE // len(flip)), read=False)
        s.still_answers()
        # A subnegotiation that never ends, then doubled IACs (data bytes 255 the input filter
        # refuses) and stray commands.
        s.flood(bytes([IAC, SB, 24]) + b"x" * MEGABYTE + bytes([IAC, SE]))
        s.still_answers()
        s.flood(bytes([IAC, IAC]) * (MEGABYTE // 2) + bytes([IAC, NOP, IAC, AYT]) * 100000)
        s.still_answers()
        # Compression started by the caller, and a stream that would inflate to 256 MiB of
        # zeros (chosen without a CR, so that its bytes, shown as typed, finish no line).
        size = 256 * MEGABYTE
        while True:
            bomb = zlib.compress(bytes(size), 9)
            if b"\r" not in bomb:
                break
            size += 1
        took = s.flood(bytes([IAC, SB, COMPRESS2, IAC, SE]) + bomb)
        s.still_answers()
        growth = s.peak_growth_kib()
        print("\ntelnet floods: peak %d KiB (%+d KiB at the menu), compressed input %.1f s" % (
            s.base_kib + growth, growth, took), file=sys.stderr)
        self.assertLess(growth, GROWTH_KIB)
        s.hang_up()


# What a caller may type to make the door show something else: macros of every kind, a
# parameter, colour codes, action macros, and escape sequences (ESC empties the field).
TYPED_AT_MENU = ["$2$", "$3$", "$4$", "@X1F", "$RED$", "@MORE", "\x1b[2J"]
SEARCHES = ["@USER@$USER$@X1F$2$$3$$4$", "$NONSTOP$ @MORE@ @CLS@ $NAME$",
            "\x1b[2J\x1b[31mX\x1b]0;t\x07"]
STACKED = "$USER$ @USER@ $2$ $3$ $4$ @X1F @CLS@ $NONSTOP$ @MORE@"


def as_typed(text, width):
    """The field's text after typing `text`: Esc empties it, control keys are refused and the
    field takes `width` characters."""
    field = ""
    for ch in text:
        if ch == "\x1b":
            field = ""
        elif ch >= " " and len(field) < width:
            field += ch
    return field


# A caller on node 1 who chose a name of macro names asks node 2's caller to chat.
REQUESTER = "$4$ $3$ @USER@ $2$ @X1F"


def prepare_system(system):
    """A welcome file long enough for a More prompt, and node 1's chat request."""
    with open(system.path("door/VINTRO"), "ab") as f:
        f.write(b"".join(b"$WHITE$More of the introduction, line %d\r\n" % i
                         for i in range(40)))
    status = bytearray(system.read("pcb/USERNET.DAT"))
    status[0:29] = b"R201" + REQUESTER.encode("cp437").ljust(25)
    system.write("pcb/USERNET.DAT", bytes(status))


class MacrosTyped(unittest.TestCase):
    def test_what_the_caller_types_comes_back_as_typed(self):
        s = Session(self, telnet=False, prepare=prepare_system, menu=False)
        caller, system = s.caller, s.system
        shown = b""

        def answer(text, until, width=255):
            """Types `text` and Enter; checks the echo holds it as typed; returns what came."""
            caller.send(text + "\r")
            got = caller.read_until(*until)
            # The echo, with the erases of Esc and a full field and a wrap at column 80 taken out.
            echo = plain(got).replace(b"\b \b", b"").replace(b"\r\n", b"").decode("cp437")
            self.assertIn(as_typed(text, width), echo, (text, got))
            nonlocal shown
            shown += got
            return got

        # The chat request comes at the first prompt, the name in it as it is in the file.
        request = caller.read_until("wants to CHAT with you!")
        shown += request + caller.read_until("Press (Enter) to continue:")
        self.assertIn(b"(" + REQUESTER.encode() + b") on node (1) wants to CHAT with you!",
                      plain(request))
        answer("", ["More:"])
        answer("@MORE@ $NONSTOP$ $4$", ["Press (Enter) to continue:"])  # stops the file
        self.assertNotIn(b"line 39", shown)
        answer(STACKED, ["Command? "])

        for text in TYPED_AT_MENU:
            answer(text, ["Command? "], width=5)

        answer("p", ["(Enter)=1"])
        answer("$4$", ["Press (Enter) to continue:"], width=2)  # "$4": no such list
        answer("@X1F $3$", ["Command? "])
        answer("p", ["(Enter)=1"])
        answer("1", ["Command? "])

        answer("s", ["(E) for entire list?"])
        answer("$2", ["Press (Enter) to continue:"], width=2)  # not a field
        answer("", ["Command? "])
        for text in SEARCHES:
            answer("s", ["(E) for entire list?"])
            answer("e", ["search for ("])
            answer(text, ["Press (Enter) to continue:"], width=30)
            answer("", ["Command? "])

        # Every record has a blank: the listing asks to go on after every 22.
        answer("s", ["(E) for entire list?"])
        answer("e", ["search for ("])
        answer(" ", ["Continue Listing"])
        answer("$", ["Continue Listing"], width=1)
        answer("@", ["Continue Listing"], width=1)
        answer("n", ["Command? "])

        answer("d", ["(E) for entire list?"])
        answer("e", ["search for ("])
        answer("@USER@ $4$ @X1F $2$", ["download with ("], width=30)
        answer("@", ["Press (Enter) to continue:"], width=1)  # no such protocol
        answer("", ["Command? "])
        result = system.read("door/VORLA.DWN").split(b"\r\n")
        self.assertTrue(result[4].endswith(b"Searching For: @USER@ $4$ @X1F $2$"), result[4])

        # None of it was ever expanded: not the caller's full name (only @USER@ and $NAME$
        # give it), not the blue of @X1F, no screen clear, no escape sequence of the caller's.
        for never in [b"JOHNSON", b"\x1b[0;1;44m", b"\x1b[2J", b"\x1b[31m", b"\x1b]", b"PCBOARD"]:
            self.assertNotIn(never, shown)
        s.hang_up()


if __name__ == "__main__":
    unittest.main()
