# SPDX-License-Identifier: MIT
"""A LOCAL session ends when its sysop's terminal goes: SIGHUP (the terminal closed) and SIGTERM
(the system or a supervisor ending the door) run the normal closing sequence, at the menu's
prompt and in the middle of a More prompt's wait, and give the terminal back."""
import os
import signal
import time
import unittest

from local_door import LocalDoor


class LocalSessionEndsOnSignals(unittest.TestCase):
    def end_by(self, sig, where):
        door = LocalDoor(self)
        door.to_menu()
        if where == "more":
            door.answer("w\r", "Press (Enter) to continue:")
        started = time.monotonic()
        door.proc.send_signal(sig)
        rc = door.proc.wait(timeout=10)
        self.assertEqual(rc, 0)
        self.assertLess(time.monotonic() - started, 5)
        time.sleep(0.2)  # the reader takes the last bytes
        self.assertIn("\x1b[?1049l", door.text[-200:], "the terminal was given back")

    def test_cases(self):
        for sig in (signal.SIGHUP, signal.SIGTERM):
            for where in ("menu", "more"):
                with self.subTest(signal=sig.name, where=where):
                    self.end_by(sig, where)


if __name__ == "__main__":
    unittest.main()
