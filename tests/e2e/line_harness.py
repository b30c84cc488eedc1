# SPDX-License-Identifier: MIT
"""Helpers of the caller's-line tests: line_probe's path and its report lines."""
import os
import threading
import time

from vorla_harness import BUILD_DIR

PROBE = os.path.join(BUILD_DIR, "line_probe")


class Reports:
    """Collects the probe's report lines from its standard error."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append(raw.decode("latin-1").rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, predicate, what, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not any(predicate(line) for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no %s in %r" % (what, self.lines))
                self.cond.wait(left)


def finish(proc, reports):
    """Waits for the probe to end and returns its exit code."""
    code = proc.wait(5)
    reports.thread.join(2)
    proc.stderr.close()
    return code
