"""A GlusterFS volume of the test's own, mounted twice through FUSE on this host: the two mounts
stand for two machines sharing one BBS.

Everything it starts is private to the test: glusterd bound to a loopback address of its own
(never 127.0.0.1, which gluster refuses for a brick), on a free port, with its working
directory, run directory, socket and logs under the test's scratch directory; the brick is a
directory there too (on the root file system, hence `force`). The test's cleanup unmounts both
mounts, stops and deletes the volume, ends glusterd, the brick and the clients, and removes the
state, also when the test fails. `skip_reason()` says why it cannot run here (not root, no
/dev/fuse, GlusterFS not installed)."""
import os
import random
import shutil
import signal
import socket
import subprocess
import time

from vorla_harness import scratch_dir

VOLUME = "vorlabbs"
GLUSTERD_PORT = 24007

# Client caches off on the volume: every read, size and lock reaches the brick.
RECIPE_VOLUME_OPTIONS = [
    ("performance.stat-prefetch", "off"),
    ("performance.write-behind", "off"),
    ("performance.quick-read", "off"),
    ("performance.io-cache", "off"),
    ("performance.read-ahead", "off"),
    ("performance.open-behind", "off"),
    ("performance.readdir-ahead", "off"),
]

# The FUSE mount's own caches off, as `mount -t glusterfs -o` options. (mount.glusterfs 10.3
# cannot pass `fopen-keep-cache=off`: it fails with `unknown cache setting "=off"`.)
RECIPE_MOUNT_OPTIONS = ["attribute-timeout=0", "entry-timeout=0", "negative-timeout=0"]


def skip_reason():
    """Why the GlusterFS tests cannot run on this machine, or None."""
    if os.geteuid() != 0:
        return "glusterd and FUSE mounts need root"
    for program in ("glusterd", "gluster", "glusterfs"):
        if shutil.which(program) is None:
            return "GlusterFS is not installed (%s missing; scripts/install-deps installs it)" % program
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        return "FUSE is unavailable (/dev/fuse: %s)" % e.strerror
    return None



def _loopback_address():
    """A loopback address of 127.0.0.0/8 other than 127.0.0.1 that nothing listens on."""
    for _ in range(50):
        address = "127.%d.%d.%d" % (random.randint(100, 250), random.randint(1, 254),
                                    random.randint(2, 254))
        with socket.socket() as s:
            try:
                s.bind((address, GLUSTERD_PORT))
            except OSError:
                continue
        return address
    return None


def _pid_in(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def _end(pid):
    """Ends a process that this test started (daemonized, so not a child): TERM, then KILL."""
    if pid is None:
        return
    for sig, wait in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 2.0)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


