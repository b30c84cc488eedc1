"""The binary with too few parameters shows its usage lines and exits with 99."""
import subprocess
import unittest

from vorla_harness import VORLA_BIN


class UsageTest(unittest.TestCase):
    def test_too_few_parameters(self):
        for args in ([], ["NONE"]):
            with self.subTest(args=args):
                run = subprocess.run([VORLA_BIN, *args], capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 99)
                self.assertIn(b"Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\r\n", run.stdout)
                self.assertIn(b"Example: dunmar dunmar.cnf c:\\pcb2 LOCAL\r\n", run.stdout)


if __name__ == "__main__":
    unittest.main()
