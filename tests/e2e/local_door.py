"""The door in LOCAL mode as the sysop runs it: `vorla NONE C:\\PCB LOCAL` in the door directory
of a copy of the sample system, on the slave side of a pty whose master a test reads and types
into. The sysop's terminal speaks UTF-8 (the console draws CP437 as Unicode), so its bytes are
decoded as UTF-8 into a pyte screen."""
import codecs
import fcntl
import os
import re
import shutil
import struct
import subprocess
import termios
import threading
import time

import pyte

from vorla_harness import VORLA_BIN, copy_sample, scratch_dir

ROWS, COLUMNS = 25, 80
# What the sysop's terminal is sent besides text: colour, cursor and scrolling sequences.
TERMINAL_CODES = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|[()][0-9A-Za-z]|[78])")


def plain(text):
    return TERMINAL_CODES.sub("", text)


class LocalDoor:
    """One LOCAL session; `env` adds to the door's environment and `prepare` may change the door
    directory before the door starts. `below` puts the copy of the sample in that path under
    the scratch directory; `system_dir` and `config` replace C:\\PCB and NONE on the command line,
    a callable being given the copy's directory. A variable of `env` that is None is left out."""

    def __init__(self, test, prefix="vorla-local-", env=None, prepare=None, below=None,
                 system_dir="C:\\PCB", config="NONE"):
        self.top = scratch_dir(prefix)
        test.addCleanup(shutil.rmtree, self.top, True)
        self.dir = os.path.join(self.top, below) if below else self.top
        copy_sample(self.dir)
        self.door_dir = os.path.join(self.dir, "door")
        if prepare:
            prepare(self.door_dir)
        self.master, slave = os.openpty()
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
                    "HOME": self.dir, "DUN_DRIVE_C": self.dir}
        full_env.update(env or {})
        full_env = {k: v for k, v in full_env.items() if v is not None}  # None: left out
        system_dir = system_dir(self.dir) if callable(system_dir) else system_dir
        config = config(self.dir) if callable(config) else config
        self.proc = subprocess.Popen([VORLA_BIN, config, system_dir, "LOCAL"], cwd=self.door_dir,
                                     stdin=slave, stdout=slave, stderr=slave, env=full_env,
                                     start_new_session=True)
        os.close(slave)
        test.addCleanup(self.close)
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.text = ""  # everything the terminal was sent, decoded
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                chunk = self.decoder.decode(data)
                self.text += chunk
                self.stream.feed(chunk)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)

    def rows(self):
        with self.lock:
            return [row.rstrip() for row in self.screen.display]

    def snapshot(self):
        with self.lock:
            return (tuple(self.screen.display), self.screen.cursor.x, self.screen.cursor.y)

    def cursor_row(self):
        with self.lock:
            return self.screen.display[self.screen.cursor.y].rstrip()

    def all_text(self):
        with self.lock:
            return plain(self.text)

    def wait_for(self, text, timeout=20):
        """Waits until the door waits with the cursor on a row holding `text` (a prompt, or a
        message it stops behind) and the screen has stayed the same for a moment."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = self.snapshot()
            if now != last:
                last, since = now, time.monotonic()
            elif text in self.cursor_row() and time.monotonic() - since > 0.2:
                return
            if self.proc.poll() is not None and now == last:
                raise AssertionError("door ended (rc %s) waiting for %r" % (self.proc.returncode, text))
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, "\n".join(self.rows())))

    def type(self, keys):
        for ch in keys:
            os.write(self.master, ch.encode("latin-1"))
            time.sleep(0.01)

    def answer(self, keys, prompt):
        """Types keys at the prompt the door waits at, waits for the screen to change and the
        next prompt to come; returns what the terminal was sent meanwhile, without its codes."""
        with self.lock:
            mark = len(self.text)
        before = self.snapshot()
        self.type(keys)
        deadline = time.monotonic() + 20
        while self.snapshot() == before and time.monotonic() < deadline:
            time.sleep(0.02)
        self.wait_for(prompt)
        with self.lock:
            return plain(self.text[mark:])

    def to_menu(self):
        """Past the welcome screen and VINTRO to the menu's prompt."""
        self.wait_for("Press (Enter) to continue:")
        self.answer("\r", "Press (Enter) to continue:")
        self.answer("\r", "Command?")

    def pick_first_list(self):
        self.to_menu()
        self.answer("p\r", "(Enter)=1")
        self.answer("\r", "Command?")
