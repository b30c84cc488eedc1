# SPDX-License-Identifier: MIT
"""vorla-list run by root (from cron, say) on a door directory another user owns, as CI runs it:
the door's user plants links, absolute and ".." names in VORLA.LST and definition files, and
files of root's in the directory. The victims are root's own files; after each run they are
untouched and nothing of them was printed. The tool works as the directory's owner (its new files
are the owner's), writes only the owner's regular files, and where root cannot become the owner
it refuses, saying how to run it."""
import os
import shutil
import subprocess
import unittest

from vorla_harness import BUILD_DIR, copy_sample, scratch_dir

VORLA_LIST = os.path.join(BUILD_DIR, "vorla-list")
OWNER = 54321  # a user with no passwd entry: only the directory's ownership names it
SECRET = b"root:$6$SECRET-HASH:19000:0:99999:7:::\n"


def run(*args, prefix=()):
    return subprocess.run([*prefix, VORLA_LIST, *args], capture_output=True, timeout=60)


def chown_tree(top, uid):
    for here, dirs, files in os.walk(top):
        os.lchown(here, uid, uid)
        for name in dirs + files:
            os.lchown(os.path.join(here, name), uid, uid)


def snapshot(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if os.path.islink(path):
            content = os.readlink(path)
        else:
            with open(path, "rb") as f:
                content = f.read()
        out[name] = (st.st_uid, st.st_mode, content)
    return out


@unittest.skipUnless(os.geteuid() == 0, "needs root, as CI runs")
class RootRunTest(unittest.TestCase):
    def setUp(self):
        self.top = scratch_dir("vorla-list-root-")
        self.addCleanup(shutil.rmtree, self.top, True)
        os.chmod(self.top, 0o755)
        copy_sample(self.top)
        self.door = os.path.join(self.top, "door")
        chown_tree(self.door, OWNER)
        self.victims = {}
        for name, mode in (("shadow", 0o600), ("readable", 0o644)):
            path = os.path.join(self.top, name)
            with open(path, "wb") as f:
                f.write(SECRET)
            os.chmod(path, mode)
            self.victims[path] = (mode, SECRET)
        self.shadow = os.path.join(self.top, "shadow")
        self.readable = os.path.join(self.top, "readable")

    def tearDown(self):
        for path, (mode, content) in self.victims.items():
            st = os.lstat(path)
            self.assertEqual((st.st_uid, st.st_mode & 0o7777), (0, mode), path)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content, path)

    def plant(self, name, target):
        path = os.path.join(self.door, name)
        os.symlink(target, path)
        os.lchown(path, OWNER, OWNER)

    def edit(self, name, first_line):
        path = os.path.join(self.door, name)
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[0] = first_line.encode()
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines))

    def assertNothingOfTheVictim(self, r):
        self.assertNotIn(b"SECRET", r.stdout + r.stderr)

    def test_check_and_export_read_nothing_outside_the_door_nor_what_its_owner_could_not(self):
        with open(os.path.join(self.door, "VORLA.LST"), "ab") as f:
            f.write(f"Stolen {self.shadow}\r\nDots ../shadow\r\nLinked LINKED.DEF\r\n".encode())
        self.plant("LINKED.DEF", self.shadow)
        self.edit("DIALUP.DEF", "../readable")
        self.edit("TELNET.DEF", "TELNET.LNK")
        self.plant("TELNET.LNK", self.shadow)
        r = run("check", "--door", self.door)
        self.assertNothingOfTheVictim(r)
        self.assertEqual(r.returncode, 1)
        out = r.stdout.decode().splitlines()
        for want in ["TELNET.DEF:1: the data file TELNET.LNK is missing or cannot be read",
                     "DIALUP.DEF:1: the data file ../readable lies outside the door's directory"
                     " (an absolute name or \"..\"); it is not read",
                     f"VORLA.LST:4: the definition file {self.shadow} lies outside the door's directory"
                     " (an absolute name or \"..\"); it is not read",
                     "VORLA.LST:5: the definition file ../shadow lies outside the door's directory"
                     " (an absolute name or \"..\"); it is not read",
                     "VORLA.LST:6: the definition file LINKED.DEF is missing or cannot be read"]:
            self.assertIn(want, out)

        for def_file, message in (("DIALUP.DEF", "lies outside the door's directory"),
                                  ("TELNET.DEF", "the data file TELNET.LNK cannot be read"),
                                  ("LINKED.DEF", "LINKED.DEF: cannot be read (as 54321, the owner of")):
            with self.subTest(def_file=def_file):
                r = run("export", os.path.join(self.door, def_file), "--format", "csv")
                self.assertNothingOfTheVictim(r)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())

    def test_import_works_as_the_owner_and_writes_only_the_owners_own_files(self):
        source = os.path.join(self.top, "boards.csv")
        with open(source, "w") as f:
            f.write("name,host,port\nFine Board,fine.example.org,23\n")
        r = run("import", source, "--door", self.door, "--name", "MONTHLY")
        self.assertEqual(r.returncode, 0, r.stderr)
        for name in ("MONTHLY.TXT", "MONTHLY.DEF", "VORLA.LST"):
            self.assertEqual(os.stat(os.path.join(self.door, name)).st_uid, OWNER, name)

        update = ["--door", self.door, "--name", "NEWBBS", "--update", "--column", "name=BBS Name",
                  "--column", "host=Telnet Address", "--column", "port"]
        before = snapshot(self.door)
        cases = [
            ("a definition naming a file outside", lambda: self.edit("NEWBBS.DEF", self.readable), update,
             "NEWBBS.DEF:1: the data file " + self.readable + " lies outside the door's directory"),
            ("a link at the data file", lambda: (self.edit("NEWBBS.DEF", "NEWBBS.LNK"), self.plant("NEWBBS.LNK", self.readable)),
             update, "NEWBBS.LNK: not written: it is a link"),
            ("root's own catalogue", lambda: os.chown(os.path.join(self.door, "VORLA.LST"), 0, 0),
             ["--door", self.door, "--name", "OTHER"], "VORLA.LST: not written: it belongs to another user than 54321"),
            ("a source the owner cannot read", lambda: os.chmod(source, 0o600), ["--door", self.door, "--name", "OTHER"],
             source + ": cannot be read (as 54321, the owner of " + self.door + ")"),
        ]
        for title, prepare, options, message in cases:
            with self.subTest(title):
                prepare()
                planted = snapshot(self.door)
                r = run("import", source, *options)
                self.assertNothingOfTheVictim(r)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(snapshot(self.door), planted)
        self.assertNotEqual(before, planted)  # the cases did change the directory, the tool did not

    def test_root_that_cannot_become_the_owner_refuses_and_says_how(self):
        before = snapshot(self.door)
        source = os.path.join(self.top, "boards.csv")
        with open(source, "w") as f:
            f.write("name,host,port\nFine Board,fine.example.org,23\n")
        no_setuid = ("setpriv", "--bounding-set=-setuid,-setgid", "--inh-caps=-setuid,-setgid")
        for args in (["import", source, "--door", self.door, "--name", "MONTHLY"], ["check", "--door", self.door],
                     ["export", os.path.join(self.door, "NEWBBS.DEF"), "--format", "csv"],
                     ["probe", "--update", "--door", self.door]):
            with self.subTest(args[0]):
                r = run(*args, prefix=no_setuid)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertIn(f"{self.door} belongs to 54321, and vorla-list, run by root, could not become that user"
                              f" (error 1); run it as that user, for example: setpriv --reuid=54321 --regid=54321"
                              f" --clear-groups vorla-list ...", r.stderr.decode())
                self.assertEqual(snapshot(self.door), before)

        # Lists of two owners in one probe: no single user to work as.
        other = os.path.join(self.top, "other")
        os.mkdir(other)
        shutil.copy(os.path.join(self.door, "NEWBBS.DEF"), other)
        r = run("probe", "--update", os.path.join(self.door, "NEWBBS.DEF"), os.path.join(other, "NEWBBS.DEF"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"{self.door} and {other} belong to different users; run vorla-list probe once for each",
                      r.stderr.decode())
        self.assertEqual(snapshot(self.door), before)


if __name__ == "__main__":
    unittest.main()
