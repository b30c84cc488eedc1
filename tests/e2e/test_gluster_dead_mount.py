# SPDX-License-Identifier: MIT
"""A door whose own mount stops answering: a GlusterFS volume of one brick with the README's
client caches off, the door at the menu on its mount, then the brick stopped (SIGSTOP; every
brick of the volume), or the mount's client stopped, and the caller's next command. The door's
file call waits in the kernel, where no signal ends it; the door's deadline (`file_deadline`, 3 s
here) hangs the caller up and ends the door: the caller's connection closes within the bound and
a little, the door says on standard error which call got no answer, and once the file system
answers again the kernel lets the process be reaped, with exit code 99."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from gluster_harness import RECIPE_MOUNT_OPTIONS, RECIPE_VOLUME_OPTIONS, GlusterVolume, skip_reason
from load_harness import MultiNode, socket_caller, to_menu

DEADLINE = 3  # seconds: the door's file_deadline in this test
HANG_UP_BOUND = DEADLINE * 1.2 + 2.0  # the watcher's last look, and starting the command

SKIP = skip_reason()


class SystemOnTheMount(MultiNode):
    """The load system copied onto the volume's mount; the door's standard error kept apart."""

    def __init__(self, test, volume):
        super().__init__(test, 2, network=False)
        self.on_mount = os.path.join(volume.mounts[0], "bbs")
        shutil.copytree(self.top, self.on_mount, symlinks=True, ignore=shutil.ignore_patterns("results"))

    def root(self, n):
        return self.on_mount

    def start(self, n, door_end, env=None):
        with open(self.path("results/err%d" % n), "wb") as err:
            return super().start(n, door_end, {"DUN_FILE_DEADLINE": str(DEADLINE), **(env or {})},
                                 stderr=err)

    def stderr_of(self, n):
        return self.read("results/err%d" % n).decode(errors="replace")


def task_states(pid):
    """Each thread's state letter (stat field 3), e.g. "D" while held in the kernel."""
    states = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
    except OSError:
        pass
    return "".join(sorted(states)) or "gone"


def task_stacks(pid):
    """Where each thread is held in the kernel, for a failure's message."""
    stacks = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/stack" % (pid, task)) as f:
                stacks.append(" | ".join(f.read().split()[1::2][:8]))
    except OSError:
        pass
    return stacks


@unittest.skipIf(SKIP, SKIP or "")
class ADoorWhoseMountStopsAnswering(unittest.TestCase):
    def stuck_door(self, system, n, stopped):
        """Node n's door at the menu, `stopped` (process ids) stopped, the next command sent:
        checks the hang-up and the message, lets the processes go on, and checks the exit."""
        caller, door_end = socket_caller(self)
        door = system.start(n, door_end)
        self.addCleanup(_end_door, door)
        door_end.close()
        to_menu(caller)
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
        try:
            sent = time.monotonic()
            caller.send("p\r")
            caller.read_to_end(HANG_UP_BOUND + 5)
            closed = time.monotonic() - sent
            self.assertTrue(caller.closed, "the caller's line is still open; the door's threads: %s, "
                            "its standard error: %r" % (task_stacks(door.pid), system.stderr_of(n)))
            print("\nnode %d: the caller hung up %.2f s after the command; the door's threads: %s"
                  % (n, closed, task_states(door.pid)), file=sys.stderr)
            self.assertGreaterEqual(closed, DEADLINE)
            self.assertLess(closed, HANG_UP_BOUND)
            self.assertRegex(system.stderr_of(n), r"vorla: \S+ of .*: no answer from the file system "
                             r"in %d s: drive not ready \(21\), the caller's line hung up, exit code 99"
                             % DEADLINE)
        finally:
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
        self.assertEqual(door.wait(120), 99)

    def test_every_brick_stopped_then_the_client_stopped(self):
        # The README's client caches off: the client answers nothing from its own memory, so the
        # next command's first file call waits for the brick.
        volume = GlusterVolume(self, volume_options=RECIPE_VOLUME_OPTIONS,
                               mount_options=RECIPE_MOUNT_OPTIONS, mounts=1)
        system = SystemOnTheMount(self, volume)
        self.stuck_door(system, 1, volume.brick_pids)
        self.stuck_door(system, 2, [volume.client(0)])


def _end_door(proc):
    if proc.poll() is None:
        proc.kill()
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            pass


if __name__ == "__main__":
    unittest.main()
