# SPDX-License-Identifier: MIT
"""PCBOARD.SYS written back at the end of a remote call without harm to anything around it: a
link planted at the name older doors used for their temporary file is never written through,
a PCBOARD.SYS that is a link stays a link with its target updated, the file keeps its mode and
owner, and a door whose user may write the file but not its directory rewrites it in place.
A drop file goes back only into the file read at start-up: when the host swaps the name for a
link to one of the door's batch files (or for another file) during the call, the door writes
nothing and says so in the caller log."""
import os
import shutil
import stat
import unittest

from remote_harness import System, finish, offline_form, socket_caller, start_door, to_menu
from test_host_recipes import door_sys

NOBODY = 65534


def goodbye(test, system, prefix=(), args=None, at_menu=None):
    """A whole call that ends with Goodbye; PCBOARD.SYS then holds its offline form. `at_menu`
    runs once the caller has reached the menu (the door has read its drop file by then)."""
    caller, door_end = socket_caller(test)
    proc = start_door(test, system, door_end, door_end, prefix=prefix, args=args)
    door_end.close()
    to_menu(caller)
    if at_menu:
        at_menu()
    caller.send("g\r")
    caller.read_to_end()
    test.assertEqual(finish(test, proc), 0)


class WriteBack(unittest.TestCase):
    def test_a_link_at_the_old_temporary_name_is_left_alone(self):
        system = System(self)
        victim = system.path("victim")
        with open(victim, "wb") as f:
            f.write(b"the host's own file")
        os.symlink(victim, system.path("pcb/PCBOARD.$$$"))
        goodbye(self, system)
        self.assertEqual(system.read("victim"), b"the host's own file")
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        left = [n for n in os.listdir(system.pcb) if n.startswith(".")]
        self.assertEqual(left, [])

    def test_a_linked_pcboard_sys_stays_a_link_to_the_updated_file(self):
        system = System(self)
        node = system.path("node1")
        os.mkdir(node)
        real = os.path.join(node, "pcboard.sys")
        shutil.move(system.path("pcb/PCBOARD.SYS"), real)
        os.symlink(real, system.path("pcb/PCBOARD.SYS"))
        goodbye(self, system)
        self.assertTrue(os.path.islink(system.path("pcb/PCBOARD.SYS")))
        self.assertEqual(system.read("node1/pcboard.sys"), offline_form(system.pcbsys_before))
        self.assertEqual(os.listdir(node), ["pcboard.sys"])

    def test_mode_and_owner_are_kept(self):
        system = System(self)
        sys_path = system.path("pcb/PCBOARD.SYS")
        os.chmod(sys_path, 0o640)
        if os.geteuid() == 0:
            os.chown(sys_path, 4321, 8765)
        before = os.stat(sys_path)
        goodbye(self, system)
        after = os.stat(sys_path)
        self.assertEqual(stat.S_IMODE(after.st_mode), 0o640)
        self.assertEqual((after.st_uid, after.st_gid), (before.st_uid, before.st_gid))
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root (and setpriv) to run the door as another user")
    def test_an_unwritable_directory_with_a_writable_file_is_rewritten_in_place(self):
        system = System(self)
        os.chmod(system.top, 0o755)
        for where, dirs, files in os.walk(system.top):
            for name in dirs + files:
                os.lchown(os.path.join(where, name), NOBODY, NOBODY)
        os.chown(system.pcb, 0, 0)  # the door's user may write the files in it, not add any
        os.chmod(system.pcb, 0o755)
        sys_path = system.path("pcb/PCBOARD.SYS")
        inode = os.stat(sys_path).st_ino
        goodbye(self, system, prefix=("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                                      "--clear-groups", "--"))
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        self.assertEqual(os.stat(sys_path).st_ino, inode)
        self.assertEqual(os.stat(sys_path).st_uid, NOBODY)
        self.assertEqual(len(system.caller_log()), 3)


# A line the door's batch file would run as the door's user, had the drop file's bytes gone there.
PAYLOAD = "touch /tmp/vorla-owned-by-the-host"


def swap_for_link(drop, victim):
    """The host's move mid-call: the drop file's name becomes a link to the door's batch file."""
    os.remove(drop)
    os.symlink(victim, drop)


def swap_for_file(drop, victim):
    """The host's other move: a fresh file of its own at the name (another inode)."""
    with open(drop + ".new", "wb") as f:
        f.write(b"the host's new file")
    os.rename(drop + ".new", drop)


class SwappedAfterStart(unittest.TestCase):
    """The drop file's name leads elsewhere by the end of the call: the door's own ZSEND.BAT,
    run at the next download, must not take the host's bytes (DOOR.SYS line 44, the bytes after
    PCBOARD.SYS's record)."""

    def call(self, drop_name, swap):
        system = System(self, config="INTERRUPT\nport = stdio\n")
        victim = system.path("door/ZSEND.BAT")
        victim_before = (system.read("door/ZSEND.BAT"), os.stat(victim))
        if drop_name == "PCBOARD.SYS":
            drop, args = system.path("pcb/PCBOARD.SYS"), None
            with open(drop, "ab") as f:
                f.write(b"\r\n" + PAYLOAD.encode() + b"\r\n")
        else:
            node = system.path("node1")
            os.mkdir(node)
            drop, args = os.path.join(node, drop_name), ["REMOTE.CFG", node]
            lines = door_sys().split("\r\n")
            lines[43] = PAYLOAD
            with open(drop, "w", newline="") as f:
                f.write("\r\n".join(lines))
        goodbye(self, system, args=args, at_menu=lambda: swap(drop, victim))
        after = os.stat(victim)
        self.assertEqual(system.read("door/ZSEND.BAT"), victim_before[0])
        self.assertEqual((after.st_ino, stat.S_IMODE(after.st_mode), after.st_mtime_ns),
                         (victim_before[1].st_ino, stat.S_IMODE(victim_before[1].st_mode),
                          victim_before[1].st_mtime_ns))
        self.assertEqual(os.listdir(os.path.dirname(drop)).count(drop_name), 1)
        self.assertEqual([n for n in os.listdir(os.path.dirname(drop)) if n.endswith(".tmp")], [])
        log_dir = system.path("pcb") if drop_name == "PCBOARD.SYS" else system.door
        with open(os.path.join(log_dir, "CALLER"), "rb") as f:
            log = f.read().decode("cp437")
        self.assertIn(drop_name + " replaced since start-up: not written back", log)
        return drop

    def test_a_link_swapped_in_leads_nowhere_the_door_writes(self):
        for drop_name in ("PCBOARD.SYS", "DOOR.SYS"):
            with self.subTest(drop=drop_name):
                drop = self.call(drop_name, swap_for_link)
                self.assertTrue(os.path.islink(drop))

    def test_another_file_put_at_the_name_is_left_as_the_host_made_it(self):
        for drop_name in ("PCBOARD.SYS", "DOOR.SYS"):
            with self.subTest(drop=drop_name):
                drop = self.call(drop_name, swap_for_file)
                with open(drop, "rb") as f:
                    self.assertEqual(f.read(), b"the host's new file")

    def test_a_drop_file_left_in_place_is_written_back(self):
        system = System(self, config="INTERRUPT\nport = stdio\n")
        node = system.path("node1")
        os.mkdir(node)
        drop = os.path.join(node, "DOOR.SYS")
        with open(drop, "w", newline="") as f:
            f.write(door_sys())
        inode = os.stat(drop).st_ino
        goodbye(self, system, args=["REMOTE.CFG", node])
        with open(drop, newline="") as f:
            lines = f.read().split("\r\n")
        self.assertIn(int(lines[18]), (44, 45))  # minutes left, written back
        self.assertNotEqual(os.stat(drop).st_ino, inode)  # through a fresh file renamed over it
        with open(os.path.join(system.door, "CALLER"), "rb") as f:
            self.assertNotIn(b"not written back", f.read())


if __name__ == "__main__":
    unittest.main()
