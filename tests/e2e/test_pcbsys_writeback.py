"""PCBOARD.SYS written back at the end of a remote call without harm to anything around it: a
link planted at the name older doors used for their temporary file is never written through,
a PCBOARD.SYS that is a link stays a link with its target updated, the file keeps its mode and
owner, and a door whose user may write the file but not its directory rewrites it in place."""
import os
import shutil
import stat
import unittest

from remote_harness import System, finish, offline_form, socket_caller, start_door, to_menu

NOBODY = 65534


def goodbye(test, system, prefix=()):
    """A whole call that ends with Goodbye; PCBOARD.SYS then holds its offline form."""
    caller, door_end = socket_caller(test)
    proc = start_door(test, system, door_end, door_end, prefix=prefix)
    door_end.close()
    to_menu(caller)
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


if __name__ == "__main__":
    unittest.main()
