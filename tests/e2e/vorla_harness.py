# SPDX-License-Identifier: MIT
"""Helpers shared by the end-to-end tests: where the binaries are, scratch copies of the sample,
the environment a door runs in, free and listening TCP ports, and the one screen reader every
test watches a terminal through (`Screen` over any descriptor, `PtyScreen` over a pty)."""
import codecs
import fcntl
import glob
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time

import pyte

SOURCE_DIR = os.environ.get("VORLA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("VORLA_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "plain"))
VORLA_BIN = os.environ.get("VORLA_BIN", os.path.join(BUILD_DIR, "vorla"))
# Faked time comes from preloading libfaketime, never from the faketime wrapper: a wrapper that is
# killed leaves its named semaphore behind, and a later wrapper that gets the same pid fails with
# "sem_open: File exists" before the program starts.
FAKETIME_LIB = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or
                ["/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"])[0]


def stop(proc):
    """Ends a process the test started (killed if it still runs) and closes its piped output."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    if proc.stdout is not None:
        proc.stdout.close()


def scratch_dir(prefix="vorla-e2e-"):
    """A fresh temporary directory, removed by the caller with shutil.rmtree."""
    return tempfile.mkdtemp(prefix=prefix)


def copy_sample(dest):
    """Copies the sample system into dest and returns dest, its callers' data for the door's
    user and group only, as the README's copy steps leave it."""
    shutil.copytree(os.path.join(SOURCE_DIR, "sample"), dest, dirs_exist_ok=True)
    for name in ("USERS", "CALLER", "PCBOARD.SYS"):
        os.chmod(os.path.join(dest, "pcb", name), 0o660)
    return dest


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on the TCP port (the door's listen: transport, say)."""
    with open("/proc/net/tcp") as f:
        for row in f.readlines()[1:]:
            fields = row.split()
            if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                return True
    return False


def faketime_env(when=None, timestamp_file=None):
    """The environment that runs a program under libfaketime: a fixed start and speed
    ('@2024-03-05 01:00:00 x60') or a file whose time the test may change while it runs."""
    env = {"LD_PRELOAD": FAKETIME_LIB, "FAKETIME_DONT_RESET": "1"}
    if when:
        env["FAKETIME"] = when
    if timestamp_file:
        env["FAKETIME_TIMESTAMP_FILE"] = timestamp_file
        env["FAKETIME_NO_CACHE"] = "1"
    return env


def door_env(top, extra=None, term="xterm"):
    """The environment of a door on a sample copy at `top`: PATH, TERM, HOME and drive C:."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": term, "HOME": top,
           "DUN_DRIVE_C": top}
    env.update(extra or {})
    return env


def remote_env(top, extra=None):
    """The environment of a remote door on a sample copy at `top`: no sysop's console, a dumb
    TERM, COMSPEC=/bin/sh for the transfer batch files."""
    env = door_env(top, {"COMSPEC": "/bin/sh", "DUN_CONSOLE": "none"}, term="dumb")
    env.update(extra or {})
    return env


# What a terminal is sent besides text: colour, cursor and scrolling sequences.
TERMINAL_CODES = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|[()][0-9A-Za-z]|[78])")


def plain(text):
    """The text without its terminal sequences."""
    return TERMINAL_CODES.sub("", text)


class Screen:
    """A terminal's screen: the bytes of one descriptor (a pty's master, a socket) read by a
    thread into `raw`, decoded into `text` and fed to a pyte screen of rows x columns.
    `decoding` is the terminal's character set (the sysop's console speaks UTF-8, a caller's
    terminal CP437). With `keep_seen` every row ever shown is kept in `seen`, for text that a
    clear or a scroll takes off the screen again."""

    def __init__(self, source, rows=25, columns=80, decoding="utf-8", keep_seen=False):
        self.source = source
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(decoding)("replace")
        self.raw = bytearray()
        self.text = ""
        self.arrivals = []  # (time, text) of every piece that came
        self.seen = [] if keep_seen else None
        self.ended = False
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _receive(self):
        if isinstance(self.source, socket.socket):
            return self.source.recv(65536)
        return os.read(self.source, 65536)

    def _read(self):
        while True:
            try:
                data = self._receive()
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.ended = True
                    self.changed.notify_all()
                    return
                chunk = self.decoder.decode(data)
                self.raw += data
                self.text += chunk
                self.arrivals.append((time.monotonic(), chunk))
                self.stream.feed(chunk)
                if self.seen is not None:
                    self.seen.extend(line.rstrip() for line in self.screen.display)
                self.changed.notify_all()

    # What the screen shows.
    def rows(self):
        """The screen's rows, trailing blanks removed."""
        with self.lock:
            return [line.rstrip() for line in self.screen.display]

    def snapshot(self):
        with self.lock:
            return (tuple(self.screen.display), self.screen.cursor.x, self.screen.cursor.y)

    def cursor_row(self):
        with self.lock:
            return self.screen.display[self.screen.cursor.y].rstrip()

    def colour_of(self, text):
        """The foreground colour of the first character of `text` on the screen (None: absent)."""
        with self.lock:
            for y, line in enumerate(self.screen.display):
                x = line.find(text)
                if x >= 0:
                    return self.screen.buffer[y][x].fg
        return None

    def all_text(self):
        """Everything the terminal was sent, decoded, without its sequences."""
        with self.lock:
            return plain(self.text)

    def mark(self):
        """A place in `text`, for text_since."""
        with self.lock:
            return len(self.text)

    def text_since(self, mark):
        with self.lock:
            return plain(self.text[mark:])

    def raw_bytes(self):
        with self.lock:
            return bytes(self.raw)

    def ever_showed(self, text):
        """Whether a row ever held `text` (keep_seen)."""
        with self.lock:
            return any(text in row for row in self.seen)

    # Waiting.
    def wait_until(self, predicate, what, timeout=15, proc=None, settle=0.0):
        """Waits until predicate(rows) holds and returns the rows (read again `settle` seconds
        later, for the rest of a screen still on its way); fails with the screen after
        `timeout` seconds, or at once when `proc` has ended and its last output was read."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ended = proc is not None and proc.poll() is not None
            if ended:
                self.reader.join(timeout=5)  # everything the program wrote before it ended
            rows = self.rows()
            if predicate(rows):
                if settle:
                    time.sleep(settle)
                    rows = self.rows()
                return rows
            if ended:
                raise AssertionError("ended (rc %s) waiting for %s; screen:\n%s" % (
                    proc.returncode, what, "\n".join(rows)))
            with self.lock:
                self.changed.wait(0.03)
        raise AssertionError("timed out waiting for %s; screen:\n%s" % (
            what, "\n".join(self.rows())))

    def wait_text(self, text, timeout=15, proc=None, settle=0.0):
        """Waits until a row of the screen holds `text`; returns the rows."""
        return self.wait_until(lambda rows: any(text in r for r in rows), repr(text), timeout,
                               proc, settle)

    def wait_seen(self, text, timeout=15, proc=None):
        """Waits until a row ever held `text` (keep_seen), however briefly."""
        self.wait_until(lambda rows: self.ever_showed(text), repr(text), timeout, proc)

    def wait_prompt(self, text, timeout=20, proc=None):
        """Waits until the program waits with the cursor on a row holding `text` (a prompt, or
        a message it stops behind) and the screen has stayed the same for a moment."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = self.snapshot()
            if now != last:
                last, since = now, time.monotonic()
            elif text in self.cursor_row() and time.monotonic() - since > 0.2:
                return
            if proc is not None and proc.poll() is not None and now == last:
                raise AssertionError("ended (rc %s) waiting for %r" % (proc.returncode, text))
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %r; screen:\n%s" % (
            text, "\n".join(self.rows())))

    def has_bytes(self, want, timeout=5.0):
        """Whether `want` comes among the bytes within `timeout` seconds (or before the end)."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while want not in self.raw and not self.ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(min(left, 0.1))
            return want in self.raw

    def wait_quiet(self, timeout=10, quiet=0.15):
        """Waits until nothing more has come for `quiet` seconds; returns the raw bytes."""
        deadline = time.monotonic() + timeout
        last = -1
        while time.monotonic() < deadline:
            with self.lock:
                size = len(self.raw)
            if size == last:
                break
            last = size
            time.sleep(quiet)
        return self.raw_bytes()


class PtyScreen(Screen):
    """A pty of rows x columns whose master the test reads into the screen and types into: a
    program runs on its slave side (`spawn`), or a program opens the slave by `slave_path` (the
    door's `console` setting). The slave stays open here until `close`, so the pty lives on
    while no program has it open."""

    def __init__(self, test, rows=25, columns=80, decoding="utf-8", keep_seen=False):
        self.master, self.slave = os.openpty()
        self.set_size(rows, columns)
        self.slave_path = os.ttyname(self.slave)
        self.proc = None
        super().__init__(self.master, rows, columns, decoding, keep_seen)
        test.addCleanup(self.close)

    def set_size(self, rows, columns):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def spawn(self, argv, env, cwd=None, controlling=False):
        """Runs a program with the slave as its standard streams, in a session of its own (with
        `controlling`, the pty becomes its controlling terminal); returns the process."""
        def take_the_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env,
                                     start_new_session=not controlling,
                                     preexec_fn=take_the_terminal if controlling else None)
        return self.proc

    def let_go(self):
        """Closes this side's slave, so the master reads end when the program ends."""
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def type(self, keys, encoding="latin-1", gap=0.0):
        """Types text (in `encoding`) or bytes, one character at a time `gap` seconds apart."""
        data = keys.encode(encoding) if isinstance(keys, str) else keys
        if not gap:
            os.write(self.master, data)
            return
        for i in range(len(data)):
            os.write(self.master, data[i:i + 1])
            time.sleep(gap)

    def wait_exit(self, timeout=15):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            if fd is None:
                continue
            try:
                os.close(fd)
            except OSError:
                pass
        self.slave = None
