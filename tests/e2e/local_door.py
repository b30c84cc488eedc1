# SPDX-License-Identifier: MIT
"""The door in LOCAL mode as the sysop runs it: `vorla NONE C:\\PCB LOCAL` in the door directory
of a copy of the sample system, on the slave side of a pty whose master a test reads and types
into. The sysop's terminal speaks UTF-8 (the console draws CP437 as Unicode), so its bytes are
decoded as UTF-8 into the screen."""
import os
import shutil
import time

from vorla_harness import (VORLA_BIN, PtyScreen, copy_sample, door_env, faketime_env, plain,
                           scratch_dir)

ROWS, COLUMNS = 25, 80
__all__ = ["LocalDoor", "plain", "ROWS", "COLUMNS"]


class LocalDoor(PtyScreen):
    """One LOCAL session; `env` adds to the door's environment (a variable that is None is left
    out), `prepare` may change the door directory before the door starts. `below` puts the copy
    of the sample in that path under the scratch directory; `system_dir` and `config` replace
    C:\\PCB and NONE on the command line, a callable being given the copy's directory. `speed`
    runs the door under faketime at that many times real speed and `keep_seen` keeps every row
    ever shown (see Screen)."""

    def __init__(self, test, prefix="vorla-local-", env=None, prepare=None, below=None,
                 system_dir="C:\\PCB", config="NONE", speed=None, keep_seen=False):
        self.top = scratch_dir(prefix)
        test.addCleanup(shutil.rmtree, self.top, True)
        self.dir = os.path.join(self.top, below) if below else self.top
        copy_sample(self.dir)
        self.door_dir = os.path.join(self.dir, "door")
        if prepare:
            prepare(self.door_dir)
        super().__init__(test, ROWS, COLUMNS, keep_seen=keep_seen)
        faked = faketime_env("+0 x%d" % speed) if speed is not None else {}
        full_env = door_env(self.dir, dict(faked, **(env or {})))
        full_env = {k: v for k, v in full_env.items() if v is not None}  # None: left out
        system_dir = system_dir(self.dir) if callable(system_dir) else system_dir
        config = config(self.dir) if callable(config) else config
        argv = [VORLA_BIN, config, system_dir, "LOCAL"]
        self.spawn(argv, full_env, cwd=self.door_dir)
        self.let_go()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def wait_for(self, text, timeout=20):
        """Waits until the door waits at a prompt holding `text` (see Screen.wait_prompt)."""
        self.wait_prompt(text, timeout, proc=self.proc)

    def wait_text(self, text, timeout=15):
        """Waits until a row holds `text` and returns the rows a moment later (the rest of the
        screen); fails at once when the door ended without it."""
        return super().wait_text(text, timeout, proc=self.proc, settle=0.1)

    def wait_rows(self, predicate, what, timeout=15):
        """Waits until predicate(rows) holds, as wait_text does."""
        return self.wait_until(predicate, what, timeout, proc=self.proc, settle=0.1)

    def type(self, keys, encoding="latin-1", gap=0.01):
        super().type(keys, encoding, gap)

    def answer(self, keys, prompt):
        """Types keys at the prompt the door waits at, waits for the screen to change and the
        next prompt to come; returns what the terminal was sent meanwhile, without its codes."""
        mark = self.mark()
        before = self.snapshot()
        self.type(keys)
        deadline = time.monotonic() + 20
        while self.snapshot() == before and time.monotonic() < deadline:
            time.sleep(0.02)
        self.wait_for(prompt)
        return self.text_since(mark)

    def to_menu(self):
        """Past the welcome screen and VINTRO to the menu's prompt."""
        self.wait_for("Press (Enter) to continue:")
        self.answer("\r", "Press (Enter) to continue:")
        self.answer("\r", "Command?")

    def pick_first_list(self):
        self.to_menu()
        self.answer("p\r", "(Enter)=1")
        self.answer("\r", "Command?")
