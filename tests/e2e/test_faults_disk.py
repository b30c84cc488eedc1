# SPDX-License-Identifier: MIT
"""A full disk under each file the door writes, on small tmpfs mounts (the tests are skipped where
mounting is not permitted), and a file-size limit, which reads as a full disk:

- PCBOARD.SYS at the logoff: written through its temporary file, so the old file stays whole and
  no temporary file is left; the failure is fatal ("WRITE FAILURE", "$door.err", exit code 99)
  after the user record was saved, and after a hang-up the fatal exit does not wait out its
  pause into the host's SIGKILL.
- the caller log: an entry that cannot be written is a run-time error (exit code 99) and the log
  keeps only whole 64-byte entries, also when a file-size limit lets part of an entry in.
- VORLA.DWN: a result file the disk cannot take is a run-time error (exit code 99), reported
  in "$door.err" beside it.
- COPY_FILE, when the scheduled event is handed over and EVENT.BAT already exists: the copy
  leaves no EVENT.BAT, says "Sorry, no disk space for " and the name, and the session ends
  normally with exit code 0."""
import os
import resource
import shutil
import signal
import subprocess
import time
import unittest

import faults_harness as fh
from vorla_harness import scratch_dir

PAGE = 4096  # a tmpfs allocates whole pages


def mount_tmpfs(test, path, size):
    """A tmpfs of `size` bytes at path, unmounted at the test's end; skips the test where
    mounting is not permitted."""
    os.makedirs(path, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                       capture_output=True, text=True)
    if r.returncode != 0:
        test.skipTest("cannot mount a tmpfs (%s): a full disk needs root or CAP_SYS_ADMIN"
                      % (r.stderr.strip() or "mount failed"))
    test.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)


def fill(directory, leave=0):
    """Fills the file system of `directory`, then gives back `leave` bytes (whole pages)."""
    filler = os.path.join(directory, "FILLER")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        while os.write(fd, b"\0" * PAGE) == PAGE:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)
    size = os.path.getsize(filler) // PAGE * PAGE
    os.truncate(filler, max(0, size - leave))


def names(directory):
    return sorted(os.listdir(directory))


