# SPDX-License-Identifier: MIT
"""The caller's line on stdio as Linux BBS hosts hand it over: a cooked pty (raw while the door
runs, no double echo, restored after SIGTERM, SIGHUP or the host closing the pty) and a socket
pair (bytes both ways, the host's close is a hang-up)."""
import fcntl
import os
import select
import signal
import socket
import subprocess
import termios
import time
import unittest

from line_harness import PROBE, Reports, finish


def start_probe(stdio_fd, controlling_tty=False, env=None):
    def become_session_leader_of_the_tty():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen([PROBE, "stdio"], stdin=stdio_fd, stdout=stdio_fd,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=become_session_leader_of_the_tty if controlling_tty else None,
                            env=dict(os.environ, **(env or {})))
    reports = Reports(proc.stderr)
    reports.wait_for(lambda l: l.startswith("open"), "open report")
    return proc, reports


def read_master(master, want, timeout=3.0):
    got = b""
    deadline = time.monotonic() + timeout
    while want not in got and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                got += os.read(master, 4096)
            except OSError:
                break
    return got


class CookedPty(unittest.TestCase):
    def setUp(self):
        self.master, self.slave = os.openpty()
        self.cooked = termios.tcgetattr(self.slave)
        self.assertTrue(self.cooked[3] & termios.ECHO)

    def tearDown(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)

    def run_until_hangup(self, end, expected_report, controlling_tty=False):
        proc, reports = start_probe(self.slave, controlling_tty)
        self.assertEqual(read_master(self.master, b"ready\r\n"), b"ready\r\n")
        during = termios.tcgetattr(self.slave)
        self.assertFalse(during[3] & (termios.ECHO | termios.ICANON | termios.ISIG))
        self.assertFalse(during[1] & termios.OPOST)
        self.assertEqual(during[4:6], self.cooked[4:6], "the speed stays")
        os.write(self.master, b"x\r")
        reports.wait_for(lambda l: l.startswith("got"), "input")
        # Only the door's own echo comes back, once.
        self.assertEqual(read_master(self.master, b"<0d>"), b"<78><0d>")
        end(proc)
        reports.wait_for(lambda l: l == "closed", "close")
        self.assertEqual(finish(proc, reports), 0)
        self.assertIn(expected_report, reports.lines)
        return proc

    def test_sigterm_is_a_hang_up_and_the_terminal_is_restored(self):
        self.run_until_hangup(lambda p: p.send_signal(signal.SIGTERM), "hangup signal=15")
        self.assertEqual(termios.tcgetattr(self.slave), self.cooked)

    def test_sighup_is_a_hang_up(self):
        self.run_until_hangup(lambda p: p.send_signal(signal.SIGHUP), "hangup signal=1")
        self.assertEqual(termios.tcgetattr(self.slave), self.cooked)

    def test_the_host_closing_the_pty_is_a_hang_up(self):
        proc, reports = start_probe(self.slave, controlling_tty=True)
        os.close(self.slave)  # only the door holds the slave now, as under a host
        self.slave = -1
        self.assertEqual(read_master(self.master, b"ready\r\n"), b"ready\r\n")
        os.close(self.master)
        self.master = -1
        reports.wait_for(lambda l: l == "closed", "close")
        self.assertTrue(any(l.startswith("hangup") for l in reports.lines), reports.lines)
        self.assertEqual(finish(proc, reports), 0)


class SocketPair(unittest.TestCase):
    def test_bytes_both_ways_and_the_hosts_close_ends_it(self):
        host, door = socket.socketpair()
        proc, reports = start_probe(door.fileno())
        door.close()
        self.assertEqual(host.recv(16), b"ready\r\n")
        host.sendall(b"G\xff")
        reports.wait_for(lambda l: l == "got 47 ff", "input")
        got = b""
        while len(got) < 8:
            got += host.recv(16)
        self.assertEqual(got, b"<47><ff>")
        host.close()
        reports.wait_for(lambda l: l == "closed", "close")
        self.assertIn("hangup signal=0", reports.lines)
        self.assertEqual(finish(proc, reports), 0)

    def test_q_drops_dtr_which_hangs_the_socket_up(self):
        host, door = socket.socketpair()
        proc, reports = start_probe(door.fileno())
        door.close()
        host.recv(16)
        host.sendall(b"q")
        reports.wait_for(lambda l: l == "bye", "bye")
        got = b""
        while True:
            piece = host.recv(64)
            if not piece:
                break
            got += piece
        self.assertEqual(got, b"<71>")
        host.close()
        self.assertEqual(finish(proc, reports), 0)


if __name__ == "__main__":
    unittest.main()
