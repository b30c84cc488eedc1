# SPDX-License-Identifier: MIT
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


def _loopback_address(count=1):
    """A loopback address of 127.0.0.0/8 other than 127.0.0.1 that nothing listens on (with
    `count`, a list of that many neighbours), or None."""
    for _ in range(50):
        first = random.randint(2, 250)
        addresses = ["127.%d.%d.%d" % (random.randint(100, 250), random.randint(1, 254), 0)]
        addresses = [addresses[0][:-1] + str(first + i) for i in range(count)]
        try:
            for address in addresses:
                with socket.socket() as s:
                    s.bind((address, GLUSTERD_PORT))
        except OSError:
            continue
        return addresses[0] if count == 1 else addresses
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


def _log_tail(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-1500:]
    except OSError:
        return "(no log)"


def gluster_cli(top, *args, check=True):
    """The gluster CLI on the glusterd whose state lies under `top`."""
    r = subprocess.run(["gluster", "--glusterd-sock=" + os.path.join(top, "run/glusterd.socket"),
                        "--mode=script", "--log-file=" + os.path.join(top, "log/cli.log"), *args],
                       capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    if check and r.returncode != 0:
        raise AssertionError("gluster %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
    return r


def start_glusterd(test, top, address, port, peers=False):
    """Starts a glusterd with its state, sockets and logs under `top` (which holds work/, run/
    and log/), bound to `address`, ended by the test's cleanup. With `peers`, its connections
    to other glusterd send keepalives, which `peer probe` between private daemons needs."""
    base_port = random.randrange(49152, 60000, 100)
    path = lambda name: os.path.join(top, name)
    vol = path("glusterd.vol")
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
                "    option event-threads 1\n" % (path("work"), path("run"), path("log"),
                                                  path("run/glusterd.socket"), address, port,
                                                  base_port, base_port + 99))
        if peers:
            f.write("    option transport.socket.keepalive-time 10\n"
                    "    option transport.socket.keepalive-interval 2\n"
                    "    option transport.tcp-user-timeout 0\n")
        f.write("end-volume\n")
    pidfile = path("run/glusterd.pid")
    test.addCleanup(lambda: _end(_pid_in(pidfile)))
    subprocess.run(["glusterd", "-f", vol, "-l", path("log/glusterd.log"), "-p", pidfile],
                   check=True, timeout=60, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists(path("run/glusterd.socket")):
        if time.monotonic() > deadline:
            raise AssertionError("glusterd did not start: %s" % _log_tail(path("log/glusterd.log")))
        time.sleep(0.1)
    # The CLI answers once glusterd has finished starting.
    deadline = time.monotonic() + 30
    while gluster_cli(top, "volume", "list", check=False).returncode != 0:
        if time.monotonic() > deadline:
            raise AssertionError("glusterd does not answer: %s" % _log_tail(path("log/glusterd.log")))
        time.sleep(0.2)


def _bricks_of(top):
    """The pids of the brick processes a glusterd under `top` started, and their sockets."""
    pids, sockets = [], []
    vols = os.path.join(top, "run/vols/" + VOLUME)
    for name in os.listdir(vols) if os.path.isdir(vols) else []:
        pid = _pid_in(os.path.join(vols, name))
        if pid is None:
            continue
        pids.append(pid)
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
            sockets += [args[i + 1].decode() for i, a in enumerate(args[:-1]) if a == b"-S"]
        except OSError:
            pass
    return pids, sockets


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


def _mount_by(test, point, log, argv):
    """Makes the mount point, mounts with `argv` (unmounted and its client ended by the test's
    cleanup) and returns the point once the mount answers; `log` is the client's log."""
    os.mkdir(point)

    def unmount():
        pid = _client_of(point)
        if _mounted(point):
            subprocess.run(["umount", "-l", point], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _end(pid)

    test.addCleanup(unmount)
    subprocess.run(argv, check=True, timeout=60, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while True:
        if _mounted(point):
            try:
                os.listdir(point)
                return point
            except OSError:
                pass
        if time.monotonic() > deadline:
            raise AssertionError("mount %s did not come up: %s" % (point, _log_tail(log)))
        time.sleep(0.1)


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
        start_glusterd(self.test, self.top, self.address, self.port)

    def gluster(self, *args, check=True):
        return gluster_cli(self.top, *args, check=check)

    def _create_volume(self, options):
        self.gluster("volume", "create", VOLUME, "%s:%s" % (self.address, self.brick), "force")
        self.test.addCleanup(self._remove_volume)
        for key, value in options:
            self.gluster("volume", "set", VOLUME, key, value)
        self.gluster("volume", "start", VOLUME)
        self.brick_pids, self.brick_sockets = _bricks_of(self.top)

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

    def client(self, i):
        """The glusterfs client serving mount i (from 0)."""
        return _client_of(self.mounts[i])

    def _mount(self, i, options):
        """Mounts the volume as a sysop does, with mount.glusterfs and `options`."""
        point = self.path("m%d" % i)
        log = self.path("log/m%d.log" % i)
        return _mount_by(self.test, point, log, [
            "mount", "-t", "glusterfs", "-o", ",".join([*options, "log-file=" + log]),
            "%s:/%s" % (self.address, VOLUME), point])


# The client as the README's unit starts it: no page cache kept across opens, no attribute,
# entry or negative caching in the kernel.
RECIPE_CLIENT_OPTIONS = ["--fopen-keep-cache=off", "--attribute-timeout=0", "--entry-timeout=0",
                         "--negative-timeout=0"]

# The README's replicated volume: quorum, a hung brick given up after 5 s, no lock of the
# replication's own kept past the write it was taken for (a silent machine's held every other
# machine's writes to the file it last wrote), and a machine that stops answering given up by
# the bricks within about 11 s (42 s by default), its locks with it.
REPLICA_VOLUME_OPTIONS = RECIPE_VOLUME_OPTIONS + [
    ("cluster.quorum-type", "auto"),
    ("network.ping-timeout", "5"),
    ("cluster.eager-lock", "off"),
    ("server.tcp-user-timeout", "10"),
    ("server.keepalive-time", "5"),
    ("server.keepalive-interval", "2"),
    ("server.keepalive-count", "3"),
]


class ReplicaVolume:
    """A replica-3 volume: three private glusterd peers, each on a loopback address of its own
    with a brick under its own directory, the volume mounted `mounts` times by the glusterfs
    client started as the README's unit starts it (with `fstab`, by mount.glusterfs with
    RECIPE_MOUNT_OPTIONS, as an fstab line mounts it: the page cache kept across opens).
    `peers[i]` is peer i's directory, `bricks[i]` its brick directory, `brick_pid(i)` its brick
    process."""

    def __init__(self, test, volume_options=REPLICA_VOLUME_OPTIONS, mounts=2, fstab=False):
        self.test = test
        self.fstab = fstab
        self.top = scratch_dir("vorla-replica-")
        test.addCleanup(shutil.rmtree, self.top, True)
        self.addresses = _loopback_address(3)
        if self.addresses is None:
            test.skipTest("no three loopback addresses are free for glusterd's port %d" % GLUSTERD_PORT)
        self.peers = [os.path.join(self.top, "g%d" % i) for i in range(3)]
        self.bricks = [os.path.join(p, "brick") for p in self.peers]
        for peer, address in zip(self.peers, self.addresses):
            for d in ("work", "run", "log", "brick"):
                os.makedirs(os.path.join(peer, d))
            start_glusterd(test, peer, address, GLUSTERD_PORT, peers=True)
        for address in self.addresses[1:]:
            self.gluster("peer", "probe", address)
        deadline = time.monotonic() + 60
        while self.gluster("pool", "list").stdout.count("Connected") < 3:
            if time.monotonic() > deadline:
                raise AssertionError("the peers did not connect: %s" % self.gluster("pool", "list").stdout)
            time.sleep(0.5)
        self.gluster("volume", "create", VOLUME, "replica", "3",
                     *["%s:%s" % (a, b) for a, b in zip(self.addresses, self.bricks)], "force")
        test.addCleanup(self._remove_volume)
        for key, value in volume_options:
            self.gluster("volume", "set", VOLUME, key, value)
        self.gluster("volume", "start", VOLUME)
        self.mounts = [self._mount(i) for i in range(1, mounts + 1)]

    def gluster(self, *args, check=True):
        return gluster_cli(self.peers[0], *args, check=check)

    def brick_pid(self, i):
        pids, _ = _bricks_of(self.peers[i])
        return pids[0]

    def _remove_volume(self):
        self.gluster("volume", "stop", VOLUME, "force", check=False)
        self.gluster("volume", "delete", VOLUME, check=False)
        for peer in self.peers:
            pids, sockets = _bricks_of(peer)
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGCONT)  # a brick a test left stopped ends as well
                except ProcessLookupError:
                    pass
                _end(pid)
            for path in sockets:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        for pid in filter(str.isdigit, os.listdir("/proc")):  # the self-heal daemons
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if any(peer.encode() + b"/" in cmdline for peer in self.peers) and int(pid) != os.getpid():
                _end(int(pid))

    def _mount(self, i):
        point = os.path.join(self.top, "m%d" % i)
        log = os.path.join(self.top, "m%d.log" % i)
        if self.fstab:
            return _mount_by(self.test, point, log, [
                "mount", "-t", "glusterfs", "-o", ",".join([*RECIPE_MOUNT_OPTIONS, "log-file=" + log]),
                "%s:/%s" % (self.addresses[0], VOLUME), point])
        return _mount_by(self.test, point, log, [
            "glusterfs", *["--volfile-server=" + a for a in self.addresses], "--volfile-id=" + VOLUME,
            *RECIPE_CLIENT_OPTIONS, "--log-file=" + log, point])

    def client(self, i):
        """The glusterfs client serving mount i (from 0)."""
        return _client_of(self.mounts[i])

    def pending_heals(self):
        """The entries each brick's index still lists as to be healed (what `gluster volume heal
        VOL info` reports; its helper cannot reach a glusterd off 127.0.0.1)."""
        pending = []
        for brick in self.bricks:
            for index in ("xattrop", "dirty"):
                d = os.path.join(brick, ".glusterfs", "indices", index)
                names = os.listdir(d) if os.path.isdir(d) else []
                pending += [os.path.join(brick, n) for n in names if not n.startswith(index + "-")]
        return pending

    def wait_healed(self, timeout=90):
        """Waits until no brick lists an entry left to heal."""
        deadline = time.monotonic() + timeout
        while True:
            self.gluster("volume", "heal", VOLUME, check=False)
            pending = self.pending_heals()
            if not pending:
                return
            if time.monotonic() > deadline:
                raise AssertionError("the volume did not heal: %s" % pending)
            time.sleep(1)
