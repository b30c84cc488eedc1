# SPDX-License-Identifier: MIT
"""vorla-list probe against boards of the test's own on 127.0.0.1: each outcome (a banner after
telnet negotiation, a slow banner, an SSH banner, a silent board, a refusing port, a board that
never answers, a name looked up), the three output forms, 1,000 boards side by side within a
few banner waits and within the descriptor limit, --update and --retire-after on faked dates,
and a reader that sees the old list or the new one while a probe updates it."""
import fcntl
import json
import os
import re
import resource
import shutil
import subprocess
import threading
import time
import unittest

from board_peers import Peers, after, negotiating
from vorla_harness import BUILD_DIR, faketime_env, scratch_dir

VORLA_LIST = os.path.join(BUILD_DIR, "vorla-list")
BANNER_WAIT = 2.0  # seconds the probe reads what a board sends

DEFINITION = (b"PROBE.TXT\r\n1 2\r\n2 3\r\nName 1 20 C NAME\r\nAddress 22 40 C ADDRESS\r\n"
              b"Port 42 46 N PORT\r\nSoftware 48 60 C SOFTWARE\r\nSeen 62 69 C SEEN\r\n")
TOP = b"Boards we probe\r\nName                 Address             Port  Software      Seen\r\n" + b"-" * 69 + b"\r\n"


def record(name, address, port, software=""):
    """A record as the import lays it out: blanks up to the last field at least."""
    return ("%-20s %-19s %-5s %s" % (name, address, port, software)).rstrip().ljust(62).encode() + b"\r\n"


