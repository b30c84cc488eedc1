# SPDX-License-Identifier: MIT
"""Helpers of the remote-caller tests: a scratch copy of the sample system with a caller logged
on at a chosen time, the door started on a caller's line, and the caller's end of that line.

A remote door runs in the sample's door directory as `vorla CONFIG C:\\PCB [mode]`, drive C:
mapped to the copy, COMSPEC=/bin/sh for the transfer batch files and no sysop's console."""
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

from vorla_harness import SOURCE_DIR, VORLA_BIN, copy_sample, remote_env, scratch_dir, stop

MAKE_PCB = os.path.join(SOURCE_DIR, "scripts", "make-sample-pcb.py")

RECORD = 64  # bytes of one caller-log entry: 62 characters, CR LF


class System:
    """A copy of the sample system in a fresh directory, removed by the test's cleanup."""

    def __init__(self, test, login=None, allowed=60, config="INTERRUPT\nport = stdio\n",
                 dat_lines=None):
        self.top = scratch_dir("vorla-remote-")
        test.addCleanup(shutil.rmtree, self.top, True)
        copy_sample(self.top)
        self.pcb = os.path.join(self.top, "pcb")
        self.door = os.path.join(self.top, "door")
        self.login = login or datetime.datetime.now().strftime("%H:%M")
        subprocess.run(["/usr/bin/python3", MAKE_PCB, "--out", self.pcb, "--login", self.login,
                        "--allowed", str(allowed)], check=True)
        if dat_lines:
            self.set_dat_lines(dat_lines)
        self.config = os.path.join(self.door, "REMOTE.CFG")
        with open(self.config, "w") as f:
            f.write(config)
        self.pcbsys_before = self.read("pcb/PCBOARD.SYS")
        self.users_before = self.read("pcb/USERS")

    def path(self, name):
        return os.path.join(self.top, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def set_dat_lines(self, lines):
        """Replaces lines of PCBOARD.DAT, given by their number from 1."""
        text = self.read("pcb/PCBOARD.DAT").split(b"\r\n")
        for number, value in lines.items():
            text[number - 1] = value.encode("cp437")
        with open(self.path("pcb/PCBOARD.DAT"), "wb") as f:
            f.write(b"\r\n".join(text))

    def long_intro(self, lines=3000):
        """Makes VINTRO, shown by the welcome command, a long listing of numbered lines."""
        with open(self.path("door/VINTRO"), "wb") as f:
            for i in range(1, lines + 1):
                f.write(b"$WHITE$Line %5d of the long introduction, a listing that goes on and "
                        b"on.\r\n" % i)

    def env(self, extra=None):
        return remote_env(self.top, extra)

    def caller_log(self):
        """The caller log's entries, each checked to be 62 characters and CR LF."""
        log = self.read("pcb/CALLER")
        assert len(log) % RECORD == 0, log
        entries = [log[i:i + RECORD] for i in range(0, len(log), RECORD)]
        for e in entries:
            assert e.endswith(b"\r\n"), e
        return [e[:-2].decode("cp437").rstrip() for e in entries]

    def user_record(self, number):
        users = self.read("pcb/USERS")
        return users[(number - 1) * 400:number * 400]


def start_door(test, system, stdin, stdout, mode=None, env=None, args=None, stderr=None,
               controlling_tty=False, prefix=()):
    """Starts the door in the sample's door directory (killed at the test's end if it is still
    running); returns the process. With controlling_tty its stdin becomes the controlling
    terminal of its session, as under a host that runs doors in a pty."""
    if args is None:
        args = [os.path.basename(system.config), "C:\\PCB"] + ([mode] if mode else [])

    def take_the_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(list(prefix) + [VORLA_BIN] + args, cwd=system.door, stdin=stdin,
                            stdout=stdout,
                            stderr=stderr if stderr is not None else subprocess.DEVNULL,
                            env=system.env(env), start_new_session=True,
                            preexec_fn=take_the_terminal if controlling_tty else None)
    test.addCleanup(stop, proc)
    return proc


class Caller:
    """The caller's end of the line: a socket (read exactly up to a text, so a transfer program
    can take over right after it) or another descriptor such as a pty master."""

    def __init__(self, fd, sock=None):
        self.fd = fd
        self.sock = sock
        self.received = b""   # everything read so far
        self.pending = b""    # read from a descriptor but not yet handed out
        self.closed = False

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("cp437")
        if self.sock is not None:
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def type(self, text, gap=0.01):
        for ch in text:
            self.send(ch)
            time.sleep(gap)

    def _ready(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        return bool(ready)

    def read_until(self, text, timeout=10.0):
        """Reads until `text` has come (counting from the last read_until), and no further on a
        socket; returns what came up to and including it."""
        if isinstance(text, str):
            text = text.encode("cp437")
        deadline = time.monotonic() + timeout
        got = b""
        while True:
            if self.sock is not None:
                at = -1
                if not self.closed and self._ready(0):
                    try:
                        peek = self.sock.recv(65536, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                    except (BlockingIOError, ConnectionResetError):
                        peek = None
                    if peek == b"":
                        self.closed = True
                    elif peek:
                        at = (got + peek).find(text)
                        take = len(peek) if at < 0 else at + len(text) - len(got)
                        chunk = self.sock.recv(take)
                        got += chunk
                        self.received += chunk
                        if at >= 0:
                            return got
                        continue
            else:
                self.pending, got = b"", got + self.pending
                at = got.find(text)
                if at >= 0:
                    self.pending = got[at + len(text):]
                    got = got[:at + len(text)]
                    return got
                if not self.closed and self._ready(0):
                    try:
                        chunk = os.read(self.fd, 65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        self.closed = True
                    self.received += chunk
                    self.pending += chunk
                    continue
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("%r did not come (%s); the last bytes: %r" % (
                    text, "line closed" if self.closed else "timed out", got[-600:]))
            self._ready(min(left, 0.2))

    def read_to_end(self, timeout=10.0):
        """Reads until the door closes its end; returns what came."""
        deadline = time.monotonic() + timeout
        got = self.pending
        self.pending = b""
        while not self.closed and time.monotonic() < deadline:
            if not self._ready(0.1):
                continue
            try:
                chunk = (self.sock.recv(65536) if self.sock is not None
                         else os.read(self.fd, 65536))
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
            got += chunk
            self.received += chunk
        return got


def socket_caller(test):
    """A socket pair: the caller's end and the door's end (for its stdin and stdout)."""
    caller, door = socket.socketpair()
    test.addCleanup(caller.close)
    return Caller(caller.fileno(), caller), door


class SlowLine:
    """A line of `cps` characters a second between the door and its caller (a 9600-baud modem is
    960): a relay thread takes the door's bytes off its socket at that pace, a few at a time, and
    hands them on at once; the caller's keys go to the door at once. `caller` is the caller's end;
    `arrivals` lists (time, count) of every piece handed on."""

    PIECE_S = 0.025  # the relay takes what the line carries in this long at a time

    def __init__(self, test, cps):
        import threading
        self.cps = cps
        self.arrivals = []
        caller_end, self._near = socket.socketpair()   # caller <-> relay
        self._door, door_end = socket.socketpair()      # relay <-> door
        test.addCleanup(caller_end.close)
        test.addCleanup(self._near.close)
        test.addCleanup(self._door.close)
        self.caller = Caller(caller_end.fileno(), caller_end)
        self.door_end = door_end
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        test.addCleanup(self.close)

    def close(self):
        self._stop = True
        self._thread.join(5)

    def _run(self):
        piece = max(1, int(self.cps * self.PIECE_S))
        due = time.monotonic()
        while not self._stop:
            due += self.PIECE_S
            while True:
                left = due - time.monotonic()
                ready, _, _ = select.select([self._near], [], [], max(left, 0))
                if ready:
                    try:
                        keys = self._near.recv(4096)
                    except OSError:
                        return
                    if not keys:
                        return
                    self._door.sendall(keys)
                if left <= 0:
                    break
            try:
                data = self._door.recv(piece, socket.MSG_DONTWAIT)
            except BlockingIOError:
                continue
            except OSError:
                return
            if not data:
                self._near.shutdown(socket.SHUT_WR)
                return
            self._near.sendall(data)
            self.arrivals.append((time.monotonic(), len(data)))

    def bytes_after(self, when):
        """Bytes handed to the caller after the moment `when` (time.monotonic())."""
        return sum(n for t, n in self.arrivals if t > when)

    def last_arrival(self):
        return self.arrivals[-1][0] if self.arrivals else None


def to_menu(caller):
    """Past the welcome screen and the introduction to the menu's prompt."""
    caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    return caller.read_until("Command? ")


def pick_first_list(caller):
    """From the menu: P, the first list (Enter), back at the menu's prompt."""
    caller.send("p\r")
    caller.read_until("(Enter)=1")
    caller.send("\r")
    caller.read_until("Command? ")


def ask_search(caller, command, field, text):
    """From the menu: S or D (`command`), the field's number (or E) and the text to search for."""
    caller.send(command + "\r")
    caller.read_until("(E) for entire list?")
    caller.send(field + "\r")
    caller.read_until("search for (")
    caller.send(text + "\r")


def into_long_intro(caller):
    """From the menu into the long VINTRO in non-stop mode (NS at its first More prompt)."""
    caller.send("w\r")
    caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    caller.read_until("More:")
    caller.send("ns\r")
    return caller.read_until("Line   100 of")


def finish(test, proc, timeout=15):
    """Waits for the door to end and returns its exit code."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        test.fail("the door did not end within %s s" % timeout)


def offline_form(before):
    """PCBOARD.SYS after a logoff: bytes 9 to 127 blanked, the rest as it was."""
    return before[:9] + b" " * 119 + before[128:]


def word(data, offset):
    return struct.unpack_from("<h", data, offset)[0]


def call_in_node(test, system, node):
    """A whole call of the hosted configuration on the node directory `node`, logged off with
    Goodbye; the door must end with 0."""
    caller, door_end = socket_caller(test)
    proc = start_door(test, system, door_end, door_end, args=["HOSTED.CFG", node])
    door_end.close()
    to_menu(caller)
    caller.send("g\r")
    caller.read_to_end()
    test.assertEqual(finish(test, proc), 0)
