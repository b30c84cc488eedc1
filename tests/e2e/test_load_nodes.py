# SPDX-License-Identifier: MIT
"""Fifty nodes at once on one system (see load_harness for the layout a sysop gives them): each
a remote caller on a socket who picks the load list, searches it by a field and as a whole,
has a download search sent by a protocol that copies VORLA.DWN aside while the door holds its
lock, and says goodbye. Afterwards every node's caller log holds its three entries whole, each
node's copy of VORLA.DWN holds its own search, every user record carries its caller's logoff
and nothing else changed, every PCBOARD.SYS is in its offline form. A second run with the
multi-node switch off has the fifty nodes append to the one caller log at the same moment."""
import datetime
import os
import re
import struct
import sys
import threading
import time
import unittest

from load_harness import (LOAD_HEADINGS, USER_RECORD, MultiNode, finish, log_entries,
                          node_records, socket_caller, to_menu)

NODES = 50


def today_yymmdd():
    return datetime.date.today().strftime("%y%m%d").encode()


def plain(shown):
    """What the caller saw, without its colour codes."""
    return re.sub(rb"\x1b\[[0-9;]*m", b"", shown).decode("cp437")


def record_lines(listing):
    """The records shown in a listing."""
    text = plain(listing)
    return [line.rstrip() for line in text.split("\r\n") if line.startswith("Load Board ")]


def call(caller, n):
    """Node n's scripted call; returns what the caller saw of its two searches."""
    to_menu(caller)
    caller.send("p\r")
    caller.read_until("(Enter)=1")
    caller.send("4\r")
    caller.read_until("Command? ")

    caller.send("s\r")
    caller.read_until("(E) for entire list?")
    caller.send("2\r")
    caller.read_until("search for (")
    caller.send("n%02d-\r" % n)
    by_key = caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    caller.read_until("Command? ")

    caller.send("s\r")
    caller.read_until("(E) for entire list?")
    caller.send("e\r")
    caller.read_until("search for (")
    board = n - 1 + 2 * NODES  # one of this node's boards, by name
    caller.send("load BOARD %04d\r" % board)
    by_name = caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    caller.read_until("Command? ")

    caller.send("d\r")
    caller.read_until("(E) for entire list?")
    caller.send("e\r")
    caller.read_until("search for (")
    caller.send("q%02dZ\r" % n)
    menu = caller.read_until("Which protocol do you wish to download with (")
    caller.send("c\r")
    caller.read_until("Press Ctrl-X several times to abort.")
    caller.read_until("Press (Enter) to continue:", timeout=60)
    caller.send("\r")
    caller.read_until("Command? ")
    caller.send("g\r")
    ending = caller.read_to_end()
    return by_key, by_name, board, menu, ending