class FullDisk(unittest.TestCase):
    def system_with(self, mounted, size):
        """A sample system whose directory `mounted` (pcb, door or log) is a tmpfs of `size`."""
        top = scratch_dir("vorla-disk-")
        self.addCleanup(shutil.rmtree, top, True)
        mount_tmpfs(self, os.path.join(top, mounted), size)
        return fh.System(self, top=top)

    def start(self, system, preexec=None, fast_clock=True):
        """The door on a socket caller; its clock runs ten times fast, so that the fatal exit's
        pause is short."""
        caller, door_end = fh.socket_caller(self)
        env = fh.faketime_env("+0 x10") if fast_clock else None
        proc = fh.start_door(system, door_end, env=env, preexec=preexec)
        door_end.close()
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return caller, proc

    def door_err(self, system):
        with open(os.path.join(system.door, "$door.err"), "rb") as f:
            return f.read().decode("cp437").split("\r\n")

    def test_pcboard_sys_keeps_its_old_contents(self):
        system = self.system_with("pcb", 64 * 1024)
        system.move_caller_log()
        fill(system.pcb)
        before = names(system.pcb)
        caller, proc = self.start(system)
        fh.to_menu(caller)
        caller.send("g\r")
        caller.read_until("Minutes Used: ")
        self.assertEqual(fh.wait_end(self, proc, 40), 99)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), system.pcbsys_before)
        self.assertEqual(names(system.pcb), before, "a temporary file was left")
        # The user record was saved before; the logoff's entries were written.
        self.assertNotEqual(system.user_record(system.read("pcb/USERS")),
                            system.user_record(system.users_before))
        entries = system.log_entries()
        self.assertEqual(entries[-1].rstrip(),
                         "      Error: WRITE FAILURE, FN=C:\\PCB\\PCBOARD.SYS AX=0 CX=143")
        self.assertEqual(entries[-2], "*" * 62)
        self.assertEqual(self.door_err(system)[1],
                         " Error: WRITE FAILURE, FN=C:\\PCB\\PCBOARD.SYS AX=0 CX=143")

    def test_after_a_hang_up_the_fatal_exit_ends_before_the_host_kills_the_door(self):
        system = self.system_with("pcb", 64 * 1024)
        system.move_caller_log()
        fill(system.pcb)
        caller, proc = self.start(system, fast_clock=False)
        fh.to_menu(caller)
        hung = time.monotonic()
        os.kill(proc.pid, signal.SIGHUP)
        self.assertEqual(fh.wait_end(self, proc, 40), 99)
        took = time.monotonic() - hung
        self.assertLess(took, fh.HANG_UP_BUDGET, "the fatal exit took %.1f s" % took)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), system.pcbsys_before)
        self.assertIn(" Error: WRITE FAILURE, FN=C:\\PCB\\PCBOARD.SYS AX=0 CX=143",
                      self.door_err(system))

    def test_the_caller_log_is_a_runtime_error(self):
        system = self.system_with("log", 64 * 1024)
        system.move_caller_log(entries=PAGE // fh.LOG_ENTRY)  # a full page: no room behind it
        fill(system.path("log"))
        caller, proc = self.start(system)
        fh.to_menu(caller)
        caller.send("g\r")
        self.assertEqual(fh.wait_end(self, proc, 40), 99)
        self.assertEqual(system.log_entries(), [])
        self.assertRegex(self.door_err(system)[1], r"^ Runtime error: 101 PC=[0-9A-F]{4}:[0-9A-F]{4}$")
        # A fatal end writes neither PCBoard file back.
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), system.pcbsys_before)
        self.assertEqual(system.read("pcb/USERS"), system.users_before)

    def test_a_file_size_limit_leaves_no_part_of_an_entry(self):
        system = fh.System(self)
        system.move_caller_log(entries=40)
        # Room for the first entry of the logoff and 30 bytes of the second.
        limit = len(system.log_before) + fh.LOG_ENTRY + 30

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        caller, proc = self.start(system, preexec=limited)
        fh.to_menu(caller)
        caller.send("g\r")
        self.assertEqual(fh.wait_end(self, proc, 40), 99, "a file-size limit is a full disk")
        entries = system.log_entries()
        self.assertEqual(len(entries), 1)
        self.assertTrue(entries[0].startswith("      Minutes Used: "), entries)
        self.assertRegex(self.door_err(system)[1], r"^ Runtime error: 101 PC=")

    def test_vorla_dwn_is_a_runtime_error(self):
        system = self.system_with("door", 256 * 1024)
        # An earlier entry in the error log: the new one fits in the page it already has.
        with open(os.path.join(system.door, "$door.err"), "wb") as f:
            f.write(b"01-02-24 10:00 (1) SOMEONE in Vorla 1.10\r\n An earlier error\r\n")
        fill(system.door, leave=2 * PAGE)
        caller, proc = self.start(system)
        fh.to_menu(caller)
        caller.send("p\r")
        caller.read_until("(Enter)=1")
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("d\r")
        caller.read_until("(E) for entire list?")
        caller.send("e\r")
        caller.read_until("search for (")
        caller.send("a\r")  # some 30 KB of results
        caller.read_until("Runtime error: 101 PC=")
        caller.read_until("Fatal Error!  Returning to system...")
        self.assertEqual(fh.wait_end(self, proc, 40), 99)
        lines = self.door_err(system)
        self.assertEqual(lines[:2], ["01-02-24 10:00 (1) SOMEONE in Vorla 1.10", " An earlier error"])
        self.assertRegex(lines[2], r"^\d\d-\d\d-\d\d \d\d:\d\d \(1\) MARY JOHNSON in Vorla 1\.10 ")
        self.assertRegex(lines[3], r"^ Runtime error: 101 PC=[0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), system.pcbsys_before)

    def test_copy_file_at_the_event_hand_off(self):
        system = self.system_with("pcb", 64 * 1024)
        system.move_caller_log()
        # The event is due from the caller's log-on; the caller keeps the time limit.
        system.set_dat_lines({112: "-1", 113: system.login, 116: "-1"})
        event = b"@echo off\r\nrem the scheduled event\r\n" * 700  # some 23 KB
        system.write("pcb/EVENT.SYS", event)
        system.write("pcb/EVENT.BAT", b"rem last night's event\r\n")
        fill(system.pcb)
        caller, proc = self.start(system)
        fh.to_menu(caller)
        caller.send("g\r")
        ending = caller.read_until("Minutes Used: ")
        self.assertEqual(fh.wait_end(self, proc, 40), 0)
        self.assertEqual(system.read("pcb/EVENT.SYS"), event)
        self.assertFalse(os.path.exists(system.path("pcb/EVENT.BAT")), "a partial copy was left")
        entries = [e.rstrip() for e in system.log_entries()]
        self.assertIn("      Sorry, no disk space for C:\\PCB\\EVENT.BAT", entries)
        at = entries.index("      Sorry, no disk space for C:\\PCB\\EVENT.BAT")
        self.assertTrue(entries[at - 2].startswith("      Scheduled Event ran at "), entries)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), fh.offline_form(system.pcbsys_before))
        self.assertNotIn(b"Fatal Error", caller.received + ending)


if __name__ == "__main__":
    unittest.main()
