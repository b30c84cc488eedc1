# SPDX-License-Identifier: MIT
"""Callers' boards kept on two machines: the list tool's concurrency test (two writers adding 200
boards each under the list's lock while a reader lists throughout) run on one GlusterFS volume
mounted twice with the README's client options, the first writer on one mount and the second
writer and the reader on the other. Every read must be one whole list and all 400 boards, with
their owners, must be there at the end."""
import os
import subprocess
import unittest

from gluster_harness import RECIPE_MOUNT_OPTIONS, RECIPE_VOLUME_OPTIONS, GlusterVolume, skip_reason
from vorla_harness import BUILD_DIR

SKIP = skip_reason()
UNIT = os.path.join(BUILD_DIR, "tests", "test_door")


@unittest.skipIf(SKIP, SKIP or "")
@unittest.skipUnless(os.path.exists(UNIT), "the door's unit tests are not built")
class KeepingOnTwoMachines(unittest.TestCase):
    def test_two_machines_adding_at_once_both_land(self):
        volume = GlusterVolume(self, RECIPE_VOLUME_OPTIONS, RECIPE_MOUNT_OPTIONS)
        places = [os.path.join(mount, "keep") for mount in volume.mounts]
        os.mkdir(places[0])
        self.assertTrue(os.path.isdir(places[1]), "the second mount sees the directory")
        done = subprocess.run(
            [UNIT, "--gtest_filter=Keeping.TwoWritersAddingAtOnceBothLandAndEveryReadIsOneWholeList"],
            env=dict(os.environ, VORLA_KEEPING_PLACES=":".join(places)),
            capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-2000:])
        self.assertIn("[  PASSED  ] 1 test", done.stdout)
        with open(os.path.join(volume.brick, "keep", "BOARDS.TXT"), "rb") as f:
            self.assertEqual(f.read().count(b".example.org"), 400, "every board on the brick")


if __name__ == "__main__":
    unittest.main()
