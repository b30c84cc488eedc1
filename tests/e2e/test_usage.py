# SPDX-License-Identifier: MIT
"""The binary with too few parameters shows its usage lines and exits with 99. The fatal exit
that follows writes "$door.err" into the current directory and pauses fifteen seconds, so the
binary runs in a scratch directory under faketime at twenty times real speed."""
import os
import shutil
import subprocess
import unittest

from vorla_harness import VORLA_BIN, faketime_env, scratch_dir


class UsageTest(unittest.TestCase):
    def test_too_few_parameters(self):
        cwd = scratch_dir()
        self.addCleanup(shutil.rmtree, cwd, True)
        for args in ([], ["NONE"]):
            with self.subTest(args=args):
                run = subprocess.run([VORLA_BIN, *args], cwd=cwd, capture_output=True, timeout=30,
                                     stdin=subprocess.DEVNULL,
                                     env=dict(os.environ, **faketime_env("+0 x20")))
                self.assertEqual(run.returncode, 99, run.stderr)
                self.assertIn(b"Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\r\n", run.stdout)
                self.assertIn(b"Example: dunmar dunmar.cnf c:\\pcb2 LOCAL\r\n", run.stdout)


if __name__ == "__main__":
    unittest.main()
