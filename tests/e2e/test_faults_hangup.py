# SPDX-License-Identifier: MIT
"""The caller going away at every kind of wait: the menu prompt, a More prompt, inside a listing
(the door held back by the caller's unread backlog), the protocol question, a transfer in
progress (lrzsz's rz on the caller's side stopped mid-file), the operator page, another node's
hold on the result file, and sysop chat. Each wait is left in
three ways: the caller's end closing, SIGHUP and SIGTERM. After each the door has logged the
caller off as a carrier loss: exit code 0, PCBOARD.SYS in its offline form at its length, USERS
at its length with only the caller's record changed, the caller log in whole 64-byte entries
ending with the separator, and all of it written within five seconds of the hang-up, before a
host's SIGTERM or SIGKILL. A transfer's batch file that runs its program without exec leaves
nothing running on the line. On a pty line (the host's pseudo-terminal as the door's controlling
terminal) the terminal is left in the modes it had."""
import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

import faults_harness as fh
from vorla_harness import scratch_dir

WAYS = (("the caller's end closing", None), ("SIGHUP", signal.SIGHUP), ("SIGTERM", signal.SIGTERM))

# A transfer batch file as sysops write them: the program runs without exec, under the shell.
TRANSFER_SCRIPT = "echo $$ > TRANSFER.PID\nsz -b VORLA.DWN\necho ended >> TRANSFER.PID\n"


