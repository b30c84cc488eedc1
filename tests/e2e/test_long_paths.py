# SPDX-License-Identifier: MIT
"""Host paths of any length: the door in LOCAL mode on a copy of the sample that lies more than
200 characters deep, started with the system directory and the configuration file as host paths
of that length and drive C: set in that configuration file, reaches the menu and ends cleanly."""
import os
import unittest

from local_door import LocalDoor

# Components that put the copy of the sample deep enough for a system directory of 200 and more.
BELOW = os.path.join(*["a-rather-long-directory-name-on-the-host-%d" % i for i in range(5)])


def write_config(door_dir):
    system = os.path.dirname(door_dir)
    with open(os.path.join(door_dir, "Long Path.cfg"), "w") as f:
        f.write("INTERRUPT\ndrive_c = %s\n" % system)


class LongHostPaths(unittest.TestCase):
    def test_a_system_directory_and_configuration_file_past_200_characters(self):
        door = LocalDoor(self, "vorla-long-", below=BELOW, prepare=write_config,
                         env={"DUN_DRIVE_C": None},
                         system_dir=lambda top: os.path.join(top, "pcb"),
                         config=lambda top: os.path.join(top, "door", "Long Path.cfg"))
        self.assertGreaterEqual(len(os.path.join(door.dir, "pcb")), 200)
        door.to_menu()
        self.assertIn("Vorla Main Menu", door.all_text())
        door.type("g\r")
        self.assertEqual(door.proc.wait(15), 0)
        self.assertIn("Thank You for Using the Vorla Door", door.all_text())


if __name__ == "__main__":
    unittest.main()
