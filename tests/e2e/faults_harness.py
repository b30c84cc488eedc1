# SPDX-License-Identifier: MIT
"""Helpers of the fault tests: a sample system with a caller logged on now, the door started as a
Linux BBS host runs it (the caller on stdio over a socket pair, no sysop's terminal unless a test
gives it one), the caller's end of that line, an optional sysop's terminal on a pty, and the
checks of what a session leaves behind once the caller is gone.

The door runs in the sample's door directory as `vorla FAULTS.CFG C:\\PCB`, drive C: mapped to
the copy, COMSPEC=/bin/sh for the transfer batch files."""
import datetime
import fcntl
import os
import select
import shutil
import socket
import struct
import subprocess
import termios
import time

import remote_harness
from remote_harness import MAKE_PCB, offline_form, to_menu
from vorla_harness import (FAKETIME_LIB, VORLA_BIN, PtyScreen, copy_sample, faketime_env, remote_env,
                           scratch_dir)

LOG_ENTRY = 64          # bytes of one caller-log entry: 62 characters, CR LF
USER_RECORD = 400       # bytes of one USERS record
CALLER_NUMBER = 2       # the sample PCBOARD.SYS's caller, MARY JOHNSON
PAGE_LENGTH_AT = 110    # the user record's lines-per-page byte
MINUTES_TODAY_AT = 183  # the user record's day's minutes (int16)
HANG_UP_BUDGET = 5.0    # seconds a host gives a door between SIGHUP and SIGTERM

CONFIG = "INTERRUPT\nport = stdio\n"