def session_members(sid):
    """Processes still running (zombies aside) in the session `sid`."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if fields[0] not in "ZX" and int(fields[3]) == sid:
            members.append(int(entry))
    return members


def pick_list(caller):
    fh.to_menu(caller)
    caller.send("p\r")
    caller.read_until("(Enter)=1")
    caller.send("\r")
    caller.read_until("Command? ")


def to_protocol_question(caller):
    pick_list(caller)
    caller.send("d\r")
    caller.read_until("(E) for entire list?")
    caller.send("e\r")
    caller.read_until("search for (")
    caller.send("a\r")  # nearly every board: a result file of some 30 KB
    caller.read_until("Which protocol do you wish to download with (")


class Receiver:
    """rz on the caller's side, fed through the test: after `stop_after` bytes from the door the
    relay takes no more, so the transfer stands still in the middle of the file."""

    def __init__(self, test, caller, stop_after):
        self.caller = caller
        self.stop_after = stop_after
        self.dir = scratch_dir("vorla-rz-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.rz = subprocess.Popen(["rz", "-b", "-y", "-q"], cwd=self.dir, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        test.addCleanup(self.end)
        self.relayed = 0
        self.held = threading.Event()
        self.stopping = False
        self.thread = threading.Thread(target=self._relay, daemon=True)
        self.thread.start()

    def _relay(self):
        sock, out = self.caller.sock, self.rz.stdout.fileno()
        while not self.stopping:
            ready = select.select([sock, out], [], [], 0.05)[0]
            if sock in ready and self.relayed < self.stop_after:
                data = sock.recv(min(4096, self.stop_after - self.relayed))
                if not data:
                    return
                self.rz.stdin.write(data)
                self.rz.stdin.flush()
                self.relayed += len(data)
                if self.relayed >= self.stop_after:
                    self.held.set()
            if out in ready:
                data = os.read(out, 4096)
                if not data:
                    return
                sock.sendall(data)

    def stop_relaying(self):
        self.stopping = True
        self.thread.join(5)

    def end(self):
        self.stop_relaying()
        if self.rz.poll() is None:
            self.rz.kill()
        self.rz.wait()
        for f in (self.rz.stdin, self.rz.stdout):
            try:
                f.close()
            except OSError:
                pass


class Aftermath:
    """The checks of what the door leaves once the caller is gone."""

    def assert_logged_off(self, system, proc, hung_wall, hung):
        code = fh.wait_end(self, proc, 15)
        took = time.monotonic() - hung
        self.assertEqual(code, 0, "a carrier loss is a normal end")
        self.assertLess(took, fh.HANG_UP_BUDGET, "the door took %.1f s after the hang-up" % took)

        pcbsys = system.read("pcb/PCBOARD.SYS")
        self.assertEqual(len(pcbsys), len(system.pcbsys_before))
        self.assertEqual(pcbsys, fh.offline_form(system.pcbsys_before))

        users = system.read("pcb/USERS")
        self.assertEqual(len(users), len(system.users_before))
        for number in range(1, len(users) // fh.USER_RECORD + 1):
            if number != fh.CALLER_NUMBER:
                self.assertEqual(system.user_record(users, number),
                                 system.user_record(system.users_before, number), number)
        self.assertNotEqual(system.user_record(users), system.user_record(system.users_before))

        entries = system.log_entries()
        self.assertEqual(entries[-1], "*" * 62)
        self.assertTrue(any(e.startswith("      Minutes Used: ") for e in entries), entries)
        self.assertTrue(any("MARY JOHNSON Off Abnormally" in e for e in entries), entries)

        for name in ("pcb/PCBOARD.SYS", "pcb/USERS", "pcb/CALLER"):
            written = os.stat(system.path(name)).st_mtime
            self.assertGreater(written, hung_wall - 0.1, name)
            self.assertLess(written, hung_wall + fh.HANG_UP_BUDGET, name)

    def assert_transfer_ended(self, system, proc):
        """Nothing of the transfer runs on once the door has ended."""
        with open(os.path.join(system.door, "TRANSFER.PID")) as f:
            shell = int(f.readline())
        deadline = time.monotonic() + 2
        left = session_members(shell) + session_members(proc.pid)
        while left and time.monotonic() < deadline:
            time.sleep(0.05)
            left = session_members(shell) + session_members(proc.pid)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "the transfer outlived the door")


class HangUps(Aftermath, unittest.TestCase):
    def run_session(self, reach, page_length=None, prepare=None, console=False, hang_up=None):
        """For each way of hanging up: a fresh system and caller, `reach` brings the door to the
        wait, then the hang-up comes and the aftermath is checked."""
        for way, sig in WAYS:
            with self.subTest(way=way):
                system = fh.System(self, page_length=page_length)
                self.system_dir = system.top
                if prepare:
                    prepare(system)
                caller, door_end = fh.socket_caller(self)
                env = {}
                con = None
                if console:
                    con = fh.Console(self)
                    env.update(con.env())
                proc = fh.start_door(system, door_end, env=env)
                door_end.close()
                self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
                state = reach(caller, con)
                hung_wall, hung = time.time(), time.monotonic()
                if hang_up:
                    hang_up(state, caller, proc, sig)
                elif sig is None:
                    caller.hang_up()
                else:
                    os.kill(proc.pid, sig)
                self.assert_logged_off(system, proc, hung_wall, hung)
                if prepare is transfer_script:
                    self.assert_transfer_ended(system, proc)

    def test_at_the_menu_prompt(self):
        self.run_session(lambda caller, con: fh.to_menu(caller))

    def test_at_a_more_prompt(self):
        def reach(caller, con):
            caller.read_until("Press (Enter) to continue:")
            caller.send("\r")
            caller.read_until("More:")  # the introduction is longer than a page of 6 lines
        self.run_session(reach, page_length=6)

    def test_inside_a_listing(self):
        def reach(caller, con):
            pick_list(caller)
            caller.send("s\r")
            caller.read_until("(E) for entire list?")
            caller.send("e\r")
            caller.read_until("search for (")
            # Typed ahead: the search and Enter at each Continue Listing question; then the caller
            # reads nothing, so the door stops where the unread backlog holds it back.
            caller.send("a\r" + "\r" * 6)

            def until_the_door_stops():
                last, since = -1, time.monotonic()
                while time.monotonic() - since < 0.4:
                    unread = caller.unread()
                    if unread != last:
                        last, since = unread, time.monotonic()
                    time.sleep(0.02)

            # The kernel holds only part of the door's bound for a reader that takes nothing (its
            # send buffer is sized to the bound), the rest waits in the door: the caller takes
            # what came once, and the door goes on until the bound holds it again.
            until_the_door_stops()
            first = caller.sock.recv(65536)
            until_the_door_stops()
            pending = caller.sock.recv(65536, socket.MSG_PEEK)
            self.assertGreater(len(first) + len(pending), 2000)
            self.assertIn(b"Continue Listing", first + pending)
            self.assertFalse(pending.rstrip(b"\x1b[0;37;40m ").endswith(b"?"),
                             "the door waits at a question, not inside the listing")
        self.run_session(reach)

    def test_at_the_protocol_question(self):
        self.run_session(lambda caller, con: to_protocol_question(caller))

    def test_during_a_transfer(self):
        def reach(caller, con):
            to_protocol_question(caller)
            caller.send("z\r")
            caller.read_until("Press Ctrl-X several times to abort.\r\n")
            receiver = Receiver(self, caller, stop_after=6000)
            self.assertTrue(receiver.held.wait(10), "the transfer never started")
            return receiver

        def hang_up(receiver, caller, proc, sig):
            if sig is None:  # rz is killed and the caller's end goes with it
                receiver.stop_relaying()
                receiver.rz.kill()
                caller.hang_up()
            else:
                os.kill(proc.pid, sig)
        self.run_session(reach, prepare=transfer_script, hang_up=hang_up)

    def test_during_the_operator_page(self):
        def reach(caller, con):
            fh.to_menu(caller)
            caller.send("o\r")
            caller.read_until("Page ends in 30 seconds.")
            caller.read_until(".")  # the first of the page's dots
        self.run_session(reach)

    def test_waiting_for_another_nodes_result_file(self):
        def reach(caller, con):
            path = os.path.join(self.system_dir, "door", "VORLA.DWN")
            held = open(path, "wb")
            self.addCleanup(held.close)
            fcntl.lockf(held, fcntl.LOCK_EX)  # another node's download search
            pick_list(caller)
            caller.send("d\r")
            caller.read_until("(E) for entire list?")
            caller.send("e\r")
            caller.read_until("search for (")
            caller.send("a\r")
            caller.read_until("Working, Please Wait...")
        self.run_session(reach)

    def test_during_chat(self):
        def reach(caller, con):
            fh.to_menu(caller)
            con.press("\x1b[21~")  # F10 at the sysop's terminal
            caller.read_until("The sysop has broken in for a chat")
            caller.read_until("you are done.")
            caller.send("hello")
            caller.read_until("\x1b[0;1;37mo")  # each key echoed in the caller's colour
        self.run_session(reach, console=True)


def transfer_script(system):
    with open(os.path.join(system.door, "ZSEND.BAT"), "w") as f:
        f.write(TRANSFER_SCRIPT)


class PtyLine(Aftermath, unittest.TestCase):
    """stdio on the host's pty, which is the door's controlling terminal."""

    def start(self, prepare=None):
        system = fh.System(self)
        if prepare:
            prepare(system)
        caller = fh.PtyCaller(self)
        proc = subprocess.Popen([fh.VORLA_BIN, os.path.basename(system.config), "C:\\PCB"],
                                cwd=system.door, stdin=caller.slave, stdout=caller.slave,
                                stderr=subprocess.DEVNULL, env=system.env(), start_new_session=True,
                                preexec_fn=fh.become_controlling_terminal)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return system, caller, proc

    def test_the_host_closing_the_pty_at_the_menu(self):
        system, caller, proc = self.start()
        fh.to_menu(caller)
        hung_wall, hung = time.time(), time.monotonic()
        caller.hang_up()
        self.assert_logged_off(system, proc, hung_wall, hung)

    def test_sigterm_during_a_transfer_leaves_the_terminal_as_it_was(self):
        system, caller, proc = self.start(prepare=transfer_script)
        to_protocol_question(caller)
        caller.send("z\r")
        caller.read_until("Press Ctrl-X several times to abort.\r\n")
        caller.read_until("B00000")  # sz's first header: it has set the line up and waits
        hung_wall, hung = time.time(), time.monotonic()
        os.kill(proc.pid, signal.SIGTERM)
        self.assert_logged_off(system, proc, hung_wall, hung)
        self.assert_transfer_ended(system, proc)
        self.assertEqual(caller.modes(), caller.cooked)


if __name__ == "__main__":
    unittest.main()