def _client_of(point):
    """The glusterfs client serving the mount at `point` (its last argument), or None."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = [a for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if args and os.path.basename(args[0]) == b"glusterfs" and args[-1] == point.encode():
            return int(pid)
    return None


def _mounted(path):
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == path for line in f)


class GlusterVolume:
    """One volume, `mounts` FUSE mounts of it. `volume_options` are `gluster volume set` pairs,
    `mount_options` the `mount -t glusterfs -o` options of each mount."""

    def __init__(self, test, volume_options=(), mount_options=(), mounts=2):
        self.test = test
        self.top = scratch_dir("vorla-gluster-")
        test.addCleanup(shutil.rmtree, self.top, True)
        for d in ("work", "run", "log", "brick"):
            os.mkdir(os.path.join(self.top, d))
        self.address = _loopback_address()
        if self.address is None:
            test.skipTest("no loopback address is free for glusterd's port %d" % GLUSTERD_PORT)
        # glusterd's own port: bricks fetch their volume file from it at this port, which glusterd
        # does not pass them, so it stays; the address is this test's alone.
        self.port = GLUSTERD_PORT
        self.brick = os.path.join(self.top, "brick")
        self._start_glusterd()
        self._create_volume(volume_options)
        self.mounts = [self._mount(i, mount_options) for i in range(1, mounts + 1)]

    def path(self, name):
        return os.path.join(self.top, name)

    def _start_glusterd(self):
        base_port = random.randrange(49152, 60000, 100)
        vol = self.path("glusterd.vol")
        with open(vol, "w") as f:
            f.write("volume management\n"
                    "    type mgmt/glusterd\n"
                    "    option working-directory %s\n"
                    "    option run-directory %s\n"
                    "    option logging-directory %s\n"
                    "    option glusterd-sockfile %s\n"
                    "    option transport-type socket\n"
                    "    option transport.socket.bind-address %s\n"
                    "    option transport.socket.listen-port %d\n"
                    "    option base-port %d\n"
                    "    option max-port %d\n"
                    "    option ping-timeout 0\n"
                    "    option event-threads 1\n"
                    "end-volume\n" % (self.path("work"), self.path("run"), self.path("log"),
                                      self.path("run/glusterd.socket"), self.address, self.port,
                                      base_port, base_port + 99))
        pidfile = self.path("run/glusterd.pid")
        self.test.addCleanup(lambda: _end(_pid_in(pidfile)))
        subprocess.run(["glusterd", "-f", vol, "-l", self.path("log/glusterd.log"), "-p", pidfile],
                       check=True, timeout=60, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.path("run/glusterd.socket")):
            if time.monotonic() > deadline:
                raise AssertionError("glusterd did not start: %s" % self._log_tail("log/glusterd.log"))
            time.sleep(0.1)
        # The CLI answers once glusterd has finished starting.
        deadline = time.monotonic() + 30
        while self.gluster("volume", "list", check=False).returncode != 0:
            if time.monotonic() > deadline:
                raise AssertionError("glusterd does not answer: %s" % self._log_tail("log/glusterd.log"))
            time.sleep(0.2)

    def _log_tail(self, name):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()[-1500:]
        except OSError:
            return "(no log)"

    def gluster(self, *args, check=True):
        r = subprocess.run(["gluster", "--glusterd-sock=" + self.path("run/glusterd.socket"),
                            "--mode=script", "--log-file=" + self.path("log/cli.log"), *args],
                           capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise AssertionError("gluster %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r

    def _create_volume(self, options):
        self.gluster("volume", "create", VOLUME, "%s:%s" % (self.address, self.brick), "force")
        self.test.addCleanup(self._remove_volume)
        for key, value in options:
            self.gluster("volume", "set", VOLUME, key, value)
        self.gluster("volume", "start", VOLUME)
        self.brick_pids = []
        self.brick_sockets = []
        vols = self.path("run/vols/" + VOLUME)
        for name in os.listdir(vols) if os.path.isdir(vols) else []:
            pid = _pid_in(os.path.join(vols, name))
            if pid is None:
                continue
            self.brick_pids.append(pid)
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
                self.brick_sockets += [args[i + 1].decode() for i, a in enumerate(args[:-1])
                                       if a == b"-S"]
            except OSError:
                pass

    def _remove_volume(self):
        self.gluster("volume", "stop", VOLUME, "force", check=False)
        self.gluster("volume", "delete", VOLUME, check=False)
        for pid in self.brick_pids:
            _end(pid)
        for path in self.brick_sockets:  # the brick's socket lies in gluster's run directory
            try:
                os.unlink(path)
            except OSError:
                pass

    def _mount(self, i, options):
        """Mounts the volume as a sysop does, with mount.glusterfs and `options`."""
        point = self.path("m%d" % i)
        os.mkdir(point)

        def unmount():
            pid = _client_of(point)
            if _mounted(point):
                subprocess.run(["umount", "-l", point], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _end(pid)

        self.test.addCleanup(unmount)
        subprocess.run(["mount", "-t", "glusterfs", "-o",
                        ",".join([*options, "log-file=" + self.path("log/m%d.log" % i)]),
                        "%s:/%s" % (self.address, VOLUME), point],
                       check=True, timeout=60, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            if _mounted(point):
                try:
                    os.listdir(point)
                    return point
                except OSError:
                    pass
            if time.monotonic() > deadline:
                raise AssertionError("mount %d did not come up: %s" % (i, self._log_tail("log/m%d.log" % i)))
            time.sleep(0.1)