class System:
    """A copy of the sample system in a fresh directory, removed by the test's cleanup."""

    def __init__(self, test, config=CONFIG, page_length=None, top=None):
        self.test = test
        if top is None:
            top = scratch_dir("vorla-faults-")
            test.addCleanup(shutil.rmtree, top, True)
        self.top = top
        copy_sample(self.top)
        self.pcb = os.path.join(self.top, "pcb")
        self.door = os.path.join(self.top, "door")
        self.login = datetime.datetime.now().strftime("%H:%M")
        subprocess.run(["/usr/bin/python3", MAKE_PCB, "--out", self.pcb, "--login", self.login],
                       check=True, stdout=subprocess.DEVNULL)
        if page_length is not None:
            self.set_user_byte(CALLER_NUMBER, PAGE_LENGTH_AT, page_length)
        self.log_name = "pcb/CALLER"
        self.config = os.path.join(self.door, "FAULTS.CFG")
        with open(self.config, "w") as f:
            f.write(config)
        self.snapshot()

    def path(self, name):
        return os.path.join(self.top, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def set_dat_lines(self, lines):
        """Replaces lines of PCBOARD.DAT, given by their number from 1."""
        text = self.read("pcb/PCBOARD.DAT").split(b"\r\n")
        for number, value in lines.items():
            text[number - 1] = value.encode("cp437")
        self.write("pcb/PCBOARD.DAT", b"\r\n".join(text))

    def move_caller_log(self, entries=0):
        """Puts the caller log in a directory of its own, C:\\LOG, holding `entries` old
        entries; PCBOARD.DAT names it there."""
        os.makedirs(self.path("log"), exist_ok=True)
        old = b"".join(b"%-62s\r\n" % (b"      an older entry %d" % i) for i in range(entries))
        self.write("log/CALLER", old)
        os.chmod(self.path("log/CALLER"), 0o660)  # callers' data, as an install leaves it
        self.set_dat_lines({30: "C:\\LOG\\CALLER"})
        self.log_name = "log/CALLER"
        self.snapshot()

    def set_user_byte(self, number, offset, value):
        users = bytearray(self.read("pcb/USERS"))
        users[(number - 1) * USER_RECORD + offset] = value
        self.write("pcb/USERS", bytes(users))

    def snapshot(self):
        """Notes the PCBoard files as they are before the door runs."""
        self.pcbsys_before = self.read("pcb/PCBOARD.SYS")
        self.users_before = self.read("pcb/USERS")
        self.log_before = self.read(self.log_name)

    def env(self, extra=None):
        return remote_env(self.top, extra)

    def log_entries(self):
        """The caller log's entries after those it held before, each checked to be whole."""
        log = self.read(self.log_name)
        self.test.assertEqual(len(log) % LOG_ENTRY, 0, "a partial caller-log entry: %r" % log[-200:])
        self.test.assertTrue(log.startswith(self.log_before))
        entries = [log[i:i + LOG_ENTRY] for i in range(0, len(log), LOG_ENTRY)]
        for e in entries:
            self.test.assertTrue(e.endswith(b"\r\n"), e)
            self.test.assertNotIn(b"\r", e[:-2])
        return [e[:-2].decode("cp437") for e in entries[len(self.log_before) // LOG_ENTRY:]]

    def user_record(self, data, number=CALLER_NUMBER):
        return data[(number - 1) * USER_RECORD:number * USER_RECORD]


class Caller(remote_harness.Caller):
    """The caller's end of a socket pair, with what the fault tests look at and do to it."""

    def __init__(self, sock):
        super().__init__(sock.fileno(), sock)

    def read_until(self, text, timeout=15.0):
        return super().read_until(text, timeout)

    def unread(self):
        """Bytes the door has sent that the caller has not read yet."""
        buf = struct.pack("i", 0)
        return struct.unpack("i", fcntl.ioctl(self.sock.fileno(), termios.FIONREAD, buf))[0]

    def hang_up(self):
        """The caller's end goes away, as a modem's carrier does."""
        self.sock.close()
        self.closed = True


class PtyCaller(Caller):
    """The caller's end of a pty whose slave is the door's standard input and output, as a host
    that runs its doors in a pseudo-terminal has it: the test holds the master."""

    def __init__(self, test):
        self.master, self.slave = os.openpty()
        self.cooked = termios.tcgetattr(self.slave)
        self.received = b""
        self.pending = b""
        self.closed = False
        test.addCleanup(self.close)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("cp437")
        os.write(self.master, data)

    def read_until(self, text, timeout=15.0):
        if isinstance(text, str):
            text = text.encode("cp437")
        deadline = time.monotonic() + timeout
        while True:
            at = self.pending.find(text)
            if at >= 0:
                got, self.pending = self.pending[:at + len(text)], self.pending[at + len(text):]
                return got
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("%r did not come; the last bytes: %r" % (text, self.pending[-400:]))
            if select.select([self.master], [], [], min(left, 0.1))[0]:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    self.closed = True
                self.pending += chunk
                self.received += chunk

    def modes(self):
        return termios.tcgetattr(self.slave)

    def hang_up(self):
        """The host closes its end: the door's side sees the hang-up (and SIGHUP, when the pty
        is its controlling terminal)."""
        os.close(self.master)
        self.master = -1
        self.closed = True

    def close(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = -1


def become_controlling_terminal():
    """For preexec_fn: the door's standard input becomes its session's controlling terminal."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def socket_caller(test):
    """A socket pair: the caller's end and the door's end (for its stdin and stdout)."""
    caller, door = socket.socketpair()
    test.addCleanup(caller.close)
    return Caller(caller), door


class Console(PtyScreen):
    """A sysop's terminal on a pty: the door draws its console there (setting `console`), the
    test reads the screen and presses keys."""

    def __init__(self, test, rows=25, columns=80):
        super().__init__(test, rows, columns)

    def env(self):
        return {"DUN_CONSOLE": self.slave_path, "TERM": "xterm"}

    def press(self, keys):
        self.type(keys)


def start_door(system, door_end, env=None, args=None, stderr=None, preexec=None):
    """Starts the door in the sample's door directory with the caller on stdin and stdout;
    returns the process."""
    argv = [VORLA_BIN, os.path.basename(system.config), "C:\\PCB"] + (args or [])
    return subprocess.Popen(argv, cwd=system.door, stdin=door_end, stdout=door_end,
                            stderr=stderr if stderr is not None else subprocess.DEVNULL,
                            env=system.env(env), start_new_session=True, preexec_fn=preexec)


def wait_end(test, proc, timeout):
    """Waits for the door to end; returns its exit code (the test fails when it does not end)."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        test.fail("the door did not end within %s s" % timeout)