def run_nodes(test, system, script):
    """Starts every node's door and caller at once; returns node -> (exit code, script result)
    and the wall time from the first start to the last exit."""
    callers, procs = {}, {}
    started = time.monotonic()
    for n in range(1, system.nodes + 1):
        caller, door_end = socket_caller(test)
        procs[n] = system.start(n, door_end)
        door_end.close()
        callers[n] = caller
    results, errors = {}, {}

    def run(n):
        try:
            results[n] = script(callers[n], n)
        except Exception as e:  # reported below with the node's number
            errors[n] = e

    threads = [threading.Thread(target=run, args=(n,)) for n in callers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    codes = {n: finish(test, p, timeout=60) for n, p in procs.items()}
    wall = time.monotonic() - started
    test.assertEqual(errors, {})
    return {n: (codes[n], results[n]) for n in codes}, wall


def minutes_word(record):
    return struct.unpack_from("<h", record, 183)[0]


class FiftyNodes(unittest.TestCase):
    def test_fifty_callers_at_once(self):
        system = MultiNode(self, NODES)
        outcome, wall = run_nodes(self, system, call)
        print("\nfifty-node run: %.2f s wall" % wall, file=sys.stderr)
        users = system.read("pcb/USERS")
        self.assertEqual(len(users), NODES * USER_RECORD)
        for n, (code, (by_key, by_name, board, menu, ending)) in outcome.items():
            with self.subTest(node=n):
                self.assertEqual(code, 0)
                mine = node_records(n)
                self.assertEqual(record_lines(by_key), mine)
                self.assertEqual(record_lines(by_name), [r for r in mine if "%04d" % board in r])
                self.assertIn(b"Minutes Used: ", ending)
                self.assertIn("(C)  Copy to the node's own result\r\n", plain(menu))

                # The result copied at the start and at the end of the transfer: this node's
                # search, header, headings and records, untouched by the other 49 nodes.
                first = system.read("results/NODE%d.DWN" % n)
                self.assertEqual(first, system.read("results/NODE%d.END" % n))
                lines = first.decode("cp437").split("\r\n")
                self.assertTrue(lines[4].endswith("Searching For: q%02dZ" % n), lines[4])
                self.assertEqual(lines[7:9], LOAD_HEADINGS)
                self.assertEqual([l.rstrip() for l in lines[9:-1]], mine)
                self.assertEqual(lines[-1], "")

                # The node's own caller log, every entry whole, none lost.
                name = system.users_before[(n - 1) * USER_RECORD:][:25].decode().rstrip()
                log = log_entries(system.read("pcb/CALLER%d" % n))
                self.assertEqual(len(log), 3, log)
                self.assertRegex(log[0], r"^      Minutes Used: \d+$")
                self.assertRegex(log[1], r"^\d\d-\d\d-\d\d \(\d\d:\d\d\) \(%d\) %s Off "
                                 r"Automatically$" % (n, re.escape(name)))
                self.assertEqual(log[2], "*" * 62)

                # The caller's user record: the logoff fields changed, every other byte kept.
                at = (n - 1) * USER_RECORD
                before, after = system.users_before[at:at + USER_RECORD], users[at:at + USER_RECORD]
                self.assertEqual(after[87:93], today_yymmdd())
                self.assertEqual(after[93:98], system.login.encode())
                used = int(log[0].split()[-1])
                old = minutes_word(before) if before[87:93] == today_yymmdd() else 0
                self.assertEqual(minutes_word(after), old + used)
                self.assertEqual(after[:87] + after[98:183] + after[185:],
                                 before[:87] + before[98:183] + before[185:])

                with open(system.node_path(n, "PCBOARD.SYS"), "rb") as f:
                    sys_after = f.read()
                before_sys = system.pcbsys_before[n]
                self.assertEqual(sys_after, before_sys[:9] + b" " * 119 + before_sys[128:])
        self.assertEqual(system.read("pcb/CALLER"), b"")  # the sample's log, no node's
        self.assertFalse(os.path.exists(system.path("door/$door.err")))

    def test_fifty_nodes_append_to_one_caller_log(self):
        # The multi-node switch off: no node suffix, so every node's entries go to C:\PCB\CALLER.
        system = MultiNode(self, NODES, network=False)

        def goodbye(caller, n):
            to_menu(caller)
            caller.send("g\r")
            return caller.read_to_end()

        outcome, _ = run_nodes(self, system, goodbye)
        self.assertEqual({code for code, _ in outcome.values()}, {0})
        log = log_entries(system.read("pcb/CALLER"))
        self.assertEqual(len(log), 3 * NODES)
        self.assertEqual(sum(1 for e in log if re.fullmatch(r"      Minutes Used: \d+", e)), NODES)
        self.assertEqual(log.count("*" * 62), NODES)
        names = sorted(re.fullmatch(r"\d\d-\d\d-\d\d \(\d\d:\d\d\)  (.*) Off Automatically",
                                    e).group(1) for e in log if "Off Automatically" in e)
        self.assertEqual(names, sorted(system.users_before[i:i + 25].decode().rstrip()
                                       for i in range(0, len(system.users_before), USER_RECORD)))
        # Each caller's own entries keep their order: minutes, off line, separator.
        for name in names:
            off = next(i for i, e in enumerate(log) if (" " + name + " Off") in e)
            self.assertTrue(any(log[i].startswith("      Minutes Used") for i in range(off)))
            self.assertTrue(any(log[i] == "*" * 62 for i in range(off + 1, len(log))))


if __name__ == "__main__":
    unittest.main()