def run(*args, cwd=None, env=None, preexec_fn=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([VORLA_LIST, *args], capture_output=True, cwd=cwd, env=full_env,
                          timeout=120, preexec_fn=preexec_fn)


class ProbeTest(unittest.TestCase):
    def door(self, records):
        door = scratch_dir("vorla-probe-")
        self.addCleanup(shutil.rmtree, door, True)
        with open(os.path.join(door, "VORLA.LST"), "wb") as f:
            f.write(b"Probed PROBE.DEF\r\n")
        with open(os.path.join(door, "PROBE.DEF"), "wb") as f:
            f.write(DEFINITION)
        with open(os.path.join(door, "PROBE.TXT"), "wb") as f:
            f.write(TOP + b"".join(records))
        return door

    def peers(self):
        p = Peers()
        self.addCleanup(p.close)
        return p

    def test_each_outcome_in_each_form(self):
        p = self.peers()
        telnet = p.add(negotiating(b"\x1b[2J\x1b[1;33mWelcome to Node 1\r\n\x1b[0mMystic BBS v1.12 A48\r\n"))
        slow = p.add(after(1.0, b"Renegade BBS\r\n"))
        ssh = p.add(after(0.0, b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"))
        silent = p.add()
        full, refused = p.full(), p.refusing()
        p.start()
        door = self.door([
            record("Telnet \x1b[5mBoard", "127.0.0.1", telnet.port),  # no escape reaches the sysop
            record("Slow Board", "127.0.0.1", slow.port),
            record("SSH Board", "127.0.0.1", ssh.port),
            record("Silent Board", "127.0.0.1", silent.port),
            record("Full Board", "127.0.0.1", full),
            record("Gone Board", "127.0.0.1", refused),
            record("Named Board", "localhost", ssh.port),
            record("Again", "127.0.0.1", telnet.port),  # the same board: probed once
        ])
        r = run("probe", "--door", door, "--timeout", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        shown = [re.sub(r" \d+\.\d\d ", " S ", line) for line in lines[:-1]]
        self.assertEqual(shown, [
            "up S 127.0.0.1:%d Telnet ?[5mBoard Mystic" % telnet.port,
            "up S 127.0.0.1:%d Slow Board Renegade" % slow.port,
            "up S 127.0.0.1:%d SSH Board OpenSSH_9.2p1" % ssh.port,
            "up S 127.0.0.1:%d Silent Board unknown" % silent.port,
            "down S 127.0.0.1:%d Full Board no answer in 3 s" % full,
            "down S 127.0.0.1:%d Gone Board connection refused" % refused,
            "up S localhost:%d Named Board OpenSSH_9.2p1" % ssh.port,
        ])
        self.assertRegex(lines[-1], r"^7 boards: 5 up, 2 down in \d+\.\d s$")
        # The negotiating board got a refusal for each of its three asks (and only then sent its
        # banner); the silent board was held for the banner wait, no longer than the timeout.
        self.assertEqual(telnet.received, [bytes([255, 252, 24, 255, 254, 1, 255, 252, 31])])
        silent_seconds = float(lines[3].split()[1])
        self.assertLess(silent_seconds, 1.0)  # the connection's own time, not the wait
        self.assertEqual(lines[4].split()[1], "3.00")

        # The same fields for scripts; a definition named on the command line.
        j = run("probe", os.path.join(door, "PROBE.DEF"), "--timeout", "3", "--format", "json")
        self.assertEqual(j.returncode, 0, j.stderr)
        doc = json.loads(j.stdout)
        self.assertEqual([(b["status"], b["name"], b["software"], b["reason"]) for b in doc["boards"]][3:6], [
            ("up", "Silent Board", "", ""), ("down", "Full Board", "", "no answer in 3 s"),
            ("down", "Gone Board", "", "connection refused")])
        self.assertEqual((doc["up"], doc["down"]), (5, 2))
        c = run("probe", "PROBE.DEF", "--timeout", "3", "--format", "csv", cwd=door)
        self.assertEqual(c.returncode, 0, c.stderr)
        rows = c.stdout.decode().splitlines()
        self.assertEqual(rows[0], "list,status,seconds,address,port,name,software,reason")
        self.assertEqual(rows[1].split(",")[:2] + rows[1].split(",")[3:], [
            "PROBE.DEF", "up", "127.0.0.1", str(telnet.port), "Telnet ?[5mBoard", "Mystic", ""])
        self.assertRegex(c.stderr.decode(), r"^7 boards: 5 up, 2 down in \d+\.\d s\n$")

    def test_usage_and_file_errors_exit_1(self):
        door = self.door([])
        cases = [
            (["--jobs", "0"], "--jobs takes a number from 1"),
            (["--timeout", "soon"], "--timeout takes seconds"),
            (["--retire-after", "30"], "--retire-after goes with --update"),
            (["--format", "xml"], "--format is text, csv or json"),
            (["--door", door, "PROBE.DEF"], "not both"),
            (["--door", os.path.join(door, "none")], "not a directory"),
            ([os.path.join(door, "NONE.DEF")], "NONE.DEF: cannot be read"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run("probe", *args, cwd=door)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())
        empty = run("probe", cwd=door)
        self.assertEqual((empty.returncode, empty.stdout.decode()), (0, "0 boards: 0 up, 0 down in 0.0 s\n"))

    def test_a_thousand_boards_side_by_side_within_the_descriptor_limit(self):
        p = self.peers()
        boards = [p.add() for _ in range(1000)]
        p.start()
        door = self.door([record("Board %d" % i, "127.0.0.1", b.port) for i, b in enumerate(boards)])
        began = time.monotonic()
        probe = subprocess.Popen([VORLA_LIST, "probe", "--door", door, "--jobs", "250"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(probe.kill)
        # The sockets the probe holds at once, looked at while it runs (the listeners see a close
        # only after the next connection may have come). A look is no snapshot: /proc lists the
        # descriptors as they stand while it reads, so a socket closed and the next one opened
        # during one look may both be counted; two over the jobs is that, not a 252nd board.
        most = 0
        while probe.poll() is None:
            try:
                links = [os.readlink("/proc/%d/fd/%s" % (probe.pid, n)) for n in os.listdir("/proc/%d/fd" % probe.pid)]
            except OSError:
                continue
            most = max(most, sum(1 for link in links if link.startswith("socket:")))
            time.sleep(0.05)
        out, err = probe.communicate(timeout=60)
        took = time.monotonic() - began
        self.assertEqual(probe.returncode, 0, err)
        self.assertTrue(out.decode().endswith("\n"))
        self.assertRegex(out.decode().splitlines()[-1], r"^1000 boards: 1000 up, 0 down in ")
        # Four rounds of 250 silent boards, each held for the banner wait.
        self.assertLess(took, 3 * (1000 / 250) * BANNER_WAIT)
        self.assertLessEqual(most, 250 + 2)
        self.assertGreater(most, 200)
        self.assertGreaterEqual(p.most_open, 250)  # the listeners saw them all at once

        # With room for few descriptors the jobs are lowered, and every board is still probed.
        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        small = run("probe", "--door", door, "--jobs", "250", "--timeout", "0.3", preexec_fn=few_files)
        self.assertEqual(small.returncode, 0, small.stderr)
        self.assertIn("--jobs 250 lowered to 32", small.stderr.decode())
        self.assertRegex(small.stdout.decode().splitlines()[-1], r"^1000 boards: 1000 up, 0 down in ")

    def test_update_and_retire_on_faked_dates(self):
        p = self.peers()
        sync = p.add(negotiating(b"Synchronet BBS for Linux\r\n"))
        silent = p.add()
        refused = p.refusing()
        p.start()
        door = self.door([
            record("Sync", "127.0.0.1", sync.port),
            record("Kept Soft", "127.0.0.1", silent.port, "Wildcat"),
            record("Dead", "127.0.0.1", refused),
        ])
        data = os.path.join(door, "PROBE.TXT")
        os.chmod(data, 0o640)

        def probe(day, *more):
            r = run("probe", "--door", door, "--timeout", "2", "--update", *more,
                    env=faketime_env("@%s 03:00:00" % day))
            self.assertEqual(r.returncode, 0, r.stderr)
            return r.stdout.decode().splitlines()[-1]

        probe("2027-01-01")
        with open(data, "rb") as f:
            self.assertEqual(f.read(), TOP + b"".join([
                record("Sync", "127.0.0.1", sync.port, "Synchronet    01-01-27"),
                record("Kept Soft", "127.0.0.1", silent.port, "Wildcat       01-01-27"),
                record("Dead", "127.0.0.1", refused)]))
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o640)
        with open(os.path.join(door, "PROBE.SEEN")) as f:
            self.assertEqual(f.read().splitlines()[1:], [
                "127.0.0.1:%d\t2027-01-01\t\tSynchronet" % sync.port,
                "127.0.0.1:%d\t2027-01-01\t\t" % silent.port,
                "127.0.0.1:%d\t\t2027-01-01\t" % refused,
            ])
        self.assertEqual(run("check", "--door", door).stdout, b"")  # the new words are known

        # Four days later the refusing board has been down for more than 3 days; the silent
        # board goes down today and stays.
        silent.close()
        summary = probe("2027-01-05", "--retire-after", "3")
        self.assertRegex(summary, r"^3 boards: 1 up, 2 down in .*; 1 moved to \.OLD$")
        with open(data, "rb") as f:
            self.assertEqual(f.read(), TOP + b"".join([
                record("Sync", "127.0.0.1", sync.port, "Synchronet    01-05-27"),
                record("Kept Soft", "127.0.0.1", silent.port, "Wildcat       01-01-27")]))
        with open(os.path.join(door, "PROBE.OLD"), "rb") as f:
            self.assertEqual(f.read(), b"; retired 2027-01-05, down since 2027-01-01, last seen up never\r\n" +
                             record("Dead", "127.0.0.1", refused))
        with open(os.path.join(door, "PROBE.SEEN")) as f:
            self.assertEqual(f.read().splitlines()[1:], [
                "127.0.0.1:%d\t2027-01-05\t\tSynchronet" % sync.port,
                "127.0.0.1:%d\t2027-01-01\t2027-01-05\t" % silent.port,
            ])
        self.assertFalse([n for n in os.listdir(door) if n.startswith(".")])  # no temporary left

    def test_an_update_waits_for_the_lists_lock(self):
        p = self.peers()
        board = p.add()
        p.start()
        door = self.door([record("Silent", "127.0.0.1", board.port)])
        data = os.path.join(door, "PROBE.TXT")
        with open(data, "rb") as f:
            before = f.read()
        with open(os.path.join(door, "PROBE.LCK"), "wb") as held:
            fcntl.lockf(held, fcntl.LOCK_EX)  # another writer of the list, the A command say
            probe = subprocess.Popen([VORLA_LIST, "probe", "--door", door, "--timeout", "0.5", "--update"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=dict(os.environ, **faketime_env("@2027-02-01 03:00:00")))
            self.addCleanup(probe.kill)
            time.sleep(2.5)
            self.assertIsNone(probe.poll())
            with open(data, "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertFalse(os.path.exists(os.path.join(door, "PROBE.SEEN")))
            fcntl.lockf(held, fcntl.LOCK_UN)
            out, err = probe.communicate(timeout=30)
        self.assertEqual(probe.returncode, 0, err)
        with open(data, "rb") as f:
            self.assertEqual(f.read(), TOP + record("Silent", "127.0.0.1", board.port)[:61] + b"02-01-27\r\n")

    def test_a_reader_sees_the_old_list_or_the_new_while_a_probe_updates_it(self):
        p = self.peers()
        up = p.add()
        p.start()
        refused = [p.refusing() for _ in range(20)]
        records = [record("Up", "127.0.0.1", up.port)]
        # Boards on ports that refuse, down since long ago: each update moves them out.
        records += [record("Dead %d" % i, "127.0.0.%d" % (i % 200 + 2), refused[i % 20]) for i in range(3000)]
        door = self.door(records)
        data = os.path.join(door, "PROBE.TXT")
        with open(data, "rb") as f:
            original = f.read()
        seen_file = "# address:port\tlast seen up\tdown since\tsoftware\n" + "".join(
            "127.0.0.%d:%d\t\t2026-01-01\t\n" % (i % 200 + 2, refused[i % 20]) for i in range(3000))
        stop = threading.Event()
        read = set()

        def reader():
            while not stop.is_set():
                with open(data, "rb") as f:
                    read.add(f.read())
        t = threading.Thread(target=reader)
        t.start()
        wanted = {original}
        try:
            for _ in range(3):
                for name, content in (("PROBE.TXT", original), ("PROBE.SEEN", seen_file.encode())):
                    with open(os.path.join(door, "next"), "wb") as f:
                        f.write(content)
                    os.replace(os.path.join(door, "next"), os.path.join(door, name))
                r = run("probe", "--door", door, "--jobs", "250", "--timeout", "2", "--update",
                        "--retire-after", "30")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.decode().endswith("; 3000 moved to .OLD\n"), r.stdout[-200:])
                with open(data, "rb") as f:
                    wanted.add(f.read())
        finally:
            stop.set()
            t.join()
        self.assertEqual(len(wanted), 2)
        self.assertTrue(read <= wanted, [len(s) for s in read - wanted])
        with open(os.path.join(door, "PROBE.OLD"), "rb") as f:
            self.assertEqual(f.read().count(b"; retired "), 9000)


if __name__ == "__main__":
    unittest.main()
